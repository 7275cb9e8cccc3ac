// SPDX-License-Identifier: MIT
// The subtitle overlay store inside the instance (store.cpp); only overlay/
// writes it. The renderer's blend pass that draws it over each frame is in
// video/overlay_draw.h; overlay/ itself sees no GL.
#pragma once

#include <cstddef>
#include <cstdint>

struct mavo_instance;

// The latest subtitle bitmap pushed by the playback core. Rows are packed
// (stride == w * 4) after every push; pts and dur are reported, never acted on.
struct mavo_overlay {
    uint8_t *rgba;       // owned, R G B A per pixel; null until the first push
    uint64_t capacity;   // bytes allocated for rgba; only grows
    int32_t w;
    int32_t h;
    int32_t x;           // left edge on the render target, target pixels
    int32_t y;           // top edge on the render target, target pixels
    int32_t stride;      // bytes per stored row
    int64_t pts;         // ticks, as pushed
    int64_t dur;         // ticks, as pushed
    uint32_t crc;        // FNV-1a of the stored w * h * 4 bytes
    int32_t generation;  // +1 on every push and every clear
    int32_t pushes;
    int32_t clears;
    int32_t visible;     // 1 after a push, 0 after a clear
};

// In deferred presentation the store shares the deferred mutex with the
// shell's GL thread (which composites under it). Returns whether it locked;
// pass the answer to mavo_overlay_unlock.
bool mavo_overlay_lock(mavo_instance *inst);
void mavo_overlay_unlock(mavo_instance *inst, bool locked);

// Frees the bitmap buffer (instance destruction only).
void mavo_overlay_release(mavo_instance *inst);

