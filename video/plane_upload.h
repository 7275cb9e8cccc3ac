// SPDX-License-Identifier: MIT
// Uploading a software frame's planes into the plane textures, on the GL thread.
#pragma once

#include <cstdint>

#include "mavo/backend.h"
#include "video/formats.h"

struct mavo_gl_state;

// How one plane's samples become texels.
struct mavo_texel_layout {
    int32_t ifmt;  // internal format
    uint32_t fmt;  // pixel transfer format
    uint32_t type; // pixel transfer type
    int32_t size;  // bytes per texel
    int32_t split; // 16-bit samples as (low, high) byte pairs in 8-bit channels
};

// The layout of a plane with bytes-per-sample `bytes` (packed modes: per pixel)
// and one or two channels, for the renderer's upload path.
mavo_texel_layout mavo_layout_for(const mavo_gl_state *g, int mode, int bytes, bool two);

// Uploads one plane of width x height texels, rows `stride` bytes apart, into
// plane texture slot `slot` (0..2), reallocating the texture only when its
// size or internal format changes. 0; -4 for a null plane, a size or stride of
// 0 or less, or a stride shorter than a row; -5 when a staging copy cannot be
// allocated.
int mavo_plane_upload(mavo_gl_state *g, int slot, const uint8_t *data, int width, int height,
                      int64_t stride, const mavo_texel_layout &layout);

// Uploads every plane of the frame by its plane mode (a stride of 0 or less
// is the format's own row size). 0 or the first failing plane's result;
// *split tells whether 16-bit samples went up as byte pairs.
int mavo_upload_picture(mavo_gl_state *g, const lb_video_frame *frame,
                        const mavo_format_info *fi, int32_t *split);
