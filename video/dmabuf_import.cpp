// SPDX-License-Identifier: MIT
// Zero-copy presentation of VAAPI surfaces: the capability probe (once per GL
// start), the per-layer EGL image import and the switch-off after repeated
// failures.
#include "core/name_list.h"
#include "video/dmabuf_import.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/clock.h"
#include "core/instance.h"
#include "video/draw.h"
#include "video/formats.h"
#include "video/gl_guest.h"
#include "video/gl_state.h"
#include "video/shaders.h"

extern "C" {
#include <libavutil/hwcontext_drm.h>
}

// The format modifier that means "none given" (DRM_FORMAT_MOD_INVALID).
static constexpr uint64_t k_mod_invalid = 0x00FFFFFFFFFFFFFFull;
// Failed imports tolerated before the import is switched off, as long as no
// frame was ever drawn this way.
static constexpr int k_max_failures = 2;
// glGetError is drained before the import; bounded for drivers that keep
// answering a sticky error (a lost context).
static constexpr int k_max_stale_errors = 16;

static mavo_zc_overrides g_overrides;

void mavo_zc_set_overrides(const mavo_zc_overrides *o)
{
    if (o)
        g_overrides = *o;
    else
        memset(&g_overrides, 0, sizeof g_overrides);
}

static void zc_reason(mavo_instance *inst, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
static void zc_reason(mavo_instance *inst, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(inst->hw.zc_reason, sizeof inst->hw.zc_reason, fmt, ap);
    va_end(ap);
}

template <typename T> static T proc(const char *name)
{
    if (!g_egl_ok || !g_egl.GetProcAddress)
        return nullptr;
    return reinterpret_cast<T>(g_egl.GetProcAddress(name));
}

// Checks the capability for this GL start. 1 available, 0 refused (the
// reason in zc_reason).
static int probe(mavo_instance *inst)
{
    mavo_gl_state *g = &inst->gl;
    mavo_zc_state *zc = &g->zc;
    zc->probed = 1;
    zc->available = 0;

    if (g->display == EGL_NO_DISPLAY && !g_overrides.extensions) {
        zc_reason(inst, "%s",
                  g->glx_context ? "a GLX context: DMA-BUF import needs EGL; uploads instead"
                                 : "no EGL display (a GL context adopted as current): uploads "
                                   "instead");
        return 0;
    }
    const char *ext = g_overrides.extensions;
    if (!ext && g_egl.QueryString)
        ext = g_egl.QueryString(g->display, EGL_EXTENSIONS);
    zc->eglCreateImageKHR = g_overrides.eglCreateImageKHR
                                ? g_overrides.eglCreateImageKHR
                                : proc<PFNEGLCREATEIMAGEKHRPROC>("eglCreateImageKHR");
    zc->eglDestroyImageKHR = g_overrides.eglDestroyImageKHR
                                 ? g_overrides.eglDestroyImageKHR
                                 : proc<PFNEGLDESTROYIMAGEKHRPROC>("eglDestroyImageKHR");
    zc->glEGLImageTargetTexture2DOES =
        g_overrides.glEGLImageTargetTexture2DOES
            ? g_overrides.glEGLImageTargetTexture2DOES
            : proc<PFNGLEGLIMAGETARGETTEXTURE2DOESPROC>("glEGLImageTargetTexture2DOES");

    if (!ext) {
        zc_reason(inst, "%s", "no EGL extension string");
        return 0;
    }
    if (!mavo_list_has(ext, "EGL_EXT_image_dma_buf_import", " ")) {
        zc_reason(inst, "%s", "EGL_EXT_image_dma_buf_import missing");
        return 0;
    }
    if (!zc->eglCreateImageKHR || !zc->eglDestroyImageKHR || !zc->glEGLImageTargetTexture2DOES) {
        zc_reason(inst, "%s", "eglCreateImageKHR / glEGLImageTargetTexture2DOES not resolvable");
        return 0;
    }
    // Without these the import would run as no-ops and draw stale textures.
    const mavo_gles &f = g->f;
    if (!f.has[MAVO_GLE_glActiveTexture] || !f.has[MAVO_GLE_glBindTexture] ||
        !f.has[MAVO_GLE_glTexParameteri] || !f.has[MAVO_GLE_glGetError]) {
        zc_reason(inst, "%s", "glActiveTexture / glBindTexture / glTexParameteri / glGetError missing");
        return 0;
    }
    // GLSL ES 1.00 programs read a two-channel chroma plane as luminance-alpha
    // (.ra), while an imported two-channel image samples as .rg: such a
    // renderer would draw wrong chroma, so it takes the copy instead.
    if (g->es_version < 3) {
        zc_reason(inst, "%s", "zero copy needs GLSL ES 3.00 shaders");
        return 0;
    }
    zc->dmabuf_modifiers = mavo_list_has(ext, "EGL_EXT_image_dma_buf_import_modifiers", " ") ? 1 : 0;
    // Names of an earlier GL start belong to a context that may be gone.
    g->f.glGenTextures(2, zc->dmabuf_tex);
    zc->available = 1;
    return 1;
}

// Imports layer i as an EGL image into dmabuf_tex[i] on texture unit i.
// 1 done (*image holds the image to destroy later), 0 failed (zc_reason set
// unless the layer has no planes).
static int import_layer(mavo_instance *inst, const AVDRMFrameDescriptor *desc, int i, int width,
                        int height, EGLImageKHR *image)
{
    mavo_gl_state *g = &inst->gl;
    mavo_zc_state *zc = &g->zc;
    const AVDRMLayerDescriptor &layer = desc->layers[i];
    if (layer.nb_planes <= 0)
        return 0;
    const AVDRMPlaneDescriptor &plane = layer.planes[0];
    // The descriptor is the codec library's; an index beyond its objects
    // would read past the array.
    int objects = desc->nb_objects < AV_DRM_MAX_PLANES ? desc->nb_objects : AV_DRM_MAX_PLANES;
    if (plane.object_index < 0 || plane.object_index >= objects) {
        zc_reason(inst, "layer %d names object %d of %d", i, plane.object_index, desc->nb_objects);
        return 0;
    }
    if (plane.offset < 0 || plane.offset > INT32_MAX || plane.pitch <= 0 ||
        plane.pitch > INT32_MAX) {
        zc_reason(inst, "layer %d offset %td / pitch %td not a 32-bit value", i, plane.offset,
                  plane.pitch);
        return 0;
    }
    const AVDRMObjectDescriptor &obj = desc->objects[plane.object_index];
    mavo_format_info nv12; // both layers are laid out as NV12 (P010 the same way)
    nv12.mode = MAVO_MODE_NV12;
    mavo_plane_dims d = mavo_plane_size(&nv12, (unsigned)i, width, height);
    int pw = d.w, ph = d.h;

    EGLint attrs[17];
    int n = 0;
    attrs[n++] = EGL_WIDTH;
    attrs[n++] = pw;
    attrs[n++] = EGL_HEIGHT;
    attrs[n++] = ph;
    attrs[n++] = EGL_LINUX_DRM_FOURCC_EXT;
    attrs[n++] = (EGLint)layer.format;
    attrs[n++] = EGL_DMA_BUF_PLANE0_FD_EXT;
    attrs[n++] = obj.fd;
    attrs[n++] = EGL_DMA_BUF_PLANE0_OFFSET_EXT;
    attrs[n++] = (EGLint)plane.offset;
    attrs[n++] = EGL_DMA_BUF_PLANE0_PITCH_EXT;
    attrs[n++] = (EGLint)plane.pitch;
    if (zc->dmabuf_modifiers && obj.format_modifier != k_mod_invalid) {
        attrs[n++] = EGL_DMA_BUF_PLANE0_MODIFIER_LO_EXT;
        attrs[n++] = (EGLint)(uint32_t)(obj.format_modifier & 0xFFFFFFFFu);
        attrs[n++] = EGL_DMA_BUF_PLANE0_MODIFIER_HI_EXT;
        attrs[n++] = (EGLint)(uint32_t)(obj.format_modifier >> 32);
    }
    attrs[n] = EGL_NONE;

    *image = zc->eglCreateImageKHR(g->display, EGL_NO_CONTEXT, EGL_LINUX_DMA_BUF_EXT, nullptr,
                                   attrs);
    if (*image == EGL_NO_IMAGE_KHR) {
        zc_reason(inst, "eglCreateImageKHR(layer %d, fourcc 0x%08x, mod 0x%llx) = 0x%x", i,
                  (unsigned)layer.format, (unsigned long long)obj.format_modifier,
                  mavo_egl_error());
        return 0;
    }
    mavo_gles &f = g->f;
    f.glActiveTexture(GL_TEXTURE0 + i);
    mavo_gl_tex_setup(g, zc->dmabuf_tex[i]);
    for (int k = 0; k < k_max_stale_errors && f.glGetError() != GL_NO_ERROR; k++) {
    }
    zc->glEGLImageTargetTexture2DOES(GL_TEXTURE_2D, (GLeglImageOES)*image);
    GLenum err = f.glGetError();
    if (err != GL_NO_ERROR) {
        zc_reason(inst, "glEGLImageTargetTexture2DOES(layer %d) GL error 0x%x", i, err);
        return 0;
    }
    return 1;
}

// The GL thread, inside lb_video_present; no lock.
int mavo_gl_draw_dmabuf(mavo_instance *inst, const AVDRMFrameDescriptor *desc, int32_t sw_format,
                        int32_t width, int32_t height, int64_t pts, int64_t duration)
{
    mavo_gl_state *g = &inst->gl;
    mavo_zc_state *zc = &g->zc;
    if (!g->ready || !desc || width <= 0 || height <= 0)
        return MAVO_EUNSUPPORTED;
    if (!zc->probed && !probe(inst))
        return MAVO_EUNSUPPORTED;
    if (!zc->available)
        return MAVO_EUNSUPPORTED;

    mavo_format_info fi;
    if (!mavo_fmt_lookup(sw_format, &fi) || fi.mode != MAVO_MODE_NV12 || desc->nb_layers < 2) {
        zc_reason(inst, "layout not 2-layer NV12/P010 (sw_fmt %d, %d layers)", sw_format,
                  desc->nb_layers);
        return MAVO_EUNSUPPORTED;
    }

    if (mavo_gl_check_current(g) != MAVO_OK || mavo_gl_fits(inst, width, height) != MAVO_OK)
        return MAVO_EUNSUPPORTED; // the copy path refuses it with the reason

    double cpu0 = mavo_thread_cpu_ms();
    double pcpu0 = mavo_proc_cpu_ms();
    mavo_guest_state saved;
    mavo_guest_enter(g, &saved);
    EGLImageKHR images[2] = {EGL_NO_IMAGE_KHR, EGL_NO_IMAGE_KHR};
    bool ok = import_layer(inst, desc, 0, width, height, &images[0]) &&
              import_layer(inst, desc, 1, width, height, &images[1]);
    if (ok) {
        // The import textures take the place of the plane textures for this
        // draw only; the renderer's own textures keep what the upload left.
        const uint32_t tex[3] = {zc->dmabuf_tex[0], zc->dmabuf_tex[1], g->tex[2]};
        ok = mavo_gl_draw_tail_with(inst, tex, &fi, width, height, pts, duration, cpu0, pcpu0) ==
             MAVO_OK;
        if (ok)
            inst->hw.zc_reason[0] = '\0';
    }
    mavo_guest_leave(g, &saved);
    for (EGLImageKHR image : images)
        if (image != EGL_NO_IMAGE_KHR)
            zc->eglDestroyImageKHR(g->display, image);
    if (ok)
        return MAVO_OK;

    inst->hw.zc_import_failures++;
    // Failures switch the import off only while it has never worked here.
    if (inst->hw.zc_import_failures > k_max_failures && inst->hw.zc_frames == 0)
        zc->available = 0;
    return MAVO_EUNSUPPORTED;
}
