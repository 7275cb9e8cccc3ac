// SPDX-License-Identifier: MIT
// The draw tail: the plane textures through the video program (a variant
// made for the picture, or the general one) into the render target, the
// overlay composited, a swap or finish, and the draw counted.
#include "video/draw.h"

#include <cstdio>
#include <cstring>

#include "core/clock.h"
#include "core/instance.h"
#include "video/gl_guest.h"
#include "video/gl_state.h"
#include "video/overlay_draw.h"
#include "video/plane_upload.h"
#include "video/shaders.h"

// The variant cache key: what decides the variant's source.
static uint32_t variant_key(const mavo_video_consts &c, int full, int matrix, int depth)
{
    uint32_t k = (uint32_t)c.mode | (uint32_t)c.split << 2 | (uint32_t)c.filt0 << 3 |
                 (uint32_t)c.filt1 << 5 | (uint32_t)(c.pack & 3) << 7 | (uint32_t)c.swap << 9 |
                 (uint32_t)full << 10 | (uint32_t)matrix << 11 | (uint32_t)depth << 13;
    return k + 1;
}

// Makes the program for this picture current: its variant, built on first
// use, or the general program when variants are off or this one does not
// build. Returns the locations of the uniforms to set.
static const mavo_video_locs *use_program(mavo_gl_state *g, const mavo_video_consts &c,
                                          uint32_t key)
{
    mavo_video_variant *v = nullptr;
    for (mavo_video_variant &slot : g->obj.variant)
        if (slot.key == key && !memcmp(&slot.tone, &c.tone, sizeof c.tone))
            v = &slot;
    if (!v && !g->no_variants) {
        v = &g->obj.variant[g->obj.variant_next];
        g->obj.variant_next = (g->obj.variant_next + 1) % MAVO_VIDEO_VARIANTS;
        if (v->prog)
            g->f.glDeleteProgram(v->prog);
        char src[16384];
        int lang = mavo_glsl(g);
        v->key = key;
        v->tone = c.tone;
        v->prog = mavo_gl_program(g, mavo_vertex_src(lang),
                                  mavo_video_variant_src(lang, c, src, sizeof src), "video");
        if (v->prog)
            mavo_video_locations(g, v->prog, &v->loc);
    }
    if (v && v->prog && !g->no_variants) {
        g->f.glUseProgram(v->prog);
        return &v->loc;
    }
    g->f.glUseProgram(g->obj.prog_video);
    return &g->obj.vloc;
}

// Takes the size of the shell's viewport when the shell owns the binding,
// binds the draw target, refuses a target GL cannot draw into, and clears
// the renderer's own target. MAVO_OK, MAVO_ENOTREADY for an empty shell
// viewport, or MAVO_EPLATFORM (reason set).
static int prepare_target(mavo_instance *inst)
{
    mavo_gl_state *g = &inst->gl;
    mavo_gles &f = g->f;
    if (g->target.leave_bound) {
        GLint vp[4] = {0, 0, 0, 0};
        f.glGetIntegerv(GL_VIEWPORT, vp);
        // The picture fills the shell's viewport; an empty one (a context
        // made current without a surface starts with 0 x 0) draws nothing.
        if (vp[2] <= 0 || vp[3] <= 0) {
            inst->stats.gl_failures++;
            snprintf(g->reason, sizeof g->reason,
                     "the viewport is %d x %d, so nothing would be drawn: call glViewport with "
                     "the area the picture is to fill before presenting",
                     vp[2], vp[3]);
            return MAVO_ENOTREADY;
        }
        g->target.vp_x = vp[0];
        g->target.vp_y = vp[1];
        g->target.width = vp[2];
        g->target.height = vp[3];
    }
    mavo_gl_bind_target(g);
    // A target GL cannot draw into would swallow the picture silently.
    if (f.has[MAVO_GLE_glCheckFramebufferStatus]) {
        GLenum status = f.glCheckFramebufferStatus(GL_FRAMEBUFFER);
        if (status != GL_FRAMEBUFFER_COMPLETE) {
            inst->stats.gl_failures++;
            mavo_gl_incomplete_reason(g, status);
            f.glBindFramebuffer(GL_FRAMEBUFFER, 0);
            return MAVO_EPLATFORM;
        }
    }
    f.glDisable(GL_BLEND);
    if (!g->target.leave_bound) {
        f.glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        f.glClear(GL_COLOR_BUFFER_BIT);
    }
    return MAVO_OK;
}

// Sets what the program in use reads as uniforms, each from its place in in.
// What a variant compiles in has no location there (-1) and is left out.
static void set_uniforms(mavo_gles &f, const mavo_video_locs &l, const mavo_video_input &in)
{
    for (int k = 0; k < MAVO_VU_COUNT; k++) {
        const GLint at = l.at[k];
        if (at < 0)
            continue;
        int i = 0;
        float v[3];
        switch (mavo_video_value(in, mavo_video_uniforms[k], &i, v)) {
        case 0:
            f.glUniform1i(at, i);
            break;
        case 1:
            f.glUniform1f(at, v[0]);
            break;
        case 2:
            f.glUniform2f(at, v[0], v[1]);
            break;
        default:
            f.glUniform3f(at, v[0], v[1], v[2]);
            break;
        }
    }
}

// Draws the full-screen quad with the program in use.
static void draw_quad(mavo_gl_state *g)
{
    mavo_gles &f = g->f;
    f.glBindBuffer(GL_ARRAY_BUFFER, g->obj.quad_buf);
    f.glEnableVertexAttribArray(MAVO_ATTR_POS);
    f.glVertexAttribPointer(MAVO_ATTR_POS, 2, GL_FLOAT, GL_FALSE, 16, (const void *)0);
    f.glEnableVertexAttribArray(MAVO_ATTR_UV);
    f.glVertexAttribPointer(MAVO_ATTR_UV, 2, GL_FLOAT, GL_FALSE, 16, (const void *)8);
    f.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

// The GL thread; no lock (in deferred mode the caller holds the pending mutex).
int mavo_gl_draw_tail(mavo_instance *inst, const mavo_tail_pic &p)
{
    const mavo_format_info *fi = p.fi;
    const int width = p.width, height = p.height;
    mavo_gl_state *g = &inst->gl;
    mavo_gles &f = g->f;
    int r = prepare_target(inst);
    if (r != MAVO_OK)
        return r;

    // Plane sizes follow from the picture, so textures of the caller's (the
    // zero-copy import's) need no records here. A plane not at the target's
    // size is filtered (see shaders.cpp): by the texture unit where it keeps
    // the colours within a code value, else in the shader; without glUniform2f
    // the shader cannot know the sizes and the texture unit filters.
    const mavo_plane_dims chroma = mavo_chroma_size(fi, width, height);
    bool sizes = f.has[MAVO_GLE_glUniform2f];
    int filt = sizes && (fi->split || !g->caps.npot_wrap) ? MAVO_FILT_EXACT : MAVO_FILT_UNIT;
    mavo_video_input in;
    in.unit[0] = 0;
    in.unit[1] = 1;
    in.unit[2] = 2;
    in.size0[0] = (float)width;
    in.size0[1] = (float)height;
    in.size1[0] = (float)chroma.w;
    in.size1[1] = (float)chroma.h;

    // What the variant compiles in; the general program gets the same as
    // uniforms.
    mavo_video_consts &c = in.c;
    c.mode = fi->mode == MAVO_MODE_PACKED24 ? MAVO_MODE_PACKED32 : fi->mode;
    bool packed = c.mode == MAVO_MODE_PACKED32, gray = c.mode == MAVO_MODE_GRAY;
    c.split = packed ? 0 : fi->split;
    c.filt0 = !sizes || !g->target.is_size(width, height) ? filt : MAVO_FILT_CENTRE;
    c.filt1 = packed || gray                                 ? 0
              : !sizes || !g->target.is_size(chroma.w, chroma.h) ? filt
                                                                 : MAVO_FILT_CENTRE;
    c.pack = packed ? fi->pack & 3 : 0;
    c.swap = c.mode == MAVO_MODE_NV12 ? fi->swap_uv != 0 : 0;
    c.mul = fi->scale;
    int depth = 0;
    const mavo_matrix m = mavo_draw_colour(inst, fi, height, c.off, c.gain, c.rows, &depth);
    // YUV pictures are mapped here; packed RGB (the CPU path's converted
    // picture among them) and gray are drawn as they are.
    memset(&c.tone, 0, sizeof c.tone);
    if (!packed && !gray)
        mavo_tone_choose(inst, &c.tone);
    uint32_t key = packed ? variant_key(c, 0, 0, 0)
                          : variant_key(c, fi->full_range != 0, gray ? 0 : m, depth);

    const mavo_video_locs &l = *use_program(g, c, key);
    for (int i = 0; i < 3; i++) {
        f.glActiveTexture(GL_TEXTURE0 + i);
        f.glBindTexture(GL_TEXTURE_2D, p.tex[i]);
    }
    f.glActiveTexture(GL_TEXTURE0);
    set_uniforms(f, l, in);
    draw_quad(g);

    g->last_plane_mode = fi->mode;
    g->last.matrix = m;
    g->last.tone = c.tone;
    g->last.full = fi->full_range;
    g->last_w = width;
    g->last_h = height;

    (void)mavo_gl_overlay(inst);
    if (g->bind.own_surface && !g->target.own && g->bind.surface && g_egl.SwapBuffers)
        g_egl.SwapBuffers(g->bind.display, g->bind.surface);
    f.glFinish();
    f.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // One query per draw, after the finish that waits anyway: an upload or a
    // draw GL refused is a failure, not a presented picture.
    GLenum err = f.glGetError();
    if (err != GL_NO_ERROR) {
        inst->stats.gl_failures++;
        snprintf(g->reason, sizeof g->reason, "GL error 0x%x while drawing a %d x %d picture",
                 err, width, height);
        return MAVO_EPLATFORM;
    }
    mavo_stats_draw_done(inst, p.pts, p.cpu0_ms, p.pcpu0_ms);
    return MAVO_OK;
}
