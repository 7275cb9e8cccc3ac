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

static constexpr mavo_format_info fi(int mode, int bytes, int sub, int swap, int pack, int full,
                           float scale)
{
    mavo_format_info r{};
    r.mode = mode;
    r.bytes = bytes;
    r.subsampling = sub;
    r.swap_uv = swap;
    r.pack = pack;
    r.full_range = full;
    r.scale = scale;
    return r;
}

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
    {AV_PIX_FMT_YUV420P, "yuv420p", fi(MAVO_MODE_PLANAR, 1, 2, 0, 0, 0, 1.0f)},
    {AV_PIX_FMT_RGB24, "rgb24", fi(MAVO_MODE_PACKED24, 3, 0, 0, MAVO_PACK_RGB, 0, 1.0f)},
    {AV_PIX_FMT_BGR24, "bgr24", fi(MAVO_MODE_PACKED24, 3, 0, 0, MAVO_PACK_BGR, 0, 1.0f)},
    {AV_PIX_FMT_YUV422P, "yuv422p", fi(MAVO_MODE_PLANAR, 1, 1, 0, 0, 0, 1.0f)},
    {AV_PIX_FMT_YUV444P, "yuv444p", fi(MAVO_MODE_PLANAR, 1, 0, 0, 0, 0, 1.0f)},
    {AV_PIX_FMT_GRAY8, "gray", fi(MAVO_MODE_GRAY, 1, 0, 0, 0, 1, 1.0f)},
    {AV_PIX_FMT_YUVJ420P, "yuvj420p", fi(MAVO_MODE_PLANAR, 1, 2, 0, 0, 1, 1.0f)},
    {AV_PIX_FMT_YUVJ422P, "yuvj422p", fi(MAVO_MODE_PLANAR, 1, 1, 0, 0, 1, 1.0f)},
    {AV_PIX_FMT_YUVJ444P, "yuvj444p", fi(MAVO_MODE_PLANAR, 1, 0, 0, 0, 1, 1.0f)},
    {AV_PIX_FMT_NV12, "nv12", fi(MAVO_MODE_NV12, 1, 2, 0, 0, 0, 1.0f)},
    {AV_PIX_FMT_NV21, "nv21", fi(MAVO_MODE_NV12, 1, 2, 1, 0, 0, 1.0f)},
    // The four bytes of each pixel are uploaded in memory order; the pack
    // order tells the shader where the colour is.
    {AV_PIX_FMT_ARGB, "argb", fi(MAVO_MODE_PACKED32, 4, 0, 0, MAVO_PACK_XRGB, 0, 1.0f)},
    {AV_PIX_FMT_RGBA, "rgba", fi(MAVO_MODE_PACKED32, 4, 0, 0, MAVO_PACK_RGB, 0, 1.0f)},
    {AV_PIX_FMT_ABGR, "abgr", fi(MAVO_MODE_PACKED32, 4, 0, 0, MAVO_PACK_XBGR, 0, 1.0f)},
    {AV_PIX_FMT_BGRA, "bgra", fi(MAVO_MODE_PACKED32, 4, 0, 0, MAVO_PACK_BGR, 0, 1.0f)},
    {AV_PIX_FMT_GRAY16LE, "gray16le", fi(MAVO_MODE_GRAY, 2, 0, 0, 0, 1, 1.0f)},
    {AV_PIX_FMT_YUV420P10LE, "yuv420p10le", fi(MAVO_MODE_PLANAR, 2, 2, 0, 0, 0, k_low10)},
    {AV_PIX_FMT_YUV422P10LE, "yuv422p10le", fi(MAVO_MODE_PLANAR, 2, 1, 0, 0, 0, k_low10)},
    {AV_PIX_FMT_YUV444P10LE, "yuv444p10le", fi(MAVO_MODE_PLANAR, 2, 0, 0, 0, 0, k_low10)},
    {AV_PIX_FMT_RGB0, "rgb0", fi(MAVO_MODE_PACKED32, 4, 0, 0, MAVO_PACK_RGB, 0, 1.0f)},
    {AV_PIX_FMT_BGR0, "bgr0", fi(MAVO_MODE_PACKED32, 4, 0, 0, MAVO_PACK_BGR, 0, 1.0f)},
    // P010 keeps its 10 bits in the high bits of each word: no scale.
    {AV_PIX_FMT_P010LE, "p010le", fi(MAVO_MODE_NV12, 2, 2, 0, 0, 0, 1.0f)},
    {AV_PIX_FMT_GRAY10LE, "gray10le", fi(MAVO_MODE_GRAY, 2, 0, 0, 0, 1, k_low10)},
    {AV_PIX_FMT_P016LE, "p016le", fi(MAVO_MODE_NV12, 2, 2, 0, 0, 0, 1.0f)},
};

int mavo_fmt_lookup(int pix_fmt, mavo_format_info *out)
{
    for (const format_row &f : k_formats)
        if (f.pix_fmt == pix_fmt) {
            *out = f.info;
            return 1;
        }
    return 0;
}

int mavo_plane_count(int pix_fmt)
{
    mavo_format_info f;
    if (!mavo_fmt_lookup(pix_fmt, &f))
        return 0;
    if (f.mode == MAVO_MODE_PLANAR)
        return 3;
    return f.mode == MAVO_MODE_NV12 ? 2 : 1;
}

mavo_plane_dims mavo_plane_size(const mavo_format_info *f, unsigned plane, int width,
                                int height)
{
    int planes = f->mode == MAVO_MODE_PLANAR ? 3 : f->mode == MAVO_MODE_NV12 ? 2 : 1;
    if (plane >= (unsigned)planes)
        return {0, 0};
    if (plane == 0)
        return {width, height};
    if (f->mode == MAVO_MODE_NV12)
        return {mavo_half_up(width), mavo_half_up(height)};
    return {f->subsampling > 0 ? mavo_half_up(width) : width,
            f->subsampling == 2 ? mavo_half_up(height) : height};
}

mavo_plane_dims mavo_chroma_size(const mavo_format_info *f, int width, int height)
{
    mavo_plane_dims c = mavo_plane_size(f, 1, width, height);
    return {c.w ? c.w : width, c.h ? c.h : height};
}

int mavo_plane_rows(int pix_fmt, unsigned plane, int height)
{
    mavo_format_info f;
    if (!mavo_fmt_lookup(pix_fmt, &f))
        return 0;
    return mavo_plane_size(&f, plane, 1, height).h;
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
    return f.subsampling == 2 ? "4:2:0" : f.subsampling == 1 ? "4:2:2" : "4:4:4";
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
        const int planes = f.mode == MAVO_MODE_PLANAR ? 3 : f.mode == MAVO_MODE_NV12 ? 2 : 1;
        // RGB is drawn as it comes: its codes span the whole range.
        const bool rgb = f.mode == MAVO_MODE_PACKED24 || f.mode == MAVO_MODE_PACKED32;
        // Drawn directly: the planes are uploaded as they come and the video
        // program reads them (turning YUV into RGB itself). Converted: the CPU
        // turns them into RGBA rows first.
        int n = snprintf(list + o, sizeof list - o,
                         "%s{\"pix_fmt\":%d,\"name\":\"%s\",\"plane_mode\":\"%s\",\"planes\":%d,"
                         "\"bytes_per_pixel\":%d,\"chroma\":\"%s\",\"colour\":\"%s\","
                         "\"full_range\":%d,\"drawn\":\"%s\"}",
                         o ? "," : "", r.pix_fmt, r.name, mavo_gl_mode_name(f.mode), planes, f.bytes,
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
