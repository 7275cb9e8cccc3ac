// SPDX-License-Identifier: MIT
// The few helpers every file of the tool uses (see common.h).
#include "common.h"

#include <cstdio>
#include <ctime>

extern "C" {
#include <libavcodec/avcodec.h>
}

void say(const char *fmt, ...)
{
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    // One write per line so that the progress display and the library's own
    // notes never interleave inside a line.
    fprintf(stderr, "mavo: %s\n", line);
}

std::string av_error_text(int err)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(err, text, sizeof text);
    return text;
}

AVCodecContext *open_decoder_for(const AVCodecParameters *par, AVRational tb, const char *kind,
                                 int threads, std::string &error)
{
    const AVCodec *codec = avcodec_find_decoder(par->codec_id);
    if (!codec) {
        error = std::string("no decoder for ") + kind + " codec " + avcodec_get_name(par->codec_id);
        return nullptr;
    }
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    if (!ctx) {
        error = "out of memory";
        return nullptr;
    }
    int r = avcodec_parameters_to_context(ctx, par);
    if (r >= 0) {
        ctx->pkt_timebase = tb;
        ctx->thread_count = threads;
        r = avcodec_open2(ctx, codec, nullptr);
    }
    if (r < 0) {
        error = std::string("cannot open the ") + codec->name + " decoder: " + av_error_text(r);
        avcodec_free_context(&ctx);
        return nullptr;
    }
    return ctx;
}

int64_t mono_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}
