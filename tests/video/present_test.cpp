// SPDX-License-Identifier: MIT
// Direct presentation on the caller's thread: target sizing, the frame log and
// its plane checksum, the counters, refused frames; and the read-back with
// its checksum and frame-log attachment.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "json_members.h"
#include "picture.h"
#include "video/gl_state.h"
#include "video_env.h"

using nlohmann::json;

namespace {

// The frame log's plane checksum, written out from its definition: FNV-1a
// chained over plane 0 (stride x height bytes) and planes 1 and 2 (stride x
// half the height, rounded up), planes without data or stride left out.
uint32_t expected_src_crc(const lb_video_frame &f)
{
    uint32_t h = 0x811c9dc5u;
    bool any = false;
    for (int i = 0; i < 3; i++) {
        if (!f.data[i] || f.stride[i] <= 0)
            continue;
        size_t rows = i == 0 ? (size_t)f.height : (size_t)(f.height + 1) / 2;
        h = ref_fnv1a(f.data[i], (size_t)f.stride[i] * rows, h);
        any = true;
    }
    return any ? h : 0;
}

json frame_entry(mavo_instance *inst, int index)
{
    return json::parse(mavo_frame_json(inst, index));
}

json stats(mavo_instance *inst)
{
    return json::parse(mavo_stats_json(inst));
}

} // namespace

// An own target follows the frame size.
TEST(Present, OwnTargetFollowsFrameSize)
{
    MAVO_READY_RENDERER(inst, test_config(false, "\"video_w\":640,\"video_h\":480"));
    test_picture pic = make_picture(*find_format(AV_PIX_FMT_NV12), 1280, 720, 0, false);
    lb_video_frame fr = pic.frame();
    ASSERT_EQ(lb_video_present(inst, nullptr, &fr, 10, 1), 0);
    EXPECT_EQ(inst->gl.target.width, 1280);
    EXPECT_EQ(inst->gl.target.height, 720);
    json s = stats(inst);
    EXPECT_EQ(s["last_w"], 1280);
    EXPECT_EQ(s["last_h"], 720);
    EXPECT_EQ(s["last_pix_fmt"], 1);
    EXPECT_EQ(json::parse(mavo_gl_info_json(inst))["plane_mode"], "nv12-semiplanar");
}

// The plane checksum of each entry, for frames small enough to be hashed on
// the presenting thread and large enough to be hashed beside the draw, with
// padded rows; the log switched off still advances the count.
TEST(Present, FrameLogChecksums)
{
    MAVO_READY_RENDERER(inst, test_config());
    struct log_case {
        int fmt, w, h, pad;
    } cases[] = {
        {AV_PIX_FMT_YUV420P, 64, 48, 0},       {AV_PIX_FMT_YUV420P, 1920, 1080, 128},
        {AV_PIX_FMT_NV12, 1921, 1081, 3},      {AV_PIX_FMT_P010LE, 1280, 720, 64},
        {AV_PIX_FMT_RGBA, 1024, 768, 0},       {AV_PIX_FMT_YUV444P10LE, 333, 199, 1},
        {AV_PIX_FMT_GRAY8, 3840, 2160, 0},
    };
    int index = 0;
    for (const log_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.fmt) + " " + std::to_string(c.w));
        test_picture pic = make_picture(*find_format(c.fmt), c.w, c.h, c.pad, true, 9);
        lb_video_frame fr = pic.frame();
        ASSERT_EQ(lb_video_present(inst, nullptr, &fr, 1000 + index, 400), 0);
        json e = frame_entry(inst, index);
        EXPECT_EQ(e["pts_ticks"], 1000 + index);
        EXPECT_EQ(e["dur_ticks"], 400);
        EXPECT_EQ(e["w"], c.w);
        EXPECT_EQ(e["h"], c.h);
        EXPECT_EQ(e["src_crc"].get<uint32_t>(), expected_src_crc(fr));
        EXPECT_EQ(e["gl_crc"], 0);
        index++;
    }
    EXPECT_EQ(mavo_frame_count(inst), index);
    // A plane with a stride of 0 is left out of the checksum.
    test_picture pic = make_picture(*find_format(AV_PIX_FMT_YUV420P), 640, 480, 0, true);
    lb_video_frame fr = pic.frame();
    fr.stride[1] = 0;
    ASSERT_EQ(lb_video_present(inst, nullptr, &fr, 1, 1), 0);
    EXPECT_EQ(frame_entry(inst, index)["src_crc"].get<uint32_t>(), expected_src_crc(fr));
    index++;

    mavo_flog_set(inst, 0);
    std::string before = mavo_frame_json(inst, index - 256 > 0 ? index - 256 : 0);
    ASSERT_EQ(lb_video_present(inst, nullptr, &fr, 5, 5), 0);
    EXPECT_EQ(mavo_frame_count(inst), index + 1);
    EXPECT_EQ(stats(inst)["frames_presented"], index + 1);
}

// Counters of completed draws; a refused pixel format counts only as refused
// (nothing is taken off the presented frames), a frame the renderer cannot
// take is counted as a GL failure, bad arguments count nothing.
TEST(Present, CountersAndRefusals)
{
    MAVO_READY_RENDERER(inst, test_config());
    test_picture pic = make_picture(*find_format(AV_PIX_FMT_YUV420P), 64, 48, 0, false);
    lb_video_frame fr = pic.frame();
    ASSERT_EQ(lb_video_present(inst, nullptr, &fr, 0, 1), 0); // pts 0 is the first pts
    ASSERT_EQ(lb_video_present(inst, nullptr, &fr, 700, 1), 0);
    EXPECT_TRUE(has_members(stats(inst), {{"frames_presented", 2},
                                          {"frames_sw", 2},
                                          {"cpu_frames", 2},
                                          {"first_pts_ticks", 0},
                                          {"last_pts_ticks", 700}}));

    for (int bad : {(int)AV_PIX_FMT_YUYV422, (int)AV_PIX_FMT_PAL8, (int)AV_PIX_FMT_P016BE, -1}) {
        lb_video_frame other = fr;
        other.pix_fmt = bad;
        EXPECT_EQ(lb_video_present(inst, nullptr, &other, 800, 1), MAVO_EUNSUPPORTED) << bad;
    }
    EXPECT_TRUE(has_members(stats(inst), {{"frames_presented", 2},
                                          {"frames_sw", 2},
                                          {"unsupported_fmt", 4},
                                          {"gl_failures", 0},
                                          {"last_pts_ticks", 700}}));
    EXPECT_EQ(mavo_frame_count(inst), 6); // refused frames keep their log entries

    // Arguments refused before anything is counted.
    lb_video_frame empty = fr;
    empty.width = 0;
    EXPECT_EQ(lb_video_present(inst, nullptr, &empty, 0, 0), MAVO_EINVAL);
    EXPECT_EQ(lb_video_present(inst, nullptr, nullptr, 0, 0), MAVO_EINVAL);
    EXPECT_EQ(lb_video_present(nullptr, nullptr, &fr, 0, 0), MAVO_EINVAL);
    EXPECT_EQ(mavo_frame_count(inst), 6);

    // Planes the upload refuses: a missing chroma plane, a stride shorter than
    // a row (reading it would run past the plane).
    lb_video_frame no_chroma = fr;
    no_chroma.data[2] = nullptr;
    EXPECT_EQ(lb_video_present(inst, nullptr, &no_chroma, 0, 0), MAVO_EINVAL);
    lb_video_frame short_rows = fr;
    short_rows.stride[0] = 63;
    EXPECT_EQ(lb_video_present(inst, nullptr, &short_rows, 0, 0), MAVO_EINVAL);
    EXPECT_TRUE(has_members(stats(inst), {{"gl_failures", 2}, {"frames_presented", 2}}));
    EXPECT_TRUE(has_members(json::parse(mavo_gl_info_json(inst)),
                            {{"frames_presented", 2}, {"unsupported_fmt", 4}, {"gl_failures", 2}}));

    // The colour description: copied with a record, counted either way.
    lb_hdr_metadata hdr;
    memset(&hdr, 0, sizeof hdr);
    hdr.has_color = 1;
    hdr.matrix = 9;
    EXPECT_EQ(lb_video_set_hdr(inst, &hdr), 0);
    EXPECT_EQ(lb_video_set_hdr(inst, nullptr), 0);
    EXPECT_EQ(lb_video_set_hdr(nullptr, &hdr), MAVO_EINVAL);
    EXPECT_EQ(inst->hdr.meta.matrix, 9);
    EXPECT_EQ(stats(inst)["hdr_calls"], 2);

    // The reset after real draws: every counter of the draws goes back to
    // zero, the maxima with the totals; the last frame, the first pts and the
    // instance-long counters stay. The audio counters are set by hand (no
    // audio here); the draws' CPU figures are read where they are kept, as
    // the report rounds them to microseconds.
    inst->audio.count.writes = 3;
    inst->audio.count.flushes = 2;
    au_set(inst->audio.count.underruns, 1);
    EXPECT_GT((double)inst->stats.cpu_ms_max, 0.0);
    EXPECT_GT((double)inst->stats.pcpu_ms_max, 0.0);
    EXPECT_GT((double)inst->stats.pcpu_ms_total, 0.0);
    const json before = stats(inst);
    const char *cleared[] = {"frames_presented", "frames_sw",     "frames_hw",      "unsupported_fmt",
                             "gl_failures",      "cpu_ms_total",  "cpu_ms_max",     "cpu_ms_mean",
                             "pcpu_ms_total",    "pcpu_ms_max",   "pcpu_ms_mean",   "cpu_frames",
                             "audio_writes",     "audio_flushes", "audio_underruns", "flog_n"};
    const char *kept[] = {"last_w",          "last_h",       "last_pix_fmt",   "last_pts_ticks",
                          "first_pts_ticks", "audio_frames", "audio_configs",  "clock_ticks",
                          "clock_source",    "overlay_pushes", "overlay_clears", "hw_probes",
                          "hdr_calls"};
    mavo_stats_reset(inst);
    const json after = stats(inst);
    for (const char *k : cleared)
        EXPECT_EQ(after[k], 0) << k << " was " << before[k];
    for (const char *k : kept)
        EXPECT_EQ(after[k], before[k]) << k;
    EXPECT_EQ((double)inst->stats.cpu_ms_max, 0.0);
    EXPECT_EQ((double)inst->stats.pcpu_ms_max, 0.0);
    EXPECT_STREQ(mavo_frame_json(inst, 0), "{}");
    // The next draw starts the figures afresh: the maximum is this draw's.
    ASSERT_EQ(lb_video_present(inst, nullptr, &fr, 900, 1), 0);
    EXPECT_EQ((double)inst->stats.cpu_ms_max, (double)inst->stats.cpu_ms_total);
    EXPECT_EQ((double)inst->stats.pcpu_ms_max, (double)inst->stats.pcpu_ms_total);
    EXPECT_EQ(stats(inst)["frames_presented"], 1);
}

// Read-back of a black limited-range picture, with the checksum of exactly
// those bytes; capacity, null pointers and the stopped renderer.
TEST(ReadBack, BlackPictureAndChecksum)
{
    MAVO_READY_RENDERER(inst, test_config(false, "\"video_w\":16,\"video_h\":16"));
    std::vector<uint8_t> Y(256, 16), C(64, 128);
    const lb_video_frame fr =
        video_frame(AV_PIX_FMT_YUV420P, 16, 16, {Y.data(), C.data(), C.data()});
    ASSERT_EQ(lb_video_present(inst, nullptr, &fr, 1, 1), 0);

    std::vector<uint8_t> buf(1024, 0xAB), black(1024);
    for (size_t i = 0; i < black.size(); i += 4) {
        black[i] = black[i + 1] = black[i + 2] = 0;
        black[i + 3] = 255;
    }
    EXPECT_EQ(mavo_gl_read_rgba(inst, buf.data(), 1023, nullptr, nullptr), MAVO_EINVAL);
    EXPECT_EQ(mavo_gl_last_crc(inst), 0u);
    EXPECT_EQ(buf[0], 0xAB);
    int w = 0, h = 0;
    ASSERT_EQ(mavo_gl_read_rgba(inst, buf.data(), 1024, &w, &h), 1024);
    EXPECT_EQ(w, 16);
    EXPECT_EQ(h, 16);
    EXPECT_EQ(buf, black);
    uint32_t crc = ref_fnv1a(black.data(), black.size());
    EXPECT_EQ(mavo_gl_last_crc(inst), crc);
    EXPECT_EQ(mavo_gl_read_rgba(inst, buf.data(), 4096, nullptr, nullptr), 1024);
    EXPECT_EQ(mavo_gl_read_rgba(inst, nullptr, 1024, nullptr, nullptr), MAVO_ENOTREADY);
    EXPECT_EQ(mavo_gl_read_rgba(nullptr, buf.data(), 1024, nullptr, nullptr), MAVO_EINVAL);
    EXPECT_EQ(mavo_gl_last_crc(nullptr), 0u);

    mavo_gl_shutdown(inst);
    EXPECT_EQ(mavo_gl_read_rgba(inst, buf.data(), 1024, nullptr, nullptr), MAVO_ENOTREADY);
    EXPECT_EQ(mavo_gl_last_crc(inst), crc);
}

// The buffer holds the picture bottom-up: its first row is the picture's last.
TEST(ReadBack, RowsBottomUp)
{
    MAVO_READY_RENDERER(inst, test_config());
    const int w = 32, h = 20;
    std::vector<uint8_t> rgb((size_t)w * h * 3, 0);
    for (int x = 0; x < w; x++) {
        rgb[(size_t)x * 3] = 255;                           // top row red
        rgb[((size_t)(h - 1) * w + x) * 3 + 2] = 255;       // bottom row blue
    }
    const lb_video_frame fr = video_frame(AV_PIX_FMT_RGB24, w, h, {rgb.data()});
    ASSERT_EQ(lb_video_present(inst, nullptr, &fr, 0, 0), 0);
    std::vector<uint8_t> out = read_back(inst);
    ASSERT_EQ(out.size(), (size_t)w * h * 4);
    const uint8_t *first = &out[0], *last = &out[(size_t)(h - 1) * w * 4];
    EXPECT_TRUE(first[0] == 0 && first[2] == 255) << "first row is the bottom (blue) one";
    EXPECT_TRUE(last[0] == 255 && last[2] == 0) << "last row is the top (red) one";
}

// The read-back checksum goes to the log entry of the picture read back, which
// is not the newest entry when a newer picture was logged but not drawn: in
// deferred mode the core presents while the shell draws, in direct mode a
// refused picture is logged without replacing the drawn one. Each step list
// runs on one thread: 'p' presents picture k (its pts and log index are k),
// 'x' presents a picture the draw refuses, 'z' resizes the target (the own
// one comes back empty), 'd' is the shell's draw of the pending picture, 'r'
// reads the target back and attaches its checksum.
TEST(ReadBack, AttachGoesToTheEntryOfThePictureReadBack)
{
    MAVO_REQUIRE_EGL();
    struct attach_case {
        bool deferred;
        const char *steps;
        int entry; // the entry that gets the checksum; -1 none
    } cases[] = {
        {false, "r", -1},     // nothing logged yet: no effect
        {false, "pppr", 2},   // the newest entry when it is the picture drawn
        {false, "pxr", 0},    // the refused picture is not in the target
        {false, "pxprr", 2},  // read twice: the same entry again
        {false, "pzr", -1},   // the resized own target holds no picture
        {false, "pzpr", 1},
        {true, "pr", -1},     // queued, never drawn
        {true, "pdpr", 0},    // presented after the shell's draw
        {true, "ppdr", 1},    // the first one replaced before any draw
        {true, "pdpdpr", 1},
        {true, "pdprdr", 1},  // each read to its own picture
    };
    for (const attach_case &c : cases) {
        SCOPED_TRACE(std::string(c.deferred ? "deferred " : "direct ") + c.steps);
        instance_ptr inst(test_config(c.deferred));
        if (c.deferred)
            ASSERT_EQ(mavo_gl_init(inst, "{\"width\":64,\"height\":48}"), 0) << inst->gl.reason;
        ASSERT_EQ(inst->gl.ready, 1) << inst->gl.reason;
        std::vector<uint32_t> attached; // the checksum each entry must hold (0: none)
        std::vector<tagged_picture> pics;
        pics.reserve(strlen(c.steps)); // their frames point into them
        int read_tag = -1;
        for (const char *st = c.steps; *st; st++) {
            const int k = mavo_frame_count(inst);
            if (*st == 'p' || *st == 'x') {
                pics.emplace_back(64, 48, k + 1);
                lb_video_frame fr = pics.back().fr;
                if (*st == 'x')
                    fr.pix_fmt = AV_PIX_FMT_YUYV422;
                int want = *st == 'x' && !c.deferred ? MAVO_EUNSUPPORTED : 0;
                ASSERT_EQ(lb_video_present(inst, nullptr, &fr, k, 1), want);
                attached.push_back(0);
            } else if (*st == 'z') {
                ASSERT_EQ(mavo_gl_resize(inst, 80, 60), 0) << inst->gl.reason;
                ASSERT_EQ(mavo_gl_resize(inst, 64, 48), 0) << inst->gl.reason;
            } else if (*st == 'd') {
                ASSERT_EQ(mavo_gl_present_pending(inst), 1);
            } else {
                std::vector<uint8_t> out = read_back(inst);
                ASSERT_FALSE(out.empty());
                uint32_t crc = ref_fnv1a(out.data(), out.size());
                EXPECT_EQ(mavo_gl_last_crc(inst), crc);
                mavo_flog_attach_gl(inst);
                // The picture in the target is the one the entry names.
                read_tag = picture_tag(out);
                if (read_tag > 0)
                    attached[(size_t)read_tag - 1] = crc;
            }
        }
        EXPECT_EQ(read_tag > 0 ? read_tag - 1 : -1, c.entry);
        EXPECT_EQ(mavo_frame_count(inst), (int)attached.size());
        for (size_t i = 0; i < attached.size(); i++)
            EXPECT_EQ(frame_entry(inst, (int)i)["gl_crc"].get<uint32_t>(), attached[i]) << i;
        if (!c.deferred && !attached.empty())
            EXPECT_EQ(frame_entry(inst, 0)["src_crc"].get<uint32_t>(),
                      expected_src_crc(pics[0].fr));
        if (c.deferred)
            mavo_gl_shutdown(inst);
    }
}

// Targets whose RGBA size does not fit the int result are refused, not read
// into a buffer sized by a wrapped product.
TEST(ReadBack, OversizedTargetRefused)
{
    MAVO_READY_RENDERER(inst, test_config());
    int w = inst->gl.target.width, h = inst->gl.target.height;
    // 32768 x 32768 x 4 is 2^32: 0 in 32-bit arithmetic.
    inst->gl.target.width = 32768;
    inst->gl.target.height = 32768;
    uint8_t small[16];
    EXPECT_EQ(mavo_gl_read_rgba(inst, small, (int)sizeof small, nullptr, nullptr), MAVO_EINVAL);
    inst->gl.target.width = 23171; // 23171^2 x 4 just above 2^31
    inst->gl.target.height = 23171;
    EXPECT_EQ(mavo_gl_read_rgba(inst, small, 2147483647, nullptr, nullptr), MAVO_EINVAL);
    inst->gl.target.width = w;
    inst->gl.target.height = h;
}
