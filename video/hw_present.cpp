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

// The colour the decoded frame states itself: its range and matrix, each
// only when the frame says which.
static mavo_pic_colour frame_colour(const lb_hw_frame *hw)
{
    mavo_pic_colour c{};
    int full = -1, matrix = -1;
    mavo_hw_frame_colour(hw, &full, &matrix);
    if (full >= 0) {
        c.has_range = 1;
        c.full_range = full;
    }
    if (matrix >= 0) {
        c.has_matrix = 1;
        c.matrix = matrix;
    }
    return c;
}

// 1 drawn without copying; 0 when the frame must be copied instead.
static int try_zero_copy(mavo_instance *inst, const lb_hw_frame *hw,
                         const mavo_pic_colour &colour, int64_t pts, int64_t duration)
{
    mavo_gl_state *g = &inst->gl;
    // A size the target cannot take (or the context not current here) leaves
    // the frame to the copy path, which refuses it with its reason.
    if (g->target.follows_video() && !g->target.is_size(hw->width, hw->height) &&
        mavo_gl_set_size(inst, hw->width, hw->height) != MAVO_OK)
        return 0;

    const AVDRMFrameDescriptor *desc = nullptr;
    int32_t sw_format = 0;
    AVFrame *map = nullptr;
    if (mavo_hw_frame_map_drm(inst, hw, &desc, &sw_format, &map) != MAVO_OK) {
        // A driver that cannot export its surfaces (AMD's interlaced ones,
        // for one) refuses every frame: count it like a refused import, so
        // that the mapping is not retried at frame rate for good.
        mavo_hw_tmp_free(map);
        inst->hw.zc_fallbacks++;
        mavo_gl_zc_failed(inst);
        return 0;
    }
    int r = mavo_gl_draw_dmabuf(inst, desc, sw_format, &colour, hw->width, hw->height, pts,
                                duration);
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
    inst->gl.logged.drawn = mavo_flog_frame(inst, &logged, pts, duration, false);
    return 1;
}

// The thread that calls lb_video_present.
int mavo_hw_present_branch(mavo_instance *inst, const lb_hw_frame *hw, int64_t pts,
                           int64_t duration)
{
    inst->stats.frames_hw++;
    // Read from the decoded frame itself: a copy or a mapping need not carry
    // the frame's properties.
    const mavo_pic_colour colour = frame_colour(hw);

    if (zero_copy_allowed(inst, hw) && try_zero_copy(inst, hw, colour, pts, duration))
        return MAVO_OK;

    // A copy of the surface, or the decoder's own planes when the frame is
    // already in system memory (then nothing is to be freed).
    lb_video_frame local;
    AVFrame *copy = nullptr;
    int r = mavo_hw_frame_to_sw(inst, hw, &local, &copy);
    if (r != MAVO_OK)
        return r;
    r = mavo_present_picture(inst, &local, &colour, pts, duration);
    mavo_hw_tmp_free(copy);
    return r;
}
