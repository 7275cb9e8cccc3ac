// SPDX-License-Identifier: MIT
// Zero-copy presentation of VAAPI surfaces: the capability probe (once per GL
// start), the per-layer EGL image import and the switch-off after repeated
// failures.
#include "core/name_list.h"
#include "video/dmabuf_import.h"

#include <dirent.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/clock.h"
#include "core/instance.h"
#include "video/draw.h"
#include "video/formats.h"
#include "video/gl_guest.h"
#include "video/gl_state.h"
#include "video/seams.h"
#include "video/shaders.h"
#include "video/video.h"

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

// All fields null: the real extension string and entry points.
static const mavo_zc_overrides k_no_overrides{};
static constinit mavo_seam<const mavo_zc_overrides *> g_overrides{&k_no_overrides};

int mavo_seam_zc_probe(const mavo_zc_overrides *o)
{
    g_overrides.set(o);
    return MAVO_OK;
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
    const mavo_zc_overrides &ov = *g_overrides.get();
    zc->probed = 1;
    zc->available = 0;

    if (g->bind.display == EGL_NO_DISPLAY && !ov.extensions) {
        zc_reason(inst, "%s",
                  g->bind.glx_context ? "a GLX context: DMA-BUF import needs EGL; uploads instead"
                                 : "no EGL display (a GL context adopted as current): uploads "
                                   "instead");
        return 0;
    }
    const char *ext = ov.extensions;
    if (!ext && g_egl.QueryString)
        ext = g_egl.QueryString(g->bind.display, EGL_EXTENSIONS);
    zc->eglCreateImageKHR = ov.eglCreateImageKHR
                                ? ov.eglCreateImageKHR
                                : proc<PFNEGLCREATEIMAGEKHRPROC>("eglCreateImageKHR");
    zc->eglDestroyImageKHR = ov.eglDestroyImageKHR
                                 ? ov.eglDestroyImageKHR
                                 : proc<PFNEGLDESTROYIMAGEKHRPROC>("eglDestroyImageKHR");
    zc->glEGLImageTargetTexture2DOES =
        ov.glEGLImageTargetTexture2DOES
            ? ov.glEGLImageTargetTexture2DOES
            : proc<PFNGLEGLIMAGETARGETTEXTURE2DOESPROC>("glEGLImageTargetTexture2DOES");
    zc->eglQueryDmaBufModifiersEXT =
        ov.eglQueryDmaBufModifiersEXT
            ? ov.eglQueryDmaBufModifiersEXT
            : proc<PFNEGLQUERYDMABUFMODIFIERSEXTPROC>("eglQueryDmaBufModifiersEXT");
    zc->mod_cache_used = 0;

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
    if (g->caps.es_version < 3) {
        zc_reason(inst, "%s", "zero copy needs GLSL ES 3.00 shaders");
        return 0;
    }
    zc->dmabuf_modifiers = mavo_list_has(ext, "EGL_EXT_image_dma_buf_import_modifiers", " ") ? 1 : 0;
    // Names of an earlier GL start belong to a context that may be gone.
    g->f.glGenTextures(2, zc->dmabuf_tex);
    zc->available = 1;
    return 1;
}

#define FOURCC(a, b, c, d)                                                                       \
    ((uint32_t)(a) | ((uint32_t)(b) << 8) | ((uint32_t)(c) << 16) | ((uint32_t)(d) << 24))

// Two-plane layouts a driver may export as one layer (drivers without a
// per-layer export, and FFmpeg's fallback for them), with the one- and
// two-channel fourccs their planes are imported as, so that they draw
// through the same two textures as a two-layer export.
struct split_layout {
    uint32_t fourcc;
    uint32_t luma, chroma;
};
static const split_layout k_split[] = {
    {FOURCC('N', 'V', '1', '2'), FOURCC('R', '8', ' ', ' '), FOURCC('G', 'R', '8', '8')},
    {FOURCC('N', 'V', '2', '1'), FOURCC('R', '8', ' ', ' '), FOURCC('R', 'G', '8', '8')},
    {FOURCC('P', '0', '1', '0'), FOURCC('R', '1', '6', ' '), FOURCC('G', 'R', '3', '2')},
    {FOURCC('P', '0', '1', '2'), FOURCC('R', '1', '6', ' '), FOURCC('G', 'R', '3', '2')},
    {FOURCC('P', '0', '1', '6'), FOURCC('R', '1', '6', ' '), FOURCC('G', 'R', '3', '2')},
};

static const split_layout *split_of(uint32_t fourcc)
{
    for (const split_layout &l : k_split)
        if (l.fourcc == fourcc)
            return &l;
    return nullptr;
}

// One EGL image to create: a picture plane (0 luma, 1 chroma) with the
// planes the driver lists for it, the main plane first and then its
// compression planes, all with their own offsets and pitches.
struct image_src {
    uint32_t fourcc;
    int nplanes;
    const AVDRMPlaneDescriptor *planes[4];
    int layer; // for messages
};

// The two images of the descriptor. 1 done; 0 when a single layer cannot be
// split (reason set).
static int images_of(mavo_instance *inst, const AVDRMFrameDescriptor *desc, image_src out[2])
{
    if (desc->nb_layers >= 2) {
        for (int i = 0; i < 2; i++) {
            const AVDRMLayerDescriptor &layer = desc->layers[i];
            int n = layer.nb_planes < AV_DRM_MAX_PLANES ? layer.nb_planes : AV_DRM_MAX_PLANES;
            out[i].fourcc = layer.format;
            out[i].nplanes = n;
            out[i].layer = i;
            for (int p = 0; p < n; p++)
                out[i].planes[p] = &layer.planes[p];
        }
        return 1;
    }
    // One layer: planes 0 and 1 are luma and chroma; compression planes, when
    // the modifier has them, follow in the same order (2 for luma, 3 for
    // chroma).
    const AVDRMLayerDescriptor &layer = desc->layers[0];
    const split_layout *l = split_of(layer.format);
    if (!l || (layer.nb_planes != 2 && layer.nb_planes != 4)) {
        zc_reason(inst, "layer 0 (fourcc 0x%08x) with %d planes is no NV12/P010 layout",
                  (unsigned)layer.format, layer.nb_planes);
        return 0;
    }
    for (int i = 0; i < 2; i++) {
        out[i].fourcc = i ? l->chroma : l->luma;
        out[i].nplanes = layer.nb_planes / 2;
        out[i].layer = 0;
        out[i].planes[0] = &layer.planes[i];
        if (layer.nb_planes == 4)
            out[i].planes[1] = &layer.planes[2 + i];
    }
    return 1;
}

// Whether the display imports this fourcc with this modifier as a texture:
// 1 yes (or it cannot say), 0 no (reason set). Asked once per fourcc.
static int modifier_offered(mavo_instance *inst, uint32_t fourcc, uint64_t mod, int image)
{
    mavo_zc_state *zc = &inst->gl.zc;
    if (!zc->eglQueryDmaBufModifiersEXT)
        return 1;
    mavo_zc_modifiers *m = nullptr;
    for (int i = 0; i < zc->mod_cache_used; i++)
        if (zc->mod_cache[i].fourcc == fourcc)
            m = &zc->mod_cache[i];
    if (!m) {
        // A full cache reuses its last entry: more fourccs than that only
        // ask again.
        int slot = zc->mod_cache_used < 4 ? zc->mod_cache_used++ : 3;
        m = &zc->mod_cache[slot];
        m->fourcc = fourcc;
        m->count = -1;
        EGLint total = 0;
        EGLuint64KHR mods[64];
        EGLBoolean ext_only[64];
        if (zc->eglQueryDmaBufModifiersEXT(inst->gl.bind.display, (EGLint)fourcc, 0, nullptr, nullptr,
                                           &total) &&
            total > 0 && total <= 64 &&
            zc->eglQueryDmaBufModifiersEXT(inst->gl.bind.display, (EGLint)fourcc, total, mods,
                                           ext_only, &total) &&
            total > 0 && total <= 64) {
            m->count = total;
            for (int i = 0; i < total; i++) {
                m->mods[i] = mods[i];
                m->external_only[i] = ext_only[i] ? 1 : 0;
            }
        }
    }
    if (m->count < 0)
        return 1;
    for (int i = 0; i < m->count; i++) {
        if (m->mods[i] != mod)
            continue;
        if (!m->external_only[i])
            return 1;
        zc_reason(inst, "image %d: fourcc 0x%08x with modifier 0x%llx imports only as an "
                        "external image", image, (unsigned)fourcc, (unsigned long long)mod);
        return 0;
    }
    zc_reason(inst, "image %d: fourcc 0x%08x with modifier 0x%llx is not among the %d this "
                    "display imports", image, (unsigned)fourcc, (unsigned long long)mod,
              m->count);
    return 0;
}

// Attribute keys of plane p: fd, offset, pitch, modifier low and high.
static const EGLint k_plane_keys[4][5] = {
    {EGL_DMA_BUF_PLANE0_FD_EXT, EGL_DMA_BUF_PLANE0_OFFSET_EXT, EGL_DMA_BUF_PLANE0_PITCH_EXT,
     EGL_DMA_BUF_PLANE0_MODIFIER_LO_EXT, EGL_DMA_BUF_PLANE0_MODIFIER_HI_EXT},
    {EGL_DMA_BUF_PLANE1_FD_EXT, EGL_DMA_BUF_PLANE1_OFFSET_EXT, EGL_DMA_BUF_PLANE1_PITCH_EXT,
     EGL_DMA_BUF_PLANE1_MODIFIER_LO_EXT, EGL_DMA_BUF_PLANE1_MODIFIER_HI_EXT},
    {EGL_DMA_BUF_PLANE2_FD_EXT, EGL_DMA_BUF_PLANE2_OFFSET_EXT, EGL_DMA_BUF_PLANE2_PITCH_EXT,
     EGL_DMA_BUF_PLANE2_MODIFIER_LO_EXT, EGL_DMA_BUF_PLANE2_MODIFIER_HI_EXT},
    {EGL_DMA_BUF_PLANE3_FD_EXT, EGL_DMA_BUF_PLANE3_OFFSET_EXT, EGL_DMA_BUF_PLANE3_PITCH_EXT,
     EGL_DMA_BUF_PLANE3_MODIFIER_LO_EXT, EGL_DMA_BUF_PLANE3_MODIFIER_HI_EXT},
};

// Imports picture plane i as an EGL image into dmabuf_tex[i] on texture
// unit i. 1 done (*image holds the image to destroy later), 0 failed
// (zc_reason set unless the layer has no planes).
static int import_image(mavo_instance *inst, const AVDRMFrameDescriptor *desc,
                        const image_src &src, int i, int width, int height, EGLImageKHR *image)
{
    mavo_gl_state *g = &inst->gl;
    mavo_zc_state *zc = &g->zc;
    if (src.nplanes <= 0)
        return 0;
    // Planes beyond the main one (compression planes) mean nothing without
    // the modifier that says how to read them.
    if (src.nplanes > 1 && !zc->dmabuf_modifiers) {
        zc_reason(inst, "layer %d: %d planes need EGL_EXT_image_dma_buf_import_modifiers",
                  src.layer, src.nplanes);
        return 0;
    }
    // The descriptor is the codec library's; an index beyond its objects
    // would read past the array.
    int objects = desc->nb_objects < AV_DRM_MAX_PLANES ? desc->nb_objects : AV_DRM_MAX_PLANES;
    for (int p = 0; p < src.nplanes; p++) {
        const AVDRMPlaneDescriptor &plane = *src.planes[p];
        if (plane.object_index < 0 || plane.object_index >= objects) {
            zc_reason(inst, "layer %d names object %d of %d", src.layer, plane.object_index,
                      desc->nb_objects);
            return 0;
        }
        if (plane.offset < 0 || plane.offset > INT32_MAX || plane.pitch <= 0 ||
            plane.pitch > INT32_MAX) {
            zc_reason(inst, "layer %d offset %td / pitch %td not a 32-bit value", src.layer,
                      plane.offset, plane.pitch);
            return 0;
        }
    }
    // One modifier describes the whole image: the main plane's object's.
    const uint64_t mod = desc->objects[src.planes[0]->object_index].format_modifier;
    const bool pass_mod = zc->dmabuf_modifiers && mod != k_mod_invalid;
    if (pass_mod && !modifier_offered(inst, src.fourcc, mod, i))
        return 0;

    // Both planes are laid out as NV12 (P010 the same way).
    const mavo_format_info nv12{.mode = MAVO_MODE_NV12};
    mavo_plane_dims d = mavo_plane_size(&nv12, (unsigned)i, width, height);

    EGLint attrs[7 + 4 * 10];
    int n = 0;
    attrs[n++] = EGL_WIDTH;
    attrs[n++] = d.w;
    attrs[n++] = EGL_HEIGHT;
    attrs[n++] = d.h;
    attrs[n++] = EGL_LINUX_DRM_FOURCC_EXT;
    attrs[n++] = (EGLint)src.fourcc;
    for (int p = 0; p < src.nplanes; p++) {
        const AVDRMPlaneDescriptor &plane = *src.planes[p];
        const EGLint *key = k_plane_keys[p];
        attrs[n++] = key[0];
        attrs[n++] = desc->objects[plane.object_index].fd;
        attrs[n++] = key[1];
        attrs[n++] = (EGLint)plane.offset;
        attrs[n++] = key[2];
        attrs[n++] = (EGLint)plane.pitch;
        if (pass_mod) {
            attrs[n++] = key[3];
            attrs[n++] = (EGLint)(uint32_t)(mod & 0xFFFFFFFFu);
            attrs[n++] = key[4];
            attrs[n++] = (EGLint)(uint32_t)(mod >> 32);
        }
    }
    attrs[n] = EGL_NONE;

    *image = zc->eglCreateImageKHR(g->bind.display, EGL_NO_CONTEXT, EGL_LINUX_DMA_BUF_EXT, nullptr,
                                   attrs);
    if (*image == EGL_NO_IMAGE_KHR) {
        zc_reason(inst, "eglCreateImageKHR(layer %d, fourcc 0x%08x, mod 0x%llx) = 0x%x", i,
                  (unsigned)src.fourcc, (unsigned long long)mod, mavo_egl_error());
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
                        const mavo_pic_colour *colour, int32_t width, int32_t height, int64_t pts,
                        int64_t duration)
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
    if (!mavo_fmt_lookup(sw_format, &fi) || fi.mode != MAVO_MODE_NV12 || desc->nb_layers < 1 ||
        (desc->nb_layers == 1 && !split_of(desc->layers[0].format))) {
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
    image_src src[2] = {};
    bool ok = images_of(inst, desc, src) &&
              import_image(inst, desc, src[0], 0, width, height, &images[0]) &&
              import_image(inst, desc, src[1], 1, width, height, &images[1]);
    if (colour)
        g->pic = *colour;
    mavo_apply_pic_colour(inst, &fi);
    if (ok) {
        // The import textures take the place of the plane textures for this
        // draw only; the renderer's own textures keep what the upload left.
        const uint32_t tex[3] = {zc->dmabuf_tex[0], zc->dmabuf_tex[1], g->obj.tex[2]};
        ok = mavo_gl_draw_tail(inst, {tex, &fi, width, height, pts, cpu0, pcpu0}) == MAVO_OK;
        if (ok)
            inst->hw.zc_reason[0] = '\0';
    }
    g->pic = mavo_pic_colour{};
    mavo_guest_leave(g, &saved);
    for (EGLImageKHR image : images)
        if (image != EGL_NO_IMAGE_KHR)
            zc->eglDestroyImageKHR(g->bind.display, image);
    if (ok)
        return MAVO_OK;
    mavo_gl_zc_failed(inst);
    return MAVO_EUNSUPPORTED;
}

// The render node of a DRM card node: the card's device lists it in sysfs.
static int render_node_of_card(const char *card, char *out, size_t cap)
{
    const char *name = strrchr(card, '/');
    name = name ? name + 1 : card;
    char dir[160];
    snprintf(dir, sizeof dir, "/sys/class/drm/%s/device/drm", name);
    DIR *d = opendir(dir);
    if (!d)
        return 0;
    int found = 0;
    for (struct dirent *e; !found && (e = readdir(d));) {
        if (strncmp(e->d_name, "renderD", 7) == 0) {
            snprintf(out, cap, "/dev/dri/%s", e->d_name);
            found = 1;
        }
    }
    closedir(d);
    return found;
}

int mavo_gl_render_node(const mavo_instance *inst, char *out, size_t cap)
{
    const mavo_gl_state *g = &inst->gl;
    if (inst->cfg.present || !g->ready || g->bind.display == EGL_NO_DISPLAY)
        return 0;
    const mavo_zc_overrides &ov = *g_overrides.get();
    auto query_display = ov.eglQueryDisplayAttribEXT
                             ? ov.eglQueryDisplayAttribEXT
                             : proc<PFNEGLQUERYDISPLAYATTRIBEXTPROC>("eglQueryDisplayAttribEXT");
    auto query_device = ov.eglQueryDeviceStringEXT
                            ? ov.eglQueryDeviceStringEXT
                            : proc<PFNEGLQUERYDEVICESTRINGEXTPROC>("eglQueryDeviceStringEXT");
    EGLAttrib dev = 0;
    if (!query_display || !query_device || !query_display(g->bind.display, EGL_DEVICE_EXT, &dev) ||
        !dev)
        return 0;
    EGLDeviceEXT device = reinterpret_cast<EGLDeviceEXT>(dev);
    const char *ext = query_device(device, EGL_EXTENSIONS);
    if (!ext)
        return 0;
    if (mavo_list_has(ext, "EGL_EXT_device_drm_render_node", " ")) {
        const char *node = query_device(device, EGL_DRM_RENDER_NODE_FILE_EXT);
        if (node && node[0]) {
            snprintf(out, cap, "%s", node);
            return 1;
        }
    }
    if (mavo_list_has(ext, "EGL_EXT_device_drm", " ")) {
        const char *card = query_device(device, EGL_DRM_DEVICE_FILE_EXT);
        if (card && card[0])
            return render_node_of_card(card, out, cap);
    }
    return 0;
}

void mavo_gl_zc_failed(mavo_instance *inst)
{
    inst->hw.zc_import_failures++;
    // Failures switch the import off only while it has never worked here.
    // A failure before the first probe (a mapping) marks the capability as
    // checked, so that no probe switches it on again before the next start.
    if (inst->hw.zc_import_failures > k_max_failures && inst->hw.zc_frames == 0) {
        inst->gl.zc.available = 0;
        inst->gl.zc.probed = 1;
    }
}
