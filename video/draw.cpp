// Drawing one picture: checks and uploads a software frame, then draws the
// plane textures through the video program into the render target, composites
// the overlay, swaps or finishes, and counts the draw.
#include "video/draw.h"

#include "core/clock.h"
#include "core/instance.h"
#include "video/plane_upload.h"
#include "video/shaders.h"

// Coefficients of (Y, U, V) for red, green and blue, per matrix.
static const float k_matrix[3][3][3] = {
    // bt601
    {{1.0f, 0.0f, 1.402f}, {1.0f, -0.344136f, -0.714136f}, {1.0f, 1.772f, 0.0f}},
    // bt709
    {{1.0f, 0.0f, 1.5748f}, {1.0f, -0.187324f, -0.468124f}, {1.0f, 1.8556f, 0.0f}},
    // bt2020 (non-constant luminance)
    {{1.0f, 0.0f, 1.4746f}, {1.0f, -0.164553f, -0.571353f}, {1.0f, 1.8814f, 0.0f}},
};

// The matrix of the stream's colour description when it has one (H.273
// matrix coefficients: 9 BT.2020, 5 and 6 the BT.601 family, others BT.709),
// else by picture height.
static int choose_matrix(const mavo_instance *inst, int height)
{
    const lb_hdr_metadata &m = inst->hdr.meta;
    if (m.has_color) {
        if (m.matrix == 9)
            return 2;
        return m.matrix == 5 || m.matrix == 6 ? 0 : 1;
    }
    return height <= 576 ? 0 : 1;
}

// The range step (sample - off) * gain, exact for the sample's bit depth n:
// limited range puts black at 16 << (n - 8), white at 235 << (n - 8) and zero
// chroma at 128 << (n - 8); full range puts zero chroma at 2^(n-1) of 2^n - 1.
// Samples reach the shader as code / (2^n - 1): 16-bit words (P010's 10 bits
// sit in the high bits, so it is a 16-bit code) or 10-bit codes brought to
// [0, 1] by the sample scale.
static void range_step(const mavo_format_info *fi, float off[3], float gain[3])
{
    int n = fi->bytes == 2 ? (fi->scale != 1.0f ? 10 : 16) : 8;
    double max = (double)((1 << n) - 1);
    if (fi->full_range) {
        double c0 = (double)(1 << (n - 1)) / max;
        off[0] = 0.0f;
        off[1] = off[2] = (float)c0;
        gain[0] = gain[1] = gain[2] = 1.0f;
        return;
    }
    double k = max / (double)(1 << (n - 8)); // sample x k = code in 8-bit units
    off[0] = (float)(16.0 / k);
    off[1] = off[2] = (float)(128.0 / k);
    gain[0] = (float)(k / 219.0);
    gain[1] = gain[2] = (float)(k / 224.0);
}

// Makes the program for this layout current: its variant, built on first use,
// or the general program when the variant does not build.
static const mavo_video_locs *use_program(mavo_gl_state *g, const mavo_format_info *fi,
                                          int filt0, int filt1)
{
    int key = mavo_video_variant_key(fi->mode, fi->split, filt0, filt1, fi->pack);
    mavo_video_variant *v = key >= 0 ? &g->variant[key] : nullptr;
    if (v && !v->prog && !v->failed) {
        char src[8192];
        int es = g->es_version > 2 ? 3 : 2;
        v->prog = program(g, mavo_vertex_src(es), mavo_video_variant_src(es, key, src, sizeof src),
                          "video");
        v->failed = v->prog == 0;
        if (v->prog)
            mavo_video_locations(g, v->prog, &v->loc);
    }
    if (v && v->prog) {
        g->f.glUseProgram(v->prog);
        return &v->loc;
    }
    g->f.glUseProgram(g->prog_video);
    return &g->vloc;
}

// The GL thread; no lock (in deferred mode the caller holds the pending mutex).
void draw_tail_with(mavo_instance *inst, const uint32_t tex[3], const mavo_format_info *fi,
                    int width, int height, int64_t pts, int64_t duration, double cpu0_ms,
                    double pcpu0_ms)
{
    mavo_gl_state *g = &inst->gl;
    mavo_gles &f = g->f;
    if (!g->leave_bound) {
        f.glBindFramebuffer(GL_FRAMEBUFFER, (GLuint)g->target_fbo);
        f.glViewport(0, 0, g->width, g->height);
    } else {
        GLint vp[4] = {0, 0, 0, 0};
        f.glGetIntegerv(GL_VIEWPORT, vp);
        if (vp[2] > 0 && vp[3] > 0) {
            g->vp_x = vp[0];
            g->vp_y = vp[1];
            g->width = vp[2];
            g->height = vp[3];
        }
    }
    f.glDisable(GL_BLEND);
    if (!g->leave_bound) {
        f.glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        f.glClear(GL_COLOR_BUFFER_BIT);
    }

    // Plane sizes follow from the picture, so textures of the caller's (the
    // zero-copy import's) need no records here. A plane not at the target's
    // size is filtered by the shader (see shaders.cpp); without glUniform2f
    // the shader cannot know the sizes and the texture unit filters.
    int cw = width / 2 + (width & 1), ch = height / 2 + (height & 1);
    int pw = fi->mode == MAVO_MODE_NV12 || fi->subsampling > 0 ? cw : width;
    int ph = fi->mode == MAVO_MODE_NV12 || fi->subsampling == 2 ? ch : height;
    bool sizes = f.has[MAVO_GLE_glUniform2f];
    int filt0 = sizes && (width != g->width || height != g->height);
    int filt1 = sizes && (pw != g->width || ph != g->height);

    const mavo_video_locs &l = *use_program(g, fi, filt0, filt1);
    for (int i = 0; i < 3; i++) {
        if (l.tex[i] >= 0)
            f.glUniform1i(l.tex[i], i);
        f.glActiveTexture(GL_TEXTURE0 + i);
        f.glBindTexture(GL_TEXTURE_2D, tex[i]);
    }
    f.glActiveTexture(GL_TEXTURE0);
    if (l.mode >= 0)
        f.glUniform1i(l.mode, fi->mode);
    if (l.full >= 0)
        f.glUniform1i(l.full, fi->full_range);
    if (l.swapuv >= 0)
        f.glUniform1i(l.swapuv, fi->swap_uv);
    if (l.pack >= 0)
        f.glUniform1i(l.pack, fi->pack);
    if (l.split >= 0)
        f.glUniform1i(l.split, fi->split);
    if (l.mul >= 0)
        f.glUniform1f(l.mul, fi->scale);
    float off[3], gain[3];
    range_step(fi, off, gain);
    if (l.off >= 0)
        f.glUniform3f(l.off, off[0], off[1], off[2]);
    if (l.gain >= 0)
        f.glUniform3f(l.gain, gain[0], gain[1], gain[2]);
    int m = choose_matrix(inst, height);
    const float(*rows)[3] = k_matrix[m];
    if (l.ry >= 0)
        f.glUniform3f(l.ry, rows[0][0], rows[0][1], rows[0][2]);
    if (l.gu >= 0)
        f.glUniform3f(l.gu, rows[1][0], rows[1][1], rows[1][2]);
    if (l.bu >= 0)
        f.glUniform3f(l.bu, rows[2][0], rows[2][1], rows[2][2]);

    if (l.size0 >= 0)
        f.glUniform2f(l.size0, (float)width, (float)height);
    if (l.size1 >= 0)
        f.glUniform2f(l.size1, (float)pw, (float)ph);
    if (l.filt0 >= 0)
        f.glUniform1i(l.filt0, filt0);
    if (l.filt1 >= 0)
        f.glUniform1i(l.filt1, filt1);

    f.glBindBuffer(GL_ARRAY_BUFFER, g->quad_buf);
    f.glEnableVertexAttribArray(MAVO_ATTR_POS);
    f.glVertexAttribPointer(MAVO_ATTR_POS, 2, GL_FLOAT, GL_FALSE, 16, (const void *)0);
    f.glEnableVertexAttribArray(MAVO_ATTR_UV);
    f.glVertexAttribPointer(MAVO_ATTR_UV, 2, GL_FLOAT, GL_FALSE, 16, (const void *)8);
    f.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);

    g->last_pix_fmt = fi->mode;
    g->last_matrix = m;
    g->last_full = fi->full_range;
    g->last_w = width;
    g->last_h = height;

    (void)mavo_gl_overlay(inst);
    if (g->own_surface && !g->own_target && g->surface && g_egl.SwapBuffers)
        g_egl.SwapBuffers(g->display, g->surface);
    f.glFinish();
    f.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    (void)duration;
    mavo_stats_draw_done(inst, pts, cpu0_ms, pcpu0_ms);
}

void draw_tail(mavo_instance *inst, const mavo_format_info *fi, int width, int height,
               int64_t pts, int64_t duration, double cpu0_ms, double pcpu0_ms)
{
    draw_tail_with(inst, inst->gl.tex, fi, width, height, pts, duration, cpu0_ms, pcpu0_ms);
}

// The GL thread; no lock (in deferred mode the caller holds the pending mutex).
int mavo_gl_draw(mavo_instance *inst, const lb_video_frame *frame, int64_t pts,
                 int64_t duration)
{
    if (!frame || frame->width <= 0 || frame->height <= 0)
        return MAVO_EINVAL;
    mavo_format_info fi;
    if (!fmt_lookup(frame->pix_fmt, &fi)) {
        inst->stats.unsupported_fmt++;
        mavo_note(inst, "pix_fmt %d is not a video format this sink draws", frame->pix_fmt);
        return MAVO_EUNSUPPORTED;
    }
    if (!inst->gl.ready) {
        inst->stats.gl_failures++;
        return MAVO_ENOTREADY;
    }
    double cpu0 = mavo_thread_cpu_ms();
    double pcpu0 = mavo_proc_cpu_ms();
    int r = mavo_upload_picture(&inst->gl, frame, &fi, &fi.split);
    if (r) {
        inst->stats.gl_failures++;
        return r;
    }
    draw_tail(inst, &fi, frame->width, frame->height, pts, duration, cpu0, pcpu0);
    return MAVO_OK;
}
