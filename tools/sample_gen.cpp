// SPDX-License-Identifier: MIT
// `mavo make-sample`: encodes the test pattern, a sine tone and a subtitle
// track into one file with the codec libraries (see sample_gen.h).
#include "sample_gen.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "common.h"
#include "tiny_font.h"

namespace {

// One encoder feeding one output stream.
struct Track {
    AVCodecContext *enc = nullptr;
    AVStream *st = nullptr;
    AVFrame *frame = nullptr;
    // Counts frames for video and samples for audio, because the time bases are 1/fps and 1/rate.
    // write_all also reads it as the measure of how far the track has come.
    int64_t next = 0; // next pts in the encoder's time base
};

// What one run of make_sample holds. The pointers start out null and the free calls in release
// accept null, so release may run after a failure at any step. spec is borrowed and must outlive
// the Writer.
struct Writer {
    const SampleSpec *spec = nullptr;
    AVFormatContext *out = nullptr;
    Track video, audio;
    // Owned by out, like Track::st: avformat_free_context frees the streams, so release does not
    // touch them one by one.
    AVStream *subs = nullptr;
    // Set for "dvdsub" alone. write_subtitles tests this pointer to choose between bitmap and text
    // packets.
    AVCodecContext *bitmap_enc = nullptr; // DVD subtitles: bitmaps, not text
    SwsContext *sws = nullptr;
    SwrContext *swr = nullptr;
    std::vector<uint8_t> rgba;
    // One packet shared by the encoders and the subtitle writer. av_interleaved_write_frame takes
    // over its data and leaves it blank, which is what allows the reuse.
    AVPacket *pkt = nullptr;
};

// 75 % colour bars, left to right.
const uint8_t kBars[8][3] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                             {191, 0, 191},   {191, 0, 0},   {0, 0, 191},   {0, 0, 0}};

} // namespace

// The picture depends on nothing but the arguments, so the same index gives the same pixels again.
// rgba must hold width * height * 4 bytes with no padding between rows.
void draw_test_pattern(unsigned char *rgba, int width, int height, int index, int fps)
{
    int bars_h = height * 2 / 3;
    for (int y = 0; y < height; y++) {
        uint8_t *row = rgba + (size_t)y * width * 4;
        for (int x = 0; x < width; x++) {
            uint8_t *p = row + x * 4;
            if (y < bars_h) {
                // Since x stays below width, the index stays below 8: at width 640, x = 79 gives
                // bar 0, x = 80 bar 1 and x = 639 bar 7.
                const uint8_t *c = kBars[x * 8 / width];
                p[0] = c[0], p[1] = c[1], p[2] = c[2];
            } else {
                // A gentle ramp rather than a flat grey, so that scaling and
                // conversion errors show up in the comparison tests.
                uint8_t g = (uint8_t)(40 + 60 * x / width);
                // At width 640 the ramp runs from 40 at the left edge to 99 at the right, since 60
                // * 639 / 640 is 59.
                p[0] = p[1] = p[2] = g;
            }
            p[3] = 255;
        }
    }
    // The moving box: one box width per second, wrapping around.
    int box = (height - bars_h) / 2;
    int span = width - box;
    // For 640x360 at 25 fps the box is 60 wide and span is 580: frame 1 puts it at 2, frame 25 at
    // 60, and frame 242 wraps to 0. The product is 64-bit so that a high index does not overflow,
    // and a span of zero or less never reaches the modulo.
    int bx = span > 0 ? (int)((long long)index * box / (fps > 0 ? fps : 25) % span) : 0;
    int by = bars_h + (height - bars_h - box) / 2;
    // The limits on y and x clip the box to the image. In a tall, narrow picture the box can be
    // wider than the image, and the writes would otherwise run into the next row.
    for (int y = by; y < by + box && y < height; y++)
        for (int x = bx; x < bx + box && x < width; x++) {
            uint8_t *p = rgba + ((size_t)y * width + x) * 4;
            p[0] = 235, p[1] = 235, p[2] = 235;
        }
    char label[32];
    snprintf(label, sizeof label, "%04d", index);
    const uint8_t yellow[4] = {255, 220, 0, 255};
    // Text grows with the picture: scale 3 at height 360, and 1 for anything below 240, where the
    // division gives 1 or 0.
    int scale = height / 120 > 0 ? height / 120 : 1;
    tiny_text_rgba(rgba, width, height, width * 4, 8, bars_h + 8, scale, label, yellow);
}

namespace {

// The result is false every time, so that a caller can print the reason and give up in one return
// statement.
bool fail(const char *what, int err)
{
    say("make-sample: %s: %s", what, av_error_text(err).c_str());
    return false;
}

// Encodes one frame (null: drain) of a track and writes what comes out.
bool encode(Writer &w, Track &t, AVFrame *frame)
{
    // A null frame tells the encoder that no more input comes. It then hands out what it still
    // holds and ends with AVERROR_EOF.
    int r = avcodec_send_frame(t.enc, frame);
    if (r < 0)
        return fail("encoding", r);
    // One frame may yield no packet, one or several. Taking them until the encoder has no more
    // keeps its output from filling up and refusing the next frame.
    for (;;) {
        r = avcodec_receive_packet(t.enc, w.pkt);
        // Neither code is an error here: EAGAIN means the encoder wants another frame first, EOF
        // that draining is complete.
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return true;
        if (r < 0)
            return fail("encoding", r);
        // The muxer may have replaced the stream's time base when the header was written, so the
        // current one is read here. With 1/25 in the encoder and 1/1000 in the stream, pts 3
        // becomes 120.
        av_packet_rescale_ts(w.pkt, t.enc->time_base, t.st->time_base);
        w.pkt->stream_index = t.st->index;
        r = av_interleaved_write_frame(w.out, w.pkt);
        if (r < 0)
            return fail("writing", r);
    }
}

const AVCodec *find_encoder(const std::string &name)
{
    // Prefer the common H.264 encoder; the library's own MPEG-4 Part 2 encoder
    // is the fallback that every build of the codec library has.
    if (name == "h264") {
        if (const AVCodec *c = avcodec_find_encoder_by_name("libx264"))
            return c;
        if (const AVCodec *c = avcodec_find_encoder(AV_CODEC_ID_H264))
            return c;
        say("make-sample: no H.264 encoder in this codec library, using mpeg4");
        return avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    }
    if (const AVCodec *c = avcodec_find_encoder_by_name(name.c_str()))
        return c;
    // Not the name of an encoder, so it is tried as the name of a codec: "hevc" is a codec, while
    // an encoder for it may be called libx265. The result is null when neither lookup succeeds.
    const AVCodecDescriptor *d = avcodec_descriptor_get_by_name(name.c_str());
    return d ? avcodec_find_encoder(d->id) : nullptr;
}

// The encoder named `name` for a track of `type`, and the track's context
// made for it; nullptr (said) when there is no such encoder.
const AVCodec *new_encoder(Track &t, const std::string &name, AVMediaType type)
{
    const AVCodec *codec = find_encoder(name);
    // The lookup goes by name alone, so the type is checked here: "--video ac3" may well find an
    // encoder, but not one for pictures.
    if (!codec || codec->type != type) {
        say("make-sample: no %s encoder named %s", av_get_media_type_string(type), name.c_str());
        return nullptr;
    }
    t.enc = avcodec_alloc_context3(codec);
    if (!t.enc) {
        fail("encoder", AVERROR(ENOMEM));
        return nullptr;
    }
    return codec;
}

// The caller must have filled in the encoder's settings, because avcodec_open2 takes them as they
// are now. The parameters are copied to the stream after opening, so that header data the encoder
// produced goes along. The frame comes back empty; the caller sets its format and allocates its
// buffers.
bool open_track(Writer &w, Track &t, const AVCodec *codec)
{
    // Some containers keep the codec's headers once in the file header instead of in the packets.
    // The encoder has to know this before it is opened.
    if (w.out->oformat->flags & AVFMT_GLOBALHEADER)
        t.enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int r = avcodec_open2(t.enc, codec, nullptr);
    if (r < 0)
        return fail(codec->name, r);
    t.st = avformat_new_stream(w.out, nullptr);
    if (!t.st)
        return fail("new stream", AVERROR(ENOMEM));
    // A wish, not a setting: avformat_write_header may pick another time base, which is why packet
    // times are rescaled later.
    t.st->time_base = t.enc->time_base;
    r = avcodec_parameters_from_context(t.st->codecpar, t.enc);
    if (r < 0)
        return fail("stream parameters", r);
    t.frame = av_frame_alloc();
    return t.frame != nullptr;
}

bool add_video(Writer &w)
{
    const SampleSpec &s = *w.spec;
    Track &t = w.video;
    const AVCodec *codec = new_encoder(t, s.video_codec, AVMEDIA_TYPE_VIDEO);
    if (!codec)
        return false;
    t.enc->width = s.width;
    t.enc->height = s.height;
    // With a tick of one frame, the pts is simply the frame number.
    t.enc->time_base = AVRational{1, s.fps};
    t.enc->framerate = AVRational{s.fps, 1};
    t.enc->pix_fmt = AV_PIX_FMT_YUV420P;
    t.enc->gop_size = s.fps; // a key frame every second, for seeking
    // Tag the colours the pattern is converted with, so that players and the
    // comparison tests agree on the matrix.
    t.enc->colorspace = AVCOL_SPC_SMPTE170M;
    t.enc->color_primaries = AVCOL_PRI_SMPTE170M;
    t.enc->color_trc = AVCOL_TRC_SMPTE170M;
    t.enc->color_range = AVCOL_RANGE_MPEG;
    if (!strcmp(codec->name, "libx264")) {
        av_opt_set(t.enc->priv_data, "preset", "veryfast", 0);
        av_opt_set(t.enc->priv_data, "crf", "18", 0);
    } else {
        // Encoders other than libx264 get a fixed quantiser instead of a CRF. FF_QP2LAMBDA
        // converts the quantiser scale 2 to the lambda units that global_quality takes.
        t.enc->flags |= AV_CODEC_FLAG_QSCALE;
        t.enc->global_quality = FF_QP2LAMBDA * 2;
    }
    if (!open_track(w, t, codec))
        return false;
    t.frame->format = AV_PIX_FMT_YUV420P;
    t.frame->width = s.width;
    t.frame->height = s.height;
    // The format and size must be set first, since the buffer sizes are worked out from them.
    if (av_frame_get_buffer(t.frame, 0) < 0)
        return fail("frame", AVERROR(ENOMEM));
    w.rgba.resize((size_t)s.width * s.height * 4);
    w.sws = sws_getContext(s.width, s.height, AV_PIX_FMT_RGBA, s.width, s.height,
                           AV_PIX_FMT_YUV420P, SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr,
                           nullptr);
    if (!w.sws)
        return fail("video conversion", AVERROR(EINVAL));
    const int *bt601 = sws_getCoefficients(SWS_CS_ITU601);
    // Full-range RGB in (1), limited-range YUV out (0), matching the matrix and range tagged on
    // the encoder above. Contrast and saturation are 16.16 fixed point, so 1 << 16 leaves them
    // unchanged. The 191 of the white bar comes out as luma 16 + 191 * 219 / 255, about 180.
    sws_setColorspaceDetails(w.sws, bt601, 1, bt601, 0, 0, 1 << 16, 1 << 16);
    return true;
}

bool add_audio(Writer &w)
{
    const SampleSpec &s = *w.spec;
    Track &t = w.audio;
    const AVCodec *codec = new_encoder(t, s.audio_codec, AVMEDIA_TYPE_AUDIO);
    if (!codec)
        return false;
    t.enc->sample_rate = s.rate;
    av_channel_layout_default(&t.enc->ch_layout, s.channels);
    // Takes the first sample format the encoder lists, or planar float if it lists none. The tone
    // is always generated as packed float, and swr converts it to this format.
    t.enc->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
    t.enc->time_base = AVRational{1, s.rate};
    if (!strcmp(codec->name, "ac3") || !strcmp(codec->name, "eac3"))
        t.enc->bit_rate = 192000;
    if (!open_track(w, t, codec))
        return false;
    // Known once the encoder is open: 1536 for AC-3, for example. Zero means that the encoder
    // accepts any number of samples, as PCM does, and 1024 is used.
    int n = t.enc->frame_size > 0 ? t.enc->frame_size : 1024;
    t.frame->format = t.enc->sample_fmt;
    t.frame->sample_rate = s.rate;
    t.frame->nb_samples = n;
    av_channel_layout_copy(&t.frame->ch_layout, &t.enc->ch_layout);
    if (av_frame_get_buffer(t.frame, 0) < 0)
        return fail("frame", AVERROR(ENOMEM));
    // Output settings come first, then input. Layout and rate are the same on both sides, so only
    // the sample format changes and n samples in give n samples out.
    int r = swr_alloc_set_opts2(&w.swr, &t.enc->ch_layout, t.enc->sample_fmt, s.rate,
                                &t.enc->ch_layout, AV_SAMPLE_FMT_FLT, s.rate, 0, nullptr);
    if (r < 0 || swr_init(w.swr) < 0)
        return fail("audio conversion", r < 0 ? r : AVERROR(EINVAL));
    return true;
}

// The ASS header of the embedded track: white text with an outline, centred at
// the bottom, sized for the picture.
std::string ass_header(int width, int height)
{
    char text[1024];
    // PlayResX and PlayResY equal the picture size, so the style's numbers are in picture pixels:
    // at height 360 the font size is 36 and the bottom margin 15.
    snprintf(text, sizeof text,
             "[Script Info]\nScriptType: v4.00+\nPlayResX: %d\nPlayResY: %d\n"
             "ScaledBorderAndShadow: yes\n\n[V4+ Styles]\n"
             "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
             "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, "
             "BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
             "Style: Default,DejaVu Sans,%d,&H00FFFFFF,&H000000FF,&H00000000,&H80000000,"
             "0,0,0,0,100,100,0,0,1,2,1,2,20,20,%d,1\n\n[Events]\n"
             "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n",
             width, height, height / 10, height / 24);
    return text;
}

// add_subtitles must have created w.subs already. The encoder stays open in w.bitmap_enc, because
// encode_bitmap uses it for each subtitle.
bool add_bitmap_subtitles(Writer &w)
{
    const SampleSpec &s = *w.spec;
    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_DVD_SUBTITLE);
    if (!codec) {
        say("make-sample: no DVD subtitle encoder in this codec library");
        return false;
    }
    w.bitmap_enc = avcodec_alloc_context3(codec);
    w.bitmap_enc->width = s.width;
    w.bitmap_enc->height = s.height;
    w.bitmap_enc->time_base = AVRational{1, 1000};
    int r = avcodec_open2(w.bitmap_enc, codec, nullptr);
    if (r < 0)
        return fail("dvdsub", r);
    return avcodec_parameters_from_context(w.subs->codecpar, w.bitmap_enc) >= 0;
}

// Text subtitles need no encoder: the codec id is set by hand and write_subtitles puts the text
// straight into packets. SRT has no header, while ASS carries its script header as extradata.
bool add_subtitles(Writer &w)
{
    const SampleSpec &s = *w.spec;
    w.subs = avformat_new_stream(w.out, nullptr);
    if (!w.subs)
        return fail("new stream", AVERROR(ENOMEM));
    w.subs->time_base = AVRational{1, 1000};
    if (s.subs == "dvdsub")
        return add_bitmap_subtitles(w);
    AVCodecParameters *par = w.subs->codecpar;
    par->codec_type = AVMEDIA_TYPE_SUBTITLE;
    if (s.subs == "srt") {
        par->codec_id = AV_CODEC_ID_SUBRIP;
        return true;
    }
    par->codec_id = AV_CODEC_ID_ASS;
    std::string header = ass_header(s.width, s.height);
    // The stream's parameters own this memory and free it with the library's allocator, so it must
    // come from av_mallocz. The zeroed padding is required by the library but not counted in
    // extradata_size.
    par->extradata = (uint8_t *)av_mallocz(header.size() + AV_INPUT_BUFFER_PADDING_SIZE);
    if (!par->extradata)
        return fail("subtitle header", AVERROR(ENOMEM));
    memcpy(par->extradata, header.data(), header.size());
    par->extradata_size = (int)header.size();
    return true;
}

// A bitmap subtitle: the number k + 1 in white on a black plate, centred at
// the bottom, in a four-colour palette as DVDs have them.
bool encode_bitmap(Writer &w, int k, int64_t start_ms)
{
    const SampleSpec &s = *w.spec;
    const int bw = 240, bh = 40;
    // Filling with index 2 makes the whole plate opaque black; the text is then cut into it as
    // index 1.
    std::vector<uint8_t> indices((size_t)bw * bh, 2);
    std::vector<uint8_t> rgba((size_t)bw * bh * 4, 0);
    char label[16];
    snprintf(label, sizeof label, "- %d -", k + 1);
    // rgba is only a mask here: it starts as zeros, and the loop below turns pixels whose first
    // byte is no longer zero into index 1.
    const uint8_t mark[4] = {1, 1, 1, 1};
    int scale = 4;
    tiny_text_rgba(rgba.data(), bw, bh, bw * 4, (bw - tiny_text_width(label, scale)) / 2,
                   (bh - 7 * scale) / 2, scale, label, mark);
    for (size_t i = 0; i < indices.size(); i++)
        if (rgba[i * 4])
            indices[i] = 1;
    // Entries are alpha, red, green, blue from the top byte down: transparent, white, black and
    // grey. The bitmap uses entries 1 and 2.
    uint32_t palette[4] = {0x00000000, 0xffffffff, 0xff000000, 0xff808080};
    AVSubtitleRect rect{};
    rect.type = SUBTITLE_BITMAP;
    rect.x = (s.width - bw) / 2;
    rect.y = s.height - bh - s.height / 24;
    rect.w = bw;
    rect.h = bh;
    rect.nb_colors = 4;
    rect.data[0] = indices.data();
    rect.linesize[0] = bw;
    rect.data[1] = (uint8_t *)palette;
    rect.linesize[1] = 4 * 4;
    // The rectangle, its pixels and its palette belong to this function, so the AVSubtitle must
    // not be passed to avsubtitle_free.
    AVSubtitleRect *rects[1] = {&rect};
    AVSubtitle sub{};
    sub.start_display_time = 0;
    sub.end_display_time = 1000;
    sub.num_rects = 1;
    sub.rects = rects;
    // Microseconds, while the display times above are milliseconds counted from this pts: a start
    // of 500 ms gives 500000.
    sub.pts = start_ms * 1000; // AV_TIME_BASE
    std::vector<uint8_t> buf(1 << 20);
    int size = avcodec_encode_subtitle(w.bitmap_enc, buf.data(), (int)buf.size(), &sub);
    if (size <= 0)
        return fail("dvdsub", size < 0 ? size : AVERROR(EINVAL));
    if (av_new_packet(w.pkt, size) < 0)
        return fail("subtitle", AVERROR(ENOMEM));
    // The packet leaves here with data but no times or stream index; write_subtitles fills those
    // in before writing it.
    memcpy(w.pkt->data, buf.data(), size);
    return true;
}

// One line every two seconds, shown for one second from 0.5 s on.
bool write_subtitles(Writer &w)
{
    const SampleSpec &s = *w.spec;
    // For a 4 second sample, k = 0 starts at 0.5 s and k = 1 at 2.5 s; k = 2 would start at 4.5 s
    // and ends the loop.
    for (int k = 0; 0.5 + 2.0 * k < s.seconds; k++) {
        int64_t start_ms = 500 + 2000 * k;
        if (w.bitmap_enc) {
            if (!encode_bitmap(w, k, start_ms))
                return false;
            w.pkt->pts = w.pkt->dts =
                av_rescale_q(start_ms, AVRational{1, 1000}, w.subs->time_base);
            w.pkt->duration = av_rescale_q(1000, AVRational{1, 1000}, w.subs->time_base);
            w.pkt->stream_index = w.subs->index;
            // Every subtitle can be decoded without an earlier one, so each packet is a key
            // packet.
            w.pkt->flags |= AV_PKT_FLAG_KEY;
            int r = av_interleaved_write_frame(w.out, w.pkt);
            if (r < 0)
                return fail("writing", r);
            continue;
        }
        // For k = 0 the ASS text is "0,0,Default,,0,0,0,,Subtitle 1": read order, layer, style,
        // name, three margins, effect and text. Start and end are absent because the packet's pts
        // and duration carry them.
        char text[256];
        if (s.subs == "srt")
            snprintf(text, sizeof text, "Subtitle %d", k + 1);
        else
            snprintf(text, sizeof text, "%d,0,Default,,0,0,0,,Subtitle %d", k, k + 1);
        if (av_new_packet(w.pkt, (int)strlen(text)) < 0)
            return fail("subtitle", AVERROR(ENOMEM));
        memcpy(w.pkt->data, text, strlen(text));
        w.pkt->pts = w.pkt->dts = av_rescale_q(start_ms, AVRational{1, 1000}, w.subs->time_base);
        w.pkt->duration = av_rescale_q(1000, AVRational{1, 1000}, w.subs->time_base);
        w.pkt->stream_index = w.subs->index;
        w.pkt->flags |= AV_PKT_FLAG_KEY;
        int r = av_interleaved_write_frame(w.out, w.pkt);
        if (r < 0)
            return fail("writing", r);
    }
    return true;
}

bool write_video_frame(Writer &w)
{
    Track &t = w.video;
    const SampleSpec &s = *w.spec;
    // The encoder may still hold a reference to the last picture. This gives the frame buffers of
    // its own when they are shared, so that drawing does not change a picture waiting to be
    // encoded.
    if (av_frame_make_writable(t.frame) < 0)
        return fail("frame", AVERROR(ENOMEM));
    draw_test_pattern(w.rgba.data(), s.width, s.height, (int)t.next, s.fps);
    const uint8_t *src[1] = {w.rgba.data()};
    int src_stride[1] = {s.width * 4};
    sws_scale(w.sws, src, src_stride, 0, s.height, t.frame->data, t.frame->linesize);
    t.frame->pts = t.next++;
    return encode(w, t, t.frame);
}

bool write_audio_frame(Writer &w)
{
    Track &t = w.audio;
    const SampleSpec &s = *w.spec;
    if (av_frame_make_writable(t.frame) < 0)
        return fail("frame", AVERROR(ENOMEM));
    int n = t.frame->nb_samples;
    std::vector<float> pcm((size_t)n * s.channels);
    for (int i = 0; i < n; i++) {
        // The phase follows from the absolute sample number, not from the position in this frame,
        // so the sine runs on without a click between frames. At 1000 Hz and 48000 samples a
        // second, one period is 48 samples.
        double phase = 2.0 * M_PI * s.tone_hz * (double)(t.next + i) / s.rate;
        float v = (float)(0.5 * sin(phase));
        for (int c = 0; c < s.channels; c++)
            pcm[(size_t)i * s.channels + c] = v;
    }
    const uint8_t *in[1] = {(const uint8_t *)pcm.data()};
    if (swr_convert(w.swr, t.frame->data, n, in, n) < 0)
        return fail("audio conversion", AVERROR(EINVAL));
    t.frame->pts = t.next;
    t.next += n;
    return encode(w, t, t.frame);
}

// The order matters: streams must exist before the header is written, and packets may follow only
// after it. On failure it returns at once and leaves the freeing to make_sample.
bool write_all(Writer &w)
{
    const SampleSpec &s = *w.spec;
    int r = avformat_alloc_output_context2(&w.out, nullptr, nullptr, s.path.c_str());
    if (r < 0 || !w.out)
        return fail(s.path.c_str(), r < 0 ? r : AVERROR(EINVAL));
    w.pkt = av_packet_alloc();
    if (!w.pkt)
        return fail("packet", AVERROR(ENOMEM));
    if (s.video_codec != "none" && !add_video(w))
        return false;
    if (s.audio_codec != "none" && !add_audio(w))
        return false;
    if (s.subs != "none" && !add_subtitles(w))
        return false;
    // Formats marked AVFMT_NOFILE do their own input and output and must not be given a file;
    // release makes the same test before closing.
    if (!(w.out->oformat->flags & AVFMT_NOFILE)) {
        r = avio_open(&w.out->pb, s.path.c_str(), AVIO_FLAG_WRITE);
        if (r < 0)
            return fail(s.path.c_str(), r);
    }
    r = avformat_write_header(w.out, nullptr);
    if (r < 0)
        return fail("header", r);
    // Comes after the header because the subtitle times are rescaled to the time base the stream
    // has from then on.
    if (w.subs && !write_subtitles(w))
        return false;
    int64_t frames = w.video.enc ? (int64_t)llround(s.seconds * s.fps) : 0;
    // A track that was not requested has a target of 0 and is never fed. Audio is written in whole
    // frames, so it can run slightly past the target: 192000 samples in frames of 1024 take 188
    // frames, or 192512 samples.
    int64_t samples = w.audio.enc ? (int64_t)llround(s.seconds * s.rate) : 0;
    // Feed whichever stream is behind, so that the file comes out interleaved.
    for (;;) {
        bool video_left = w.video.next < frames;
        bool audio_left = w.audio.next < samples;
        if (!video_left && !audio_left)
            break;
        // A finished stream gets a time later than any real one, so the other stream is chosen
        // until it is done too.
        double tv = video_left ? (double)w.video.next / s.fps : 1e30;
        double ta = audio_left ? (double)w.audio.next / s.rate : 1e30;
        // A tie goes to video. At 25 fps with 1536-sample frames at 48000 Hz: video at 0, audio at
        // 0 and 0.032, then video at 0.04, as audio has reached 0.064.
        if (tv <= ta ? !write_video_frame(w) : !write_audio_frame(w))
            return false;
    }
    // Encoders may hold frames back to look ahead or reorder. Without this drain the last pictures
    // would be missing from the file; the same goes for the audio below.
    if (w.video.enc && !encode(w, w.video, nullptr))
        return false;
    if (w.audio.enc && !encode(w, w.audio, nullptr))
        return false;
    // Also writes out packets still queued for interleaving, so it has to come after both drains
    // and before release closes the file.
    r = av_write_trailer(w.out);
    if (r < 0)
        return fail("trailer", r);
    return true;
}

void release(Writer &w)
{
    for (Track *t : {&w.video, &w.audio}) {
        avcodec_free_context(&t->enc);
        av_frame_free(&t->frame);
    }
    // The file handle is stored in w.out, so it must be closed before the context is freed.
    if (w.out && !(w.out->oformat->flags & AVFMT_NOFILE))
        avio_closep(&w.out->pb);
    avformat_free_context(w.out);
    avcodec_free_context(&w.bitmap_enc);
    sws_freeContext(w.sws);
    swr_free(&w.swr);
    av_packet_free(&w.pkt);
}

// The size must be even because 4:2:0 video has one chroma sample for every 2x2 pixels: 640x360
// passes, 641x360 does not. *w and *h may be changed even when the result is false.
bool parse_size(const char *text, int *w, int *h)
{
    return sscanf(text, "%dx%d", w, h) == 2 && *w >= 16 && *h >= 16 && *w <= 8192 &&
           *h <= 8192 && *w % 2 == 0 && *h % 2 == 0;
}

} // namespace

int make_sample(const SampleSpec &spec)
{
    if (spec.video_codec == "none" && spec.audio_codec == "none") {
        say("make-sample: a sample needs a video or an audio stream");
        return 1;
    }
    Writer w;
    w.spec = &spec;
    bool ok = write_all(w);
    // Runs on success and failure alike, and before remove, so that the file is closed by the time
    // a half-written sample is deleted.
    release(w);
    if (!ok)
        remove(spec.path.c_str());
    return ok ? 0 : 1;
}

// argv starts at the first argument after the command name. Returns 2 for a usage error, otherwise
// what make_sample returns.
int cmd_make_sample(int argc, char **argv)
{
    SampleSpec s;
    for (int i = 0; i < argc; i++) {
        const char *a = argv[i];
        const char *v = i + 1 < argc ? argv[i + 1] : nullptr;
        // The first argument without a leading dash is the output path. A second one is treated as
        // an option and refused below.
        if (a[0] != '-' && s.path.empty()) {
            s.path = a;
            continue;
        }
        if (!v) {
            say("make-sample: %s needs a value", a);
            return 2;
        }
        i++;
        if (!strcmp(a, "--seconds"))
            s.seconds = atof(v);
        else if (!strcmp(a, "--size")) {
            if (!parse_size(v, &s.width, &s.height)) {
                say("make-sample: --size wants an even WxH between 16 and 8192, not %s", v);
                return 2;
            }
        } else if (!strcmp(a, "--fps"))
            s.fps = atoi(v);
        else if (!strcmp(a, "--video"))
            s.video_codec = v;
        else if (!strcmp(a, "--audio"))
            s.audio_codec = v;
        else if (!strcmp(a, "--subs"))
            s.subs = v;
        else if (!strcmp(a, "--tone"))
            s.tone_hz = atoi(v);
        else if (!strcmp(a, "--rate"))
            s.rate = atoi(v);
        else if (!strcmp(a, "--channels"))
            s.channels = atoi(v);
        else {
            say("make-sample: unknown option %s", a);
            return 2;
        }
    }
    // atoi and atof turn text that is no number into 0, which these ranges refuse for seconds,
    // fps, rate and channels. A tone of 0 is accepted and gives silence. Codec names are not
    // checked here but in new_encoder.
    if (s.path.empty() || s.seconds <= 0 || s.seconds > 3600 || s.fps < 1 || s.fps > 240 ||
        s.rate < 8000 || s.rate > 192000 || s.channels < 1 || s.channels > 8 ||
        (s.subs != "ass" && s.subs != "srt" && s.subs != "dvdsub" && s.subs != "none")) {
        say("make-sample: usage: mavo make-sample OUT.mkv [--seconds S] [--size WxH] [--fps N]"
             " [--video h264|mpeg4|...|none] [--audio ac3|flac|...|none]"
            " [--subs ass|srt|dvdsub|none]"
            " [--tone HZ] [--rate HZ] [--channels N]");
        return 2;
    }
    return make_sample(s);
}
