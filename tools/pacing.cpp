// The playback clock (see pacing.h).
#include "pacing.h"

#include <ctime>

#include "common.h"

namespace {
// An audio clock this far from the wall clock is not following the output
// (a restarted stream, a device clock with another origin): pace on the wall
// clock until the two agree again.
constexpr int64_t kTrustWindow = MAVO_TICKS_PER_SECOND / 2;

int64_t wall(const Pacer &p)
{
    int64_t now = p.paused ? p.pause_ns : mono_ns();
    return p.anchor_pts + (now - p.anchor_ns) / 100;
}
} // namespace

void pacer_start(Pacer &p, int64_t pts)
{
    p.started = true;
    p.anchor_ns = mono_ns();
    p.anchor_pts = pts;
    if (p.paused)
        p.pause_ns = p.anchor_ns;
}

int64_t pacer_audio(Pacer &p)
{
    return p.be->audio_clock_now(p.be->user);
}

int64_t pacer_now(Pacer &p)
{
    if (!p.started)
        return 0;
    int64_t w = wall(p);
    if (!p.audio_master || p.paused)
        return w;
    int64_t a = pacer_audio(p);
    if (a < 0)
        return w; // no audio written yet, or none running: the wall clock carries on
    p.audio_readings++;
    if (a - w > kTrustWindow || w - a > kTrustWindow) {
        p.audio_rejected++;
        if (!p.warned) {
            say("pacing: the audio clock is %.3f s away from the wall clock; following the wall"
                " clock while they disagree",
                seconds_from_ticks(a - w));
            p.warned = true;
        }
        return w;
    }
    // Follow the audio clock, and keep the wall clock on it so that a gap in
    // the audio (end of the track, a failed stream) continues seamlessly.
    p.anchor_ns = mono_ns();
    p.anchor_pts = a;
    return a;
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
        p.paused_total_ns += now - p.pause_ns;
    }
    p.paused = paused;
}

void pacer_sleep_until(Pacer &p, int64_t pts, int64_t max_ns)
{
    int64_t ahead_ns = (pts - pacer_now(p)) * 100;
    if (p.paused)
        ahead_ns = max_ns;
    if (ahead_ns <= 0)
        return;
    if (ahead_ns > max_ns)
        ahead_ns = max_ns;
    timespec ts{(time_t)(ahead_ns / 1000000000LL), (long)(ahead_ns % 1000000000LL)};
    nanosleep(&ts, nullptr);
}
