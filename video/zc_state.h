// Zero-copy DMA-BUF import state, part of the renderer's record. Everything
// here belongs to one GL start: the renderer clears it (mavo_zc_reset) when it
// starts and stops, so that a new context probes its own capability.
#pragma once

#include <cstdint>
#include <cstring>

struct mavo_zc_state {
    int32_t probed;           // the capability was checked on this GL start
    int32_t available;        // 1 probe passed and import not switched off, else 0
    int32_t dmabuf_modifiers; // EGL offers explicit format modifiers
    uint32_t dmabuf_tex[2];   // luma and chroma import textures (0 until made)
    // The extension entry points, null when not resolvable. Typed loosely so
    // that this record needs no EGL header.
    void *(*eglCreateImageKHR)(void *dpy, void *ctx, unsigned target, void *buffer,
                               const int32_t *attribs);
    unsigned (*eglDestroyImageKHR)(void *dpy, void *image);
    void (*glEGLImageTargetTexture2DOES)(unsigned target, void *image);
};

// -1 not probed yet, 0 unavailable or switched off, 1 available.
static inline int32_t mavo_zc_dmabuf_import(const mavo_zc_state *zc)
{
    return zc->probed ? zc->available : -1;
}

static inline void mavo_zc_reset(mavo_zc_state *zc)
{
    memset(zc, 0, sizeof *zc);
}
