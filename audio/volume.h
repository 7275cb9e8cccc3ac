// SPDX-License-Identifier: MIT
// Volume and mute of the output (volume.cpp).
#pragma once

#include <cstdint>

#include "audio/audio.h"

struct spa_pod;

// At each start: the first gives the defaults (1, not muted); every start
// leaves the values as they are and makes the callback scale until the new
// stream shows its controls.
void mavo_au_volume_start(mavo_audio *a);
// Loop thread (loop lock held) once a PCM stream's format is known, and
// host threads under the loop lock: gives the values to the stream's
// controls, or to the callback's own gain when the stream has none.
void mavo_au_controls_apply(mavo_audio *a);
// The stream is gone or replaced: the callback's own gain holds the values
// until the next stream shows its controls (loop lock, or no loop thread).
void mavo_au_controls_off(mavo_audio *a);
// Loop thread: the stream reports its Props (its own echo of the values
// given, or a mixer's change); followed while its controls carry them.
void mavo_au_props_changed(mavo_audio *a, const spa_pod *param);
// Data thread, on frames taken from the ring: the callback's own gain.
void mavo_au_soft_gain(const mavo_audio *a, uint8_t *frames, int n);
// What carries the values now, for the report: "stream", "software" or
// "none" (audio off, a passthrough bitstream).
const char *mavo_au_volume_control(const mavo_audio *a);
