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
