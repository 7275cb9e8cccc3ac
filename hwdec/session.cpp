// SPDX-License-Identifier: MIT
// Decode sessions: a libavcodec decoder bound to the instance's VAAPI device,
// fed packet by packet, with at most one refused packet held for a resend.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/instance.h"
#include "core/ops.h"
#include "hwdec/codec_table.h"
#include "hwdec/ffmpeg_log.h"
#include "hwdec/frame_access.h"
#include "hwdec/probe.h"
#include "hwdec/session.h"
#include "hwdec/vaapi_device.h"

static void session_free(lb_hw_decoder *dec)
{
    if (dec->held_packet)
        g_codec.av_packet_free(&dec->held_packet);
    if (dec->ctx)
        g_codec.avcodec_free_context(&dec->ctx);
    free(dec);
}

// Each failed step of the open names its own call, so that a report tells a
// refused codec open from a parameter set the library would not take.
static lb_hw_decoder *open_failed(mavo_instance *inst, lb_hw_decoder *dec, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
static lb_hw_decoder *open_failed(mavo_instance *inst, lb_hw_decoder *dec, const char *fmt, ...)
{
    session_free(dec);
    char text[sizeof inst->hw.reason];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    mavo_hw_set_reason(inst, "%s", text);
    return nullptr;
}

// The playback core's decoding thread.
lb_hw_decoder *lb_hw_open(void *user, const lb_hw_stream_info *info)
{
    mavo_instance *inst = mavo_from_user(user);
    if (!inst || !info)
        return nullptr;
    mavo_hw_log_scope log_scope(inst);
    if (!mavo_hw_device_get(inst))
        return nullptr;
    const AVCodecParameters *par = static_cast<const AVCodecParameters *>(info->codec_params);
    const AVCodec *codec = mavo_hw_vaapi_decoder(par);
    if (!codec)
        return nullptr;

    lb_hw_decoder *dec = static_cast<lb_hw_decoder *>(calloc(1, sizeof *dec));
    if (!dec)
        return nullptr;
    const char *name = codec->name ? codec->name : "?";
    dec->inst = inst;
    dec->ctx = g_codec.avcodec_alloc_context3(codec);
    if (!dec->ctx)
        return open_failed(inst, dec, "avcodec_alloc_context3(%s) returned no context", name);
    int r = g_codec.avcodec_parameters_to_context(dec->ctx, par);
    if (r < 0)
        return open_failed(inst, dec, "avcodec_parameters_to_context(%s) = %d", name, r);

    AVCodecContext *ctx = dec->ctx;
    // Without its own device reference the decoder would quietly decode in
    // software; a session that cannot hold the device is not opened.
    ctx->hw_device_ctx = g_codec.av_buffer_ref(inst->hw.device);
    if (!ctx->hw_device_ctx)
        return open_failed(inst, dec, "av_buffer_ref(vaapi device) for %s returned no reference",
                           name);
    ctx->opaque = dec;
    ctx->get_format = mavo_hw_pick_vaapi;
    // The decoder's pool has a fixed size: its own working and reference
    // surfaces plus these. Frames the host holds (queued, held, shown) keep
    // their surfaces out of the pool, so it gets room for as many as the
    // host says it may hold.
    ctx->extra_hw_frames = inst->cfg.hw_frames_held;
    dec->tb_num = info->time_base_num > 0 ? info->time_base_num : 1;
    dec->tb_den = info->time_base_den > 0 ? info->time_base_den : 1;
    ctx->pkt_timebase = AVRational{(int)dec->tb_num, (int)dec->tb_den};
    r = g_codec.avcodec_open2(ctx, codec, nullptr);
    if (r < 0)
        return open_failed(inst, dec, "avcodec_open2(%s, vaapi device) = %d", name, r);

    inst->hw.opens++;
    return dec;
}

// The decoding thread. data may be reused by the caller as soon as this
// returns: the bytes are copied into a packet of the codec library.
int lb_hw_submit(void *user, lb_hw_decoder *dec, const uint8_t *data, int size, int64_t pts,
                 int64_t dts, int keyframe)
{
    mavo_instance *inst = mavo_from_user(user);
    if (!inst || !dec)
        return MAVO_EINVAL;
    // Refused before the held packet is touched, so a bad call changes nothing.
    if (!data && size > 0)
        return MAVO_EINVAL;
    // Sizes the codec library's packets cannot have (negative, or no room
    // left for the input padding) are its allocation refusals; answered the
    // same way here, before the held packet is touched or anything allocated.
    if (size < 0 || size >= INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)
        return MAVO_ENOMEM;
    mavo_hw_log_scope log_scope(inst);

    if (dec->held_packet) {
        int r = g_codec.avcodec_send_packet(dec->ctx, dec->held_packet);
        if (r == AVERROR(EAGAIN))
            return MAVO_EPLATFORM;
        g_codec.av_packet_free(&dec->held_packet);
    }

    AVPacket *pkt = g_codec.av_packet_alloc();
    if (!pkt)
        return MAVO_ENOMEM;
    if (g_codec.av_new_packet(pkt, size) < 0) {
        g_codec.av_packet_free(&pkt);
        return MAVO_ENOMEM;
    }
    if (size > 0)
        memcpy(pkt->data, data, (size_t)size);
    pkt->pts = pts;
    pkt->dts = dts;
    if (keyframe)
        pkt->flags |= AV_PKT_FLAG_KEY;

    int r = g_codec.avcodec_send_packet(dec->ctx, pkt);
    if (r == AVERROR(EAGAIN)) {
        dec->held_packet = pkt;
        inst->hw.held++;
        return MAVO_OK;
    }
    g_codec.av_packet_free(&pkt);
    if (r < 0) {
        inst->hw.errors++;
        return MAVO_EPLATFORM;
    }
    inst->hw.packets++;
    return MAVO_OK;
}

// ts in the session's time base to ticks, computed in double precision as
// num * ts * 10^7 / den; values beyond the int64 range saturate.
static int64_t ticks_from(const lb_hw_decoder *dec, int64_t ts)
{
    double t = (double)dec->tb_num * (double)ts * 10000000.0 / (double)dec->tb_den;
    if (t >= 9223372036854775807.0)
        return INT64_MAX;
    if (t <= -9223372036854775808.0)
        return INT64_MIN;
    return (int64_t)t;
}

// The decoding thread.
int lb_hw_receive(void *user, lb_hw_decoder *dec, lb_hw_frame *out)
{
    mavo_instance *inst = mavo_from_user(user);
    if (!inst || !dec || !out)
        return MAVO_EINVAL;
    mavo_hw_log_scope log_scope(inst);
    AVFrame *frame = g_codec.av_frame_alloc();
    if (!frame)
        return MAVO_ENOMEM;

    int r = g_codec.avcodec_receive_frame(dec->ctx, frame);
    if (r == AVERROR(EAGAIN)) {
        g_codec.av_frame_free(&frame);
        // The decoder has room again: the held packet can go now.
        if (dec->held_packet && g_codec.avcodec_send_packet(dec->ctx, dec->held_packet) == 0) {
            g_codec.av_packet_free(&dec->held_packet);
            inst->hw.packets++;
        }
        return 1;
    }
    if (r == AVERROR_EOF) {
        g_codec.av_frame_free(&frame);
        return 2;
    }
    if (r < 0) {
        g_codec.av_frame_free(&frame);
        inst->hw.errors++;
        return MAVO_EPLATFORM;
    }

    if (frame->format == AV_PIX_FMT_VAAPI)
        inst->hw.surfaces++;
    else
        inst->hw.sw_frames++;

    int64_t ts = frame->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE)
        ts = frame->pts;
    memset(out, 0, sizeof *out);
    out->frame = frame;
    out->width = frame->width;
    out->height = frame->height;
    out->format = frame->format;
    out->pts_ticks = ts == AV_NOPTS_VALUE ? 0 : ticks_from(dec, ts);
    return 0;
}

// The decoding thread.
int lb_hw_flush(void *user, lb_hw_decoder *dec)
{
    mavo_instance *inst = mavo_from_user(user);
    if (!inst || !dec)
        return MAVO_EINVAL;
    mavo_hw_log_scope log_scope(inst);
    if (dec->held_packet) {
        (void)g_codec.avcodec_send_packet(dec->ctx, dec->held_packet);
        g_codec.av_packet_free(&dec->held_packet);
    }
    if (!dec->drained) {
        (void)g_codec.avcodec_send_packet(dec->ctx, nullptr);
        dec->drained = 1;
    }
    return MAVO_OK;
}

// The decoding thread. Frames already received stay valid until freed.
void lb_hw_close(void *user, lb_hw_decoder *dec)
{
    mavo_instance *inst = mavo_from_user(user);
    if (!inst || !dec)
        return;
    mavo_hw_log_scope log_scope(inst);
    session_free(dec);
}

// The thread that presented the frame, or the decoding thread; calls on one
// record must not overlap.
void lb_hw_frame_free(void *user, lb_hw_frame *rec)
{
    if (!mavo_from_user(user) || !rec || !rec->frame || !g_codec.loaded)
        return;
    AVFrame *frame = static_cast<AVFrame *>(rec->frame);
    g_codec.av_frame_free(&frame);
    rec->frame = nullptr;
}

int mavo_hw_is_surface(const lb_hw_frame *rec)
{
    if (!rec || !rec->frame)
        return 0;
    return static_cast<const AVFrame *>(rec->frame)->format == AV_PIX_FMT_VAAPI ? 1 : 0;
}
