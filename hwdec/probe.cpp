// SPDX-License-Identifier: MIT
// Whether a stream can be decoded with VAAPI: the probe slot, the exported
// probe, and the decoder lookup and get_format callback that sessions share.
#include <cstring>

#include "core/instance.h"
#include "core/ops.h"
#include "hwdec/codec_table.h"
#include "hwdec/libva.h"
#include "hwdec/probe.h"
#include "hwdec/session.h"
#include "hwdec/vaapi_device.h"

const AVCodec *mavo_hw_vaapi_decoder(const AVCodecParameters *par)
{
    if (!par)
        return nullptr;
    const AVCodec *dec = g_codec.avcodec_find_decoder(par->codec_id);
    if (!dec)
        return nullptr;
    // Decoders list several device types; VAAPI is rarely the first entry.
    for (int i = 0;; i++) {
        const AVCodecHWConfig *cfg = g_codec.avcodec_get_hw_config(dec, i);
        if (!cfg)
            return nullptr;
        if ((cfg->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX) &&
            cfg->device_type == AV_HWDEVICE_TYPE_VAAPI)
            return dec;
    }
}

// Software formats of streams whose VAAPI surfaces the renderer draws: 8-
// and 10-bit 4:2:0, decoded into NV12 and P010 surfaces.
static bool surfaces_drawable(int sw_format)
{
    switch (sw_format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_NV12:
    case AV_PIX_FMT_YUV420P10LE:
    case AV_PIX_FMT_P010LE:
        return true;
    default:
        return false;
    }
}

// The surface layout a driver decodes other samplings and depths into, for
// the message (the codec library this is built against may not know them).
static const char *surface_name(int sw_format)
{
    switch (sw_format) {
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUVJ422P: return "YUY2";
    case AV_PIX_FMT_YUV422P10LE: return "Y210";
    case AV_PIX_FMT_YUV422P12LE: return "Y212";
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUVJ444P: return "VUYX";
    case AV_PIX_FMT_YUV444P10LE: return "XV30";
    case AV_PIX_FMT_YUV444P12LE: return "XV36";
    case AV_PIX_FMT_YUV420P12LE: return "P012";
    case AV_PIX_FMT_GRAY8: return "Y800";
    default: return "other";
    }
}

static const char *pix_name(int fmt)
{
    const char *n = g_codec.av_get_pix_fmt_name ? g_codec.av_get_pix_fmt_name((AVPixelFormat)fmt) : nullptr;
    return n ? n : "?";
}

// Writes why VAAPI cannot decode the stream for this renderer: the host
// decodes it in software then, with the codec's own threads.
static void decline_undrawable(mavo_instance *inst, const char *codec, int sw_format)
{
    mavo_hw_set_reason(inst,
                       "%s %s (pix_fmt %d) decodes into %s VAAPI surfaces, which the renderer "
                       "does not draw: decode it in software",
                       codec, pix_name(sw_format), sw_format, surface_name(sw_format));
}

// Called by the decoder on the decoding thread. Only VAAPI is ever picked:
// another hardware format (VDPAU, CUDA) fails on this device after an error
// message each, and a software format would decode with one thread while the
// report says hardware. When VAAPI is not offered (the driver failed the
// set-up for this profile, and the list comes again without it) or the
// surfaces would be of a layout the renderer does not draw, no format is
// picked: decoding fails with the reason, and the host decodes in software.
enum AVPixelFormat mavo_hw_pick_vaapi(AVCodecContext *ctx, const enum AVPixelFormat *fmts)
{
    lb_hw_decoder *dec = ctx ? static_cast<lb_hw_decoder *>(ctx->opaque) : nullptr;
    if (!fmts || !dec)
        return AV_PIX_FMT_NONE;
    bool offered = false;
    for (const enum AVPixelFormat *p = fmts; *p != AV_PIX_FMT_NONE; p++)
        offered |= *p == AV_PIX_FMT_VAAPI;
    const char *codec = ctx->codec && ctx->codec->name ? ctx->codec->name : "?";
    if (!offered) {
        const char *profile =
            g_codec.avcodec_profile_name ? g_codec.avcodec_profile_name(ctx->codec_id, ctx->profile) : nullptr;
        mavo_hw_set_reason(dec->inst,
                           "%s the VAAPI driver cannot decode %s profile %s (%d, %s): decode it "
                           "in software",
                           dec->vaapi_picked ? "set-up failed:" : "no VAAPI format offered:",
                           codec, profile ? profile : "?", ctx->profile,
                           pix_name(ctx->sw_pix_fmt));
        return AV_PIX_FMT_NONE;
    }
    if (!surfaces_drawable(ctx->sw_pix_fmt)) {
        decline_undrawable(dec->inst, codec, ctx->sw_pix_fmt);
        return AV_PIX_FMT_NONE;
    }
    dec->vaapi_picked = 1;
    return AV_PIX_FMT_VAAPI;
}

static int probe(mavo_instance *inst, const lb_hw_stream_info *info)
{
    mavo_hw_state *hw = &inst->hw;
    hw->probes++;
    if (!info || strcmp(inst->cfg.hwdec, "vaapi") != 0 || !info->codec_params)
        return 0;
    if (!mavo_hw_device_get(inst))
        return 0;
    const AVCodecParameters *par = static_cast<const AVCodecParameters *>(info->codec_params);
    if (mavo_hw_vaapi_decoder(par)) {
        // A stream whose format is known already and would decode into
        // surfaces the renderer cannot draw is declined here, before a
        // session is opened for it.
        const char *codec = info->codec_name ? info->codec_name : "?";
        if (par->format != AV_PIX_FMT_NONE && !surfaces_drawable(par->format)) {
            decline_undrawable(inst, codec, par->format);
            return 0;
        }
        // The driver says which profiles it decodes: a stream it does not
        // is declined before a session fails on it.
        if (!mavo_hw_profile_supported(inst, codec, par->codec_id, par->profile))
            return 0;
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
