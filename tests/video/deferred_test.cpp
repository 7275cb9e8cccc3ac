// SPDX-License-Identifier: MIT
// Deferred presentation: the playback thread copies pictures into the pending
// slot and the shell's GL thread draws the latest one. The slot's rules on
// one thread first, then a real second thread as the shell's GL thread, which
// creates or adopts the renderer's context while the playback thread presents.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "json_members.h"
#include "picture.h"
#include "video/gl_state.h"
#include "video_env.h"

using nlohmann::json;

namespace {

json pending(mavo_instance *inst)
{
    return json::parse(mavo_pending_info_json(inst));
}

json stats(mavo_instance *inst)
{
    return json::parse(mavo_stats_json(inst));
}

} // namespace

// Queue, replace, draw, redraw: the counters and the 0 / 1 / 2 results.
TEST(Deferred, SlotCountersAndResults)
{
    MAVO_REQUIRE_EGL();
    instance_ptr inst(test_config(true));
    EXPECT_EQ(inst->gl.ready, 0); // deferred: not started at creation
    EXPECT_EQ(mavo_gl_present_pending(inst), 0);
    EXPECT_EQ(mavo_pending_serial(inst), 0u);

    // Presents queue even while the renderer is not started; drawing them
    // then fails (counted) until the shell starts it.
    for (int k = 1; k <= 3; k++) {
        tagged_picture pic(64, 48, k);
        ASSERT_EQ(lb_video_present(inst, nullptr, &pic.fr, 100 * k, 40), 0);
    }
    json p = pending(inst);
    EXPECT_TRUE(has_members(p, {{"deferred", 1}, {"queued", 3}, {"replaced", 2}, {"serial", 3},
                                {"drawn_serial", 0}, {"pts_ticks", 300}, {"w", 64}, {"h", 48},
                                {"pix_fmt", (int)AV_PIX_FMT_RGB24}}));
    EXPECT_EQ(mavo_pending_serial(inst), 3u);
    EXPECT_EQ(mavo_gl_present_pending(inst), MAVO_ENOTREADY);
    EXPECT_EQ(mavo_gl_present_pending(inst), MAVO_ENOTREADY);
    EXPECT_EQ(stats(inst)["gl_failures"], 2);

    ASSERT_EQ(mavo_gl_init(inst, "{\"width\":64,\"height\":48}"), 0) << inst->gl.reason;
    EXPECT_EQ(mavo_gl_present_pending(inst), 1);
    EXPECT_EQ(picture_tag(read_back(inst)), 3);
    EXPECT_EQ(mavo_gl_present_pending(inst), 2);
    p = pending(inst);
    EXPECT_TRUE(has_members(p, {{"drawn", 1}, {"redrawn", 1}, {"drawn_serial", 3}}));
    // Repeats are draws too.
    EXPECT_TRUE(has_members(stats(inst),
                            {{"frames_presented", 2}, {"frames_sw", 2}, {"last_pts_ticks", 300}}));

    // Log entries of deferred frames carry no plane checksum.
    EXPECT_EQ(mavo_frame_count(inst), 3);
    json e = json::parse(mavo_frame_json(inst, 2));
    EXPECT_EQ(e["pts_ticks"], 300);
    EXPECT_EQ(e["src_crc"], 0);

    // A refused format queues nothing but keeps its log entry.
    tagged_picture odd(64, 48, 9);
    odd.fr.pix_fmt = AV_PIX_FMT_YUYV422;
    EXPECT_EQ(lb_video_present(inst, nullptr, &odd.fr, 900, 1), MAVO_EUNSUPPORTED);
    EXPECT_EQ(pending(inst)["queued"], 3);
    EXPECT_EQ(mavo_frame_count(inst), 4);
    EXPECT_EQ(mavo_gl_present_pending(inst), 2);
    mavo_gl_shutdown(inst);
}

// A present never waits for the shell's draw: with the mutex a draw holds
// from start to end taken here (a draw that does not end), presents still
// complete, and the shell then draws the newest of them.
TEST(Deferred, PresentsCompleteWhileADrawIsInProgress)
{
    MAVO_REQUIRE_EGL();
    instance_ptr inst(test_config(true));
    ASSERT_EQ(mavo_gl_init(inst, "{\"width\":64,\"height\":48}"), 0) << inst->gl.reason;
    tagged_picture first(64, 48, 1);
    ASSERT_EQ(lb_video_present(inst, nullptr, &first.fr, 1, 1), 0);
    ASSERT_EQ(mavo_gl_present_pending(inst), 1);
    ASSERT_TRUE(inst->pending_lock.inited);
    pthread_mutex_lock(&inst->pending_lock.mutex);
    std::atomic<int> done{0};
    std::thread core([&] {
        for (int k = 2; k <= 4; k++) {
            tagged_picture pic(64, 48, k);
            EXPECT_EQ(lb_video_present(inst.p, nullptr, &pic.fr, k, 1), 0);
            done++;
        }
    });
    for (int i = 0; i < 10000 && done < 3; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    int finished = done;
    pthread_mutex_unlock(&inst->pending_lock.mutex);
    core.join();
    EXPECT_EQ(finished, 3) << "presents waited for the draw";
    EXPECT_EQ(mavo_pending_serial(inst), 4u);
    EXPECT_EQ(mavo_gl_present_pending(inst), 1);
    EXPECT_EQ(picture_tag(read_back(inst)), 4);
    json p = pending(inst);
    EXPECT_EQ(p["drawn"], 2);
    EXPECT_EQ(p["replaced"], 2);
    mavo_gl_shutdown(inst);
}

namespace {

// The slot holding the newest picture, until the shell picks it up.
const mavo_pending_slot &newest(mavo_instance *inst)
{
    return inst->pending.slot[inst->pending.ready];
}

} // namespace

// The copy keeps each plane's rows without their padding and sizes planes by
// their rows; strides of 0 take the format's own row size.
TEST(Deferred, CopySizesAndStrides)
{
    MAVO_REQUIRE_EGL();
    instance_ptr inst(test_config(true));
    ASSERT_EQ(mavo_gl_init(inst, "{\"width\":1920,\"height\":1080}"), 0) << inst->gl.reason;
    struct copy_case {
        int fmt, w, h, pad;
        bool zero_strides;
        uint64_t bytes;
    } cases[] = {
        {AV_PIX_FMT_YUV420P, 1920, 1080, 128, false, 1920ull * 1080 + 2 * 960ull * 540},
        {AV_PIX_FMT_NV12, 1921, 1081, 0, true, 1921ull * 1081 + 1922ull * 541},
        {AV_PIX_FMT_P010LE, 640, 360, 0, true, 1280ull * 360 + 1280ull * 180},
        {AV_PIX_FMT_YUV422P10LE, 333, 100, 0, true, 666ull * 100 + 2 * 334ull * 100},
        {AV_PIX_FMT_BGR0, 100, 50, 12, false, 400ull * 50},
    };
    for (const copy_case &c : cases) {
        SCOPED_TRACE(c.fmt);
        test_picture pic = make_picture(*find_format(c.fmt), c.w, c.h, c.pad, true, 4);
        lb_video_frame fr = pic.frame(c.zero_strides);
        for (mavo_pending_slot &s : inst->pending.slot)
            s.cap = 0; // reallocate to exactly this picture's size
        ASSERT_EQ(lb_video_present(inst, nullptr, &fr, 1, 1), 0);
        EXPECT_EQ(newest(inst).cap, c.bytes);
        ASSERT_EQ(mavo_gl_present_pending(inst), 1);
        mavo_gl_resize(inst, c.w, c.h);
        ASSERT_EQ(mavo_gl_present_pending(inst), 2);
        std::vector<uint8_t> got = read_back(inst);
        ref_matrix m = c.h <= 576 ? ref_matrix::bt601 : ref_matrix::bt709;
        rgba_diff d = compare_rgba(got, expected_rgba(pic, c.w, c.h, m), c.w, 1);
        EXPECT_EQ(d.over, 0) << "max difference " << d.max;
    }
    // A stride far past the row costs nothing: only the row is kept.
    {
        std::vector<uint8_t> row(64 * 4, 0x80);
        lb_video_frame one{};
        one.width = 64;
        one.height = 1;
        one.pix_fmt = AV_PIX_FMT_RGBA;
        one.data[0] = row.data();
        one.stride[0] = INT32_MAX / 2;
        for (mavo_pending_slot &s : inst->pending.slot)
            s.cap = 0;
        ASSERT_EQ(lb_video_present(inst, nullptr, &one, 1, 1), 0);
        EXPECT_EQ(newest(inst).cap, 64u * 4);
        EXPECT_EQ(newest(inst).frame.stride[0], 64 * 4);
    }
    // A semi-planar picture without its chroma plane queues the luma only;
    // each draw of it then fails.
    test_picture pic = make_picture(*find_format(AV_PIX_FMT_NV12), 64, 48, 0, false);
    lb_video_frame fr = pic.frame();
    fr.data[1] = nullptr;
    ASSERT_EQ(lb_video_present(inst, nullptr, &fr, 1, 1), 0);
    EXPECT_EQ(newest(inst).frame.data[1], nullptr);
    EXPECT_EQ(newest(inst).frame.stride[1], 0);
    EXPECT_EQ(mavo_gl_present_pending(inst), MAVO_EINVAL);
    EXPECT_EQ(mavo_gl_present_pending(inst), MAVO_EINVAL);
    // Nothing to copy at all.
    fr.data[0] = nullptr;
    EXPECT_EQ(lb_video_present(inst, nullptr, &fr, 1, 1), MAVO_EINVAL);
    mavo_gl_shutdown(inst);
}

namespace {

enum class shell_kind { own_context, adopted_context };

struct shell_result {
    int ones = 0, twos = 0, zeros = 0, negatives = 0;
    int torn = 0, backwards = 0, last_tag = -1;
    int misattached = 0; // read-backs whose checksum went to another picture's log entry
    std::string error;
};

// The shell's GL thread: starts the renderer on its thread, draws whatever is
// pending until it has shown the last picture, reading each one back.
void shell_thread(mavo_instance *inst, shell_kind kind, int last, std::atomic<bool> *up,
                  shell_result *res)
{
    egl_shell shell;
    std::string opts = "{\"width\":64,\"height\":48}";
    if (kind == shell_kind::adopted_context) {
        std::string why;
        if (!shell.open(3, 64, 48, &why)) {
            res->error = why;
            up->store(true);
            return;
        }
        opts = shell.options(true, true, false, "\"width\":64,\"height\":48");
    }
    if (mavo_gl_init(inst, opts.c_str()) != 0) {
        res->error = inst->gl.reason;
        up->store(true);
        return;
    }
    up->store(true);
    std::vector<uint8_t> rgba(64 * 48 * 4);
    for (int spins = 0; spins < 2000000 && res->last_tag != last; spins++) {
        if (kind == shell_kind::adopted_context) {
            shell.api->glBindFramebuffer(GL_FRAMEBUFFER, 0);
            shell.api->glViewport(0, 0, 64, 48);
        }
        int r = mavo_gl_present_pending(inst);
        if (r == 0) {
            res->zeros++;
            std::this_thread::yield();
            continue;
        }
        if (r < 0) {
            res->negatives++;
            continue;
        }
        (r == 1 ? res->ones : res->twos)++;
        if (mavo_gl_read_rgba(inst, rgba.data(), (int)rgba.size(), nullptr, nullptr) < 0) {
            res->error = "read-back failed";
            break;
        }
        int tag = picture_tag(rgba);
        // Picture k is log entry k: the checksum must land there, though the
        // core has presented newer pictures meanwhile. An entry out of the
        // window of the last 256 already shows "{}".
        mavo_flog_attach_gl(inst);
        std::string entry = mavo_frame_json(inst, tag);
        uint32_t crc = mavo_gl_last_crc(inst);
        if (tag >= 0 && entry != "{}" && json::parse(entry)["gl_crc"].get<uint32_t>() != crc)
            res->misattached++;
        if (tag < 0)
            res->torn++;
        else if (tag < res->last_tag || (r == 2 && tag != res->last_tag))
            res->backwards++;
        else
            res->last_tag = tag;
    }
    mavo_gl_shutdown(inst);
}

} // namespace

// The shell's set-up and the conversion path: in the video program, or on
// the CPU with pictures large enough for the worker threads to share them
// (and scaled to the shell's 64 x 48 target).
using deferred_param = std::tuple<shell_kind, bool>;
class DeferredThreads : public testing::TestWithParam<deferred_param> {};

TEST_P(DeferredThreads, PlaybackThreadPresentsWhileShellDraws)
{
    MAVO_REQUIRE_EGL();
    bool cpu = std::get<1>(GetParam());
    instance_ptr inst(test_config(true, cpu ? "\"convert\":\"cpu\"" : "\"convert\":\"gpu\""));
    const int frames = 300;
    // The present copies the picture, so one buffer serves every frame.
    tagged_picture pic(cpu ? 384 : 64, cpu ? 256 : 48, 0);
    std::atomic<bool> up{false};
    shell_result res;
    // A first picture before the shell is up.
    ASSERT_EQ(lb_video_present(inst, nullptr, &pic.fr, 1, 1), 0);
    std::thread shell(shell_thread, inst.p, std::get<0>(GetParam()), frames - 1, &up, &res);
    while (!up.load())
        std::this_thread::yield();
    lb_hdr_metadata hdr;
    memset(&hdr, 0, sizeof hdr);
    for (int k = 1; k < frames; k++) {
        pic.tag(k);
        ASSERT_EQ(lb_video_present(inst, nullptr, &pic.fr, 1 + k, 1), 0);
        if (k % 50 == 0) {
            hdr.has_color = k % 100 == 0;
            hdr.matrix = 9;
            lb_video_set_hdr(inst, &hdr); // read by the shell's draws
            (void)mavo_pending_serial(inst);
        }
        if (k % 7 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    shell.join();
    ASSERT_EQ(res.error, "");
    EXPECT_EQ(res.last_tag, frames - 1);
    EXPECT_EQ(res.torn, 0);
    EXPECT_EQ(res.backwards, 0);
    EXPECT_EQ(res.negatives, 0);
    EXPECT_EQ(res.misattached, 0);
    json p = pending(inst);
    EXPECT_TRUE(has_members(p, {{"queued", frames}, {"serial", frames}, {"drawn_serial", frames},
                                {"drawn", res.ones}, {"redrawn", res.twos}}));
    // Every picture was either drawn or overwritten before it was.
    EXPECT_EQ(res.ones + p["replaced"].get<int>(), frames);
    json s = stats(inst);
    EXPECT_EQ(s["frames_presented"], res.ones + res.twos);
    EXPECT_EQ(s["frames_sw"], res.ones + res.twos);
    EXPECT_EQ(s["flog_n"], frames);
    EXPECT_EQ(s["convert"], cpu ? "cpu" : "gpu");
    // Each new picture is converted once; a repeat uploads what it converted.
    EXPECT_EQ(s["frames_cpu"], cpu ? res.ones : 0);
    if (cpu && mavo_pool_size_for_machine() > 1)
        EXPECT_GT(s["convert_threads"], 1) << "the pictures were converted on the worker pool";
    EXPECT_GT(res.ones, 1);
}

INSTANTIATE_TEST_SUITE_P(Shell, DeferredThreads,
                         testing::Combine(testing::Values(shell_kind::own_context,
                                                          shell_kind::adopted_context),
                                          testing::Bool()),
                         [](const testing::TestParamInfo<deferred_param> &i) {
                             std::string n = std::get<0>(i.param) == shell_kind::own_context
                                                 ? "OwnContext"
                                                 : "AdoptedContext";
                             return n + (std::get<1>(i.param) ? "Cpu" : "Gpu");
                         });
