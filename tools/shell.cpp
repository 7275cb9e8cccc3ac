// SPDX-License-Identifier: MIT
// The deferred presentation hand-over (see shell.h).
#include "shell.h"

#include <chrono>
#include <cstdio>

#include <algorithm>

#include "common.h"
#include "reports.h"

using json = nlohmann::ordered_json;

namespace {
// How long the playback side waits for a read-back before giving up on it: a
// shell that draws nothing for this long has stopped.
constexpr auto kPixelsWait = std::chrono::seconds(5);

// Runs without link.m held. The size is stored only after a successful read, and shell_draw()
// publishes the serial afterwards, which is what tells the waiter to look.
int read_back(ShellLink &link, mavo_instance *inst, int w, int h)
{
    int pw = 0, ph = 0;
    int r = read_target(inst, link.pixels, w, h, &pw, &ph);
    if (r > 0) {
        link.pixels_w = pw, link.pixels_h = ph;
        mavo_flog_attach_gl(inst);
    }
    return r;
}
} // namespace

int read_target(mavo_instance *inst, std::vector<uint8_t> &pixels, int w, int h, int *width,
                int *height)
{
    // The renderer's own target is never smaller than its minimum, whatever
    // the picture; any other size it reports itself.
    w = std::max(w, kMinTarget), h = std::max(h, kMinTarget);
    if (pixels.size() < (size_t)w * h * 4)
        pixels.resize((size_t)w * h * 4);
    int r = mavo_gl_read_rgba(inst, pixels.data(), (int)pixels.size(), width, height);
    if (r != MAVO_EINVAL)
        return r;
    json gl = report_parse(mavo_gl_info_json(inst));
    w = (int)report_int(gl, "width", 0), h = (int)report_int(gl, "height", 0);
    // Retries only if the reported size needs more room than the buffer had; otherwise size was
    // not the cause and the first error stands.
    if (w <= 0 || h <= 0 || (size_t)w * h * 4 <= pixels.size())
        return r;
    pixels.resize((size_t)w * h * 4);
    return mavo_gl_read_rgba(inst, pixels.data(), (int)pixels.size(), width, height);
}

bool shell_draw(ShellLink &link, mavo_instance *inst, bool force, void (*bind)(void *, int, int),
                void *bind_arg)
{
    uint64_t serial;
    int w, h;
    bool want;
    {
        // The lock covers only the copying: drawing runs without it, so the playback side can
        // queue meanwhile.
        std::lock_guard<std::mutex> lock(link.m);
        if (link.queued == link.drawn && !force &&
            !(link.want_pixels > link.pixels_serial && link.want_pixels <= link.queued))
            return false;
        serial = link.queued, w = link.frame_w, h = link.frame_h;
        // Pixels are read only for the very frame they were asked for: queued 7, wanted 7 and last
        // answered 6 gives true.
        want = link.want_pixels == serial && link.pixels_serial < serial;
    }
    if (serial == 0)
        return false;
    if (bind)
        bind(bind_arg, w, h);
    int r = mavo_gl_present_pending(inst);
    int read = 0;
    if (r > 0 && want)
        read = read_back(link, inst, w, h);
    std::lock_guard<std::mutex> lock(link.m);
    // The serial taken at the start, not link.queued: a frame queued during drawing still counts
    // as undrawn.
    link.drawn = serial;
    if (want) {
        // Answered on failure too, so that the waiter gets the error code instead of running into
        // its timeout.
        link.pixels_serial = serial;
        link.read_result = r > 0 ? read : r;
    }
    link.cv.notify_all();
    return r > 0;
}

// Counts queued frames as drawn without showing them, and answers an open read-back with
// MAVO_ENOTREADY so that nobody waits in vain.
void shell_drop(ShellLink &link)
{
    std::lock_guard<std::mutex> lock(link.m);
    link.drawn = link.queued;
    if (link.want_pixels > link.pixels_serial) {
        link.pixels_serial = link.want_pixels;
        link.read_result = MAVO_ENOTREADY;
    }
    link.cv.notify_all();
}

static void resize_own_target(void *inst, int w, int h)
{
    // The own target of a deferred renderer keeps its size until told: give it
    // the picture's, so that read-back is pixel for pixel.
    mavo_gl_resize((mavo_instance *)inst, w, h);
}

void shell_headless(ShellLink &link, mavo_instance *inst)
{
    int w, h;
    {
        std::unique_lock<std::mutex> lock(link.m);
        w = link.frame_w > 0 ? link.frame_w : 1280;
        h = link.frame_h > 0 ? link.frame_h : 720;
    }
    char options[96];
    snprintf(options, sizeof options, "{\"width\":%d,\"height\":%d}", w, h);
    int r = mavo_gl_init(inst, options);
    {
        std::lock_guard<std::mutex> lock(link.m);
        link.ready = r == MAVO_OK;
        link.failed = !link.ready;
        if (link.failed)
            link.reason = "mavo_gl_init returned " + std::to_string(r);
        link.cv.notify_all();
    }
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(link.m);
            // The read-back test matches the one in shell_draw(); if they differed, this loop
            // could wake over and over for a request that shell_draw() declines.
            link.cv.wait(lock, [&] {
                return link.player_done || link.queued > link.drawn ||
                       (link.want_pixels > link.pixels_serial && link.want_pixels <= link.queued);
            });
            // Frames still queued when the player finishes are drawn first.
            if (link.player_done && link.queued == link.drawn)
                break;
        }
        // After a failed init the loop keeps going just to drop frames, which releases callers
        // waiting in shell_queued().
        if (link.ready)
            shell_draw(link, inst, false, resize_own_target, inst);
        else
            shell_drop(link);
    }
    // The renderer's report and its stop both need its context, which is
    // current on this thread only.
    std::string report = mavo_gl_info_json(inst);
    mavo_gl_shutdown(inst);
    std::lock_guard<std::mutex> lock(link.m);
    link.gl_report = report;
}

// Serials have to rise from call to call, because both sides compare them to tell what is
// outstanding. Without need_pixels the result is 0, even if the wait for drawing ran out.
int shell_queued(ShellLink &link, uint64_t serial, int w, int h, bool need_pixels,
                 bool need_draw)
{
    std::unique_lock<std::mutex> lock(link.m);
    link.queued = serial;
    link.frame_w = w, link.frame_h = h;
    if (need_pixels)
        link.want_pixels = serial;
    link.cv.notify_all();
    if (!need_pixels) {
        if (need_draw)
            link.cv.wait_for(lock, kPixelsWait,
                             [&] { return link.drawn >= serial || link.quit; });
        return 0;
    }
    bool answered = link.cv.wait_for(lock, kPixelsWait, [&] {
        return link.pixels_serial >= serial || link.quit;
    });
    // quit also ends the wait, so waking up does not prove that the pixels came; the serial is
    // checked again.
    if (!answered || link.pixels_serial < serial)
        return MAVO_ENOTREADY;
    return link.read_result;
}

void shell_finish(ShellLink &link)
{
    std::lock_guard<std::mutex> lock(link.m);
    link.player_done = true;
    link.cv.notify_all();
}
