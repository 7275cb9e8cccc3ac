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
