// The playback clock: the back end's audio clock when it follows a real
// output, else a wall clock of the player's own, with pause.
#pragma once

#include <cstdint>

#include "mavo/backend.h"

struct Pacer {
    const lb_backend *be = nullptr;
    bool untimed = false;      // present as fast as possible: the clock is not consulted
    bool audio_master = false; // follow lb_audio_clock_now
    bool started = false;
    int64_t anchor_ns = 0;  // monotonic time at which the wall clock read anchor_pts
    int64_t anchor_pts = 0; // ticks
    bool paused = false;
    int64_t pause_ns = 0;
    int64_t paused_total_ns = 0;
    int64_t audio_readings = 0;
    int64_t audio_rejected = 0; // readings too far from the wall clock to be believed
    bool warned = false;
};

// Starts the clock at `pts` now (the first picture, or the seek position).
void pacer_start(Pacer &p, int64_t pts);

// The playback position in ticks.
int64_t pacer_now(Pacer &p);

// The back end's audio clock alone, -1 when it has none.
int64_t pacer_audio(Pacer &p);

void pacer_pause(Pacer &p, bool paused);

// Sleeps until the clock reaches `pts`, but at most `max_ns` (so that the
// caller can keep the audio queue filled and react to input meanwhile).
void pacer_sleep_until(Pacer &p, int64_t pts, int64_t max_ns);
