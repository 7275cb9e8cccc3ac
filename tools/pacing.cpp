// SPDX-License-Identifier: MIT
// The playback clock (see pacing.h).
#include "pacing.h"

#include <cmath>
#include <ctime>

#include "audio_out.h"
#include "common.h"

namespace {
// How long the clock holds at its start for the audio output to begin
// consuming (connecting a stream and its first cycles take a while on a
// small machine); past that the pictures go on without it.
constexpr int64_t kStartWaitNs = 3000000000LL;
// An audio clock that reads the same for this long has stopped (the track
// ended, the ring ran dry, the graph stalled): far more than a PipeWire
// cycle, short enough that the pictures hardly stop with it.
constexpr int64_t kStallNs = 300000000LL;
// A clock that stands this close to the end of what was written, for longer
// than a few PipeWire cycles, has played it all (its last reading may fall
// short of the end by a part of a cycle).
constexpr int64_t kDrainedSlack = MAVO_TICKS_PER_SECOND / 10;
constexpr int64_t kDrainedHoldNs = 100000000LL;

int64_t wall(const Pacer &p)
{
    int64_t now = p.paused ? p.pause_ns : mono_ns();
    if (p.speed == 1)
        return p.anchor_pts + (now - p.anchor_ns) / 100;
    return p.anchor_pts + (int64_t)std::llround((double)(now - p.anchor_ns) / 100 * p.speed);
}

// Carries on from the clock's current reading on the wall clock.
void reanchor(Pacer &p, int64_t pts)
{
    p.anchor_ns = p.paused ? p.pause_ns : mono_ns();
    p.anchor_pts = pts;
}

int64_t audio_reading(Pacer &p)
{
    int64_t now = mono_ns();
    int64_t a = pacer_audio(p);
    if (a == -1)
        return wall(p); // no audio written since the last flush: the wall clock carries on
    p.audio_readings++;
    if (a != p.audio_last) {
        p.audio_last = a;
        p.audio_moved_ns = now;
        p.audio_moved = true;
        p.audio_stalled = false;
        p.audio_drained = false;
        // Keep the wall clock on the audio clock so that a stop of the audio
        // continues seamlessly.
        p.anchor_ns = now;
        p.anchor_pts = a;
        return a;
    }
    if (p.audio_drained)
        return wall(p);
    if (p.audio_stalled) {
        p.audio_rejected++;
        return wall(p);
    }
    if (p.audio_moved && a >= p.written_end - kDrainedSlack &&
        now - p.audio_moved_ns > kDrainedHoldNs) {
        // Everything written was heard (the sound ends, or has a pause
        // longer than was written ahead): time goes on from the clock's last
        // movement without waiting to call it stalled.
        p.audio_drained = true;
        return wall(p);
    }
    int64_t limit = p.audio_moved ? kStallNs : kStartWaitNs;
    if (now - p.audio_moved_ns <= limit)
        return a; // held for now: a cycle late, or the output is starting
    p.audio_stalled = true;
    p.audio_stalls++;
    reanchor(p, a);
    if (!p.warned) {
        say("pacing: the audio clock stopped at %.3f s; following the wall clock until it moves",
            seconds_from_ticks(a));
        p.warned = true;
    }
    return a;
}
} // namespace

void pacer_start(Pacer &p, int64_t pts, bool wait_for_audio)
{
    p.started = true;
    p.anchor_ns = mono_ns();
    p.start_ns = p.anchor_ns;
    p.anchor_pts = pts;
    p.source = wait_for_audio ? ClockSource::audio_pending : ClockSource::wall;
    if (p.paused)
        p.pause_ns = p.anchor_ns;
}

void pacer_restart(Pacer &p)
{
    static_cast<PacerRun &>(p) = PacerRun{};
}

void pacer_audio_ready(Pacer &p)
{
    if (p.source == ClockSource::audio)
        return;
    p.source = ClockSource::audio;
    p.audio_master = true;
    p.audio_timed_out = false;
    p.audio_moved = false;
    p.audio_stalled = false;
    p.audio_drained = false;
    p.audio_last = pacer_audio(p);
    p.audio_moved_ns = mono_ns();
}

void pacer_audio_restart(Pacer &p, int64_t pts)
{
    reanchor(p, pts);
    p.start_ns = mono_ns();
    p.source = ClockSource::audio_pending;
    p.audio_moved = false;
    p.audio_stalled = false;
    p.audio_drained = false;
}

void pacer_audio_gone(Pacer &p)
{
    if (p.source == ClockSource::wall)
        return;
    reanchor(p, p.started ? pacer_now(p) : p.anchor_pts);
    p.source = ClockSource::wall;
}

int64_t pacer_audio(Pacer &p)
{
    int64_t out = p.be->audio_clock_now(p.be->user);
    return p.audio ? audio_media_ticks(*p.audio, out) : out;
}

void pacer_set_speed(Pacer &p, double speed)
{
    if (p.started && p.source != ClockSource::audio_pending)
        reanchor(p, wall(p));
    p.speed = speed;
}

int64_t pacer_now(Pacer &p)
{
    if (!p.started)
        return 0;
    if (p.source == ClockSource::audio_pending) {
        if (mono_ns() - p.start_ns <= kStartWaitNs || p.paused)
            return p.anchor_pts;
        say("pacing: the audio output has not started after %.0f s; pacing on the wall clock",
            kStartWaitNs / 1e9);
        p.source = ClockSource::wall;
        p.audio_timed_out = true;
        reanchor(p, p.anchor_pts);
    }
    if (p.source == ClockSource::wall || p.paused)
        return wall(p);
    return audio_reading(p);
}

void pacer_pause(Pacer &p, bool paused)
{
    if (paused == p.paused)
        return;
    int64_t now = mono_ns();
    if (paused) {
        p.pause_ns = now;
    } else {
        p.anchor_ns += now - p.pause_ns;
        p.start_ns += now - p.pause_ns;
        p.paused_total_ns += now - p.pause_ns;
        // The audio clock holds while paused: it starts its stall count anew.
        p.audio_moved_ns = now;
    }
    p.paused = paused;
}

void pacer_sleep_until(Pacer &p, int64_t pts, int64_t max_ns)
{
    int64_t ahead_ns = (int64_t)((double)(pts - pacer_now(p)) * 100 / p.speed);
    if (p.paused)
        ahead_ns = max_ns;
    if (ahead_ns <= 0)
        return;
    if (ahead_ns > max_ns)
        ahead_ns = max_ns;
    timespec ts{(time_t)(ahead_ns / 1000000000LL), (long)(ahead_ns % 1000000000LL)};
    nanosleep(&ts, nullptr);
}
