// SPDX-License-Identifier: MIT
// The CPU conversion path: checks the frame's planes as the upload would,
// converts the picture into one RGBA buffer on the worker pool with the video
// program's colour constants, and presents it: uploaded straight into the own
// render target when the picture has the target's size (no draw at all; each
// band goes up as soon as it is converted), otherwise uploaded as a texture
// and drawn, scaled, by the packed program.
#include "video/cpu_convert.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/clock.h"
#include "core/instance.h"
#include "video/draw.h"
#include "video/gl_state.h"
#include "video/overlay_draw.h"
#include "video/plane_upload.h"
#include "video/shaders.h"

// Pictures below this many pixels are converted on the calling thread alone:
// waking the helpers costs more than it saves.
static constexpr int64_t k_inline_pixels = 64 * 1024;
// Pixels of one band of a parallel conversion (64 bands at most).
static constexpr int64_t k_band_pixels = 128 * 1024;

static bool names_software(const char *renderer)
{
    if (!renderer)
        return false;
    static const char *const names[] = {"llvmpipe", "softpipe", "SwiftShader", "swiftshader"};
    for (const char *n : names)
        if (strstr(renderer, n))
            return true;
    return false;
}

// The GL thread, at a renderer start.
void mavo_cpu_choose(mavo_instance *inst, const char *renderer)
{
    mavo_cpu_state *st = &inst->gl.cpu;
    st->software = names_software(renderer);
    int c = inst->cfg.convert;
    st->active = c == MAVO_CONVERT_CPU || (c == MAVO_CONVERT_AUTO && st->software);
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    st->rows = __builtin_cpu_supports("avx2") ? mavo_cpu_rows_avx2 : mavo_cpu_rows_base;
#else
    st->rows = mavo_cpu_rows_base;
#endif
}

const char *mavo_cpu_path_name(const mavo_instance *inst)
{
    return inst->gl.cpu.active ? "cpu" : "gpu";
}

// Grows *buf to at least n bytes; false (buffer kept) when it cannot.
static bool grow(uint8_t **buf, size_t *cap, size_t n)
{
    if (*cap >= n)
        return true;
    uint8_t *b = static_cast<uint8_t *>(aligned_alloc(64, (n + 63) & ~(size_t)63));
    if (!b)
        return false;
    free(*buf);
    *buf = b;
    *cap = n;
    return true;
}

// Chroma columns of a picture w wide with chroma planes pw wide, at the
// positions the video program samples them.
static bool make_columns(mavo_cpu_state *st, int w, int pw)
{
    if (st->col_w == w && st->col_pw == pw)
        return true;
    size_t n = (size_t)w * sizeof(mavo_cpu_col);
    if (st->col_cap < n) {
        void *b = malloc(n);
        if (!b)
            return false;
        free(st->col);
        st->col = static_cast<mavo_cpu_col *>(b);
        st->col_cap = n;
    }
    for (int i = 0; i < w; i++) {
        float p = ((float)i + 0.5f) / (float)w * (float)pw - 0.5f;
        float fl = floorf(p);
        int x0 = (int)fl;
        float f = p - fl;
        mavo_cpu_col &c = st->col[i];
        c.a = x0 < 0 ? 0 : x0 > pw - 1 ? pw - 1 : x0;
        c.b = x0 + 1 < 0 ? 0 : x0 + 1 > pw - 1 ? pw - 1 : x0 + 1;
        c.w = (int32_t)(f * 4096.0f + 0.5f);
        c.f = f;
    }
    st->col_w = w;
    st->col_pw = pw;
    return true;
}

static int kind_of(const mavo_format_info *fi)
{
    switch (fi->mode) {
    case MAVO_MODE_NV12: return fi->bytes == 2 ? MAVO_CPU_NV16 : MAVO_CPU_NV8;
    case MAVO_MODE_GRAY: return fi->bytes == 2 ? MAVO_CPU_GRAY16 : MAVO_CPU_GRAY8;
    case MAVO_MODE_PACKED24: return MAVO_CPU_PACK24;
    case MAVO_MODE_PACKED32: return MAVO_CPU_PACK32;
    default: return fi->bytes == 2 ? MAVO_CPU_YUV16 : MAVO_CPU_YUV8;
    }
}

// The colour constants of the job: the video program's range step and matrix,
// in fixed point for 8-bit samples and in float for 16-bit ones.
static void colour_constants(mavo_instance *inst, const mavo_format_info *fi, int height,
                             mavo_cpu_job *j)
{
    float off[3], gain[3], rows[3][3];
    mavo_draw_colour(inst, fi, height, off, gain, rows);
    memcpy(j->rows, rows, sizeof j->rows);
    j->tone = nullptr;
    bool yuv = fi->mode == MAVO_MODE_PLANAR || fi->mode == MAVO_MODE_NV12;
    mavo_tone t;
    mavo_tone_choose(inst, &t);
    if (yuv && t.tf != MAVO_TF_NONE) {
        mavo_cpu_state *st = &inst->gl.cpu;
        if (!st->tone_lut) {
            st->tone_lut = static_cast<mavo_tone_lut *>(malloc(sizeof(mavo_tone_lut)));
            if (st->tone_lut)
                st->tone_lut->t.tf = MAVO_TF_NONE; // holds no tables yet
        }
        // Without the tables' memory the picture goes out unmapped.
        if (st->tone_lut && memcmp(&st->tone_lut->t, &t, sizeof t))
            mavo_tone_lut_build(st->tone_lut, t);
        if (st->tone_lut)
            j->tone = st->tone_lut;
    }
    for (int c = 0; c < 3; c++) {
        j->a[c] = fi->scale / 65535.0f * gain[c];
        j->b[c] = off[c] * gain[c];
    }
    j->yoff = (int32_t)lround((double)off[0] * 255.0);
    j->coff = (int32_t)lround((double)off[1] * 255.0 * 256.0);
    for (int k = 0; k < 3; k++) {
        j->ky[k] = (int32_t)lround((double)rows[k][0] * gain[0] * 1048576.0);
        j->ku[k] = (int32_t)lround((double)rows[k][1] * gain[1] * 4096.0);
        j->kv[k] = (int32_t)lround((double)rows[k][2] * gain[2] * 4096.0);
    }
    if (j->kind == MAVO_CPU_GRAY8) {
        for (int code = 0; code < 256; code++) {
            float v = ((float)code / 255.0f * fi->scale - off[0]) * gain[0];
            v = v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
            uint32_t g = (uint32_t)(int32_t)(v * 255.0f + 0.5f);
            j->lut[code] = g * 0x010101u | 0xff000000u;
        }
    }
}

// The planes' pointers and strides, checked as the upload checks them: -4
// for a missing plane or a stride shorter than its row.
static int take_planes(const lb_video_frame *fr, const mavo_format_info *fi, mavo_cpu_job *j)
{
    const int n = mavo_plane_count(fi);
    for (int i = 0; i < 3; i++) {
        j->p[i] = nullptr;
        j->s[i] = 0;
    }
    for (int i = 0; i < n; i++) {
        int64_t row = mavo_plane_row_bytes(fi, (unsigned)i, fr->width);
        int64_t stride = fr->stride[i] > 0 ? fr->stride[i] : row;
        if (!fr->data[i] || row <= 0 || stride < row)
            return MAVO_EINVAL;
        j->p[i] = static_cast<const uint8_t *>(fr->data[i]);
        j->s[i] = stride;
    }
    return MAVO_OK;
}

struct part_ctx {
    const mavo_cpu_job *job;
    mavo_cpu_rows_fn rows;
    int parts;
    // On the pool; otherwise every part on the calling thread (whose scratch
    // is all there is), even when the frame log's helper has started it.
    bool pooled;
};

static void run_part(void *arg, int part, int thread)
{
    const part_ctx *c = static_cast<const part_ctx *>(arg);
    const mavo_cpu_job *j = c->job;
    int r0 = (int)((int64_t)j->h * part / c->parts);
    int r1 = (int)((int64_t)j->h * (part + 1) / c->parts);
    c->rows(j, r0, r1, j->scratch + (size_t)thread * j->scratch_stride);
}

// Sets up the conversion of the frame into st->rgba (rows w * 4 bytes, bottom
// row first when flip is set) and its parts. 0, -4 for planes the upload
// would refuse, -5 without memory.
static int prepare(mavo_instance *inst, const lb_video_frame *fr, const mavo_format_info *fi,
                   bool flip, part_ctx *c)
{
    mavo_cpu_state *st = &inst->gl.cpu;
    mavo_cpu_job *j = &st->job;
    const int w = fr->width, h = fr->height;
    j->kind = kind_of(fi);
    int r = take_planes(fr, fi, j);
    if (r)
        return r;
    bool nv = fi->mode == MAVO_MODE_NV12;
    const mavo_plane_dims chroma = mavo_chroma_size(fi, w, h);
    j->w = w;
    j->h = h;
    j->pw = chroma.w;
    j->ph = chroma.h;
    j->swap = nv && fi->swap_uv;
    j->pack = fi->pack;
    j->flip = flip;
    bool yuv = fi->mode == MAVO_MODE_PLANAR || nv;
    j->hmode = j->pw == w ? MAVO_HCOPY : w == 2 * j->pw ? MAVO_HHALF : MAVO_HTABLE;
    if (yuv && j->hmode == MAVO_HTABLE && !make_columns(st, w, j->pw))
        return MAVO_ENOMEM;
    j->col = st->col;
    colour_constants(inst, fi, h, j);

    uint64_t bytes = (uint64_t)w * (uint64_t)h * 4;
    if (bytes > (uint64_t)PTRDIFF_MAX / 2 || !grow(&st->rgba, &st->rgba_cap, (size_t)bytes))
        return MAVO_ENOMEM;
    j->dst = st->rgba;
    j->dst_stride = (int64_t)w * 4;

    bool parallel = (int64_t)w * h >= k_inline_pixels;
    if (parallel && st->threads == 0)
        st->threads = mavo_pool_start(&st->pool, mavo_pool_size_for_machine());
    int threads = parallel ? mavo_pool_threads(&st->pool) : 1;
    j->scratch_stride = yuv ? mavo_cpu_scratch_bytes(w, j->pw) : 0;
    if (!grow(&st->scratch, &st->scratch_cap, j->scratch_stride * (size_t)threads + 64))
        return MAVO_ENOMEM;
    j->scratch = st->scratch;

    inst->stats.convert_threads = threads;
    *c = part_ctx{j, st->rows, 1, parallel};
    // Bands of about k_band_pixels: a few per thread even out threads that
    // start late, and a band goes up to the GL while the next are converted
    // (still in the cache when it is small).
    if (parallel) {
        int64_t parts = (int64_t)w * h / k_band_pixels;
        if (parts < threads * 2)
            parts = threads * 2;
        if (parts > MAVO_POOL_PARTS)
            parts = MAVO_POOL_PARTS;
        c->parts = (int)(parts < h ? parts : h);
    }
    return MAVO_OK;
}

// Converts the whole picture, then returns.
static int convert(mavo_instance *inst, const lb_video_frame *fr, const mavo_format_info *fi,
                   bool flip)
{
    part_ctx c;
    int r = prepare(inst, fr, fi, flip, &c);
    if (r)
        return r;
    if (c.pooled)
        mavo_pool_run(&inst->gl.cpu.pool, run_part, &c, c.parts);
    else
        run_part(&c, 0, 0);
    return MAVO_OK;
}

// Binds the own target (only drawn into directly when the renderer owns the
// binding) and its texture for a present into it.
static void bind_target_texture(mavo_gl_state *g)
{
    mavo_gles &f = g->f;
    mavo_gl_bind_target(g);
    f.glDisable(GL_BLEND);
    f.glActiveTexture(GL_TEXTURE0);
    f.glBindTexture(GL_TEXTURE_2D, g->obj.target_tex);
    f.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    if (g->caps.context_version > 2 || g->caps.unpack_subimage)
        f.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

// Then the overlay, and the target is complete.
static void finish_target(mavo_instance *inst)
{
    mavo_gles &f = inst->gl.f;
    f.glBindTexture(GL_TEXTURE_2D, 0);
    (void)mavo_gl_overlay(inst);
    f.glFinish();
    f.glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// The picture has the own target's size: it goes into the target texture as
// it is (bottom row first, as GL keeps a framebuffer), then the overlay. A
// new picture goes up band by band as its parts are converted, so the upload
// (one copy on the GL thread) runs while the helpers convert what follows.
static int present_into_target(mavo_instance *inst, const lb_video_frame *fr,
                               const mavo_format_info *fi, bool convert_now)
{
    mavo_gl_state *g = &inst->gl;
    mavo_cpu_state *st = &g->cpu;
    mavo_gles &f = g->f;
    const int w = fr->width, h = fr->height;
    if (!convert_now) {
        bind_target_texture(g);
        f.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, st->rgba);
        finish_target(inst);
        return MAVO_OK;
    }
    part_ctx c;
    int r = prepare(inst, fr, fi, true, &c);
    if (r)
        return r;
    if (c.pooled)
        mavo_pool_post(&st->pool, run_part, &c, c.parts);
    bind_target_texture(g);
    const size_t stride = (size_t)w * 4;
    for (int k = 0; k < c.parts; k++) {
        if (c.pooled)
            mavo_pool_wait_part(&st->pool, k);
        else
            run_part(&c, k, 0);
        // Rows r0..r1 of the picture are rows h - r1 .. h - r0 of the target.
        int r0 = (int)((int64_t)h * k / c.parts), r1 = (int)((int64_t)h * (k + 1) / c.parts);
        if (r1 > r0)
            f.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, h - r1, w, r1 - r0, GL_RGBA, GL_UNSIGNED_BYTE,
                              st->rgba + (size_t)(h - r1) * stride);
    }
    finish_target(inst);
    return MAVO_OK;
}

// The GL thread; no lock (in deferred mode the caller holds the pending mutex).
int mavo_cpu_draw(mavo_instance *inst, const lb_video_frame *frame, const mavo_format_info *fi,
                  int64_t pts, int64_t duration, bool follow_size, bool reuse, double cpu0_ms,
                  double pcpu0_ms)
{
    mavo_gl_state *g = &inst->gl;
    mavo_cpu_state *st = &g->cpu;
    const int w = frame->width, h = frame->height;
    // A frame whose planes are refused leaves the target as it was.
    int r = take_planes(frame, fi, &st->job);
    if (!r && follow_size && g->target.follows_video() && !g->target.is_size(w, h))
        r = mavo_gl_set_size_in(inst, w, h);
    if (r) {
        inst->stats.gl_failures++;
        return r;
    }
    bool direct = g->target.follows_video() && g->obj.target_tex && g->target.is_size(w, h);
    bool fresh = !(reuse && st->held_valid && st->held_w == w && st->held_h == h &&
                   st->held_flip == direct);
    int64_t t0 = mavo_now_ns();
    if (fresh) {
        st->held_valid = false;
        // Into the own target the bands go up as they are converted.
        r = direct ? present_into_target(inst, frame, fi, true) : convert(inst, frame, fi, false);
        if (r) {
            inst->stats.gl_failures++;
            return r;
        }
        st->held_w = w;
        st->held_h = h;
        st->held_flip = direct;
        st->held_valid = true;
        inst->stats.convert_ms_total += (double)(mavo_now_ns() - t0) / 1e6;
        inst->stats.frames_cpu++;
    } else if (direct) {
        (void)present_into_target(inst, frame, fi, false);
    }

    float off[3], gain[3], rows[3][3];
    const mavo_matrix matrix = mavo_draw_colour(inst, fi, h, off, gain, rows);
    if (direct) {
        mavo_stats_draw_done(inst, pts, cpu0_ms, pcpu0_ms);
    } else {
        mavo_texel_layout l = mavo_layout_for(g, MAVO_MODE_PACKED32, 4, false);
        r = mavo_plane_upload(g, 0, g->cpu.rgba, w, h, (int64_t)w * 4, l);
        if (r) {
            inst->stats.gl_failures++;
            return r;
        }
        const mavo_format_info rgba{.mode = MAVO_MODE_PACKED32, .bytes = 4, .pack = MAVO_PACK_RGB};
        r = mavo_gl_draw_tail(inst, {g->obj.tex, &rgba, w, h, pts, cpu0_ms, pcpu0_ms});
        if (r)
            return r;
    }
    // What was drawn, as the reports name it: the frame's layout and colours.
    g->last_plane_mode = fi->mode;
    g->last.matrix = matrix;
    if (fi->mode == MAVO_MODE_PLANAR || fi->mode == MAVO_MODE_NV12)
        mavo_tone_choose(inst, &g->last.tone);
    else
        memset(&g->last.tone, 0, sizeof g->last.tone);
    g->last.full = fi->full_range;
    g->last_w = w;
    g->last_h = h;
    return MAVO_OK;
}

// The GL thread, at the renderer's stop.
void mavo_cpu_release(mavo_instance *inst)
{
    mavo_cpu_state *st = &inst->gl.cpu;
    mavo_pool_stop(&st->pool);
    st->threads = 0;
    free(st->rgba);
    free(st->scratch);
    free(st->col);
    free(st->tone_lut);
    st->tone_lut = nullptr;
    st->rgba = st->scratch = nullptr;
    st->held_valid = false;
    st->col = nullptr;
    st->rgba_cap = st->scratch_cap = st->col_cap = 0;
    st->col_w = st->col_pw = 0;
}
