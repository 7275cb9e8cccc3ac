// SPDX-License-Identifier: MIT
// Pixel formats the renderer draws, their plane layout, and their rows.
#pragma once

#include <cstdint>

// Plane modes, as the video program and the reports number them.
enum mavo_plane_mode : int32_t {
    MAVO_MODE_PLANAR = 0, // "planar-yuv": Y, U, V planes
    MAVO_MODE_NV12 = 1,   // "nv12-semiplanar": Y plane, interleaved chroma pair
    MAVO_MODE_PACKED32 = 2,
    MAVO_MODE_GRAY = 3, // "single-channel"
    MAVO_MODE_PACKED24 = 4,
};

// Channel order of a packed texel as uploaded byte for byte into RGB(A).
enum mavo_pack_order : int32_t {
    MAVO_PACK_RGB = 0,  // R G B (X)
    MAVO_PACK_BGR = 1,  // B G R (X)
    MAVO_PACK_XRGB = 2, // A R G B: colour in .gba
    MAVO_PACK_XBGR = 3, // A B G R: colour in .abg
};

// Chroma subsampling of planar and semi-planar formats.
enum mavo_subsampling : int32_t {
    MAVO_SUB_444 = 0, // chroma at full size
    MAVO_SUB_422 = 1, // half width
    MAVO_SUB_420 = 2, // half width and height
};

// A format's layout. The table's rows name the fields they set (the rest keep
// these defaults).
struct mavo_format_info {
    int32_t mode = MAVO_MODE_PLANAR;
    int32_t bytes = 1;                  // per sample (planar, semi-planar, gray) or per pixel (packed)
    int32_t subsampling = MAVO_SUB_444; // mavo_subsampling
    int32_t swap_uv = 0;     // semi-planar pair stored V first
    int32_t pack = 0;        // mavo_pack_order of packed formats
    int32_t full_range = 0;
    float scale = 1.0f;      // brings samples kept in the low bits of 16-bit words to [0, 1]
    // Set by the upload, not by the table: 16-bit samples arrive as byte pairs
    // (low byte, high byte) in 8-bit channels and the shader joins them.
    int32_t split = 0;
};

// The table's record of a format the renderer draws; null for every other
// number. Look it up once per frame and hand the record to per-plane code.
const mavo_format_info *mavo_fmt_find(int pix_fmt);

// 1 and *out filled with a copy of the record (for a caller that adjusts it,
// e.g. the picture's range); 0 (out left at its defaults) for every other number.
int mavo_fmt_lookup(int pix_fmt, mavo_format_info *out);

// The one plane-count rule: planes the renderer reads, 3 planar, 2
// semi-planar, 1 packed and single-channel.
int mavo_plane_count(const mavo_format_info *fi);

// The one rule for plane geometry (the frame log's checksum keeps a rule of
// its own, half the height rounded up in every format, see diag/frame_log.cpp): width and height of plane n of a width x height picture
// in texels of that plane (a chroma pair of a semi-planar picture is one
// texel). Chroma of 4:2:0 and semi-planar pictures is half width and height
// rounded up, of 4:2:2 half width; 0 x 0 for a plane the format lacks.
struct mavo_plane_dims {
    int w, h;
};
mavo_plane_dims mavo_plane_size(const mavo_format_info *fi, unsigned plane, int width,
                                int height);

// The chroma plane's size (plane 1), or the picture's for packed and
// single-channel formats, which have none: the size the chroma filter and the
// CPU conversion's chroma rows work with.
mavo_plane_dims mavo_chroma_size(const mavo_format_info *fi, int width, int height);

// Half of n rounded up (a subsampled side), without overflowing at INT_MAX.
static inline int mavo_half_up(int n)
{
    return n / 2 + (n & 1);
}

// Rows of one plane: height for plane 0, the chroma height for planes 1 and 2,
// 0 for a plane index beyond the count.
int mavo_plane_rows(const mavo_format_info *fi, unsigned plane, int height);

// The same by format number, looked up each call (0 for an unsupported format).
int mavo_plane_count(int pix_fmt);
int mavo_plane_rows(int pix_fmt, unsigned plane, int height);

// Bytes of one row of plane n at width w: the stride a plane of stride 0 or
// less gets; 0 for an unsupported format or plane.
int64_t mavo_plane_row_bytes(const mavo_format_info *fi, unsigned plane, int width);

// Report name of a plane mode ("none" for anything else).
const char *mavo_gl_mode_name(int mode);
