// SPDX-License-Identifier: MIT
// Copying decoded VAAPI surfaces to system memory and mapping them to DRM
// PRIME descriptors, and releasing the temporary frames that holds them.
#include "hwdec/frame_access.h"

#include <cstring>

#include "core/instance.h"
#include "hwdec/codec_table.h"
#include "hwdec/ffmpeg_log.h"
#include "hwdec/libva.h"
#include "hwdec/vaapi_device.h"

extern "C" {
#include <libavutil/hwcontext_drm.h>
}

static void describe(const AVFrame *f, lb_video_frame *out)
{
    memset(out, 0, sizeof *out);
    out->width = f->width;
    out->height = f->height;
    out->pix_fmt = f->format;
    for (int i = 0; i < 4; i++) {
        out->data[i] = f->data[i];
        out->stride[i] = f->linesize[i];
    }
}

// The presenting thread.
int mavo_hw_frame_to_sw(mavo_instance *inst, const lb_hw_frame *rec, lb_video_frame *out,
                        AVFrame **tmp)
{
    if (tmp)
        *tmp = nullptr;
    if (!inst || !rec || !out || !tmp || !rec->frame)
        return MAVO_EINVAL;
    const AVFrame *src = static_cast<const AVFrame *>(rec->frame);
    if (src->format != AV_PIX_FMT_VAAPI) {
        describe(src, out);
        return MAVO_OK;
    }
    if (!g_codec.loaded)
        return MAVO_EINVAL;
    mavo_hw_log_scope log_scope(inst);

    AVFrame *copy = g_codec.av_frame_alloc();
    if (!copy)
        return MAVO_ENOMEM;
    // The format stays unset so that the library picks the surface's own
    // system-memory layout.
    if (g_codec.av_hwframe_transfer_data(copy, src, 0) < 0) {
        g_codec.av_frame_free(&copy);
        inst->hw.errors++;
        return MAVO_EPLATFORM;
    }
    // The pool's frames can be larger than the picture (alignment).
    copy->width = src->width;
    copy->height = src->height;
    describe(copy, out);
    *tmp = copy;
    inst->hw.copybacks++;
    return MAVO_OK;
}

// The presenting thread.
int mavo_hw_frame_map_drm(mavo_instance *inst, const lb_hw_frame *rec,
                          const AVDRMFrameDescriptor **desc, int32_t *sw_format, AVFrame **tmp)
{
    if (tmp)
        *tmp = nullptr;
    if (!inst || !rec || !desc || !sw_format || !tmp || !rec->frame)
        return MAVO_EINVAL;
    const AVFrame *src = static_cast<const AVFrame *>(rec->frame);
    if (src->format != AV_PIX_FMT_VAAPI || !src->hw_frames_ctx || !src->hw_frames_ctx->data)
        return MAVO_EINVAL;
    if (!g_codec.loaded)
        return MAVO_EINVAL;
    mavo_hw_log_scope log_scope(inst);
    // The mapping exports the surface as it is: the decode must be finished
    // first, or the import shows a half-decoded or stale picture.
    if (mavo_hw_sync_surface(inst, src) != MAVO_OK)
        return MAVO_EPLATFORM;

    AVFrame *map = g_codec.av_frame_alloc();
    if (!map)
        return MAVO_ENOMEM;
    map->format = AV_PIX_FMT_DRM_PRIME;
    int r = g_codec.av_hwframe_map(map, src, AV_HWFRAME_MAP_READ);
    if (r < 0 || !map->data[0]) {
        g_codec.av_frame_free(&map);
        mavo_hw_set_reason(inst, "av_hwframe_map(vaapi -> drm_prime) = %d", r);
        return MAVO_EPLATFORM;
    }
    const AVHWFramesContext *pool =
        reinterpret_cast<const AVHWFramesContext *>(src->hw_frames_ctx->data);
    *desc = reinterpret_cast<const AVDRMFrameDescriptor *>(map->data[0]);
    *sw_format = pool->sw_format;
    *tmp = map;
    return MAVO_OK;
}

void mavo_hw_frame_colour(const lb_hw_frame *rec, int *full_range, int *matrix)
{
    *full_range = -1;
    *matrix = -1;
    if (!rec || !rec->frame)
        return;
    const AVFrame *f = static_cast<const AVFrame *>(rec->frame);
    if (f->color_range == AVCOL_RANGE_JPEG)
        *full_range = 1;
    else if (f->color_range == AVCOL_RANGE_MPEG)
        *full_range = 0;
    if (f->colorspace != AVCOL_SPC_UNSPECIFIED && f->colorspace != AVCOL_SPC_RESERVED &&
        f->colorspace != AVCOL_SPC_RGB && f->colorspace > 0 && f->colorspace < AVCOL_SPC_NB)
        *matrix = (int)f->colorspace;
}

// The presenting thread.
void mavo_hw_tmp_free(AVFrame *tmp)
{
    if (!tmp || !g_codec.loaded)
        return;
    g_codec.av_frame_free(&tmp);
}
