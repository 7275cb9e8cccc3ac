// SPDX-License-Identifier: MIT
// Whether a stream can be decoded with VAAPI: the probe slot, the exported
// probe, and the decoder lookup and get_format callback that sessions share.
#include <cstring>

#include "core/instance.h"
#include "core/ops.h"
#include "hwdec/codec_table.h"
#include "hwdec/probe.h"
#include "hwdec/vaapi_device.h"

const AVCodec *mavo_hw_vaapi_decoder(const AVCodecParameters *par)
{
    if (!par)
        return nullptr;
    const AVCodec *dec = L.avcodec_find_decoder(par->codec_id);
    if (!dec)
        return nullptr;
    // Decoders list several device types; VAAPI is rarely the first entry.
    for (int i = 0;; i++) {
        const AVCodecHWConfig *cfg = L.avcodec_get_hw_config(dec, i);
        if (!cfg)
            return nullptr;
        if ((cfg->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX) &&
            cfg->device_type == AV_HWDEVICE_TYPE_VAAPI)
            return dec;
    }
}

// Called by the decoder on the decoding thread.
enum AVPixelFormat mavo_hw_pick_vaapi(AVCodecContext *, const enum AVPixelFormat *fmts)
{
    if (!fmts)
        return AV_PIX_FMT_NONE;
    for (const enum AVPixelFormat *p = fmts; *p != AV_PIX_FMT_NONE; p++) {
        if (*p == AV_PIX_FMT_VAAPI)
            return AV_PIX_FMT_VAAPI;
    }
    return fmts[0];
}

static int probe(mavo_instance *inst, const lb_hw_stream_info *info)
{
    mavo_hw_state *hw = &inst->hw;
    hw->probes++;
    if (!info || strcmp(inst->cfg.hwdec, "vaapi") != 0 || !info->codec_params)
        return 0;
    if (!mavo_hw_device_get(inst))
        return 0;
    if (mavo_hw_vaapi_decoder(static_cast<const AVCodecParameters *>(info->codec_params))) {
        hw->probe_yes++;
        return 1;
    }
    mavo_hw_set_reason(inst, "no VAAPI decoder config for %s",
                       info->codec_name ? info->codec_name : "?");
    return 0;
}

// The playback core's decoding thread.
int lb_hw_probe(void *user, const lb_hw_stream_info *info)
{
    mavo_instance *inst = mavo_from_user(user);
    if (!inst)
        return 0;
    return probe(inst, info);
}

// Any thread that does not overlap the instance's decoding calls. The empty
// record carries no codec parameters, so this only counts a probe.
extern "C" MAVO_API int mavo_hw_probe_all(mavo_instance *inst)
{
    if (!inst)
        return 0;
    lb_hw_stream_info none;
    memset(&none, 0, sizeof none);
    return probe(inst, &none);
}
