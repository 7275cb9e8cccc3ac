// SPDX-License-Identifier: MIT
// Taking the renderer down and what it does once up: the stop (deleting
// its GL objects and letting go of its context, surface and display),
// resize, attaching again (mavo_gl_init on a running renderer), the
// messages for a renderer not running and for an incomplete target, and the
// report. The GL thread; no lock (the report also from any thread while the
// renderer is stopped).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/instance.h"
#include "core/json_opts.h"
#include "core/keys.h"
#include "core/loader.h"
#include "core/name_list.h"
#include "video/formats.h"
#include "video/gl_caps.h"
#include "video/gl_display.h"
#include "video/gl_guest.h"
#include "video/gl_state.h"
#include "video/own_scope.h"
#include "video/shaders.h"

// The GL thread; see gl_context.h.
void mavo_gl_bind_target(mavo_gl_state *g)
{
    if (g->target.leave_bound) {
        g->f.glViewport(g->target.vp_x, g->target.vp_y, g->target.width, g->target.height);
        return;
    }
    g->f.glBindFramebuffer(GL_FRAMEBUFFER, (GLuint)g->target.fbo);
    g->f.glViewport(0, 0, g->target.width, g->target.height);
}

// The GL thread; see gl_context.h.
int mavo_gl_fits(mavo_instance *inst, int width, int height)
{
    mavo_gl_state *g = &inst->gl;
    if (g->caps.max_tex <= 0 || (width <= g->caps.max_tex && height <= g->caps.max_tex))
        return MAVO_OK;
    snprintf(g->reason, sizeof g->reason, "%d x %d is beyond GL_MAX_TEXTURE_SIZE %d", width,
             height, g->caps.max_tex);
    return MAVO_EUNSUPPORTED;
}

// Allocates the target texture at the current size and attaches it to the own
// framebuffer, which is left bound.
void target_alloc(mavo_gl_state *g)
{
    mavo_gles &f = g->f;
    f.glActiveTexture(GL_TEXTURE0);
    mavo_gl_tex_setup(g, g->obj.target_tex);
    f.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, g->target.width, g->target.height, 0, GL_RGBA,
                   GL_UNSIGNED_BYTE, nullptr);
    f.glBindFramebuffer(GL_FRAMEBUFFER, g->obj.own_fbo);
    f.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, g->obj.target_tex,
                             0);
}

static void delete_texture(mavo_gles &f, uint32_t *tex)
{
    if (*tex)
        f.glDeleteTextures(1, tex);
    *tex = 0;
}

static void release_egl(mavo_gl_state *g)
{
    // A context of the renderer's own is let go of before it is destroyed,
    // also on the shell's surface: destroyed while current, it would stay
    // current on this thread, a context nobody owns that the next start would
    // take for the host's. Only ours: another's may be current here.
    if (g->bind.own_context && g->bind.display) {
        int known = 0;
        EGLContext cur = mavo_egl_current_context(&known);
        if (!known || cur == g->bind.context)
            g_egl.MakeCurrent(g->bind.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    if (g->bind.own_surface && g->bind.surface && g->bind.display && g_egl.DestroySurface)
        g_egl.DestroySurface(g->bind.display, g->bind.surface);
    if (g->bind.own_context && g->bind.context && g->bind.display && g_egl.DestroyContext)
        g_egl.DestroyContext(g->bind.display, g->bind.context);
    if (g->bind.own_context && g->bind.context)
        own_count(g->bind.context, false); // not counted when the shell handed it over

    // Whether the display ends is the use count's decision (see dpy_acquire).
    if (g->bind.dpy_used && g->bind.display)
        dpy_release(g->bind.display);
    g->bind.dpy_used = 0;
}

// The GL thread (deletes on whatever context is current here); no lock. Any
// instance, ready or not; null does nothing.
void mavo_gl_stop(mavo_instance *inst)
{
    if (!inst)
        return;
    mavo_gl_state *g = &inst->gl;
    mavo_crc_stop(inst);
    mavo_cpu_release(inst);
    // GL names are per context: deleting ours while another context is
    // current here would delete that context's objects. A context of our own
    // takes its objects with it when it is destroyed below.
    int known = 0;
    EGLContext cur = g_egl_ok ? mavo_egl_current_context(&known) : EGL_NO_CONTEXT;
    bool ours_current = !known || (g->bind.context && cur == g->bind.context) ||
                        (g->bind.adopted_current && !g->bind.context); // a context EGL cannot name
    if (g->bind.glx_context)
        ours_current = mavo_glx_current_context() == g->bind.glx_context;
    if (g->loaded && ours_current) {
        mavo_gles &f = g->f;
        for (uint32_t &t : g->obj.tex)
            delete_texture(f, &t);
        delete_texture(f, &g->obj.overlay_tex);
        delete_texture(f, &g->obj.target_tex);
        // The import's textures, made at its probe: a shell context that
        // outlives this renderer would otherwise keep them.
        for (uint32_t &t : g->zc.dmabuf_tex)
            delete_texture(f, &t);
        if (g->obj.prog_video)
            f.glDeleteProgram(g->obj.prog_video);
        if (g->obj.prog_overlay)
            f.glDeleteProgram(g->obj.prog_overlay);
        for (mavo_video_variant &v : g->obj.variant)
            if (v.prog)
                f.glDeleteProgram(v.prog);
        if (g->obj.own_fbo)
            f.glDeleteFramebuffers(1, &g->obj.own_fbo);
        mavo_guest_release(g);
    }
    // Each record of what the renderer held goes whole: a field added to one
    // is reset with it.
    g->obj = {};
    free(g->texc.staging);
    g->texc = {};
    g->logged.drawn = 0; // the target went with the renderer

    if (g_egl_ok)
        release_egl(g);
    g->bind = {};
    // The target stays: the report shows its size and binding after the
    // stop, and the next start decides it again.
    g->ready = 0;
    // The kind of API is the context's, gone now; the rest of the probe
    // stays for the report until the next start probes again.
    g->caps.desktop_gl = g->caps.core_profile = 0;
    g->zc.probed = 0;
    memset(g->zc.dmabuf_tex, 0, sizeof g->zc.dmabuf_tex);
}

// The GL thread, inside a mavo_guest_enter / leave.
int mavo_gl_set_size_in(mavo_instance *inst, int width, int height)
{
    mavo_gl_state *g = &inst->gl;
    int w = width > 16 ? width : 16;
    int h = height > 16 ? height : 16;
    if (w == g->target.width && h == g->target.height)
        return MAVO_OK;
    int r = mavo_gl_fits(inst, w, h);
    if (r)
        return r;
    // The shell's framebuffer binding is put back afterwards.
    GLint bound = 0;
    if (g->target.leave_bound)
        g->f.glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    int old_w = g->target.width, old_h = g->target.height;
    g->target.width = w;
    g->target.height = h;
    target_alloc(g);
    // Within the limit the allocation can still fail (memory): keep the old
    // size then, so the target and the recorded size agree.
    GLenum err = g->f.glGetError();
    if (err != GL_NO_ERROR) {
        snprintf(g->reason, sizeof g->reason, "render target %d x %d not allocated (GL error 0x%x)",
                 w, h, err);
        g->target.width = old_w;
        g->target.height = old_h;
        target_alloc(g);
        r = MAVO_EPLATFORM;
    }
    // The own target came back empty (also when the old size was put back):
    // no picture is in it until the next draw. A shell's framebuffer keeps
    // what was drawn there.
    if (g->target.own)
        g->logged.drawn = 0;
    if (g->target.leave_bound) {
        g->f.glBindFramebuffer(GL_FRAMEBUFFER, (GLuint)bound);
        return r;
    }
    g->f.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (g->target.own)
        g->target.fbo = (int32_t)g->obj.own_fbo;
    return r;
}

// The GL thread. 0, -8 (not ready, or the renderer's context not current
// here), -9 beyond the context's texture limit, -12 allocation failed.
int mavo_gl_set_size(mavo_instance *inst, int width, int height)
{
    if (!inst || !inst->gl.ready)
        return MAVO_ENOTREADY;
    mavo_gl_state *g = &inst->gl;
    int r = mavo_gl_check_current(g);
    if (r)
        return r;
    mavo_guest_state saved;
    mavo_guest_enter(g, &saved);
    r = mavo_gl_set_size_in(inst, width, height);
    mavo_guest_leave(g, &saved);
    return r;
}

int mavo_gl_not_ready(mavo_instance *inst)
{
    mavo_gl_state *g = &inst->gl;
    if (!g->reason[0])
        snprintf(g->reason, sizeof g->reason,
                 "the renderer is not running: call mavo_gl_init on the thread that draws");
    return MAVO_ENOTREADY;
}

#ifndef GL_FRAMEBUFFER_UNDEFINED
#define GL_FRAMEBUFFER_UNDEFINED 0x8219
#endif

void mavo_gl_incomplete_reason(mavo_gl_state *g, unsigned status)
{
    GLint bound = 0;
    g->f.glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    // Framebuffer 0 of a context made current without a surface: the case
    // of a "context" given alone on a surfaceless display.
    if (status == GL_FRAMEBUFFER_UNDEFINED && bound == 0) {
        snprintf(g->reason, sizeof g->reason,
                 "the draw target is framebuffer 0 and the context has no surface "
                 "(GL_FRAMEBUFFER_UNDEFINED 0x%x): bind a framebuffer object before "
                 "presenting, or give mavo_gl_init \"framebuffer\" (its name) or \"surface\"",
                 status);
        return;
    }
    snprintf(g->reason, sizeof g->reason,
             "the draw target framebuffer %d is incomplete (0x%x): %s", (int)bound, status,
             g->target.leave_bound
                 ? "bind a complete framebuffer (an RGBA colour attachment) before presenting"
                 : "the renderer's own target could not be set up; give a size within the "
                   "context's limits");
}

// The GL thread (the shell's, in deferred mode); no lock.
extern "C" MAVO_API int mavo_gl_init(mavo_instance *inst, const char *options)
{
    if (!inst)
        return MAVO_EINVAL;
    mavo_opts opt; // one parse for the check and every read below
    if (mavo_opts_check(inst, "mavo_gl_init", options, mavo_gl_option_keys, &opt) != MAVO_OK)
        return MAVO_EINVAL; // nothing started or changed
    mavo_gl_state *g = &inst->gl;
    g->own_pending = 0; // the host starts the renderer itself now
    int width = mavo_json_int(opt, "width", inst->cfg.video_w);
    int height = mavo_json_int(opt, "height", inst->cfg.video_h);
    int shader_es = mavo_json_int(opt, "shader_es", 0);
    bool shell = mavo_json_i64(opt, "display", 0) || mavo_json_i64(opt, "context", 0) ||
                 mavo_json_i64(opt, "surface", 0) || mavo_json_int(opt, "framebuffer", -1) >= 0 ||
                 mavo_json_bool(opt, "current", 0);
    if (!g->ready)
        return mavo_gl_start(inst, opt);
    // A toolkit that lost its context (Qt on a reparent) makes a new one and
    // starts the renderer again there. The renderer's objects lived in the old
    // context: the stop deletes nothing, since that one is not current, and
    // what is current now is not the renderer's to delete from.
    bool current = mavo_json_bool(opt, "current", 0);
    if (current && !mavo_gl_is_current(g)) {
        mavo_note(inst, "the renderer's context is no longer current: starting again on the "
                        "one current now");
        mavo_gl_stop(inst);
        return mavo_gl_start(inst, opt);
    }
    if (shell && (g->target.own || g->bind.own_context || g->bind.own_surface)) {
        mavo_gl_stop(inst);
        return mavo_gl_start(inst, opt);
    }
    // A desktop context has one shader generation only.
    if (shader_es && shader_es != g->caps.es_version && !g->caps.desktop_gl) {
        mavo_gl_stop(inst);
        return mavo_gl_start(inst, opt);
    }
    // On the same context a "current" init keeps the renderer: it takes a
    // new read-back framebuffer and size.
    if (current && mavo_json_int(opt, "framebuffer", -1) >= 0)
        g->target.fbo = mavo_json_int(opt, "framebuffer", -1);
    if (width >= 16 && height >= 16 && (width != g->target.width || height != g->target.height)) {
        mavo_own_scope bind(inst);
        return bind.result() ? bind.result() : mavo_gl_set_size(inst, width, height);
    }
    return MAVO_OK;
}

// The GL thread.
extern "C" MAVO_API void mavo_gl_shutdown(mavo_instance *inst)
{
    if (!inst)
        return;
    mavo_gl_stop(inst);
    inst->gl.own_pending = 0;
    snprintf(inst->gl.reason, sizeof inst->gl.reason,
             "the renderer was stopped by mavo_gl_shutdown: mavo_gl_init starts it again");
}

// The GL thread.
extern "C" MAVO_API int mavo_gl_resize(mavo_instance *inst, int width, int height)
{
    if (!inst)
        return MAVO_EINVAL;
    (void)mavo_gl_own_use(inst);
    if (!inst->gl.ready)
        return mavo_gl_not_ready(inst);
    // The target's own limit, the configuration's as well: a larger one would
    // cost a gigabyte and more than a second per call to allocate.
    if (width > MAVO_MAX_TARGET_SIZE || height > MAVO_MAX_TARGET_SIZE) {
        snprintf(inst->gl.reason, sizeof inst->gl.reason,
                 "mavo_gl_resize %d x %d is beyond MAVO_MAX_TARGET_SIZE %d", width, height,
                 MAVO_MAX_TARGET_SIZE);
        inst->stats.gl_failures++;
        return MAVO_EUNSUPPORTED;
    }
    mavo_own_scope bind(inst);
    if (bind.result())
        return bind.result();
    int r = mavo_gl_set_size(inst, width, height);
    if (r == MAVO_OK)
        inst->gl.reason[0] = '\0';
    return r;
}

static const char *matrix_name(mavo_matrix m)
{
    switch (m) {
    case MAVO_MATRIX_BT601:
        return "bt601";
    case MAVO_MATRIX_BT2020:
        return "bt2020";
    default:
        return "bt709";
    }
}

// The GL thread when ready (it asks GL for its texts), any thread otherwise.
extern "C" MAVO_API const char *mavo_gl_info_json(mavo_instance *inst)
{
    if (!inst)
        return "{}";
    mavo_gl_state *g = &inst->gl;
    const char *text[4] = {"none", "none", "none", "none"};
    // GL answers for the context current here, which must be the renderer's.
    mavo_own_scope bind(inst);
    if (g->ready && g->f.has[MAVO_GLE_glGetString] && mavo_gl_is_current(g)) {
        const GLenum names[4] = {GL_RENDERER, GL_VERSION, GL_VENDOR, GL_SHADING_LANGUAGE_VERSION};
        for (int i = 0; i < 4; i++) {
            const char *t = gl_text(g, names[i]);
            text[i] = t ? t : "?";
        }
    }
    char esc[4][MAVO_ESC_CAP(256)];
    for (int i = 0; i < 4; i++) {
        char cut[257];
        snprintf(cut, sizeof cut, "%s", text[i]);
        mavo_json_esc(esc[i], sizeof esc[i], cut);
    }
    char reason[MAVO_ESC_CAP(sizeof g->reason)];
    mavo_json_esc(reason, sizeof reason, g->reason);
    const mavo_stats *s = &inst->stats;
    return mavo_json_out(
        inst,
        "{\"ready\":%d,\"es_version\":%d,\"context_version\":%d,\"renderer\":\"%s\","
        "\"version\":\"%s\",\"vendor\":\"%s\",\"glsl\":\"%s\",\"width\":%d,\"height\":%d,"
        "\"api\":\"%s\",\"own_context\":%d,\"own_surface\":%d,\"leave_bound\":%d,"
        "\"plane_mode\":\"%s\","
        "\"matrix\":\"%s\",\"full_range\":%d,\"transfer\":\"%s\",\"primaries\":\"%s\","
        "\"tone_mapping\":\"%s\",\"hdr_peak\":%d,\"hdr_peak_source\":\"%s\","
        "\"convert\":\"%s\",\"frames_presented\":%lld,"
        "\"unsupported_fmt\":%lld,\"gl_failures\":%lld,\"reason\":\"%s\"}",
        g->ready, g->caps.es_version, g->caps.context_version, esc[0], esc[1], esc[2], esc[3],
        g->target.width, g->target.height,
        !g->caps.desktop_gl ? "gles" : g->caps.core_profile ? "gl-core" : "gl-compat",
        g->bind.own_context, g->bind.own_surface, g->target.leave_bound,
        mavo_gl_mode_name(g->last_plane_mode), matrix_name(g->last.matrix), g->last.full,
        mavo_tone_transfer_name(g->last.tone), mavo_tone_primaries_name(g->last.tone),
        mavo_tone_mapping_name(g->last.tone), mavo_tone_peak_shown(g->last.tone),
        mavo_tone_peak_source_name(g->last.tone), mavo_cpu_path_name(inst),
        (long long)s->frames_presented, (long long)s->unsupported_fmt,
        (long long)s->gl_failures, reason);
}
