// SPDX-License-Identifier: MIT
// The pixel formats the renderer draws, as numbered by the codec library the
// library is built against, with their plane layout and row counts.
#include "video/formats.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

// 65535 / 1023 as float: brings 10-bit samples in the low bits of 16-bit
// words to the full [0, 1] range of a 16-bit texture.
static constexpr float k_low10 = 64.06158f;

static mavo_format_info fi(int mode, int bytes, int sub, int swap, int pack, int full,
                           float scale)
{
    mavo_format_info r;
    r.mode = mode;
    r.bytes = bytes;
    r.subsampling = sub;
    r.swap_uv = swap;
    r.pack = pack;
    r.full_range = full;
    r.scale = scale;
    return r;
}

// Gray pictures carry no range of their own and are full range, as every
// decoder and converter reads them (black 0, white the largest code).
int mavo_fmt_lookup(int pix_fmt, mavo_format_info *out)
{
    mavo_format_info r;
    switch (pix_fmt) {
    case AV_PIX_FMT_YUV420P: r = fi(MAVO_MODE_PLANAR, 1, 2, 0, 0, 0, 1.0f); break;
    case AV_PIX_FMT_RGB24: r = fi(MAVO_MODE_PACKED24, 3, 0, 0, MAVO_PACK_RGB, 0, 1.0f); break;
    case AV_PIX_FMT_BGR24: r = fi(MAVO_MODE_PACKED24, 3, 0, 0, MAVO_PACK_BGR, 0, 1.0f); break;
    case AV_PIX_FMT_YUV422P: r = fi(MAVO_MODE_PLANAR, 1, 1, 0, 0, 0, 1.0f); break;
    case AV_PIX_FMT_YUV444P: r = fi(MAVO_MODE_PLANAR, 1, 0, 0, 0, 0, 1.0f); break;
    case AV_PIX_FMT_GRAY8: r = fi(MAVO_MODE_GRAY, 1, 0, 0, 0, 1, 1.0f); break;
    case AV_PIX_FMT_YUVJ420P: r = fi(MAVO_MODE_PLANAR, 1, 2, 0, 0, 1, 1.0f); break;
    case AV_PIX_FMT_YUVJ422P: r = fi(MAVO_MODE_PLANAR, 1, 1, 0, 0, 1, 1.0f); break;
    case AV_PIX_FMT_YUVJ444P: r = fi(MAVO_MODE_PLANAR, 1, 0, 0, 0, 1, 1.0f); break;
    case AV_PIX_FMT_NV12: r = fi(MAVO_MODE_NV12, 1, 2, 0, 0, 0, 1.0f); break;
    case AV_PIX_FMT_NV21: r = fi(MAVO_MODE_NV12, 1, 2, 1, 0, 0, 1.0f); break;
    // The four bytes of each pixel are uploaded in memory order; the pack
    // order tells the shader where the colour is.
    case AV_PIX_FMT_ARGB: r = fi(MAVO_MODE_PACKED32, 4, 0, 0, MAVO_PACK_XRGB, 0, 1.0f); break;
    case AV_PIX_FMT_RGBA: r = fi(MAVO_MODE_PACKED32, 4, 0, 0, MAVO_PACK_RGB, 0, 1.0f); break;
    case AV_PIX_FMT_ABGR: r = fi(MAVO_MODE_PACKED32, 4, 0, 0, MAVO_PACK_XBGR, 0, 1.0f); break;
    case AV_PIX_FMT_BGRA: r = fi(MAVO_MODE_PACKED32, 4, 0, 0, MAVO_PACK_BGR, 0, 1.0f); break;
    case AV_PIX_FMT_GRAY16LE: r = fi(MAVO_MODE_GRAY, 2, 0, 0, 0, 1, 1.0f); break;
    case AV_PIX_FMT_YUV420P10LE: r = fi(MAVO_MODE_PLANAR, 2, 2, 0, 0, 0, k_low10); break;
    case AV_PIX_FMT_YUV422P10LE: r = fi(MAVO_MODE_PLANAR, 2, 1, 0, 0, 0, k_low10); break;
    case AV_PIX_FMT_YUV444P10LE: r = fi(MAVO_MODE_PLANAR, 2, 0, 0, 0, 0, k_low10); break;
    case AV_PIX_FMT_RGB0: r = fi(MAVO_MODE_PACKED32, 4, 0, 0, MAVO_PACK_RGB, 0, 1.0f); break;
    case AV_PIX_FMT_BGR0: r = fi(MAVO_MODE_PACKED32, 4, 0, 0, MAVO_PACK_BGR, 0, 1.0f); break;
    // P010 keeps its 10 bits in the high bits of each word: no scale.
    case AV_PIX_FMT_P010LE: r = fi(MAVO_MODE_NV12, 2, 2, 0, 0, 0, 1.0f); break;
    case AV_PIX_FMT_GRAY10LE: r = fi(MAVO_MODE_GRAY, 2, 0, 0, 0, 1, k_low10); break;
    case AV_PIX_FMT_P016LE: r = fi(MAVO_MODE_NV12, 2, 2, 0, 0, 0, 1.0f); break;
    default: return 0;
    }
    *out = r;
    return 1;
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
