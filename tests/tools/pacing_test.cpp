// SPDX-License-Identifier: MIT
// The player's playback clock as a unit, from the player's own source: with
// no audio (a video-only file) it runs on the wall clock, stands still
// through a pause however often it is read, and goes on from there after it.
#include <gtest/gtest.h>

#include <time.h>

#include "tools/common.h"
#include "tools/pacing.h"

namespace {

int64_t no_audio_clock(void *)
{
    return -1;
}

void sleep_ms(int ms)
{
    timespec ts{0, (long)ms * 1000000L};
    nanosleep(&ts, nullptr);
}

constexpr int64_t kSecond = MAVO_TICKS_PER_SECOND;

TEST(Pacing, VideoOnlyPauseHoldsThePosition)
{
    lb_backend be{};
    be.audio_clock_now = no_audio_clock;
    Pacer p;
    p.be = &be;
    pacer_start(p, kSecond, false);
    sleep_ms(30);
    EXPECT_GE(pacer_now(p), kSecond + kSecond * 30 / 1000); // it runs
    pacer_pause(p, true);
    const int64_t held = pacer_now(p);
    const int64_t paused_at_ns = mono_ns();
    // Read as the player's loop reads it while paused: between its waits.
    for (int i = 0; i < 8; i++) {
        pacer_sleep_until(p, held + kSecond, 40000000LL);
        EXPECT_EQ(pacer_now(p), held) << "read " << i << " of the pause";
    }
    pacer_pause(p, false);
    const int64_t resumed = pacer_now(p);
    const int64_t pause_ticks = (mono_ns() - paused_at_ns) / 100;
    // It goes on from where it stood: what passed since the resume, never
    // the pause's length.
    EXPECT_GE(resumed, held);
    EXPECT_LT(resumed - held, pause_ticks) << "the pause lasted " << pause_ticks << " ticks";
    EXPECT_GE(p.paused_total_ns, 8 * 40000000LL);

    // A seek while paused starts the clock at the new position, held there.
    pacer_pause(p, true);
    pacer_restart(p);
    pacer_start(p, 5 * kSecond, false);
    for (int i = 0; i < 3; i++) {
        sleep_ms(20);
        EXPECT_EQ(pacer_now(p), 5 * kSecond) << "read " << i << " after the seek";
    }
    pacer_pause(p, false);
    sleep_ms(20);
    EXPECT_GT(pacer_now(p), 5 * kSecond);
}

} // namespace
