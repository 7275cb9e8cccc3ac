// SPDX-License-Identifier: MIT
// The playback core's entry for pictures: hardware frames through their branch,
// software frames drawn at once (direct) or queued for the shell's GL thread
// (deferred); and the stream's colour description.
#include <cstring>

#include "core/instance.h"
#include "core/ops.h"
#include "video/draw_frame.h"
#include "video/gl_state.h"
#include "video/hw_present.h"
#include "video/own_scope.h"
#include "video/pending.h"

// Planes of at least this many bytes get their checksum on the helper thread;
// for smaller ones handing over costs more than it saves.
static constexpr int64_t k_crc_async_bytes = 256 * 1024;

static int64_t plane0_bytes(const lb_video_frame *f)
{
    return f->stride[0] > 0 ? (int64_t)f->stride[0] * f->height : 0;
}

// The thread where the renderer's context is current.
static int present_direct(mavo_instance *inst, const lb_video_frame *frame, int64_t pts,
                          int64_t duration)
{
    mavo_gl_state *g = &inst->gl;
    bool async = mavo_flog_enabled(inst) && g->ready && plane0_bytes(frame) >= k_crc_async_bytes &&
                 mavo_crc_begin(inst, frame, pts, duration);
    int64_t entry = async ? 0 : mavo_flog_frame(inst, frame, pts, duration, true);
    // A refused frame was never counted as presented, so nothing is taken back.
    // The own off-screen target follows the video size; the draw resizes it
    // only once the frame has passed its checks.
    int r = mavo_gl_draw_frame(inst, frame, pts, duration, true, true);
    if (async)
        entry = mavo_crc_wait(inst);
    if (r == MAVO_OK) {
        g->reason[0] = '\0'; // a failure before this picture no longer holds
        g->logged.drawn = entry;
    }
    return r;
}

static int present_any(mavo_instance *inst, const lb_hw_frame *hw, const lb_video_frame *sw,
                       int64_t pts, int64_t duration)
{
    if (hw)
        return mavo_hw_present_branch(inst, hw, pts, duration);
    static const mavo_pic_colour k_format_decides{};
    return mavo_present_picture(inst, sw, &k_format_decides, pts, duration);
}

// The playback core's thread (in direct mode the thread where the renderer's
// context is current); in deferred mode it takes the present lock for the
// hand-over of the copied picture.
int lb_video_present(void *user, const lb_hw_frame *hw, const lb_video_frame *sw, int64_t pts,
                     int64_t duration)
{
    mavo_instance *inst = mavo_from_user(user);
    if (!inst)
        return MAVO_EINVAL;
    // A direct instance whose own start waits runs it here, on the thread
    // that presents (the draw says why when it still waits).
    if (inst->cfg.present)
        return present_any(inst, hw, sw, pts, duration);
    (void)mavo_gl_own_use(inst);
    mavo_own_scope bind(inst);
    if (bind.result()) {
        inst->stats.gl_failures++;
        return bind.result();
    }
    return present_any(inst, hw, sw, pts, duration);
}

int mavo_present_picture(mavo_instance *inst, const lb_video_frame *sw,
                         const mavo_pic_colour *colour, int64_t pts, int64_t duration)
{
    if (!sw || sw->width <= 0 || sw->height <= 0)
        return MAVO_EINVAL;
    if (inst->cfg.present)
        return mavo_pending_queue(inst, sw, colour, pts, duration);
    // Direct: this is the GL thread, so the picture's colour can sit in the
    // renderer's record for this one draw.
    inst->gl.pic = *colour;
    int r = present_direct(inst, sw, pts, duration);
    inst->gl.pic = mavo_pic_colour{};
    return r;
}

// The playback core's thread; takes the deferred mutex when it exists (the
// shell's GL thread reads the description while drawing the pending picture).
int lb_video_set_hdr(void *user, const lb_hdr_metadata *hdr)
{
    mavo_instance *inst = mavo_from_user(user);
    if (!inst)
        return MAVO_EINVAL;
    bool locked = mavo_deferred_lock(inst);
    if (hdr)
        memcpy(&inst->hdr.meta, hdr, sizeof *hdr);
    inst->hdr.calls++;
    mavo_deferred_unlock(inst, locked);
    return MAVO_OK;
}

// The playback core's thread, like the colour description it goes with.
extern "C" MAVO_API int mavo_video_set_hdr_peak(mavo_instance *inst, int32_t cd_m2)
{
    if (!inst || cd_m2 < 0 || cd_m2 > 10000)
        return MAVO_EINVAL;
    bool locked = mavo_deferred_lock(inst);
    inst->hdr.stream_peak = cd_m2;
    mavo_deferred_unlock(inst, locked);
    return MAVO_OK;
}
