// SPDX-License-Identifier: MIT
// The hardware-decoding report: device state, counters and the last reasons.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/instance.h"
#include "hwdec/codec_table.h"
#include "hwdec/ffmpeg_log.h"
#include "video/video.h"

// The stateless V4L2 decoder device of a Raspberry Pi 5, shown when this
// machine has it.
static const char k_pi5_device[] = "/dev/video19";

// The V4L2 memory-to-memory decoders the loaded codec library offers, as a
// JSON array (empty until the library is loaded; names are identifiers and
// need no escaping). Names that do not fit are left out.
static void v4l2_decoders(char *out, size_t cap)
{
    size_t n = (size_t)snprintf(out, cap, "[");
    if (g_codec.loaded && g_codec.av_codec_iterate && g_codec.av_codec_is_decoder) {
        void *it = nullptr;
        const char *sep = "";
        for (const AVCodec *c; (c = g_codec.av_codec_iterate(&it));) {
            size_t len = c->name ? strlen(c->name) : 0;
            if (len < 8 || strcmp(c->name + len - 8, "_v4l2m2m") != 0 || !g_codec.av_codec_is_decoder(c))
                continue;
            if (n + len + 4 >= cap)
                break;
            n += (size_t)snprintf(out + n, cap - n, "%s\"%s\"", sep, c->name);
            sep = ",";
        }
    }
    snprintf(out + n, cap - n, "]");
}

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
    char hwdec[MAVO_ESC_CAP(sizeof inst->cfg.hwdec)];
    char zc_reason[MAVO_ESC_CAP(sizeof hw->zc_reason)];
    char reason[MAVO_ESC_CAP(sizeof hw->reason)];
    mavo_json_esc(hwdec, sizeof hwdec, inst->cfg.hwdec[0] ? inst->cfg.hwdec : "none");
    mavo_json_esc(zc_reason, sizeof zc_reason, hw->zc_reason);
    mavo_json_esc(reason, sizeof reason, shown_reason(inst));
    int device = hw->device ? 1 : 0;
    char decoders[512];
    v4l2_decoders(decoders, sizeof decoders);
    int zc = mavo_gl_zc_import(inst);
    return mavo_json_out(
        inst,
        "{\"generic_hwaccels\":%d,\"dmabuf\":%d,\"pi5_hw_device\":\"%s\","
        "\"decoders_in_build\":%s,\"hwdec\":\"%s\",\"device\":%d,\"probes\":%d,\"probe_yes\":%llu,\"opens\":%llu,"
        "\"packets\":%llu,\"held\":%llu,\"surfaces\":%llu,\"sw_frames\":%llu,\"errors\":%llu,"
        "\"frames_hw_presented\":%lld,\"zero_copy\":%d,\"zc_frames\":%llu,\"zc_fail\":%llu,"
        "\"copybacks\":%llu,\"dmabuf_import\":%d,\"zc_reason\":\"%s\",\"ffmpeg_log\":%d,"
        "\"ffmpeg_lines\":%llu,\"ffmpeg_held\":%llu,\"reason\":\"%s\"}",
        device, zc == 1 ? 1 : 0, access(k_pi5_device, F_OK) == 0 ? k_pi5_device : "", decoders,
        hwdec, device, hw->probes, (unsigned long long)hw->probe_yes,
        (unsigned long long)hw->opens, (unsigned long long)hw->packets,
        (unsigned long long)hw->held, (unsigned long long)hw->surfaces,
        (unsigned long long)hw->sw_frames, (unsigned long long)hw->errors,
        (long long)inst->stats.frames_hw, hw->zc_frames > 0 ? 1 : 0,
        (unsigned long long)hw->zc_frames, (unsigned long long)hw->zc_fallbacks,
        (unsigned long long)hw->copybacks, zc, zc_reason, mavo_hw_log_routed(inst),
        (unsigned long long)hw->log_lines, (unsigned long long)hw->log_held, reason);
}
