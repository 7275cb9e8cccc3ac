// The hardware-frame branch of the present path: decoded frames are copied to
// system memory and presented as software frames, or handed back to the
// software path when the decoder already produced system-memory planes.
#include "video/hw_present.h"

#include "core/instance.h"
#include "core/ops.h"
#include "hwdec/frame_access.h"

// The thread that calls lb_video_present.
int mavo_hw_present_branch(mavo_instance *inst, const lb_hw_frame *hw, int64_t pts,
                           int64_t duration, lb_video_frame *local, int *result)
{
    inst->stats.frames_hw++;

    AVFrame *tmp = nullptr;
    int r = mavo_hw_frame_to_sw(inst, hw, local, &tmp);
    if (r != MAVO_OK) {
        *result = r;
        return 0;
    }
    if (!tmp)
        return 1; // already in system memory: the software path goes on with it
    *result = lb_video_present(inst, nullptr, local, pts, duration);
    mavo_hw_tmp_free(tmp);
    return 0;
}
