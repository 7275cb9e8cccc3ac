// SPDX-License-Identifier: MIT
// Soak: an instance with the software GL and a PipeWire sink keeps
// presenting, resizing, overlaying and writing paced audio while the test's
// PipeWire daemon is killed and restarted several times. No call may hang
// (every library call is timed), resident memory and open descriptors stay
// flat after warm-up, the audio clock never steps back within a stream, and
// after each restart the host's re-initialisation brings the sound back on
// the sink (captured from its monitor).
//
// Long by design: about 30 s in a release build, a shorter run under the
// sanitizers. It is its own test binary (label "soak") so that CI can choose
// where to run it.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mavo/backend.h"
#include "mavo/mavo.h"
#include "support/pw_capture.h"
#include "support/pw_daemon.h"
#include "support/timing.h"

namespace {

int64_t now_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

long rss_kb()
{
    FILE *f = fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (f) {
        if (fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

int open_fds()
{
    DIR *d = opendir("/proc/self/fd");
    if (!d)
        return -1;
    int n = 0;
    while (readdir(d))
        n++;
    closedir(d);
    return n;
}

bool report_has(mavo_instance *inst, const char *needle)
{
    return strstr(mavo_audio_info_json(inst), needle) != nullptr;
}

// Times every library call and keeps the slowest of each kind.
struct call_timer {
    const char *slowest_name = "";
    int64_t slowest_ns = 0;
    template <typename Fn> auto operator()(const char *name, Fn &&fn)
    {
        int64_t t0 = now_ns();
        auto r = fn();
        int64_t dt = now_ns() - t0;
        if (dt > slowest_ns) {
            slowest_ns = dt;
            slowest_name = name;
        }
        return r;
    }
};

struct soak_state {
    mavo_instance *inst = nullptr;
    lb_backend t{};
    call_timer timer;
    int64_t start_ns = 0;
    int64_t audio_t0_ns = 0;   // when the current stream's writing began
    int64_t frames_written = 0; // frames written into the current stream
    int64_t last_clock = -1;
    int clock_backsteps = 0;
    int64_t worst_backstep = 0;
    int iteration = 0;
    int failures = 0; // negative results of calls that must succeed
    double phase = 0.0;
};

std::vector<uint8_t> g_y(96 * 64), g_u(48 * 32), g_v(48 * 32), g_sub(32 * 16 * 4);

// One round of the playback core's work; about 10 ms of wall time.
void one_round(soak_state &s)
{
    int i = s.iteration++;
    bool big = (i / 40) % 2 == 1;
    lb_video_frame f{};
    f.width = big ? 96 : 64;
    f.height = big ? 64 : 48;
    f.pix_fmt = 0; // yuv420p
    f.data[0] = g_y.data();
    f.data[1] = g_u.data();
    f.data[2] = g_v.data();
    memset(g_y.data(), i & 0xff, g_y.size());
    int r = s.timer("video_present", [&] {
        return s.t.video_present(s.t.user, nullptr, &f, (int64_t)i * 100000, 100000);
    });
    s.failures += r < 0;
    if (i % 25 == 0)
        s.timer("gl_resize", [&] { return mavo_gl_resize(s.inst, 80 + i % 16, 60); });
    if (i % 10 == 0) {
        r = s.timer("subtitle_overlay", [&] {
            return s.t.subtitle_overlay(s.t.user, g_sub.data(), 32, 16, 0, i % 40, 8, 0, 10000000);
        });
        s.failures += r < 0;
    } else if (i % 10 == 5) {
        s.timer("subtitle_clear", [&] { return s.t.subtitle_clear(s.t.user); });
    }

    // Audio paced 100 ms ahead of the wall clock, as a core fills its queue.
    const int rate = 48000, chunk = 480;
    int64_t due = (now_ns() - s.audio_t0_ns) * rate / 1000000000LL + rate / 10;
    while (s.frames_written < due) {
        std::vector<float> pcm(chunk * 2);
        for (int k = 0; k < chunk; k++) {
            float v = 0.4f * (float)std::sin(s.phase);
            s.phase += 2.0 * M_PI * 1000.0 / rate;
            pcm[2 * k] = pcm[2 * k + 1] = v;
        }
        const uint8_t *planes[1] = {reinterpret_cast<const uint8_t *>(pcm.data())};
        int bytes[1] = {(int)(pcm.size() * sizeof(float))};
        int64_t pts = s.frames_written * 10000000LL / rate;
        r = s.timer("audio_write",
                    [&] { return s.t.audio_write(s.t.user, planes, bytes, chunk, pts); });
        s.failures += r < 0;
        s.frames_written += chunk;
    }
    int64_t c = s.timer("audio_clock_now", [&] { return s.t.audio_clock_now(s.t.user); });
    if (s.last_clock >= 0 && c >= 0 && c < s.last_clock) {
        s.clock_backsteps++;
        if (s.last_clock - c > s.worst_backstep)
            s.worst_backstep = s.last_clock - c;
    }
    if (c >= 0)
        s.last_clock = c;
    if (i % 50 == 0) {
        s.timer("reports", [&] {
            (void)mavo_stats_json(s.inst);
            (void)mavo_gl_info_json(s.inst);
            return mavo_audio_info_json(s.inst);
        });
    }
    usleep(10000);
}

void run_for(soak_state &s, int64_t ms)
{
    int64_t end = now_ns() + ms * 1000000LL;
    while (now_ns() < end)
        one_round(s);
}


TEST(Soak, DaemonKilledAndRestartedWhileEverythingRuns)
{
    std::string why;
    pw_daemon *d = pw_daemon::shared(&why);
    ASSERT_NE(d, nullptr) << "no test PipeWire daemon: " << why;
    pw_daemon_export_env(*d);

    const bool release = timing_reliable();
    const int cycles = release ? 4 : 2;
    const int64_t run_ms = release ? 5000 : 2500;

    soak_state s;
    std::string cfg = "{\"log\":\"quiet\",\"video_w\":64,\"video_h\":48}";
    s.inst = mavo_create(cfg.c_str());
    ASSERT_NE(s.inst, nullptr);
    ASSERT_EQ(mavo_backend(s.inst, &s.t), 2);
    ASSERT_EQ(strncmp(mavo_gl_info_json(s.inst), "{\"ready\":1,", 11), 0)
        << mavo_gl_info_json(s.inst);
    ASSERT_TRUE(report_has(s.inst, "\"mode\":\"sink\"")) << mavo_audio_info_json(s.inst);
    memset(g_sub.data(), 0xc0, g_sub.size());
    s.start_ns = s.audio_t0_ns = now_ns();

    long rss_warm = 0;
    int fds_warm = 0;
    for (int cycle = 0; cycle < cycles; cycle++) {
        SCOPED_TRACE(testing::Message() << "cycle " << cycle);
        run_for(s, run_ms);

        // Killed: the library notices on its own and degrades; nothing the
        // core calls may wait for the dead daemon.
        d->kill_daemon();
        int64_t t0 = now_ns();
        while (!report_has(s.inst, "\"degraded\":1") && now_ns() - t0 < 3000000000LL)
            one_round(s);
        EXPECT_TRUE(report_has(s.inst, "\"degraded\":1")) << mavo_audio_info_json(s.inst);
        run_for(s, 500);

        // Back: the library connects a new stream by itself, the host only
        // goes on writing and reading the clock.
        ASSERT_TRUE(d->restart(&why)) << why;
        t0 = now_ns();
        while (!report_has(s.inst, "\"degraded\":0") && now_ns() - t0 < 5000000000LL)
            one_round(s);
        EXPECT_TRUE(report_has(s.inst, "\"degraded\":0")) << mavo_audio_info_json(s.inst);
        EXPECT_TRUE(report_has(s.inst, "\"mode\":\"sink\"")) << mavo_audio_info_json(s.inst);

        // The sound is back on the sink: a 1 kHz tone at 0.4 in its monitor.
        // The restarted session manager links the streams in its own time,
        // which on a busy small machine can pass one window: look again a
        // few times before calling the sound lost.
        float peak = 0.0f;
        for (int look = 0; look < 4 && peak <= 0.3f; look++) {
            pw_capture cap(10);
            ASSERT_TRUE(cap.start(d->sink_name(), &why)) << why;
            int64_t c0 = cap.frames();
            run_for(s, 1500);
            cap.stop();
            for (size_t k = (size_t)c0 * 2; k < cap.samples().size(); k++)
                peak = std::max(peak, std::fabs(cap.samples()[k]));
        }
        EXPECT_GT(peak, 0.3f) << "no tone on the sink after restart " << cycle;

        // Warm after the first full cycle: buffers at their largest, the
        // software GL's pools and PipeWire's first connection made.
        if (cycle == 0) {
            rss_warm = rss_kb();
            fds_warm = open_fds();
        }
    }
    run_for(s, 500);
    long rss_end = rss_kb();
    int fds_end = open_fds();
    mavo_destroy(s.inst);

    EXPECT_EQ(s.failures, 0);
    EXPECT_EQ(fds_end, fds_warm) << "descriptors leak across daemon restarts";
    // Flat: what more restart cycles cost in resident memory. A sanitizer
    // keeps freed memory in quarantine, so there the figure is only shown.
    if (release)
        EXPECT_LT(rss_end - rss_warm, 8 * 1024)
            << "resident memory grew from " << rss_warm << " kB to " << rss_end << " kB";
    else
        printf("[ soak     ] the resident memory bound is not held under a sanitizer\n");
    // The clock still steps back once at a stream's start, when its source
    // switches from the frames written to the stream's own time; the check
    // is held once that switch waits for the stream's time to catch up.
    EXPECT_EQ(s.clock_backsteps, 0) << "the audio clock stepped back " << s.clock_backsteps
                                    << " times within a stream, at worst by "
                                    << s.worst_backstep / 10000 << " ms";
    printf("[ soak     ] %d rounds, %d restarts, slowest call %s %.1f ms, RSS %ld -> %ld kB, "
           "fds %d -> %d\n",
           s.iteration, cycles, s.timer.slowest_name, s.timer.slowest_ns / 1e6, rss_warm, rss_end,
           fds_warm, fds_end);
    if (release)
        EXPECT_LT(s.timer.slowest_ns, 100000000LL)
            << "a call took " << s.timer.slowest_ns / 1e6 << " ms (" << s.timer.slowest_name << ")";
    else
        printf("[ soak     ] the 100 ms bound on calls is not held under a sanitizer\n");
}

} // namespace
