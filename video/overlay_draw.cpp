// SPDX-License-Identifier: MIT
// The overlay's blend pass over the video picture just drawn: the overlay
// store's bitmap as a textured rectangle in target pixels, blended with
// straight alpha. The store itself (overlay/) never sees GL.
#include "video/overlay_draw.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/instance.h"
#include "video/gl_context.h"
#include "video/gl_state.h"
#include "video/shaders.h"

// Optional entry points without which the rectangle cannot be drawn or would
// leave the blend state or the texture unusable; the overlay is skipped then.
static const int needed_entries[] = {
    MAVO_GLE_glBindBuffer,
    MAVO_GLE_glBufferData,
    MAVO_GLE_glBindTexture,
    MAVO_GLE_glTexParameteri,
    MAVO_GLE_glEnable,
    MAVO_GLE_glDisable,
    MAVO_GLE_glBlendFunc,
    MAVO_GLE_glEnableVertexAttribArray,
    MAVO_GLE_glVertexAttribPointer,
};

static bool entries_present(const mavo_gles *f)
{
    for (int e : needed_entries)
        if (!f->has[e])
            return false;
    return true;
}

// Uploads the bitmap into the overlay texture. Stores that are not packed are
// repacked into a temporary copy (ES 2 has no row length); pushes always pack.
static int upload(mavo_gl_state *g, const mavo_overlay *ov)
{
    const uint64_t row = (uint64_t)ov->w * 4;
    const uint64_t packed = row * (uint64_t)ov->h;
    const bool is_packed = ov->stride <= 0 || (uint64_t)ov->stride == row;
    const uint64_t extent =
        is_packed ? packed : (uint64_t)(ov->h - 1) * (uint64_t)ov->stride + row;
    // Never read past the store's buffer, whatever its fields claim.
    if (extent > ov->capacity)
        return 0;

    g->f.glActiveTexture(GL_TEXTURE0);
    mavo_gl_tex_setup(g, g->obj.overlay_tex);
    g->f.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (is_packed) {
        g->f.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, ov->w, ov->h, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                          ov->rgba);
        return 1;
    }
    uint8_t *copy = static_cast<uint8_t *>(malloc((size_t)packed));
    if (!copy)
        return -2;
    for (uint64_t i = 0; i < (uint64_t)ov->h; i++)
        memcpy(copy + i * row, ov->rgba + i * (uint64_t)ov->stride, (size_t)row);
    g->f.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, ov->w, ov->h, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                      copy);
    free(copy);
    return 1;
}

// The GL thread, inside the draw of a frame (mavo_gl_draw_tail), after the video quad.
// Reads the store without locking: in deferred mode the caller holds the
// pending-slot mutex, which guards the store; in direct mode pushes come from
// the same thread. Allocates nothing for a packed store.
int mavo_gl_overlay(mavo_instance *inst)
{
    mavo_gl_state *g = &inst->gl;
    if (!g->ready || !g->obj.prog_overlay)
        return -1;
    const mavo_overlay *ov = &inst->overlay;
    if (!ov->visible || !ov->rgba || ov->w <= 0 || ov->h <= 0)
        return 0;
    if (!entries_present(&g->f))
        return -1;
    if (g->target.width <= 0 || g->target.height <= 0)
        return 0;

    mavo_gl_bind_target(g);
    int up = upload(g, ov);
    if (up != 1)
        return up;

    // Target pixels from the top-left corner to device coordinates. The far
    // edges are summed in 64 bits: x + w may not fit an int32. GL clips what
    // lies outside, so nothing is clamped.
    const float W = (float)g->target.width, H = (float)g->target.height;
    const float left = (float)ov->x / W * 2.0f - 1.0f;
    const float right = (float)((int64_t)ov->x + ov->w) / W * 2.0f - 1.0f;
    const float top = 1.0f - (float)ov->y / H * 2.0f;
    const float bottom = 1.0f - (float)((int64_t)ov->y + ov->h) / H * 2.0f;
    // Winding and texture orientation of the video quad: texture row 0 (the
    // bitmap's first row) at the top.
    const float verts[16] = {
        left, bottom, 0.0f, 1.0f, right, bottom, 1.0f, 1.0f,
        left, top,    0.0f, 0.0f, right, top,    1.0f, 0.0f,
    };
    g->f.glBindBuffer(GL_ARRAY_BUFFER, g->obj.overlay_quad_buf);
    g->f.glBufferData(GL_ARRAY_BUFFER, sizeof verts, verts, GL_DYNAMIC_DRAW);

    g->f.glUseProgram(g->obj.prog_overlay);
    // Found again at every renderer start, with the program it belongs to.
    if (g->obj.overlay_u_tex0 >= 0)
        g->f.glUniform1i(g->obj.overlay_u_tex0, 0);

    // Straight (not premultiplied) alpha, as the core renders its bitmaps.
    g->f.glEnable(GL_BLEND);
    g->f.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    g->f.glEnableVertexAttribArray(MAVO_ATTR_POS);
    g->f.glVertexAttribPointer(MAVO_ATTR_POS, 2, GL_FLOAT, GL_FALSE, 16, (const void *)0);
    g->f.glEnableVertexAttribArray(MAVO_ATTR_UV);
    g->f.glVertexAttribPointer(MAVO_ATTR_UV, 2, GL_FLOAT, GL_FALSE, 16, (const void *)8);
    g->f.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);

    g->f.glDisable(GL_BLEND);
    g->f.glBindBuffer(GL_ARRAY_BUFFER, g->obj.quad_buf);
    return 1;
}
