// SPDX-License-Identifier: MIT
// Drawing one software frame: checked, uploaded (or converted on the CPU),
// the own target sized to it, then handed to the draw tail.
#include "video/draw_frame.h"

#include "core/clock.h"
#include "core/instance.h"
#include "video/cpu_convert.h"
#include "video/draw.h"
#include "video/gl_guest.h"
#include "video/gl_state.h"
#include "video/plane_upload.h"

// The GL thread; no lock (in deferred mode the caller holds the pending mutex).
int mavo_gl_draw_frame(mavo_instance *inst, const lb_video_frame *frame, int64_t pts,
                       int64_t duration, bool follow_size, bool upload)
{
    if (!frame || frame->width <= 0 || frame->height <= 0)
        return MAVO_EINVAL;
    mavo_format_info fi;
    if (!mavo_fmt_lookup(frame->pix_fmt, &fi)) {
        inst->stats.unsupported_fmt++;
        mavo_note(inst, "pix_fmt %d is not a video format this sink draws", frame->pix_fmt);
        return MAVO_EUNSUPPORTED;
    }
    mavo_apply_pic_colour(inst, &fi);
    mavo_gl_state *g = &inst->gl;
    if (!g->ready) {
        inst->stats.gl_failures++;
        return mavo_gl_not_ready(inst);
    }
    int r = mavo_gl_check_current(g);
    if (!r)
        r = mavo_gl_fits(inst, frame->width, frame->height);
    if (r) {
        inst->stats.gl_failures++;
        return r;
    }
    double cpu0 = mavo_thread_cpu_ms();
    double pcpu0 = mavo_proc_cpu_ms();
    mavo_guest_state saved;
    mavo_guest_enter(g, &saved);
    if (g->cpu.active) {
        // Converted on the CPU: a repeat uploads the converted picture again
        // (the overlay is blended over the target each time) without
        // converting it again.
        g->texc.tex_picture = 0; // the caller tags the picture again after a good draw
        r = mavo_cpu_draw(inst, frame, &fi, pts, duration, follow_size, !upload, cpu0, pcpu0);
        mavo_guest_leave(g, &saved);
        return r;
    }
    if (upload) {
        g->texc.tex_picture = 0; // the caller tags the textures again after a good draw
        r = mavo_upload_picture(g, frame, &fi, &fi.split);
    } else {
        fi.split = mavo_layout_for(g, fi.mode, fi.bytes, false).split;
    }
    if (r) {
        inst->stats.gl_failures++;
    } else {
        // An own off-screen target follows the video size, once the frame is
        // known to be drawable: a refused one leaves the target as it was.
        if (follow_size && g->target.follows_video() &&
            !g->target.is_size(frame->width, frame->height))
            r = mavo_gl_set_size_in(inst, frame->width, frame->height);
        if (r)
            inst->stats.gl_failures++;
        else
            r = mavo_gl_draw_tail(
                inst, {g->obj.tex, &fi, frame->width, frame->height, pts, cpu0, pcpu0});
    }
    mavo_guest_leave(g, &saved);
    return r;
}

int mavo_gl_draw(mavo_instance *inst, const lb_video_frame *frame, int64_t pts,
                 int64_t duration)
{
    return mavo_gl_draw_frame(inst, frame, pts, duration, false, true);
}
