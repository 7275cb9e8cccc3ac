// SPDX-License-Identifier: MIT
// Reading the drawn picture back as RGBA rows, with its checksum.
#include <climits>
#include <cstdint>
#include <cstdio>

#include "core/fnv1a.h"
#include "core/instance.h"
#include "video/gl_guest.h"
#include "video/gl_state.h"
#include "video/own_scope.h"

// The GL thread; no lock. Bytes written (width x height x 4), -8 when not
// ready, without a buffer or with the renderer's context not current here,
// -4 when the capacity is short or the picture would not fit an int, -12 when
// GL refused the read. Only a read that happened returns its length and
// stores its checksum. The shell's pack state is put back (gl_guest.h).
static int mavo_gl_read(mavo_instance *inst, uint8_t *dst, int capacity, int *width,
                        int *height)
{
    mavo_gl_state *g = &inst->gl;
    if (!g->ready)
        return mavo_gl_not_ready(inst);
    if (!dst)
        return MAVO_ENOTREADY;
    int64_t needed = (int64_t)g->target.width * (int64_t)g->target.height * 4;
    if (needed > INT_MAX || capacity < needed)
        return MAVO_EINVAL;
    int r = mavo_gl_check_current(g);
    if (r)
        return r;
    mavo_gles &f = g->f;
    f.glFinish();
    // An error the shell left pending is not the read's.
    for (int i = 0; i < 4 && f.glGetError() != GL_NO_ERROR; i++) {
    }
    f.glBindFramebuffer(GL_FRAMEBUFFER, (GLuint)g->target.fbo);
    mavo_guest_pack saved;
    mavo_guest_pack_enter(g, &saved);
    // Where the shell sets the viewport the picture is where that was at the
    // last draw (a letterboxed picture sits inside the widget).
    const mavo_gl_target &t = g->target;
    const int x = t.leave_bound ? t.vp_x : 0, y = t.leave_bound ? t.vp_y : 0;
    f.glReadPixels(x, y, g->target.width, g->target.height, GL_RGBA, GL_UNSIGNED_BYTE, dst);
    GLenum err = f.glGetError();
    mavo_guest_pack_leave(g, &saved);
    if (!g->target.leave_bound)
        f.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (err != GL_NO_ERROR) {
        snprintf(g->reason, sizeof g->reason, "glReadPixels of %d x %d failed (GL error 0x%x)",
                 g->target.width, g->target.height, err);
        return MAVO_EPLATFORM;
    }
    if (width)
        *width = g->target.width;
    if (height)
        *height = g->target.height;
    g->last_crc = mavo_fnv1a(dst, (size_t)needed, 0);
    g->logged.read = g->logged.drawn;
    return (int)needed;
}

extern "C" MAVO_API int mavo_gl_read_rgba(mavo_instance *inst, uint8_t *dst, int capacity,
                                          int *width, int *height)
{
    if (!inst)
        return MAVO_EINVAL;
    (void)mavo_gl_own_use(inst);
    mavo_own_scope bind(inst);
    if (bind.result())
        return bind.result();
    return mavo_gl_read(inst, dst, capacity, width, height);
}

// Any thread; reads one field.
extern "C" MAVO_API uint32_t mavo_gl_last_crc(mavo_instance *inst)
{
    return inst ? inst->gl.last_crc : 0;
}
