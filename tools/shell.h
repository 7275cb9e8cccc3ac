// SPDX-License-Identifier: MIT
// Deferred presentation: the playback side queues pictures with
// lb_video_present, and a shell thread that owns the GL context draws them
// with mavo_gl_present_pending. ShellLink is what the two sides share; the
// headless shell here and the window of window_sdl.cpp both drive it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "mavo/mavo.h"

// What a key or the mouse asks of the playback side (pausing has its own
// count, ShellLink::pause_requests).
struct KeyAction {
    enum Kind { seek, screenshot, shown, volume, mute, speed, audio_track, sub_track } kind;
    // seek: how far, back when negative; volume: the step in percent; speed:
    // the factor to multiply it by (0: back to 1)
    double seconds = 0;
};

struct ShellLink {
    std::mutex m;
    std::condition_variable cv;
    // Written by the playback side.
    uint64_t queued = 0;      // serial of the newest queued picture
    int frame_w = 0, frame_h = 0;
    // The size the queued picture is seen at (its pixel shape applied): what
    // a window shows it at; it changes where differently shaped streams join.
    int display_w = 0, display_h = 0;
    uint64_t want_pixels = 0; // serial whose read-back the playback side waits for
    bool player_done = false;
    // Written by the shell.
    bool ready = false;  // the renderer is up on the shell's thread
    bool failed = false; // it could not start: nothing will be drawn
    std::string reason;
    uint64_t drawn = 0; // serial of the newest picture drawn
    uint64_t pixels_serial = 0;
    std::vector<uint8_t> pixels; // read-back of pixels_serial, bottom-up RGBA
    int pixels_w = 0, pixels_h = 0;
    int read_result = 0;
    bool quit = false;         // the person closed the window
    int pause_requests = 0;    // pause key presses not yet handled
    std::vector<KeyAction> actions; // other keys not yet handled, in order
    std::string gl_report;     // the renderer's report, taken on its own thread
};

// One round of the shell: when a newer picture is queued (or `force`), draw it
// and, when the playback side waits for them, read its pixels back and attach
// their checksum to the frame log. `bind` runs first and prepares the
// framebuffer the draw goes to (null: the renderer's own target). Returns true
// when something was drawn.
bool shell_draw(ShellLink &link, mavo_instance *inst, bool force, void (*bind)(void *, int, int),
                void *bind_arg);

// Answers the playback side when the renderer could not start: every picture
// counts as handled and every read-back as failed, so that playback goes on.
void shell_drop(ShellLink &link);

// The headless shell thread: renderer on its own off-screen context, started on
// this thread with mavo_gl_init, then shell_draw until playback is done.
void shell_headless(ShellLink &link, mavo_instance *inst);

// Playback side: tells the shell that `serial` was queued. With `need_pixels`
// waits until the shell has drawn and read it back and returns the read-back
// result (bytes, or a negative status); with `need_draw` waits until it has
// been drawn. Returns 0 when not waiting for pixels.
int shell_queued(ShellLink &link, uint64_t serial, int w, int h, bool need_pixels,
                 bool need_draw);

// Playback side: no more pictures.
void shell_finish(ShellLink &link);

// The renderer's smallest target side: smaller pictures are drawn into it.
constexpr int kMinTarget = 16;

// Reads the drawn picture back into `pixels` (grown to the target's size,
// which is the w x h picture's, at least kMinTarget a side, or what the
// renderer reports), with the size read in width x height. The GL thread.
int read_target(mavo_instance *inst, std::vector<uint8_t> &pixels, int w, int h, int *width,
                int *height);
