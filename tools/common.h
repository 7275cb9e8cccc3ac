// SPDX-License-Identifier: MIT
// Small helpers shared by the player's files: time conversions between the
// codec library's time bases and the back end's 100 ns ticks, and the one
// way the tool writes an error or a remark on standard error.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/rational.h>
}

#include "mavo/backend.h"

// The back end counts time in ticks of 100 ns; the codec library in AV_TIME_BASE
// (microseconds) or a stream's own time base.
inline constexpr AVRational kTicksBase = {1, (int)MAVO_TICKS_PER_SECOND};

inline int64_t ticks_from_ts(int64_t ts, AVRational tb)
{
    if (ts == AV_NOPTS_VALUE)
        return AV_NOPTS_VALUE;
    return av_rescale_q(ts, tb, kTicksBase);
}

inline int64_t ticks_from_seconds(double s)
{
    return (int64_t)(s * (double)MAVO_TICKS_PER_SECOND);
}

inline double seconds_from_ticks(int64_t t)
{
    return (double)t / (double)MAVO_TICKS_PER_SECOND;
}

// A one-line "mavo: ..." message on standard error.
void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// The codec library's text for an AVERROR code.
std::string av_error_text(int err);

struct AVCodecContext;
struct AVCodecParameters;

// A decoder for a stream of these parameters and packets in time base `tb`,
// opened with `threads` threads (0: as many as the machine has); nullptr
// with `error` set (naming the stream's `kind`: "audio", "video",
// "subtitle") when there is no such decoder or it does not open.
AVCodecContext *open_decoder_for(const AVCodecParameters *par, AVRational tb, const char *kind,
                                 int threads, std::string &error);

// Monotonic nanoseconds, the clock every wait of the player is measured on.
int64_t mono_ns();
