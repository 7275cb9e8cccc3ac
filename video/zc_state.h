// SPDX-License-Identifier: MIT
// Zero-copy DMA-BUF import state, part of the renderer's record. The renderer
// clears `probed` at every start and stop, so each GL start checks its own
// capability again; everything else here is rewritten by that check.
#pragma once

#include <cstdint>

#include "video/gl_entry.h"
#include <GLES2/gl2ext.h>

// What the display answered for one fourcc: the modifiers it imports and
// which of them only as external images (not drawable as a 2D texture).
// count -1: the display could not say (the check is skipped).
struct mavo_zc_modifiers {
    uint32_t fourcc;
    int32_t count;
    uint64_t mods[64];
    uint8_t external_only[64];
};

struct mavo_zc_state {
    int32_t probed;           // the capability was checked on this GL start
    int32_t available;        // 1 probe passed and import not switched off, else 0
    int32_t dmabuf_modifiers; // EGL takes explicit format modifiers
    uint32_t dmabuf_tex[2];   // luma and chroma import textures of this GL start
    // The extension entry points, null when not resolvable.
    PFNEGLCREATEIMAGEKHRPROC eglCreateImageKHR;
    PFNEGLDESTROYIMAGEKHRPROC eglDestroyImageKHR;
    PFNGLEGLIMAGETARGETTEXTURE2DOESPROC glEGLImageTargetTexture2DOES;
    // Optional (the modifiers extension): the display's modifiers per fourcc,
    // asked once per fourcc and GL start.
    PFNEGLQUERYDMABUFMODIFIERSEXTPROC eglQueryDmaBufModifiersEXT;
    mavo_zc_modifiers mod_cache[4];
    int32_t mod_cache_used;
};

// -1 not probed yet, 0 unavailable or switched off, 1 available.
static inline int32_t mavo_zc_dmabuf_import(const mavo_zc_state *zc)
{
    return zc->probed ? zc->available : -1;
}
