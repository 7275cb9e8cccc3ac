// SPDX-License-Identifier: MIT
// The colour of a picture: what it carries itself, and the step the video
// program and the CPU conversion apply to its samples.
#pragma once

#include <cstdint>

#include "video/formats.h"

struct mavo_instance;

// The colour a picture carries itself, apart from its pixel format: a decoded
// frame's range and matrix. Zero-filled, it says nothing, and the format (its
// range) and the stream's colour description or the picture height (its
// matrix) decide, as for a host's software frame.
struct mavo_pic_colour {
    int32_t has_range;
    int32_t full_range;
    int32_t has_matrix;
    int32_t matrix; // ITU-T H.273 matrix coefficients
};

// The renderer's YUV to RGB matrices, numbered as the reports and the video
// program's variants number them.
enum mavo_matrix : int32_t {
    MAVO_MATRIX_BT601 = 0,
    MAVO_MATRIX_BT709 = 1,
    MAVO_MATRIX_BT2020 = 2, // non-constant luminance
    MAVO_MATRIX_COUNT
};

// Puts the picture's own range into *fi for the YUV layouts (RGB and gray
// formats keep theirs). The GL thread, while gl.pic holds the picture's colour.
void mavo_apply_pic_colour(const mavo_instance *inst, mavo_format_info *fi);

// The colour step the video program applies to a picture of this format and
// height: the range step (sample * scale - off) * gain and the matrix rows
// for red, green and blue; returns the matrix, and in *depth (when given) the
// depth class the range step was made for (0 8-bit, 1 10-bit, 2 16-bit).
// Shared with the CPU conversion so both paths give the same colours. Any
// thread (reads the stored colour description).
mavo_matrix mavo_draw_colour(const mavo_instance *inst, const mavo_format_info *fi, int height,
                             float off[3], float gain[3], float rows[3][3], int *depth = nullptr);
