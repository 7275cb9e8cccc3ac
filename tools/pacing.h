// SPDX-License-Identifier: MIT
// The playback clock: the back end's audio clock while it follows a real
// output and moves, else a wall clock of the player's own, with pause.
#pragma once

#include <cstdint>

#include "mavo/backend.h"

struct AudioOut;

// Where the clock's time comes from.
enum class ClockSource {
    wall,          // the player's own wall clock
    audio_pending, // waiting for the audio output to start consuming: held
    audio,         // the back end's audio clock
};

// What the clock keeps for the whole playback, across seeks: its settings,
// its pause and its counts.
struct PacerKept {
    const lb_backend *be = nullptr;
    bool untimed = false; // present as fast as possible: the clock is not consulted
    // The sound's timeline, which the back end's audio clock counts on: read
    // back as the file's time (the two differ once the speed is not 1).
    const AudioOut *audio = nullptr;
    double speed = 1; // the wall clock runs this many times as fast
    bool audio_master = false; // the audio clock led at some point (for the report)
    bool paused = false;
    int64_t pause_ns = 0;
    int64_t paused_total_ns = 0;
    int64_t audio_readings = 0;
    int64_t audio_rejected = 0; // readings not followed because the clock had stalled
    int64_t audio_stalls = 0;
    bool warned = false;
};

// One run of the clock, from its start or a seek's restart (which resets it
// whole).
struct PacerRun {
    ClockSource source = ClockSource::wall;
    bool started = false;
    int64_t start_ns = 0;   // when the clock started, or the audio output became ready
    int64_t anchor_ns = 0;  // monotonic time at which the wall clock read anchor_pts
    int64_t anchor_pts = 0; // ticks
    // The audio clock as last read, and when it last moved. A clock that
    // holds (a drained ring, the end of the track, a stalled graph) is left
    // for the wall clock until it moves again.
    int64_t audio_last = -1;
    int64_t audio_moved_ns = 0;
    bool audio_moved = false;   // it has moved since the output became ready
    bool audio_stalled = false; // held too long: the wall clock carries on
    // ticks: the end of what was written to the audio output (INT64_MAX
    // unknown). A clock that stands there has played it all: the wall clock
    // carries on at once, from where the audio clock last moved.
    int64_t written_end = INT64_MAX;
    bool audio_drained = false;
    // The output did not start consuming within the start wait: the clock
    // runs on the wall until the player sees it play.
    bool audio_timed_out = false;
};

// The clock: a seek restarts its run and keeps the rest.
struct Pacer : PacerKept, PacerRun {};

// Starts the clock at `pts` now (the first picture, or the seek position).
// With `wait_for_audio` it holds at `pts` until pacer_audio_ready() or
// pacer_audio_gone(), or a few seconds have passed.
void pacer_start(Pacer &p, int64_t pts, bool wait_for_audio);

// After a seek: the clock stops and starts again (pacer_start) at the new
// position; its counts and its pause are kept.
void pacer_restart(Pacer &p);

// The audio output consumes in real time from now on: follow its clock.
void pacer_audio_ready(Pacer &p);

// The audio output was reopened (another format) at `pts`: the clock holds
// there until the new output consumes, as at the start.
void pacer_audio_restart(Pacer &p, int64_t pts);

// The audio has ended or will not run: the wall clock carries on from here.
void pacer_audio_gone(Pacer &p);

// The playback position in ticks.
int64_t pacer_now(Pacer &p);

// The back end's audio clock alone, -1 when it has none.
int64_t pacer_audio(Pacer &p);

void pacer_pause(Pacer &p, bool paused);

// The wall clock runs at `speed` from now on (the audio clock follows the
// sound written at its speed).
void pacer_set_speed(Pacer &p, double speed);

// Sleeps until the clock reaches `pts`, but at most `max_ns` (so that the
// caller can keep the audio queue filled and react to input meanwhile).
void pacer_sleep_until(Pacer &p, int64_t pts, int64_t max_ns);
