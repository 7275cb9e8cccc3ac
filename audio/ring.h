// SPDX-License-Identifier: MIT
// The ring between the host's writes and the stream's cycles (ring.cpp).
#pragma once

#include <cstdint>

#include "audio/audio.h"

// Copies up to n frames from the ring to dst and zero-fills the rest of the n
// frames; counts one underrun when the ring held fewer than n. While paused
// it gives n frames of silence and takes nothing. Takes ring_lock. Returns
// the frames taken from the ring.
int mavo_au_ring_read(mavo_audio *a, uint8_t *dst, int n);
// The stream's process callback (PipeWire's real-time data thread).
void mavo_au_on_process(void *data);
