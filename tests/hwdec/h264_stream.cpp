// SPDX-License-Identifier: MIT
// Making and demuxing a small real H.264 stream (see h264_stream.h).
#include "h264_stream.h"

#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

// A short H.264 file is encoded with libx264, opened again with libavformat and kept in a
// temporary directory. make_h264 draws each picture into one reused frame and hands it to
// write_packets, which appends the finished packets to the file; a last call with a null frame
// flushes the encoder. demuxed leaves st null when opening or finding the stream fails, so its
// users must check st first.
static bool write_packets(AVCodecContext *enc, AVFrame *frame, AVPacket *pkt, FILE *out)
{
    if (avcodec_send_frame(enc, frame) < 0)
        return false;
    for (;;) {
        int r = avcodec_receive_packet(enc, pkt);
        // One frame may give no packet or several. EAGAIN means the encoder wants more input and
        // EOF that it is drained, so both end the loop as success.
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return true;
        if (r < 0)
            return false;
        bool ok = fwrite(pkt->data, 1, (size_t)pkt->size, out) == (size_t)pkt->size;
        av_packet_unref(pkt);
        if (!ok)
            return false;
    }
}

bool make_h264(const std::string &path, int w, int h, int frames)
{
    av_log_set_level(AV_LOG_ERROR);
    const AVCodec *codec = avcodec_find_encoder_by_name("libx264");
    if (!codec)
        return false;
    AVCodecContext *enc = avcodec_alloc_context3(codec);
    AVFrame *frame = av_frame_alloc();
    AVPacket *pkt = av_packet_alloc();
    FILE *out = fopen(path.c_str(), "wb");
    // One flag covers all four results, so every path reaches the cleanup at the end, where the
    // libav free functions accept null.
    bool ok = enc && frame && pkt && out;
    if (ok) {
        enc->width = w;
        enc->height = h;
        enc->time_base = AVRational{1, 25};
        enc->framerate = AVRational{25, 1};
        enc->pix_fmt = AV_PIX_FMT_YUV420P;
        enc->gop_size = 10;
        enc->max_b_frames = 0;
        enc->thread_count = 1;
        av_opt_set(enc->priv_data, "preset", "ultrafast", 0);
        frame->format = enc->pix_fmt;
        frame->width = w;
        frame->height = h;
        ok = avcodec_open2(enc, codec, nullptr) == 0 && av_frame_get_buffer(frame, 0) == 0;
    }
    for (int i = 0; ok && i < frames; i++) {
        // The encoder may still hold the previous picture's buffer. Writing into it would change
        // that picture, so a shared buffer is replaced by a copy first.
        ok = av_frame_make_writable(frame) == 0;
        // The sum wraps at 256: x = 200, y = 50, i = 5 gives 265, stored as 9.
        for (int y = 0; ok && y < h; y++)
            for (int x = 0; x < w; x++)
                frame->data[0][y * frame->linesize[0] + x] = (uint8_t)(x + y + i * 3);
        // Chroma is half size in both directions, so these loops fill the planes completely for
        // even w and h.
        for (int p = 1; ok && p < 3; p++)
            for (int y = 0; y < h / 2; y++)
                for (int x = 0; x < w / 2; x++)
                    frame->data[p][y * frame->linesize[p] + x] = (uint8_t)(128 + p * 20 + y);
        frame->pts = i;
        ok = ok && write_packets(enc, frame, pkt, out);
    }
    ok = ok && write_packets(enc, nullptr, pkt, out);
    // Closing writes out buffered data, so an error here means an incomplete file. The file is
    // closed even after an earlier failure.
    if (out && fclose(out) != 0)
        ok = false;
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&enc);
    return ok;
}

demuxed::demuxed(const std::string &path)
{
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0)
        return;
    if (avformat_find_stream_info(fmt, nullptr) < 0)
        return;
    int i = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (i >= 0)
        st = fmt->streams[i];
}

demuxed::~demuxed()
{
    // st points into fmt and goes with it. After a failed open fmt is null, which this call
    // accepts.
    avformat_close_input(&fmt);
}

std::string temp_dir()
{
    const char *base = getenv("TMPDIR");
    // mkdtemp overwrites the six X characters in place, hence the writable string. An empty TMPDIR
    // counts as unset, and a failure gives an empty name, which remove_tree ignores.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/mavo-hwdec-XXXXXX";
    return mkdtemp(tmpl.data()) ? tmpl : std::string();
}

void remove_tree(const std::string &dir)
{
    if (dir.empty())
        return;
    // FTW_DEPTH visits contents before their directory, which remove could not delete while it is
    // full. FTW_PHYS removes symbolic links themselves instead of following them.
    nftw(
        dir.c_str(), [](const char *p, const struct stat *, int, struct FTW *) { return remove(p); },
        8, FTW_DEPTH | FTW_PHYS);
}
