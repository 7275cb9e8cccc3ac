// The renderer's record inside the instance; only video/ writes it.
#pragma once

#include <cstdint>

#include "video/zc_state.h"

struct mavo_instance;

struct mavo_gl_state {
    int32_t ready;        // the renderer is up and its context current on its thread
    int32_t last_w;       // size of the last drawn frame
    int32_t last_h;
    int32_t last_pix_fmt; // plane layout code of the last drawn frame
    uint32_t last_crc;    // checksum of the last read-back
    char reason[512];
    mavo_zc_state zc;     // owned by the zero-copy import
};

// Renderer start and stop; the caller's thread becomes the GL thread.
int mavo_gl_start(mavo_instance *inst, const char *options);
void mavo_gl_stop(mavo_instance *inst);
