// SPDX-License-Identifier: MIT
// The pixel formats the renderer draws, as numbered by the codec library the
// library is built against, with their plane layout and row counts.
#include "video/formats.h"

#include <cstdio>

#include "core/instance.h"
#include "video/gl_state.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

// 65535 / 1023 as float: brings 10-bit samples in the low bits of 16-bit
// words to the full [0, 1] range of a 16-bit texture.
static constexpr float k_low10 = 64.06158f;

// The formats the renderer draws, in one table: the number, the codec
// library's name for it and its layout. Gray pictures carry no range of their
// own and are full range, as every decoder and converter reads them (black 0,
// white the largest code).
struct format_row {
    int pix_fmt;
    const char *name;
    mavo_format_info info;
};

static const format_row k_formats[] = {
    {AV_PIX_FMT_YUV420P, "yuv420p", {.mode = MAVO_MODE_PLANAR, .bytes = 1, .subsampling = MAVO_SUB_420}},
    {AV_PIX_FMT_RGB24, "rgb24", {.mode = MAVO_MODE_PACKED24, .bytes = 3, .pack = MAVO_PACK_RGB}},
    {AV_PIX_FMT_BGR24, "bgr24", {.mode = MAVO_MODE_PACKED24, .bytes = 3, .pack = MAVO_PACK_BGR}},
    {AV_PIX_FMT_YUV422P, "yuv422p", {.mode = MAVO_MODE_PLANAR, .bytes = 1, .subsampling = MAVO_SUB_422}},
    {AV_PIX_FMT_YUV444P, "yuv444p", {.mode = MAVO_MODE_PLANAR, .bytes = 1, .subsampling = MAVO_SUB_444}},
    {AV_PIX_FMT_GRAY8, "gray", {.mode = MAVO_MODE_GRAY, .bytes = 1, .full_range = 1}},
    {AV_PIX_FMT_YUVJ420P, "yuvj420p", {.mode = MAVO_MODE_PLANAR, .bytes = 1, .subsampling = MAVO_SUB_420, .full_range = 1}},
    {AV_PIX_FMT_YUVJ422P, "yuvj422p", {.mode = MAVO_MODE_PLANAR, .bytes = 1, .subsampling = MAVO_SUB_422, .full_range = 1}},
    {AV_PIX_FMT_YUVJ444P, "yuvj444p", {.mode = MAVO_MODE_PLANAR, .bytes = 1, .subsampling = MAVO_SUB_444, .full_range = 1}},
    {AV_PIX_FMT_NV12, "nv12", {.mode = MAVO_MODE_NV12, .bytes = 1, .subsampling = MAVO_SUB_420}},
    {AV_PIX_FMT_NV21, "nv21", {.mode = MAVO_MODE_NV12, .bytes = 1, .subsampling = MAVO_SUB_420, .swap_uv = 1}},
    // The four bytes of each pixel are uploaded in memory order; the pack
    // order tells the shader where the colour is.
    {AV_PIX_FMT_ARGB, "argb", {.mode = MAVO_MODE_PACKED32, .bytes = 4, .pack = MAVO_PACK_XRGB}},
    {AV_PIX_FMT_RGBA, "rgba", {.mode = MAVO_MODE_PACKED32, .bytes = 4, .pack = MAVO_PACK_RGB}},
    {AV_PIX_FMT_ABGR, "abgr", {.mode = MAVO_MODE_PACKED32, .bytes = 4, .pack = MAVO_PACK_XBGR}},
    {AV_PIX_FMT_BGRA, "bgra", {.mode = MAVO_MODE_PACKED32, .bytes = 4, .pack = MAVO_PACK_BGR}},
    {AV_PIX_FMT_GRAY16LE, "gray16le", {.mode = MAVO_MODE_GRAY, .bytes = 2, .full_range = 1}},
    {AV_PIX_FMT_YUV420P10LE, "yuv420p10le", {.mode = MAVO_MODE_PLANAR, .bytes = 2, .subsampling = MAVO_SUB_420, .scale = k_low10}},
    {AV_PIX_FMT_YUV422P10LE, "yuv422p10le", {.mode = MAVO_MODE_PLANAR, .bytes = 2, .subsampling = MAVO_SUB_422, .scale = k_low10}},
    {AV_PIX_FMT_YUV444P10LE, "yuv444p10le", {.mode = MAVO_MODE_PLANAR, .bytes = 2, .subsampling = MAVO_SUB_444, .scale = k_low10}},
    {AV_PIX_FMT_RGB0, "rgb0", {.mode = MAVO_MODE_PACKED32, .bytes = 4, .pack = MAVO_PACK_RGB}},
    {AV_PIX_FMT_BGR0, "bgr0", {.mode = MAVO_MODE_PACKED32, .bytes = 4, .pack = MAVO_PACK_BGR}},
    // P010 keeps its 10 bits in the high bits of each word: no scale.
    {AV_PIX_FMT_P010LE, "p010le", {.mode = MAVO_MODE_NV12, .bytes = 2, .subsampling = MAVO_SUB_420}},
    {AV_PIX_FMT_GRAY10LE, "gray10le", {.mode = MAVO_MODE_GRAY, .bytes = 2, .full_range = 1, .scale = k_low10}},
    {AV_PIX_FMT_P016LE, "p016le", {.mode = MAVO_MODE_NV12, .bytes = 2, .subsampling = MAVO_SUB_420}},
};

const mavo_format_info *mavo_fmt_find(int pix_fmt)
{
    for (const format_row &f : k_formats)
        if (f.pix_fmt == pix_fmt)
            return &f.info;
    return nullptr;
}

int mavo_fmt_lookup(int pix_fmt, mavo_format_info *out)
{
    const mavo_format_info *f = mavo_fmt_find(pix_fmt);
    if (!f)
        return 0;
    *out = *f;
    return 1;
}

int mavo_plane_count(const mavo_format_info *f)
{
    switch (f->mode) {
    case MAVO_MODE_PLANAR: return 3;
    case MAVO_MODE_NV12: return 2;
    default: return 1;
    }
}

int mavo_plane_count(int pix_fmt)
{
    const mavo_format_info *f = mavo_fmt_find(pix_fmt);
    return f ? mavo_plane_count(f) : 0;
}

mavo_plane_dims mavo_plane_size(const mavo_format_info *f, unsigned plane, int width,
                                int height)
{
    if (plane >= (unsigned)mavo_plane_count(f))
        return {0, 0};
    if (plane == 0)
        return {width, height};
    if (f->mode == MAVO_MODE_NV12)
        return {mavo_half_up(width), mavo_half_up(height)};
    return {f->subsampling != MAVO_SUB_444 ? mavo_half_up(width) : width,
            f->subsampling == MAVO_SUB_420 ? mavo_half_up(height) : height};
}

mavo_plane_dims mavo_chroma_size(const mavo_format_info *f, int width, int height)
{
    mavo_plane_dims c = mavo_plane_size(f, 1, width, height);
    return {c.w ? c.w : width, c.h ? c.h : height};
}

int mavo_plane_rows(const mavo_format_info *f, unsigned plane, int height)
{
    return mavo_plane_size(f, plane, 1, height).h;
}

int mavo_plane_rows(int pix_fmt, unsigned plane, int height)
{
    const mavo_format_info *f = mavo_fmt_find(pix_fmt);
    return f ? mavo_plane_rows(f, plane, height) : 0;
}

int64_t mavo_plane_row_bytes(const mavo_format_info *f, unsigned plane, int width)
{
    // A semi-planar chroma texel is a pair of samples.
    int64_t texel = f->mode == MAVO_MODE_NV12 && plane == 1 ? 2 * f->bytes : f->bytes;
    return (int64_t)mavo_plane_size(f, plane, width, 1).w * texel;
}

const char *mavo_gl_mode_name(int mode)
{
    switch (mode) {
    case MAVO_MODE_PLANAR: return "planar-yuv";
    case MAVO_MODE_NV12: return "nv12-semiplanar";
    case MAVO_MODE_PACKED32: return "packed-32";
    case MAVO_MODE_GRAY: return "single-channel";
    case MAVO_MODE_PACKED24: return "packed-24";
    default: return "none";
    }
}

// --- the drawable formats as a report ---------------------------------------

static const char *chroma_name(const mavo_format_info &f)
{
    if (f.mode != MAVO_MODE_PLANAR && f.mode != MAVO_MODE_NV12)
        return "none";
    switch (f.subsampling) {
    case MAVO_SUB_420: return "4:2:0";
    case MAVO_SUB_422: return "4:2:2";
    default: return "4:4:4";
    }
}

static const char *colour_name(const mavo_format_info &f)
{
    if (f.mode == MAVO_MODE_GRAY)
        return "gray";
    return f.mode == MAVO_MODE_PACKED24 || f.mode == MAVO_MODE_PACKED32 ? "rgb" : "yuv";
}

// Any thread: the table is constant and the conversion path is chosen when the
// renderer starts.
extern "C" MAVO_API const char *mavo_video_formats_json(mavo_instance *inst)
{
    if (!inst)
        return "{}";
    const bool cpu = inst->gl.cpu.active != 0;
    char list[sizeof k_formats / sizeof k_formats[0] * 320];
    size_t o = 0;
    for (const format_row &r : k_formats) {
        const mavo_format_info &f = r.info;
        // RGB is drawn as it comes: its codes span the whole range.
        const bool rgb = f.mode == MAVO_MODE_PACKED24 || f.mode == MAVO_MODE_PACKED32;
        // Drawn directly: the planes are uploaded as they come and the video
        // program reads them (turning YUV into RGB itself). Converted: the CPU
        // turns them into RGBA rows first.
        int n = snprintf(list + o, sizeof list - o,
                         "%s{\"pix_fmt\":%d,\"name\":\"%s\",\"plane_mode\":\"%s\",\"planes\":%d,"
                         "\"bytes_per_pixel\":%d,\"chroma\":\"%s\",\"colour\":\"%s\","
                         "\"full_range\":%d,\"drawn\":\"%s\"}",
                         o ? "," : "", r.pix_fmt, r.name, mavo_gl_mode_name(f.mode), mavo_plane_count(&f), f.bytes,
                         chroma_name(f), colour_name(f), rgb || f.full_range ? 1 : 0,
                         cpu ? "converted" : "direct");
        if (n < 0 || (size_t)n >= sizeof list - o)
            break;
        o += (size_t)n;
    }
    return mavo_json_out(inst, "{\"count\":%d,\"convert\":\"%s\",\"formats\":[%s]}",
                         (int)(sizeof k_formats / sizeof k_formats[0]), cpu ? "cpu" : "gpu",
                         list);
}
