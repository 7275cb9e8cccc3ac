// The subtitle overlay store inside the instance; only overlay/ writes it.
#pragma once

#include <cstddef>
#include <cstdint>

struct mavo_instance;

struct mavo_overlay {
    uint8_t *buf;
    size_t cap;
    int32_t pushes;
    int32_t clears;
};

// Frees the bitmap buffer.
void mavo_overlay_release(mavo_instance *inst);

// Blends the visible overlay over the current render target; called by the
// draw path on the GL thread. 1 drawn, 0 nothing to draw, negative: not drawn.
int mavo_gl_overlay(mavo_instance *inst);
