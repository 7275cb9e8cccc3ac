// Placeholder hardware decoding: answers as decoding that is switched off.
// Replaced by the real codec-library files; delete this file when they land.
#include "core/instance.h"
#include "core/ops.h"
#include "video/hw_present.h"

void mavo_hw_shutdown(mavo_instance *) {}

int lb_hw_probe(void *user, const lb_hw_stream_info *)
{
    mavo_instance *inst = mavo_from_user(user);
    // The call is counted even though the answer is always 0, so the probe counter still moves.
    if (inst)
        inst->hw.probes++;
    return 0;
}

lb_hw_decoder *lb_hw_open(void *, const lb_hw_stream_info *)
{
    return nullptr;
}

int lb_hw_submit(void *user, lb_hw_decoder *, const uint8_t *, int, int64_t, int64_t, int)
{
    (void)user;
    return MAVO_EINVAL;
}

int lb_hw_receive(void *user, lb_hw_decoder *, lb_hw_frame *)
{
    (void)user;
    // An error rather than 1 or 2, which lb_hw_receive in session.cpp uses for no frame yet and
    // end of stream.
    return MAVO_EINVAL;
}

int lb_hw_flush(void *user, lb_hw_decoder *)
{
    (void)user;
    return MAVO_EINVAL;
}

void lb_hw_close(void *, lb_hw_decoder *) {}

void lb_hw_frame_free(void *, lb_hw_frame *) {}

extern "C" MAVO_API int mavo_hw_probe_all(mavo_instance *inst)
{
    // The instance travels as the user pointer; the null stream info is never read by lb_hw_probe.
    return lb_hw_probe(inst, nullptr);
}

extern "C" MAVO_API const char *mavo_hw_info_json(mavo_instance *inst)
{
    return inst ? mavo_json_out(inst, "{\"enabled\":0}") : "{}";
}

int mavo_hw_present_branch(mavo_instance *inst, const lb_hw_frame *, int64_t, int64_t,
                           lb_video_frame *, int *result)
{
    // The frame is counted although the result is an error. Both inst and result must be non-null,
    // and the output frame stays unwritten.
    inst->stats.frames_hw++;
    *result = MAVO_EINVAL;
    return 0;
}
