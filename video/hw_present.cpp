// SPDX-License-Identifier: MIT
// The hardware-frame branch of the present path: a VAAPI surface is drawn
// without copying where the renderer can import it, otherwise copied to system
// memory and presented as a software frame; decoder fallback frames, already
// in system memory, go back to the software path as they are.
#include "video/gl_state.h"
#include "video/hw_present.h"

#include "core/instance.h"
#include "core/ops.h"
#include "hwdec/frame_access.h"
#include "video/dmabuf_import.h"

// The zero-copy attempt draws at once, so it needs the context current on the
// presenting thread: never in deferred mode.
static bool zero_copy_allowed(const mavo_instance *inst, const lb_hw_frame *hw)
{
    const mavo_gl_state *g = &inst->gl;
    return !inst->cfg.present && inst->cfg.hw_zero_copy && g->ready &&
           mavo_zc_dmabuf_import(&g->zc) != 0 && mavo_hw_is_surface(hw);
}

// 1 drawn without copying; 0 when the frame must be copied instead.
static int try_zero_copy(mavo_instance *inst, const lb_hw_frame *hw, int64_t pts,
                         int64_t duration)
{
    mavo_gl_state *g = &inst->gl;
    // A size the target cannot take (or the context not current here) leaves
    // the frame to the copy path, which refuses it with its reason.
    if (g->own_target && !g->leave_bound && (hw->width != g->width || hw->height != g->height) &&
        mavo_gl_set_size(inst, hw->width, hw->height) != MAVO_OK)
        return 0;

    const AVDRMFrameDescriptor *desc = nullptr;
    int32_t sw_format = 0;
    AVFrame *map = nullptr;
    if (mavo_hw_frame_map_drm(inst, hw, &desc, &sw_format, &map) != MAVO_OK) {
        mavo_hw_tmp_free(map);
        inst->hw.zc_fallbacks++;
        return 0;
    }
    int r = mavo_gl_draw_dmabuf(inst, desc, sw_format, hw->width, hw->height, pts, duration);
    mavo_hw_tmp_free(map);
    if (r != MAVO_OK) {
        inst->hw.zc_fallbacks++;
        return 0;
    }
    inst->hw.zc_frames++;
    // The picture gets its log entry like a deferred one: pts, duration and
    // size (positive, or the draw would have refused), no source checksum (its
    // planes never reach the CPU). Leaving the position unwritten would show
    // an older frame's entry under this index.
    lb_video_frame logged{};
    logged.width = hw->width;
    logged.height = hw->height;
    mavo_flog_frame(inst, &logged, pts, duration, false);
    return 1;
}

// The thread that calls lb_video_present.
int mavo_hw_present_branch(mavo_instance *inst, const lb_hw_frame *hw, int64_t pts,
                           int64_t duration, lb_video_frame *local, int *result)
{
    inst->stats.frames_hw++;

    if (zero_copy_allowed(inst, hw) && try_zero_copy(inst, hw, pts, duration)) {
        *result = MAVO_OK;
        return 0;
    }

    AVFrame *copy = nullptr;
    int r = mavo_hw_frame_to_sw(inst, hw, local, &copy);
    if (r != MAVO_OK) {
        *result = r;
        return 0;
    }
    if (!copy)
        return 1; // already in system memory: the software path goes on with it
    *result = lb_video_present(inst, nullptr, local, pts, duration);
    mavo_hw_tmp_free(copy);
    return 0;
}
