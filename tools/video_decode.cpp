// SPDX-License-Identifier: MIT
// Video decoding (see video_decode.h).
#include "video_decode.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/pixdesc.h>
#include <libavutil/imgutils.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libavutil/mastering_display_metadata.h>
}

#include "common.h"
#include "mavo/mavo.h"
#include "reports.h"

namespace {
// The formats the back end draws, as its format report lists them (filled
// once by backend_formats_load, before any decoding starts). It numbers them
// as the codec library it was built against does, which is the one this
// player links, so a decoded frame's own format number is handed over
// unchanged; they are matched by name all the same.
struct DrawableFormats {
    std::vector<std::string> names;
    // Each list ends in AV_PIX_FMT_NONE, in the report's order: every format,
    // and the RGB ones alone.
    std::vector<AVPixelFormat> all, rgb;
};
DrawableFormats g_drawable;

int64_t default_duration(AVStream *st)
{
    AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
    if (rate.num <= 0 || rate.den <= 0)
        rate = AVRational{25, 1};
    return av_rescale_q(1, av_inv_q(rate), kTicksBase);
}

// Whether the back end maps these colours to the display: PQ and HLG, and
// wide-gamut primaries (BT.2020, P3).
bool mapped_colours(int transfer, int primaries)
{
    return transfer == AVCOL_TRC_SMPTE2084 || transfer == AVCOL_TRC_ARIB_STD_B67 ||
           primaries == AVCOL_PRI_BT2020 || primaries == AVCOL_PRI_SMPTE432;
}

// Hands the renderer the colour description: its matrix choice, and the
// transfer and primaries it tone-maps and gamut-maps from. Without a matrix
// and without colours to map, the renderer picks the matrix by picture
// height; HDR or wide-gamut video without a matrix is taken as BT.2020.
void send_colours(VideoDecoder &v, int matrix)
{
    bool mapped = mapped_colours(v.transfer, v.primaries);
    if ((matrix == AVCOL_SPC_UNSPECIFIED || matrix == AVCOL_SPC_RGB) && !mapped)
        return;
    lb_hdr_metadata hdr{};
    hdr.has_color = 1;
    hdr.color_primaries = v.primaries;
    hdr.color_transfer = v.transfer;
    hdr.matrix = matrix == AVCOL_SPC_UNSPECIFIED ? AVCOL_SPC_BT2020_NCL : matrix;
    v.be->video_set_hdr(v.be->user, &hdr);
}

// The brightest white the metadata gives, in cd/m2 (0: none): the mastering
// display's maximum, which the BT.2390 EETF maps from, else MaxCLL.
int peak_of(const AVMasteringDisplayMetadata *md, const AVContentLightMetadata *cll)
{
    double peak = 0;
    if (md && md->has_luminance && md->max_luminance.den > 0)
        peak = av_q2d(md->max_luminance);
    if (peak < 1 && cll)
        peak = cll->MaxCLL;
    return peak < 1 ? 0 : peak > 10000 ? 10000 : (int)(peak + 0.5);
}

// Tells the back end the stream's peak when it changed.
void send_peak(VideoDecoder &v, int peak)
{
    if (peak == v.hdr_peak || !v.inst)
        return;
    v.hdr_peak = peak;
    mavo_video_set_hdr_peak((mavo_instance *)v.inst, peak);
}

const void *stream_side_data(const AVStream *st, AVPacketSideDataType type)
{
#if LIBAVFORMAT_VERSION_MAJOR >= 61
    const AVCodecParameters *par = st->codecpar;
    const AVPacketSideData *sd =
        av_packet_side_data_get(par->coded_side_data, par->nb_coded_side_data, type);
    return sd ? sd->data : nullptr;
#else
    return av_stream_get_side_data(st, type, nullptr);
#endif
}

void announce_colours(VideoDecoder &v)
{
    const AVCodecParameters *par = v.st->codecpar;
    v.transfer = par->color_trc;
    v.primaries = par->color_primaries;
    send_colours(v, par->color_space);
    // The container's metadata, or none (0) until the pictures carry some.
    send_peak(v, peak_of((const AVMasteringDisplayMetadata *)stream_side_data(
                             v.st, AV_PKT_DATA_MASTERING_DISPLAY_METADATA),
                         (const AVContentLightMetadata *)stream_side_data(
                             v.st, AV_PKT_DATA_CONTENT_LIGHT_LEVEL)));
}

// What the stream's pictures say of their colours where the container did
// not (given to the renderer when it changes what is mapped), and once that
// high dynamic range is tone-mapped for the SDR display.
void note_colours(VideoDecoder &v, const AVFrame *f)
{
    bool learnt = false;
    if (f && v.transfer == AVCOL_TRC_UNSPECIFIED && f->color_trc != AVCOL_TRC_UNSPECIFIED) {
        v.transfer = f->color_trc;
        learnt = true;
    }
    if (f && v.primaries == AVCOL_PRI_UNSPECIFIED && f->color_primaries != AVCOL_PRI_UNSPECIFIED) {
        v.primaries = f->color_primaries;
        learnt = true;
    }
    if (learnt && mapped_colours(v.transfer, v.primaries)) {
        int matrix = v.st->codecpar->color_space;
        send_colours(v, matrix == AVCOL_SPC_UNSPECIFIED ? f->colorspace : matrix);
    }
    // Pictures carry the bitstream's metadata (HEVC and AV1 SEI or OBUs)
    // where the container has none.
    if (f && v.hdr_peak <= 0) {
        const AVFrameSideData *md = av_frame_get_side_data(f, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA);
        const AVFrameSideData *cll = av_frame_get_side_data(f, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL);
        if (md || cll)
            send_peak(v, peak_of(md ? (const AVMasteringDisplayMetadata *)md->data : nullptr,
                                 cll ? (const AVContentLightMetadata *)cll->data : nullptr));
    }
    if (v.hdr_noted)
        return;
    if (v.transfer == AVCOL_TRC_SMPTE2084)
        say("HDR (PQ) tone-mapped for an SDR display");
    else if (v.transfer == AVCOL_TRC_ARIB_STD_B67)
        say("HDR (HLG) tone-mapped for an SDR display");
    else
        return;
    v.hdr_noted = true;
}

bool open_hw(VideoDecoder &v, const std::string &hwdec)
{
    if (hwdec.empty())
        return false;
    v.info.codec_name = avcodec_get_name(v.st->codecpar->codec_id);
    v.info.time_base_num = v.st->time_base.num;
    v.info.time_base_den = v.st->time_base.den;
    v.info.codec_params = v.st->codecpar;
    if (!v.be->hw_probe(v.be->user, &v.info))
        return false;
    v.hw = v.be->hw_open(v.be->user, &v.info);
    return v.hw != nullptr;
}

// Why hardware decoding was declined, from the back end's report.
std::string hw_reason(void *inst)
{
    auto report = report_parse(mavo_hw_info_json((mavo_instance *)inst));
    return report_string(report, "reason", "no reason given");
}

bool open_sw(VideoDecoder &v, std::string &error)
{
    // As many threads as the machine has.
    v.ctx = open_decoder_for(v.st->codecpar, v.st->time_base, "video", 0, error);
    return v.ctx != nullptr;
}

// The drawable format that loses least of `from` (depth, chroma, alpha, and
// above all RGB stays RGB): the codec library's own choice among them. It
// weighs depth above chroma, so RGB deeper than 8 bits would go to 16-bit
// 4:2:0: an RGB picture chooses among the RGB formats only.
AVPixelFormat nearest_drawable(AVPixelFormat from)
{
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(from);
    bool rgb_only = desc && (desc->flags & AV_PIX_FMT_FLAG_RGB);
    const std::vector<AVPixelFormat> &list = rgb_only ? g_drawable.rgb : g_drawable.all;
    if (list.empty())
        return AV_PIX_FMT_YUV420P;
    int alpha = desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA) ? 1 : 0;
    AVPixelFormat to = avcodec_find_best_pix_fmt_of_list(list.data(), from, alpha, nullptr);
    return to == AV_PIX_FMT_NONE ? AV_PIX_FMT_YUV420P : to;
}

// The range the back end draws a picture of this format in.
const char *range_of(int format)
{
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get((AVPixelFormat)format);
    // The back end draws RGB, YUVJ and gray pictures full range.
    if (!d || (d->flags & AV_PIX_FMT_FLAG_RGB) || !strncmp(d->name, "yuvj", 4) ||
        d->nb_components == 1)
        return "full";
    return "limited";
}

bool full_range(const AVFrame *f)
{
    return f->color_range == AVCOL_RANGE_JPEG;
}

// The back end's full-range twin of an 8-bit planar YUV format (the same
// planes, read as full range), or NONE.
AVPixelFormat full_range_twin(AVPixelFormat fmt)
{
    switch (fmt) {
    case AV_PIX_FMT_YUV420P:
        return AV_PIX_FMT_YUVJ420P;
    case AV_PIX_FMT_YUV422P:
        return AV_PIX_FMT_YUVJ422P;
    case AV_PIX_FMT_YUV444P:
        return AV_PIX_FMT_YUVJ444P;
    default:
        return AV_PIX_FMT_NONE;
    }
}

// Where a full-range YUV picture goes when the back end reads its format as
// limited range (10-bit and deeper, semi-planar): the full-range 8-bit format
// with its chroma layout. NONE for pictures that need nothing.
AVPixelFormat full_range_target(AVPixelFormat fmt)
{
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(fmt);
    if (!d || (d->flags & AV_PIX_FMT_FLAG_RGB) || d->nb_components < 3)
        return AV_PIX_FMT_NONE;
    const char *name = d->name;
    if (!strncmp(name, "yuvj", 4) || full_range_twin(fmt) != AV_PIX_FMT_NONE)
        return AV_PIX_FMT_NONE;
    if (d->log2_chroma_w == 1 && d->log2_chroma_h == 1)
        return AV_PIX_FMT_YUVJ420P;
    if (d->log2_chroma_w == 1 && d->log2_chroma_h == 0)
        return AV_PIX_FMT_YUVJ422P;
    return AV_PIX_FMT_YUVJ444P;
}

// The matrix the renderer takes for a picture without a colour description:
// BT.601 up to standard definition, BT.709 above.
int height_rule_matrix(int height)
{
    return height <= 576 ? SWS_CS_ITU601 : SWS_CS_ITU709;
}

// The matrix a YUV picture is drawn with, as the scaler numbers it (the
// codec library's colour-space codes).
int picture_matrix(const AVFrame *f)
{
    switch (f->colorspace) {
    case AVCOL_SPC_BT709:
        return SWS_CS_ITU709;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
        return SWS_CS_ITU601;
    case AVCOL_SPC_FCC:
        return SWS_CS_FCC;
    case AVCOL_SPC_SMPTE240M:
        return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
        return SWS_CS_BT2020;
    default:
        return height_rule_matrix(f->height);
    }
}

// Converts a picture the back end does not draw (or with rows stored bottom
// up, or in a range it would read wrong) into `to`, or the nearest format it
// draws, keeping its timestamps.
bool convert(VideoDecoder &v, Picture &p, AVPixelFormat to)
{
    AVFrame *src = p.frame;
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get((AVPixelFormat)src->format);
    if (to == AV_PIX_FMT_NONE)
        to = (AVPixelFormat)src->format;
    if (backend_pix_fmt(to) < 0)
        to = nearest_drawable(to);
    const AVPixFmtDescriptor *to_desc = av_pix_fmt_desc_get(to);
    bool rgb_source = desc && (desc->flags & AV_PIX_FMT_FLAG_RGB);
    bool rgb_target = to_desc && (to_desc->flags & AV_PIX_FMT_FLAG_RGB);
    // The range is the frame's tag, which the format alone does not say. The
    // scaler sets up its range conversion only when it starts (deeper sources
    // ignore a later change), so the ranges are options of a new context.
    int src_range = rgb_source || full_range(src) ? 1 : 0;
    int dst_range = rgb_target || !strncmp(av_get_pix_fmt_name(to), "yuvj", 4) ||
                            (full_range(src) && to == src->format)
                        ? 1
                        : 0;
    // Into RGB the scaler's fast path rounds through 8-bit tables (3 code
    // values off on saturated colours): every chroma sample is interpolated
    // at full precision instead.
    int flags = SWS_BILINEAR | SWS_ACCURATE_RND;
    if (!rgb_source && rgb_target)
        flags |= SWS_FULL_CHR_H_INT;
    SwsKey key{src->width, src->height, src->format, (int)to, src_range, dst_range};
    if (!v.sws || memcmp(&key, &v.sws_key, sizeof key) != 0) {
        sws_freeContext(v.sws);
        v.sws = sws_alloc_context();
        v.sws_key = key;
        if (v.sws &&
            (av_opt_set_int(v.sws, "srcw", src->width, 0) < 0 ||
             av_opt_set_int(v.sws, "srch", src->height, 0) < 0 ||
             av_opt_set_int(v.sws, "src_format", src->format, 0) < 0 ||
             av_opt_set_int(v.sws, "dstw", src->width, 0) < 0 ||
             av_opt_set_int(v.sws, "dsth", src->height, 0) < 0 ||
             av_opt_set_int(v.sws, "dst_format", to, 0) < 0 ||
             av_opt_set_int(v.sws, "sws_flags", flags, 0) < 0 ||
             av_opt_set_int(v.sws, "src_range", src_range, 0) < 0 ||
             av_opt_set_int(v.sws, "dst_range", dst_range, 0) < 0 ||
             sws_init_context(v.sws, nullptr, nullptr) < 0)) {
            sws_freeContext(v.sws);
            v.sws = nullptr;
        }
        // From RGB to YUV, convert with the matrix the renderer will choose
        // for the result; from YUV to RGB (a format with alpha the back end
        // draws only as RGBA), with the picture's own matrix, as the renderer
        // would have drawn it: the scaler's default is BT.601 whatever the tag.
        if (v.sws && rgb_source && !rgb_target) {
            const int *m = sws_getCoefficients(height_rule_matrix(src->height));
            sws_setColorspaceDetails(v.sws, m, 1, m, dst_range, 0, 1 << 16, 1 << 16);
        } else if (v.sws && !rgb_source && rgb_target) {
            const int *m = sws_getCoefficients(picture_matrix(src));
            sws_setColorspaceDetails(v.sws, m, src_range, m, 1, 0, 1 << 16, 1 << 16);
        }
    }
    AVFrame *dst = av_frame_alloc();
    if (!v.sws || !dst) {
        av_frame_free(&dst);
        return false;
    }
    dst->format = to;
    dst->width = src->width;
    dst->height = src->height;
    if (av_frame_get_buffer(dst, 0) < 0 || av_frame_copy_props(dst, src) < 0 ||
        sws_scale(v.sws, src->data, src->linesize, 0, src->height, dst->data, dst->linesize) <
            0) {
        av_frame_free(&dst);
        return false;
    }
    if (!v.converted_note) {
        bool range_only = backend_pix_fmt((AVPixelFormat)src->format) >= 0;
        say("video: %s%s is not drawn by the back end, converting to %s",
            desc ? desc->name : "this pixel format", range_only ? " in full range" : "",
            av_get_pix_fmt_name(to));
        v.converted_note = true;
    }
    av_frame_free(&p.frame);
    p.frame = dst;
    return true;
}

// The 4:4:4 format of a picture whose chroma would not fit a quarter turn
// (subsampled differently across and down), or NONE.
AVPixelFormat turnable(AVPixelFormat fmt)
{
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(fmt);
    if (!d || d->log2_chroma_w == d->log2_chroma_h)
        return AV_PIX_FMT_NONE;
    if (d->comp[0].depth > 8)
        return AV_PIX_FMT_YUV444P10LE;
    return AV_PIX_FMT_YUV444P;
}

// Turns and flips the picture's planes into a new frame. Every plane of a
// drawable format is a grid of equal elements (a sample, a pixel, an
// interleaved chroma pair), which is what is moved.
bool orient(VideoDecoder &v, Picture &p)
{
    const Orientation &o = v.orient;
    AVFrame *src = p.frame;
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get((AVPixelFormat)src->format);
    AVFrame *dst = av_frame_alloc();
    if (!desc || !dst)
        return false;
    dst->format = src->format;
    dst->width = o.transposes() ? src->height : src->width;
    dst->height = o.transposes() ? src->width : src->height;
    if (av_frame_get_buffer(dst, 0) < 0 || av_frame_copy_props(dst, src) < 0) {
        av_frame_free(&dst);
        return false;
    }
    int planes = av_pix_fmt_count_planes((AVPixelFormat)src->format);
    for (int i = 0; i < planes; i++) {
        int elem = 0;
        for (int k = 0; k < desc->nb_components; k++)
            if (desc->comp[k].plane == i)
                elem = std::max(elem, desc->comp[k].step);
        bool chroma = (i == 1 || i == 2) && !(desc->flags & AV_PIX_FMT_FLAG_RGB);
        int w = chroma ? AV_CEIL_RSHIFT(src->width, desc->log2_chroma_w) : src->width;
        int h = chroma ? AV_CEIL_RSHIFT(src->height, desc->log2_chroma_h) : src->height;
        int dw = o.transposes() ? h : w, dh = o.transposes() ? w : h;
        // Where displayed (0, 0) comes from, and the step in the stored
        // plane for one to the right and one down in the displayed one.
        int tx = (o.a < 0 ? w - 1 : 0) + (o.c < 0 ? h - 1 : 0);
        int ty = (o.b < 0 ? w - 1 : 0) + (o.d < 0 ? h - 1 : 0);
        for (int y2 = 0; y2 < dh; y2++) {
            uint8_t *out = dst->data[i] + (ptrdiff_t)y2 * dst->linesize[i];
            for (int x2 = 0; x2 < dw; x2++) {
                int x = o.a * (x2 - tx) + o.b * (y2 - ty);
                int y = o.c * (x2 - tx) + o.d * (y2 - ty);
                memcpy(out + (size_t)x2 * elem,
                       src->data[i] + (ptrdiff_t)y * src->linesize[i] + (size_t)x * elem, elem);
            }
        }
    }
    av_frame_free(&p.frame);
    p.frame = dst;
    return true;
}

bool describe(VideoDecoder &v, Picture &p)
{
    AVFrame *f = p.frame;
    bool negative = f->linesize[0] < 0 || f->linesize[1] < 0 || f->linesize[2] < 0;
    int number = backend_pix_fmt((AVPixelFormat)f->format);
    AVPixelFormat to = AV_PIX_FMT_NONE;
    if (full_range(f)) {
        // Tagged full range in a format the back end reads as limited: the
        // same planes under the full-range format, or a conversion to one.
        AVPixelFormat twin = full_range_twin((AVPixelFormat)f->format);
        if (twin != AV_PIX_FMT_NONE && !negative) {
            f->format = twin;
            number = backend_pix_fmt(twin);
        } else if (twin != AV_PIX_FMT_NONE) {
            to = twin;
        } else {
            to = full_range_target((AVPixelFormat)f->format);
        }
    }
    if (v.orient.transposes()) {
        // What would be drawn, brought to 4:4:4 when its chroma cannot turn.
        AVPixelFormat drawn = to;
        if (drawn == AV_PIX_FMT_NONE)
            drawn = number >= 0 ? (AVPixelFormat)f->format
                                : nearest_drawable((AVPixelFormat)f->format);
        AVPixelFormat square = turnable(drawn);
        if (square == AV_PIX_FMT_YUV444P && full_range(f))
            square = AV_PIX_FMT_YUVJ444P;
        if (square != AV_PIX_FMT_NONE)
            to = square;
    }
    if ((number < 0 || negative || to != AV_PIX_FMT_NONE) && !convert(v, p, to))
        return false;
    if (!v.orient.identity() && !orient(v, p))
        return false;
    f = p.frame;
    v.range_drawn = range_of(p.frame->format);
    p.sw = lb_video_frame{};
    p.sw.width = f->width;
    p.sw.height = f->height;
    p.sw.pix_fmt = backend_pix_fmt((AVPixelFormat)f->format);
    for (int i = 0; i < 4; i++) {
        p.sw.data[i] = f->data[i];
        p.sw.stride[i] = f->linesize[i];
    }
    return true;
}

// Timestamps that go back by more than this, or ahead by more than
// kFarJump past the end of the last picture, do not say where the picture
// is (two files joined, a broadcast's clock restarting): the pictures go on
// from the end of the last one, as the sound does.
constexpr int64_t kBackJump = MAVO_TICKS_PER_SECOND / 2;
constexpr int64_t kFarJump = 10 * MAVO_TICKS_PER_SECOND;

void stamp(VideoDecoder &v, Picture &p, int64_t pts)
{
    if (pts == AV_NOPTS_VALUE) {
        pts = v.next_pts;
    } else {
        pts += v.ts_shift;
        if (!v.fresh && (pts < v.next_pts - kBackJump || pts > v.next_pts + kFarJump)) {
            v.ts_shift += v.next_pts - pts;
            v.ts_jumps++;
            pts = v.next_pts;
        }
    }
    p.pts = pts;
    p.dur = p.dur > 0 ? p.dur : v.frame_dur;
    p.index = v.next_index++;
    v.next_pts = p.pts + p.dur;
    v.fresh = false;
}

void note_interlaced(VideoDecoder &v, const AVFrame *f)
{
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(58, 7, 100)
    v.interlaced = v.interlaced || (f->flags & AV_FRAME_FLAG_INTERLACED);
#else
    v.interlaced = v.interlaced || f->interlaced_frame;
#endif
}

// Whether a picture decoded by the back end must be turned, read in another
// range or deinterlaced here, which needs it in memory: the back end draws
// its pictures as stored, in the range their format says.
bool needs_memory(const VideoDecoder &v, const AVFrame *f)
{
    return !v.orient.identity() || v.deint.on() || f->color_range == AVCOL_RANGE_JPEG;
}

// Copies a picture decoded by the back end into v.frame, its timestamp in
// the stream's time base. The back end opens the codec library of the major
// version it was built against, which is the one this player links, so its
// frames are this library's frames.
bool copy_to_memory(VideoDecoder &v, const lb_hw_frame &hf)
{
    const AVFrame *src = (const AVFrame *)hf.frame;
    av_frame_unref(v.frame);
    int r = src->hw_frames_ctx ? av_hwframe_transfer_data(v.frame, src, 0)
                               : av_frame_ref(v.frame, src);
    if (r >= 0 && src->hw_frames_ctx)
        r = av_frame_copy_props(v.frame, src);
    if (r < 0) {
        av_frame_unref(v.frame);
        if (!v.hw_copy_failed)
            say("video: cannot copy a hardware picture to memory (%s); shown as decoded",
                av_error_text(r).c_str());
        v.hw_copy_failed = true;
        return false;
    }
    int64_t ts = hf.pts_ticks == AV_NOPTS_VALUE
                     ? AV_NOPTS_VALUE
                     : av_rescale_q(hf.pts_ticks, kTicksBase, v.st->time_base);
    v.frame->pts = v.frame->best_effort_timestamp = ts;
    // The packet's duration is counted in the back end's own time base.
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 30, 100)
    v.frame->duration = 0;
#else
    v.frame->pkt_duration = 0;
#endif
    return true;
}

// The next decoded picture: 0 a software picture in v.frame (timestamps in
// the stream's time base), 3 a hardware picture in `out`, ready to present,
// 1 more input needed, 2 the stream has ended.
int next_decoded(VideoDecoder &v, Picture &out)
{
    if (!v.hw) {
        int r = avcodec_receive_frame(v.ctx, v.frame);
        if (r == AVERROR(EAGAIN))
            return 1;
        if (r == AVERROR_EOF)
            return 2;
        if (r < 0) {
            v.errors++;
            return 1;
        }
        note_interlaced(v, v.frame);
        return 0;
    }
    lb_hw_frame hf{};
    int r = v.be->hw_receive(v.be->user, v.hw, &hf);
    if (r == 1 || r == 2)
        return r;
    if (r < 0) {
        v.errors++;
        return 1;
    }
    const AVFrame *f = (const AVFrame *)hf.frame;
    if (f)
        note_interlaced(v, f);
    if (f && !v.hw_copy_failed && needs_memory(v, f) && copy_to_memory(v, hf)) {
        v.be->hw_frame_free(v.be->user, &hf);
        return 0;
    }
    out = Picture{};
    out.hw = hf;
    v.range_drawn = range_of(hf.format);
    note_colours(v, nullptr);
    stamp(v, out, hf.pts_ticks == AV_NOPTS_VALUE ? hf.pts_ticks : hf.pts_ticks - v.origin);
    return 3;
}

// Makes a software picture (its timestamps in `tb`) ready to present; false
// when it cannot be drawn (counted as a decoding error). A deinterlaced
// picture has only its pts in `tb` and no duration of its own: it lasts until
// the next one.
bool finish(VideoDecoder &v, Picture &out, AVFrame *f, AVRational tb, bool filtered)
{
    out = Picture{};
    out.frame = av_frame_alloc();
    if (!out.frame) {
        av_frame_unref(f);
        return false;
    }
    av_frame_move_ref(out.frame, f);
    note_colours(v, out.frame);
    out.sar = out.frame->sample_aspect_ratio;
    if (v.orient.transposes() && out.sar.num > 0)
        std::swap(out.sar.num, out.sar.den);
    if (!describe(v, out)) {
        av_frame_free(&out.frame);
        return false;
    }
    int64_t ts = out.frame->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE || filtered)
        ts = out.frame->pts;
    // At the field rate a picture of an interlaced stream lasts half a
    // frame; a progressive one passes the filter whole.
    if (filtered && v.deint.field && v.interlaced)
        out.dur = std::max<int64_t>(1, v.frame_dur / 2);
    if (!filtered) {
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 30, 100)
        out.dur = ticks_from_ts(out.frame->duration, tb);
#else
        out.dur = ticks_from_ts(out.frame->pkt_duration, tb);
#endif
    }
    int64_t pts = ticks_from_ts(ts, tb);
    stamp(v, out, pts == AV_NOPTS_VALUE ? pts : pts - v.origin);
    return true;
}

// Passes a decoded picture to the deinterlacer; when it cannot take it,
// deinterlacing ends there (said once) and the picture is kept in v.frame to
// be shown woven.
bool to_deinterlacer(VideoDecoder &v, AVFrame *f)
{
    if (f && f->best_effort_timestamp != AV_NOPTS_VALUE)
        f->pts = f->best_effort_timestamp;
    std::string error;
    if (deinterlace_send(v.deinterlacer, v.deint, f, v.st->time_base, error))
        return true;
    say("video: cannot deinterlace (%s); shown woven", error.c_str());
    v.deint_failed = true;
    deinterlace_close(v.deinterlacer);
    return false;
}
} // namespace

Orientation stream_orientation(const AVStream *st)
{
    Orientation o;
    const int32_t *m = nullptr;
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(60, 29, 100)
    const AVPacketSideData *sd =
        av_packet_side_data_get(st->codecpar->coded_side_data, st->codecpar->nb_coded_side_data,
                                AV_PKT_DATA_DISPLAYMATRIX);
    if (sd && sd->size >= 9 * 4)
        m = (const int32_t *)sd->data;
#else
    size_t size = 0;
    m = (const int32_t *)av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (size < 9 * 4)
        m = nullptr;
#endif
    if (!m)
        return o;
    // Only quarter turns and flips: each entry rounds to -1, 0 or 1 and the
    // matrix keeps one per row and column.
    auto unit = [](int32_t x) { return x > 32768 ? 1 : x < -32768 ? -1 : 0; };
    int a = unit(m[0]), b = unit(m[1]), c = unit(m[3]), d = unit(m[4]);
    bool straight = a != 0 && d != 0 && b == 0 && c == 0;
    bool turned = a == 0 && d == 0 && b != 0 && c != 0;
    if (!straight && !turned)
        return o;
    o.a = a, o.b = b, o.c = c, o.d = d;
    return o;
}

bool backend_formats_load(void *inst)
{
    if (!g_drawable.names.empty())
        return true;
    const auto report = report_parse(mavo_video_formats_json((mavo_instance *)inst));
    if (!report.is_object() || !report.contains("formats") || !report["formats"].is_array())
        return false;
    DrawableFormats d;
    for (const auto &row : report["formats"]) {
        std::string name = report_string(row, "name", "");
        if (name.empty())
            continue;
        AVPixelFormat f = av_get_pix_fmt(name.c_str());
        if (f != AV_PIX_FMT_NONE) {
            d.all.push_back(f);
            const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(f);
            if (desc && (desc->flags & AV_PIX_FMT_FLAG_RGB))
                d.rgb.push_back(f);
        }
        d.names.push_back(std::move(name));
    }
    if (d.names.empty())
        return false;
    d.all.push_back(AV_PIX_FMT_NONE);
    d.rgb.push_back(AV_PIX_FMT_NONE);
    g_drawable = std::move(d);
    return true;
}

int backend_pix_fmt(AVPixelFormat fmt)
{
    const char *name = av_get_pix_fmt_name(fmt);
    if (!name)
        return -1;
    for (const std::string &d : g_drawable.names)
        if (d == name)
            return (int)fmt;
    return -1;
}

bool video_open(VideoDecoder &v, AVStream *st, const lb_backend *be, const std::string &hwdec,
                void *mavo_instance, std::string &error)
{
    v.be = be;
    v.st = st;
    v.inst = mavo_instance;
    v.frame_dur = default_duration(st);
    v.frame = av_frame_alloc();
    if (!v.frame) {
        error = "out of memory";
        return false;
    }
    announce_colours(v);
    if (open_hw(v, hwdec)) {
        say("video: %s decoded by the back end (%s)", v.info.codec_name, hwdec.c_str());
        return true;
    }
    if (!hwdec.empty())
        say("video: %s hardware decoding not available (%s); decoding in software",
            hwdec.c_str(), hw_reason(mavo_instance).c_str());
    return open_sw(v, error);
}

void video_send(VideoDecoder &v, const AVPacket *pkt)
{
    if (v.hw) {
        int r = pkt ? v.be->hw_submit(v.be->user, v.hw, pkt->data, pkt->size, pkt->pts, pkt->dts,
                                      (pkt->flags & AV_PKT_FLAG_KEY) != 0)
                    : v.be->hw_flush(v.be->user, v.hw);
        if (r < 0)
            v.errors++;
        return;
    }
    int r = avcodec_send_packet(v.ctx, pkt);
    if (r < 0 && r != AVERROR_EOF)
        v.errors++;
}

int video_receive(VideoDecoder &v, Picture &out)
{
    for (;;) {
        bool filtering = v.deint.on() && !v.deint_failed;
        if (filtering) {
            int r = deinterlace_receive(v.deinterlacer, v.frame);
            if (r == 0) {
                if (!finish(v, out, v.frame, deinterlace_time_base(v.deinterlacer), true)) {
                    v.errors++;
                    continue;
                }
                return 0;
            }
            if (r == 2)
                return 2;
        }
        int r = next_decoded(v, out);
        if (r == 3)
            return 0;
        if (r == 1)
            return 1;
        if (r == 2) {
            if (!filtering || v.deinterlacer.ended)
                return 2;
            to_deinterlacer(v, nullptr);
            continue;
        }
        if (filtering && to_deinterlacer(v, v.frame))
            continue;
        if (!finish(v, out, v.frame, v.st->time_base, false)) {
            v.errors++;
            continue;
        }
        return 0;
    }
}

void picture_free(VideoDecoder &v, Picture &p)
{
    if (p.hw.frame)
        v.be->hw_frame_free(v.be->user, &p.hw);
    av_frame_free(&p.frame);
    p = Picture{};
}

void video_flush(VideoDecoder &v)
{
    if (v.hw) {
        v.be->hw_close(v.be->user, v.hw);
        v.hw = v.be->hw_open(v.be->user, &v.info);
        if (!v.hw)
            v.errors++; // nothing more is decoded: the pictures end here
    } else if (v.ctx) {
        avcodec_flush_buffers(v.ctx);
    }
    // The filter holds pictures of before the seek and may have been drained.
    deinterlace_close(v.deinterlacer);
    v.deinterlacer = Deinterlacer{};
    v.ts_shift = 0;
    v.fresh = true;
}

void video_close(VideoDecoder &v)
{
    if (v.hw)
        v.be->hw_close(v.be->user, v.hw);
    avcodec_free_context(&v.ctx);
    av_frame_free(&v.frame);
    sws_freeContext(v.sws);
    deinterlace_close(v.deinterlacer);
    v = VideoDecoder{};
}
