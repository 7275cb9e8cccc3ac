// SPDX-License-Identifier: MIT
// Plane upload: picks a texel layout per plane and hands the caller's rows to
// GL in place where the driver can read them with a row length, through a
// staging copy of the rows otherwise.
#include "video/plane_upload.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "video/gl_state.h"
#include "video/shaders.h"

mavo_texel_layout mavo_layout_for(const mavo_gl_state *g, int mode, int bytes, bool two)
{
    bool es3 = g->caps.es_version > 2;
    if (mode == MAVO_MODE_PACKED32)
        return {GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE, 4, 0};
    if (mode == MAVO_MODE_PACKED24)
        return {GL_RGB, GL_RGB, GL_UNSIGNED_BYTE, 3, 0};
    if (bytes == 2) {
        if (es3 && g->caps.norm16)
            return two ? mavo_texel_layout{GL_RG16_EXT, GL_RG, GL_UNSIGNED_SHORT, 4, 0}
                       : mavo_texel_layout{GL_R16_EXT, GL_RED, GL_UNSIGNED_SHORT, 2, 0};
        // Without 16-bit normalised textures (every ES 2 driver refuses
        // luminance with GL_UNSIGNED_SHORT) the little-endian words go up
        // byte for byte: (low, high) per sample, joined again in the shader.
        if (two)
            return {GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE, 4, 1};
        return es3 ? mavo_texel_layout{GL_RG8, GL_RG, GL_UNSIGNED_BYTE, 2, 1}
                   : mavo_texel_layout{GL_LUMINANCE_ALPHA, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE,
                                       2, 1};
    }
    if (es3)
        return two ? mavo_texel_layout{GL_RG8, GL_RG, GL_UNSIGNED_BYTE, 2, 0}
                   : mavo_texel_layout{GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1, 0};
    return two ? mavo_texel_layout{GL_LUMINANCE_ALPHA, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, 2, 0}
               : mavo_texel_layout{GL_LUMINANCE, GL_LUMINANCE, GL_UNSIGNED_BYTE, 1, 0};
}

// Packs the rows into the staging buffer, growing it when needed. Null when
// the buffer cannot be had.
static const uint8_t *stage_rows(mavo_gl_state *g, const uint8_t *data, int64_t row,
                                 int height, int64_t stride)
{
    uint64_t need = (uint64_t)row * (uint64_t)height;
    if (need > (uint64_t)PTRDIFF_MAX)
        return nullptr;
    if (g->texc.staging_cap < need) {
        uint8_t *grown = static_cast<uint8_t *>(malloc((size_t)need));
        if (!grown)
            return nullptr;
        free(g->texc.staging);
        g->texc.staging = grown;
        g->texc.staging_cap = (size_t)need;
    }
    for (int i = 0; i < height; i++)
        memcpy(g->texc.staging + (size_t)i * (size_t)row, data + (size_t)i * (size_t)stride,
               (size_t)row);
    return g->texc.staging;
}

int mavo_plane_upload(mavo_gl_state *g, int slot, const uint8_t *data, int width, int height,
                      int64_t stride, const mavo_texel_layout &l)
{
    if (!data || width <= 0 || height <= 0 || stride <= 0 || slot < 0 || slot > 2)
        return MAVO_EINVAL;
    int64_t row = (int64_t)width * l.size;
    // A shorter stride would make GL read past the plane's last row.
    if (stride < row)
        return MAVO_EINVAL;
    mavo_gles &f = g->f;
    bool row_length = g->caps.es_version > 2 || g->caps.unpack_subimage;
    bool in_place = stride == row || (row_length && stride % l.size == 0 &&
                                      stride / l.size <= INT_MAX);
    const uint8_t *src = data;
    if (!in_place) {
        src = stage_rows(g, data, row, height, stride);
        if (!src)
            return MAVO_ENOMEM;
    }

    f.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Each plane goes up on the unit it is drawn from, so the draw finds the
    // bindings as they are and the driver revalidates nothing.
    f.glActiveTexture(GL_TEXTURE0 + slot);
    mavo_gl_plane_tex_setup(g, g->obj.tex[slot], l.type == GL_UNSIGNED_BYTE && !l.split);
    bool padded = in_place && stride != row;
    if (padded)
        f.glPixelStorei(GL_UNPACK_ROW_LENGTH, (GLint)(stride / l.size));
    if (g->texc.tex_w[slot] == width && g->texc.tex_h[slot] == height && g->texc.tex_ifmt[slot] == (uint32_t)l.ifmt) {
        f.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, l.fmt, l.type, src);
    } else {
        f.glTexImage2D(GL_TEXTURE_2D, 0, l.ifmt, width, height, 0, l.fmt, l.type, src);
        g->texc.tex_w[slot] = width;
        g->texc.tex_h[slot] = height;
        g->texc.tex_ifmt[slot] = (uint32_t)l.ifmt;
    }
    if (padded)
        f.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    f.glActiveTexture(GL_TEXTURE0);
    return MAVO_OK;
}

// The stride the plane is read with: the caller's, or the format's own row
// size when that is 0 or less.
static int64_t plane_stride(const lb_video_frame *fr, const mavo_format_info *fi, unsigned n)
{
    return fr->stride[n] > 0 ? fr->stride[n] : mavo_plane_row_bytes(fi, n, fr->width);
}

int mavo_upload_picture(mavo_gl_state *g, const lb_video_frame *fr, const mavo_format_info *fi,
                        int32_t *split)
{
    int w = fr->width, h = fr->height;
    mavo_texel_layout one = mavo_layout_for(g, fi->mode, fi->bytes, false);
    *split = one.split;
    int r = mavo_plane_upload(g, 0, fr->data[0], w, h, plane_stride(fr, fi, 0), one);
    if (r || fi->mode == MAVO_MODE_PACKED32 || fi->mode == MAVO_MODE_PACKED24 ||
        fi->mode == MAVO_MODE_GRAY)
        return r;
    mavo_plane_dims c = mavo_plane_size(fi, 1, w, h);
    if (fi->mode == MAVO_MODE_NV12) {
        mavo_texel_layout two = mavo_layout_for(g, fi->mode, fi->bytes, true);
        return mavo_plane_upload(g, 1, fr->data[1], c.w, c.h, plane_stride(fr, fi, 1), two);
    }
    r = mavo_plane_upload(g, 1, fr->data[1], c.w, c.h, plane_stride(fr, fi, 1), one);
    if (r)
        return r;
    return mavo_plane_upload(g, 2, fr->data[2], c.w, c.h, plane_stride(fr, fi, 2), one);
}
