// SPDX-License-Identifier: MIT
// Drawing one picture: checks and uploads a software frame, then draws the
// plane textures through the video program into the render target, composites
// the overlay, swaps or finishes, and counts the draw.
#include "video/draw.h"

#include <cstdio>
#include <cstring>

#include "core/clock.h"
#include "core/instance.h"
#include "video/cpu_convert.h"
#include "video/gl_guest.h"
#include "video/gl_state.h"
#include "video/overlay_draw.h"
#include "video/plane_upload.h"
#include "video/shaders.h"

// Coefficients of (Y, U, V) for red, green and blue, per matrix, in
// mavo_matrix order.
static const float k_matrix[MAVO_MATRIX_COUNT][3][3] = {
    // bt601
    {{1.0f, 0.0f, 1.402f}, {1.0f, -0.344136f, -0.714136f}, {1.0f, 1.772f, 0.0f}},
    // bt709
    {{1.0f, 0.0f, 1.5748f}, {1.0f, -0.187324f, -0.468124f}, {1.0f, 1.8556f, 0.0f}},
    // bt2020 (non-constant luminance)
    {{1.0f, 0.0f, 1.4746f}, {1.0f, -0.164553f, -0.571353f}, {1.0f, 1.8814f, 0.0f}},
};

// H.273 matrix coefficients to the renderer's matrices: 9 BT.2020, 5 and 6
// the BT.601 family, others BT.709.
static mavo_matrix matrix_of(int h273)
{
    if (h273 == 9)
        return MAVO_MATRIX_BT2020;
    return h273 == 5 || h273 == 6 ? MAVO_MATRIX_BT601 : MAVO_MATRIX_BT709;
}

// The picture's own matrix when it carries one (a decoded frame), else the
// stream's colour description when it has one, else by picture height.
static mavo_matrix choose_matrix(const mavo_instance *inst, int height)
{
    if (inst->gl.pic.has_matrix)
        return matrix_of(inst->gl.pic.matrix);
    const lb_hdr_metadata &m = inst->hdr.meta;
    if (m.has_color)
        return matrix_of(m.matrix);
    return height <= 576 ? MAVO_MATRIX_BT601 : MAVO_MATRIX_BT709;
}

void mavo_apply_pic_colour(const mavo_instance *inst, mavo_format_info *fi)
{
    const mavo_pic_colour &c = inst->gl.pic;
    if (c.has_range && (fi->mode == MAVO_MODE_PLANAR || fi->mode == MAVO_MODE_NV12))
        fi->full_range = c.full_range ? 1 : 0;
}

// The range step (sample - off) * gain, exact for the sample's bit depth n:
// limited range puts black at 16 << (n - 8), white at 235 << (n - 8) and zero
// chroma at 128 << (n - 8); full range puts zero chroma at 2^(n-1) of 2^n - 1.
// Samples reach the shader as code / (2^n - 1): 16-bit words (P010's 10 bits
// sit in the high bits, so it is a 16-bit code) or 10-bit codes brought to
// [0, 1] by the sample scale.
// Returns the depth class the step was made for: 0 8-bit, 1 10-bit, 2 16-bit.
static int range_step(const mavo_format_info *fi, float off[3], float gain[3])
{
    int n = fi->bytes == 2 ? (fi->scale != 1.0f ? 10 : 16) : 8;
    int depth = n == 8 ? 0 : n == 10 ? 1 : 2;
    double max = (double)((1 << n) - 1);
    if (fi->full_range) {
        double c0 = (double)(1 << (n - 1)) / max;
        off[0] = 0.0f;
        off[1] = off[2] = (float)c0;
        gain[0] = gain[1] = gain[2] = 1.0f;
        return depth;
    }
    double k = max / (double)(1 << (n - 8)); // sample x k = code in 8-bit units
    off[0] = (float)(16.0 / k);
    off[1] = off[2] = (float)(128.0 / k);
    gain[0] = (float)(k / 219.0);
    gain[1] = gain[2] = (float)(k / 224.0);
    return depth;
}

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

// The GL thread; see draw.h.
void mavo_gl_bind_target(mavo_gl_state *g)
{
    if (g->target.leave_bound) {
        g->f.glViewport(g->target.vp_x, g->target.vp_y, g->target.width, g->target.height);
        return;
    }
    g->f.glBindFramebuffer(GL_FRAMEBUFFER, (GLuint)g->target.fbo);
    g->f.glViewport(0, 0, g->target.width, g->target.height);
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
    int depth = range_step(fi, c.off, c.gain);
    const mavo_matrix m = choose_matrix(inst, height);
    memcpy(c.rows, k_matrix[m], sizeof c.rows);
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

int mavo_gl_fits(mavo_instance *inst, int width, int height)
{
    mavo_gl_state *g = &inst->gl;
    if (g->caps.max_tex <= 0 || (width <= g->caps.max_tex && height <= g->caps.max_tex))
        return MAVO_OK;
    snprintf(g->reason, sizeof g->reason, "%d x %d is beyond GL_MAX_TEXTURE_SIZE %d", width,
             height, g->caps.max_tex);
    return MAVO_EUNSUPPORTED;
}

// The GL thread; no lock (in deferred mode the caller holds the pending mutex).
int mavo_gl_draw_frame(mavo_instance *inst, const lb_video_frame *frame, int64_t pts,
                       int64_t duration, bool follow_size, bool upload)
{
    if (!frame || frame->width <= 0 || frame->height <= 0)
        return MAVO_EINVAL;
    mavo_format_info fi;
    if (!mavo_fmt_lookup(frame->pix_fmt, &fi)) {
        inst->stats.unsupported_fmt++;
        mavo_note(inst, "pix_fmt %d is not a video format this sink draws", frame->pix_fmt);
        return MAVO_EUNSUPPORTED;
    }
    mavo_apply_pic_colour(inst, &fi);
    mavo_gl_state *g = &inst->gl;
    if (!g->ready) {
        inst->stats.gl_failures++;
        return mavo_gl_not_ready(inst);
    }
    int r = mavo_gl_check_current(g);
    if (!r)
        r = mavo_gl_fits(inst, frame->width, frame->height);
    if (r) {
        inst->stats.gl_failures++;
        return r;
    }
    double cpu0 = mavo_thread_cpu_ms();
    double pcpu0 = mavo_proc_cpu_ms();
    mavo_guest_state saved;
    mavo_guest_enter(g, &saved);
    if (g->cpu.active) {
        // Converted on the CPU: a repeat uploads the converted picture again
        // (the overlay is blended over the target each time) without
        // converting it again.
        g->texc.tex_picture = 0; // the caller tags the picture again after a good draw
        r = mavo_cpu_draw(inst, frame, &fi, pts, duration, follow_size, !upload, cpu0, pcpu0);
        mavo_guest_leave(g, &saved);
        return r;
    }
    if (upload) {
        g->texc.tex_picture = 0; // the caller tags the textures again after a good draw
        r = mavo_upload_picture(g, frame, &fi, &fi.split);
    } else {
        fi.split = mavo_layout_for(g, fi.mode, fi.bytes, false).split;
    }
    if (r) {
        inst->stats.gl_failures++;
    } else {
        // An own off-screen target follows the video size, once the frame is
        // known to be drawable: a refused one leaves the target as it was.
        if (follow_size && g->target.follows_video() &&
            !g->target.is_size(frame->width, frame->height))
            r = mavo_gl_set_size_in(inst, frame->width, frame->height);
        if (r)
            inst->stats.gl_failures++;
        else
            r = mavo_gl_draw_tail(
                inst, {g->obj.tex, &fi, frame->width, frame->height, pts, cpu0, pcpu0});
    }
    mavo_guest_leave(g, &saved);
    return r;
}

int mavo_gl_draw(mavo_instance *inst, const lb_video_frame *frame, int64_t pts,
                 int64_t duration)
{
    return mavo_gl_draw_frame(inst, frame, pts, duration, false, true);
}

// Any thread (reads the stored colour description); see draw.h.
mavo_matrix mavo_draw_colour(const mavo_instance *inst, const mavo_format_info *fi, int height,
                             float off[3], float gain[3], float rows[3][3])
{
    range_step(fi, off, gain);
    const mavo_matrix m = choose_matrix(inst, height);
    memcpy(rows, k_matrix[m], sizeof k_matrix[m]);
    return m;
}
