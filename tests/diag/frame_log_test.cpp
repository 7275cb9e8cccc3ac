// SPDX-License-Identifier: MIT
// The frame log's window, its switch and reset, the source checksum rule and
// the statistics report's shape and reset rules.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "core/instance.h"
#include "support/fnv1a_ref.h"
#include "video/gl_state.h"

namespace {

const char *kQuiet = R"({"gl":"off","audio":"off","log":"quiet"})";

lb_video_frame frame(int w, int h)
{
    lb_video_frame f = {};
    f.width = w;
    f.height = h;
    return f;
}

TEST(FrameLog, WindowKeepsTheLast256)
{
    mavo_instance *inst = mavo_create(kQuiet);
    lb_video_frame f = frame(4, 2);
    EXPECT_STREQ(mavo_frame_json(inst, 0), "{}");
    for (int i = 0; i < 300; i++)
        mavo_flog_frame(inst, &f, 1000 + i, 40, false);
    EXPECT_EQ(mavo_frame_count(inst), 300);
    struct {
        int index;
        bool present;
    } cases[] = {{-1, false}, {0, false}, {43, false}, {44, true}, {299, true}, {300, false},
                 {INT_MAX, false}, {INT_MIN, false}};
    for (const auto &c : cases) {
        std::string j = mavo_frame_json(inst, c.index);
        if (!c.present) {
            EXPECT_EQ(j, "{}") << c.index;
            continue;
        }
        char want[160];
        snprintf(want, sizeof want,
                 "{\"pts_ticks\":%d,\"dur_ticks\":40,\"w\":4,\"h\":2,\"src_crc\":0,\"gl_crc\":0}",
                 1000 + c.index);
        EXPECT_EQ(j, want);
    }
    mavo_destroy(inst);
}

TEST(FrameLog, DisabledLogStillCounts)
{
    mavo_instance *inst = mavo_create(kQuiet);
    lb_video_frame f = frame(8, 8);
    mavo_flog_frame(inst, &f, 5, 1, false);
    mavo_flog_set(inst, 0);
    lb_video_frame g = frame(16, 16);
    mavo_flog_frame(inst, &g, 6, 1, false);
    EXPECT_EQ(mavo_frame_count(inst), 2);
    // Entry 1 was never written: it keeps its zeros.
    EXPECT_STREQ(mavo_frame_json(inst, 1),
                 "{\"pts_ticks\":0,\"dur_ticks\":0,\"w\":0,\"h\":0,\"src_crc\":0,\"gl_crc\":0}");
    mavo_flog_set(inst, 7);
    EXPECT_EQ(inst->flog.enabled, 1);
    mavo_destroy(inst);
}

// The read-back's checksum goes to the entry of the picture it showed (the
// renderer keeps that entry's id), not to the newest entry; an id no longer
// kept (reset, or rotated out of the window) gets nothing.
TEST(FrameLog, AttachPairsTheEntryReadBack)
{
    mavo_instance *inst = mavo_create(kQuiet);
    inst->gl.last_crc = 0xDEADBEEF;
    mavo_flog_attach_gl(inst); // nothing logged yet: nothing to attach to
    lb_video_frame f = frame(2, 2);
    const int64_t first = mavo_flog_frame(inst, &f, 1, 1, false);
    const int64_t second = mavo_flog_frame(inst, &f, 2, 1, false);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    mavo_flog_attach_gl(inst); // the read-back showed no logged picture
    EXPECT_NE(std::string(mavo_frame_json(inst, 1)).find("\"gl_crc\":0}"), std::string::npos);
    inst->gl.logged.read = first;
    mavo_flog_set(inst, 0); // the switch is not consulted
    mavo_flog_attach_gl(inst);
    EXPECT_NE(std::string(mavo_frame_json(inst, 0)).find("\"gl_crc\":3735928559"),
              std::string::npos);
    EXPECT_NE(std::string(mavo_frame_json(inst, 1)).find("\"gl_crc\":0}"), std::string::npos);
    mavo_flog_set(inst, 1);

    // After a reset, ids go on: one from before names no new entry.
    mavo_flog_reset(inst);
    const int64_t third = mavo_flog_frame(inst, &f, 3, 1, false);
    EXPECT_EQ(third, 3);
    mavo_flog_attach_gl(inst); // still the id of the first
    EXPECT_NE(std::string(mavo_frame_json(inst, 0)).find("\"gl_crc\":0}"), std::string::npos);
    inst->gl.logged.read = third;
    mavo_flog_attach_gl(inst);
    EXPECT_NE(std::string(mavo_frame_json(inst, 0)).find("\"gl_crc\":3735928559"),
              std::string::npos);

    // An entry rotated out of the window: its position holds a newer one.
    for (int i = 0; i < MAVO_FLOG_ENTRIES; i++)
        mavo_flog_frame(inst, &f, 10 + i, 1, false);
    inst->gl.last_crc = 5;
    mavo_flog_attach_gl(inst); // third is entry 0, now out of the window
    EXPECT_EQ(inst->flog.entries[0].gl_crc, 0u);
    inst->gl.logged.read = third + 1; // entry 1, the oldest kept
    mavo_flog_attach_gl(inst);
    EXPECT_EQ(inst->flog.entries[1].gl_crc, 5u);
    mavo_destroy(inst);
}

TEST(FrameLog, CountAndPositionsPast2To31)
{
    mavo_instance *inst = mavo_create(kQuiet);
    lb_video_frame f = frame(2, 2);
    inst->flog.count = (int64_t)INT_MAX - 1;
    int64_t id = 0;
    for (int i = 0; i < 3; i++)
        id = mavo_flog_frame(inst, &f, 100 + i, 1, false);
    EXPECT_EQ(inst->flog.count, (int64_t)INT_MAX + 2);
    // The int count saturates instead of turning negative.
    EXPECT_EQ(mavo_frame_count(inst), INT_MAX);
    // Positions follow the 64-bit index: frame INT_MAX + 1 sits at entry 0.
    EXPECT_EQ(inst->flog.entries[((uint64_t)INT_MAX + 1) % 256].pts_ticks, 102);
    EXPECT_EQ(inst->flog.entries[(uint64_t)INT_MAX % 256].pts_ticks, 101);
    EXPECT_NE(std::string(mavo_frame_json(inst, INT_MAX)).find("\"pts_ticks\":101"),
              std::string::npos);
    // The newest entry stays attachable.
    inst->gl.last_crc = 77;
    inst->gl.logged.read = id;
    mavo_flog_attach_gl(inst);
    EXPECT_EQ(inst->flog.entries[((uint64_t)INT_MAX + 1) % 256].gl_crc, 77u);
    EXPECT_NE(std::string(mavo_stats_json(inst)).find("\"flog_n\":2147483649}"),
              std::string::npos);
    mavo_destroy(inst);
}

TEST(FrameLog, SourceChecksumChainsPlanes)
{
    std::vector<uint8_t> y(64 * 5), u(32 * 3), v(32 * 3);
    for (size_t i = 0; i < y.size(); i++)
        y[i] = (uint8_t)(i * 7);
    for (size_t i = 0; i < u.size(); i++)
        u[i] = (uint8_t)(i * 3 + 1), v[i] = (uint8_t)(i * 5 + 2);
    lb_video_frame f = frame(60, 5);
    f.data[0] = y.data();
    f.data[1] = u.data();
    f.data[2] = v.data();
    f.stride[0] = 64;
    f.stride[1] = f.stride[2] = 32;
    // The reference itself, on the published FNV-1a test vectors.
    EXPECT_EQ(fnv1a_ref({}), 0x811c9dc5u);
    EXPECT_EQ(fnv1a_ref({'a'}), 0xe40c292cu);
    EXPECT_EQ(fnv1a_ref({'f', 'o', 'o', 'b', 'a', 'r'}), 0xbf9cf968u);

    // Plane 0 covers stride x height, planes 1 and 2 stride x ceil(height / 2),
    // hashed as one run of bytes in plane order.
    std::vector<uint8_t> yuv, uv, y_only, v_only;
    append_bytes(yuv, y.data(), 64 * 5);
    append_bytes(yuv, u.data(), 32 * 3);
    append_bytes(yuv, v.data(), 32 * 3);
    append_bytes(uv, u.data(), 32 * 3);
    append_bytes(uv, v.data(), 32 * 3);
    append_bytes(y_only, y.data(), 64 * 5);
    append_bytes(v_only, v.data(), 32 * 3);
    const uint32_t want = fnv1a_ref(yuv);
    EXPECT_EQ(mavo_flog_src_crc(&f), want);
    // Odd heights round the chroma rows up: 3 rows of 5 here, 2 of 4.
    lb_video_frame even = f;
    even.height = 4;
    std::vector<uint8_t> yuv4;
    append_bytes(yuv4, y.data(), 64 * 4);
    append_bytes(yuv4, u.data(), 32 * 2);
    append_bytes(yuv4, v.data(), 32 * 2);
    EXPECT_EQ(mavo_flog_src_crc(&even), fnv1a_ref(yuv4));

    // A missing plane 0: the chain starts at plane 1.
    lb_video_frame g = f;
    g.data[0] = nullptr;
    EXPECT_EQ(mavo_flog_src_crc(&g), fnv1a_ref(uv));

    // Plane 3 is never read; no planes give 0.
    lb_video_frame none = frame(60, 5);
    none.data[3] = y.data();
    none.stride[3] = 64;
    EXPECT_EQ(mavo_flog_src_crc(&none), 0u);

    // A stride of 0 or less stands for the default layout: such a plane is
    // left out rather than read backwards from its pointer.
    lb_video_frame neg = f;
    neg.stride[1] = -32;
    neg.stride[2] = 0;
    EXPECT_EQ(mavo_flog_src_crc(&neg), fnv1a_ref(y_only));
    // Planes that hold no bytes hash nothing: with every stride 0 or less the
    // checksum is the hash of nothing, the FNV-1a offset basis.
    lb_video_frame empty = f;
    empty.stride[0] = 0;
    empty.stride[1] = -32;
    empty.stride[2] = 0;
    EXPECT_EQ(mavo_flog_src_crc(&empty), 2166136261u);
    lb_video_frame chroma_only = empty;
    chroma_only.stride[2] = 32;
    EXPECT_EQ(mavo_flog_src_crc(&chroma_only), fnv1a_ref(v_only));
    // The largest and a negative height: the row count is taken without
    // overflow, and planes without bytes are still not read.
    lb_video_frame tall = empty;
    tall.height = INT32_MAX;
    EXPECT_EQ(mavo_flog_src_crc(&tall), 2166136261u);
    tall.height = -5;
    tall.stride[0] = 64;
    EXPECT_EQ(mavo_flog_src_crc(&tall), 2166136261u);

    // Logged with the checksum, the entry carries it.
    mavo_instance *inst = mavo_create(kQuiet);
    mavo_flog_frame(inst, &f, 9, 3, true);
    EXPECT_NE(std::string(mavo_frame_json(inst, 0)).find("\"src_crc\":" + std::to_string(want)),
              std::string::npos);
    mavo_destroy(inst);
}

// The report's keys in their fixed order, and which counters a reset clears.
TEST(Stats, ReportShapeAndReset)
{
    mavo_instance *inst = mavo_create(kQuiet);
    std::string j = mavo_stats_json(inst);
    const char *keys[] = {
        "frames_presented", "frames_sw", "frames_hw", "unsupported_fmt", "gl_failures",
        "last_w", "last_h", "last_pix_fmt", "last_pts_ticks", "first_pts_ticks",
        "cpu_ms_total", "cpu_ms_max", "cpu_ms_mean", "pcpu_ms_total", "pcpu_ms_mean",
        "pcpu_ms_max", "cpu_frames", "convert", "frames_cpu", "convert_ms_mean",
        "convert_threads", "audio_writes", "audio_frames", "audio_flushes",
        "audio_underruns", "audio_configs", "clock_ticks", "clock_source", "overlay_pushes",
        "overlay_clears", "hw_probes", "hdr_calls", "flog_n",
    };
    size_t at = 0;
    for (const char *k : keys) {
        size_t p = j.find(std::string("\"") + k + "\":", at);
        ASSERT_NE(p, std::string::npos) << k << " in " << j;
        at = p;
    }
    EXPECT_EQ(j.compare(0, 20, "{\"frames_presented\":"), 0);
    EXPECT_NE(j.find("\"cpu_ms_mean\":0.000,"), std::string::npos); // no division by zero
    EXPECT_NE(j.find("\"clock_source\":\"none\""), std::string::npos); // audio off
    EXPECT_EQ(j.find(' '), std::string::npos);

    // Two draws, then a reset.
    double t0 = 0, p0 = 0;
    mavo_stats_draw_done(inst, 0, t0, p0); // a first frame at pts 0 is the first pts
    mavo_stats_draw_done(inst, 400000, t0, p0);
    EXPECT_EQ(inst->stats.first_pts_ticks, 0);
    EXPECT_NE(std::string(mavo_stats_json(inst)).find("\"first_pts_ticks\":0,"), std::string::npos);
    EXPECT_EQ(inst->stats.frames_presented, 2);
    EXPECT_GT(inst->stats.cpu_ms_total, 0.0);
    inst->audio.count.configs = 3;
    inst->overlay.pushes = 4;
    inst->hdr.calls = 5;
    inst->stats.frames_cpu = 6;
    inst->stats.convert_ms_total = 7.0;
    lb_video_frame f = frame(2, 2);
    mavo_flog_frame(inst, &f, 1, 1, false);
    mavo_stats_reset(inst);
    EXPECT_EQ(inst->stats.frames_presented, 0);
    EXPECT_EQ(inst->stats.cpu_frames, 0);
    EXPECT_EQ(inst->stats.cpu_ms_total, 0.0);
    EXPECT_EQ(inst->stats.frames_cpu, 0);
    EXPECT_EQ(inst->stats.convert_ms_total, 0.0);
    EXPECT_EQ(mavo_frame_count(inst), 0);
    EXPECT_EQ(inst->stats.first_pts_ticks, 0);
    EXPECT_EQ(inst->stats.last_pts_ticks, 400000);
    EXPECT_EQ(inst->audio.count.configs, 3);
    EXPECT_EQ(inst->overlay.pushes, 4);
    EXPECT_EQ(inst->hdr.calls, 5);
    EXPECT_EQ(inst->flog.enabled, 1);
    EXPECT_STREQ(mavo_frame_json(inst, 0), "{}");
    mavo_destroy(inst);
}

TEST(Stats, ClockSourceFollowsTheAudioState)
{
    mavo_instance *inst = mavo_create(R"({"gl":"off","audio":"virtual","log":"quiet"})");
    EXPECT_NE(std::string(mavo_stats_json(inst)).find("\"clock_source\":\"wall\""),
              std::string::npos);
    inst->audio.host.clock_from_pipewire = 1;
    EXPECT_NE(std::string(mavo_stats_json(inst)).find("\"clock_source\":\"pipewire\""),
              std::string::npos);
    mavo_destroy(inst);
}

} // namespace

namespace {

// Deferred presentation: the playback thread logs frames while the shell's
// thread reads entries and attaches checksums (clean under ThreadSanitizer).
TEST(FrameLog, DeferredLogIsSharedSafelyWithTheShell)
{
    mavo_instance *inst = mavo_create(R"({"present":"deferred","audio":"off","log":"quiet"})");
    ASSERT_NE(inst, nullptr);
    lb_backend t;
    mavo_backend(inst, &t);
    std::vector<uint8_t> y(16 * 16, 0x80), uv(8 * 8 * 2, 0x80);
    lb_video_frame f = frame(16, 16);
    f.pix_fmt = AV_PIX_FMT_NV12;
    f.data[0] = y.data();
    f.data[1] = uv.data();
    f.stride[0] = 16;
    f.stride[1] = 16;
    (void)t.video_present(inst, nullptr, &f, 1, 1); // creates the slot before the race starts

    std::atomic<bool> stop{false};
    std::thread shell([&] {
        while (!stop.load()) {
            mavo_flog_attach_gl(inst);
            int n = mavo_frame_count(inst);
            std::string j = mavo_frame_json(inst, n - 1);
            // Whole, or gone: a reader held up between the two calls may
            // find the entry already out of the window of the last 256.
            if (j == "{}")
                EXPECT_GT(mavo_frame_count(inst) - (n - 1), MAVO_FLOG_ENTRIES) << n;
            else
                EXPECT_EQ(j.compare(0, 13, "{\"pts_ticks\":"), 0) << j;
            // The statistics read the log's count the same way.
            std::string st = mavo_stats_json(inst);
            EXPECT_NE(st.find("\"flog_n\":"), std::string::npos) << st;
        }
    });
    for (int i = 2; i <= 2000; i++)
        ASSERT_EQ(t.video_present(inst, nullptr, &f, i, 1), 0);
    stop = true;
    shell.join();
    EXPECT_EQ(mavo_frame_count(inst), 2000);
    EXPECT_NE(std::string(mavo_frame_json(inst, 1999)).find("\"pts_ticks\":2000,"),
              std::string::npos);
    mavo_destroy(inst);
}

} // namespace
