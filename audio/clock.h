// SPDX-License-Identifier: MIT
// The audio clock's anchoring and the pause, per cycle (clock.cpp).
#pragma once

#include "audio/audio.h"

// Called by the process callback under ring_lock after each cycle.
void mavo_au_anchor_cycle(mavo_audio *a, int taken);
// Called by the process callback after each cycle, without ring_lock: asks
// the loop thread once per pause to deactivate the stream when the pause
// has played silence long enough.
void mavo_au_pause_cycle(mavo_audio *a);
// Host threads: after the daemon went away, places the clock's own run at
// its last reading (once per loss; takes ring_lock).
void mavo_au_place_lost_run(mavo_audio *a);
