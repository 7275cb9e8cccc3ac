// SPDX-License-Identifier: MIT
// The playback core's thread writing, flushing, pausing, reading the clock
// and reconfiguring, and the shell's changing the volume, while PipeWire's
// real-time thread drains the ring: meant
// for ThreadSanitizer, and a check that the counters stay consistent.
#include <atomic>
#include <thread>

#include "audio_env.h"

using nlohmann::json;

TEST(AudioThreads, CoreThreadAgainstTheRealTimeCallback)
{
    pw_daemon *d = need_daemon();
    if (!d)
        GTEST_SKIP();
    mavo_instance *inst = make_inst();
    ASSERT_EQ(audio_report(inst)["active"], 1);

    struct tally {
        int64_t flushes = 0, pauses = 0, configures = 0, writes = 0;
        int64_t clock_errors = 0;
    } t;
    std::thread core([&] {
        ramp_source src(2);
        int64_t start = mono_ns_now();
        int64_t written = 0;
        for (int i = 0; mono_ns_now() - start < 3000000000LL; i++) {
            std::vector<float> buf = src.next(256);
            if (write_frames(inst, buf, 256, written * 10000000 / 48000) == MAVO_OK)
                t.writes++;
            written += 256;
            if (lb_audio_clock_now(inst) < -1)
                t.clock_errors++;
            if (i % 40 == 39) {
                lb_audio_flush(inst);
                t.flushes++;
            }
            if (i % 55 == 0) {
                mavo_audio_set_paused(inst, 1);
                sleep_ms(3);
                mavo_audio_set_paused(inst, 0);
                t.pauses++;
            }
            if (i % 300 == 299) {
                lb_audio_configure(inst, t.configures % 2 ? 48000 : 44100, 2, 3);
                t.configures++;
            }
            // Stay about 50 ms ahead of real time.
            while (written * 1000000000 / 48000 - (mono_ns_now() - start) > 50000000)
                sleep_ms(1);
        }
    });
    // The shell's thread changes the volume and mute meanwhile, through the
    // core's restarts too.
    std::atomic<bool> done{false};
    int volume_errors = 0, volume_changes = 0;
    std::thread shell([&] {
        for (int i = 0; !done; i++, sleep_ms(7)) {
            volume_errors += mavo_audio_set_volume(inst, i % 2 ? 0.5f : 0.25f) != MAVO_OK;
            volume_errors += mavo_audio_set_mute(inst, i % 3 == 0) != MAVO_OK;
            volume_changes++;
        }
    });
    core.join();
    done = true;
    shell.join();
    ASSERT_EQ(mavo_audio_set_volume(inst, 0.75f), MAVO_OK);
    ASSERT_EQ(mavo_audio_set_mute(inst, 0), MAVO_OK);
    EXPECT_EQ(volume_errors, 0);
    EXPECT_GT(volume_changes, 10);

    json rep = audio_report(inst);
    EXPECT_EQ(rep["volume"], 0.75);
    EXPECT_EQ(rep["mute"], 0);
    EXPECT_EQ(rep["writes"], t.writes);
    EXPECT_EQ(rep["flushes"], t.flushes);
    EXPECT_EQ(rep["active"], 1);
    EXPECT_EQ(rep["mode"], "sink");
    EXPECT_EQ(t.clock_errors, 0);
    EXPECT_GT(t.configures, 0);
    EXPECT_GT((int64_t)rep["frames_consumed"], 48000);
    mavo_destroy(inst);
}

// Instances of their own on two threads start and stop audio at the same
// time: the library's calls into PipeWire's setup, which is not safe on two
// threads, go one at a time (ThreadSanitizer watches), and every stream
// connects.
TEST(AudioThreads, TwoInstancesStartOnTwoThreads)
{
    pw_daemon *d = need_daemon();
    if (!d)
        GTEST_SKIP();
    mavo_instance *inst[2] = {make_inst("\"audio\":\"off\""), make_inst("\"audio\":\"off\"")};
    std::atomic<int> go{0};
    int active[2][3] = {};
    auto run = [&](int k) {
        go++;
        while (go.load() < 2) {
        }
        for (int round = 0; round < 3; round++) {
            mavo_audio_init(inst[k], "{\"mode\":0}");
            active[k][round] = au_get(inst[k]->audio.pw.active); // the loop thread writes it
            mavo_audio_shutdown(inst[k]);
        }
    };
    std::thread a(run, 0), b(run, 1);
    a.join();
    b.join();
    for (int k = 0; k < 2; k++) {
        for (int round = 0; round < 3; round++)
            EXPECT_EQ(active[k][round], 1) << k << " " << round;
        mavo_destroy(inst[k]);
    }
}
