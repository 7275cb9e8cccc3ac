// Reading the drawn picture back as RGBA rows, with its checksum.
#include <climits>
#include <cstdint>

#include "core/fnv1a.h"
#include "core/instance.h"

// The GL thread; no lock. Bytes written (width x height x 4), -8 when not
// ready or without a buffer, -4 when the capacity is short or the picture
// would not fit an int.
static int mavo_gl_read(mavo_instance *inst, uint8_t *dst, int capacity, int *width,
                        int *height)
{
    mavo_gl_state *g = &inst->gl;
    if (!g->ready || !dst)
        return MAVO_ENOTREADY;
    int64_t needed = (int64_t)g->width * (int64_t)g->height * 4;
    if (needed > INT_MAX || capacity < needed)
        return MAVO_EINVAL;
    mavo_gles &f = g->f;
    f.glFinish();
    f.glBindFramebuffer(GL_FRAMEBUFFER, (GLuint)g->target_fbo);
    f.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    if (g->context_version == 3) {
        // A shell's pack state must not steer where the rows land.
        f.glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        f.glPixelStorei(GL_PACK_SKIP_ROWS, 0);
        f.glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
        f.glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    }
    f.glReadPixels(0, 0, g->width, g->height, GL_RGBA, GL_UNSIGNED_BYTE, dst);
    if (!g->leave_bound)
        f.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (width)
        *width = g->width;
    if (height)
        *height = g->height;
    g->last_crc = mavo_fnv1a(dst, (size_t)needed, 0);
    return (int)needed;
}

extern "C" MAVO_API int mavo_gl_read_rgba(mavo_instance *inst, uint8_t *dst, int capacity,
                                          int *width, int *height)
{
    if (!inst)
        return MAVO_EINVAL;
    return mavo_gl_read(inst, dst, capacity, width, height);
}

// Any thread; reads one field.
extern "C" MAVO_API uint32_t mavo_gl_last_crc(mavo_instance *inst)
{
    return inst ? inst->gl.last_crc : 0;
}
