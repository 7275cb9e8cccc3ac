// SPDX-License-Identifier: MIT
// The hardware-decoding report: device state, counters and the last reasons.
#include "core/instance.h"
#include "hwdec/codec_table.h"
#include "video/video.h"

// The reason shown when nothing has been recorded yet.
static const char *shown_reason(const mavo_instance *inst)
{
    // A recorded reason outranks the configuration: the last text from mavo_hw_set_reason is
    // shown, whether a failure or the ready message.
    if (inst->hw.reason[0])
        return inst->hw.reason;
    // Can appear with a nonzero probe count: mavo_hw_probe_all passes no codec parameters, so its
    // probe is counted but returns before writing a reason.
    if (inst->cfg.hwdec[0])
        return "not probed yet";
    return "software decode (cfg hwdec not set)";
}

// Any thread that does not overlap other calls on the instance.
extern "C" MAVO_API const char *mavo_hw_info_json(mavo_instance *inst)
{
    if (!inst)
        return "{}";
    const mavo_hw_state *hw = &inst->hw;
    // These texts land inside quoted JSON strings, where a raw quote from a device path would end
    // the string early, so each is escaped into its own buffer.
    char hwdec[MAVO_ESC_CAP(sizeof inst->cfg.hwdec)];
    char zc_reason[MAVO_ESC_CAP(sizeof hw->zc_reason)];
    char reason[MAVO_ESC_CAP(sizeof hw->reason)];
    mavo_json_esc(hwdec, sizeof hwdec, inst->cfg.hwdec[0] ? inst->cfg.hwdec : "none");
    mavo_json_esc(zc_reason, sizeof zc_reason, hw->zc_reason);
    mavo_json_esc(reason, sizeof reason, shown_reason(inst));
    // Reported under two keys, generic_hwaccels and device; it is 0 before the device is created
    // and after a failed creation.
    int device = hw->device ? 1 : 0;
    // Arguments must follow the order of the keys. zero_copy is derived from zc_frames, so 3 drawn
    // frames give 1 and none gives 0; dmabuf and the decoder list are literal text.
    return mavo_json_out(
        inst,
        "{\"generic_hwaccels\":%d,\"dmabuf\":0,"
        "\"pi5_hw_device\":\"/dev/video19 (rpi-hevc-dec, HEVC only)\","
        "\"decoders_in_build\":[\"h264_v4l2m2m\",\"hevc_v4l2m2m\",\"vp9_v4l2m2m\","
        "\"mpeg2_v4l2m2m\",\"mpeg1_v4l2m2m\",\"mpeg4_v4l2m2m\",\"vc1_v4l2m2m\",\"vp8_v4l2m2m\"],"
        "\"hwdec\":\"%s\",\"device\":%d,\"probes\":%d,\"probe_yes\":%llu,\"opens\":%llu,"
        "\"packets\":%llu,\"held\":%llu,\"surfaces\":%llu,\"sw_frames\":%llu,\"errors\":%llu,"
        "\"frames_hw_presented\":%lld,\"zero_copy\":%d,\"zc_frames\":%llu,\"zc_fail\":%llu,"
        "\"copybacks\":%llu,\"dmabuf_import\":%d,\"zc_reason\":\"%s\",\"reason\":\"%s\"}",
        device, hwdec, device, hw->probes, (unsigned long long)hw->probe_yes,
        (unsigned long long)hw->opens, (unsigned long long)hw->packets,
        (unsigned long long)hw->held, (unsigned long long)hw->surfaces,
        (unsigned long long)hw->sw_frames, (unsigned long long)hw->errors,
        (long long)inst->stats.frames_hw, hw->zc_frames > 0 ? 1 : 0,
        (unsigned long long)hw->zc_frames, (unsigned long long)hw->zc_fallbacks,
        (unsigned long long)hw->copybacks, mavo_gl_zc_import(inst), zc_reason,
        reason);
}
