// SPDX-License-Identifier: MIT
// The renderer's test seams, in the shape core/seam.h describes.
#pragma once

#include "core/seam.h"
#include "video/zc_state.h"

// The EGL library's candidates (null-terminated names), read by the
// process's EGL load: the first renderer start, and every start after a
// failed load. MAVO_ETOOLATE once a load succeeded (it is kept for the
// process).
int mavo_seam_egl_libs(const char *const *names);

// The GLES library's candidates, read at every renderer start.
int mavo_seam_gles_libs(const char *const *names);

// Replacements for the DMA-BUF import's capability probe, read at the next
// probe (once per GL start) and whenever the hardware decoder asks the
// display for its render node: a non-null field takes the place of the EGL
// extension string or of the entry point it names; a null field keeps the
// real one.
struct mavo_zc_overrides {
    const char *extensions;
    PFNEGLCREATEIMAGEKHRPROC eglCreateImageKHR;
    PFNEGLDESTROYIMAGEKHRPROC eglDestroyImageKHR;
    PFNGLEGLIMAGETARGETTEXTURE2DOESPROC glEGLImageTargetTexture2DOES;
    PFNEGLQUERYDMABUFMODIFIERSEXTPROC eglQueryDmaBufModifiersEXT;
    PFNEGLQUERYDISPLAYATTRIBEXTPROC eglQueryDisplayAttribEXT;
    PFNEGLQUERYDEVICESTRINGEXTPROC eglQueryDeviceStringEXT;
};
int mavo_seam_zc_probe(const mavo_zc_overrides *o);
