// SPDX-License-Identifier: MIT
// The colour step from a picture's samples to RGB: its range and matrix,
// chosen from the picture, the stream's colour description or its height.
#include "video/pic_colour.h"

#include <cstring>

#include "core/instance.h"
#include "video/gl_state.h"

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

// Any thread (reads the stored colour description); see pic_colour.h.
mavo_matrix mavo_draw_colour(const mavo_instance *inst, const mavo_format_info *fi, int height,
                             float off[3], float gain[3], float rows[3][3], int *depth)
{
    const int d = range_step(fi, off, gain);
    if (depth)
        *depth = d;
    const mavo_matrix m = choose_matrix(inst, height);
    memcpy(rows, k_matrix[m], sizeof k_matrix[m]);
    return m;
}
