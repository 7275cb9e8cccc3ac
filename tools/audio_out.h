// SPDX-License-Identifier: MIT
// Audio: decoding to interleaved float with libswresample and writing it to
// the back end with its presentation time, or passing compressed AC-3, E-AC-3,
// DTS and TrueHD through as IEC 61937 bursts made by the codec library's
// S/PDIF muxer.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

#include "mavo/backend.h"

struct AVFilterGraph;
struct AVFilterContext;

// Played faster or slower, the sound is written on a timeline of its own
// (what the output plays, in ticks); each stretch of it played at one speed
// maps back to the file's time from where it began.
struct TempoSpan {
    int64_t out = 0;   // ticks on the output's timeline where the stretch begins
    int64_t media = 0; // the file's time there
    double speed = 1;
};
constexpr int kTempoSpans = 8;

struct AudioOut {
    const lb_backend *be = nullptr;
    AVStream *st = nullptr;
    AVCodecContext *ctx = nullptr;
    AVFrame *frame = nullptr;
    SwrContext *swr = nullptr;
    int rate = 0;     // of what is written: sample rate (or carrier rate)
    int channels = 0; // and channel count
    int in_rate = 0, in_channels = 0, in_format = -1; // what the converter was set up for
    std::vector<uint8_t> buf;
    std::vector<uint8_t> zeros; // silence to write from
    // Passthrough: the muxer that wraps packets into bursts.
    AVFormatContext *spdif = nullptr;
    std::string iec_name; // "ac3", "eac3", "dts", "truehd" while passing through
    int64_t start = AV_NOPTS_VALUE;  // ticks: samples before this are dropped (seeking)
    int64_t stop = INT64_MAX;        // ticks: and from this on (a length limit)
    bool stop_reached = false;       // sound at or past the stop came and was cut
    int64_t first = AV_NOPTS_VALUE;  // ticks of the first sample written
    // ticks: where the pictures begin. Sound that starts later is preceded by
    // silence from here, so that the audio clock covers the first pictures.
    int64_t lead_in = AV_NOPTS_VALUE;
    int64_t end = AV_NOPTS_VALUE;    // ticks just past the last sample written
    int64_t origin = 0; // ticks: the file's start, subtracted from every timestamp
    // While the output connected but does not play, what is decoded is let
    // go instead of written, so that the back end's ring neither fills nor
    // drops; `end` moves on all the same.
    bool held = false;
    int64_t held_frames = 0;
    // A decoded frame in another rate or channel count than the output's:
    // reopening the output drops what it has not played yet, so the frame
    // waits here (and the decoder's queue behind it) until audio_reopen().
    AVFrame *pending = nullptr;
    bool reopen_wanted = false;
    // Or the frame comes after silence (the pictures start first, a gap in
    // the track) longer than the output should be given at once: the
    // silence is written in steps by audio_silence(), then the frame.
    bool silence_wanted = false;
    int64_t reopens = 0;
    // Gaps in the track's timestamps are filled with silence, so that the
    // sound after one stays in step with the pictures.
    int64_t gap_frames = 0;
    // ticks added to the track's timestamps since they jumped (back, or far
    // ahead: a chained file, a cut): the sound goes on where it was.
    int64_t ts_shift = 0;
    int64_t ts_jumps = 0;
    int64_t writes = 0;
    int64_t frames = 0; // sample frames written
    int errors = 0;
    bool configured = false;
    // The playback speed, and the pitch-keeping tempo filter (atempo) the
    // sound goes through while it is not 1.
    double speed = 1;
    AVFilterGraph *tempo = nullptr;
    AVFilterContext *tempo_in = nullptr, *tempo_out = nullptr;
    AVFrame *tempo_frame = nullptr;
    int tempo_rate = 0, tempo_channels = 0;
    double tempo_speed = 1;
    bool tempo_failed = false; // said once: played at speed 1 then
    TempoSpan spans[kTempoSpans];
    int nspans = 0;
    int64_t out_end = AV_NOPTS_VALUE; // output ticks just past the last write
};

// Opens the stream for output. `spdif` lists the codecs to pass through
// ("ac3", "eac3", "dts", "truehd"); a codec on the list that the back end
// refuses is decoded instead. False with a reason when the stream can be
// neither decoded nor passed through.
bool audio_open(AudioOut &a, AVStream *st, const lb_backend *be,
                const std::vector<std::string> &spdif, std::string &error);

// Decodes (or wraps) one packet and writes the result; null drains the
// decoder at the end of the stream.
void audio_packet(AudioOut &a, const AVPacket *pkt);

// True while a decoded frame waits (see AudioOut::pending): no packet may be
// passed meanwhile.
inline bool audio_waits(const AudioOut &a)
{
    return a.reopen_wanted || a.silence_wanted;
}

// Reopens the output in the waiting frame's format, writes that frame and
// what the decoder has behind it (which may wait again, for another change).
void audio_reopen(AudioOut &a);

// Writes the silence before the waiting frame up to `upto` (ticks), and the
// frame with what the decoder has behind it once the silence reaches it.
void audio_silence(AudioOut &a, int64_t upto);

// Forgets what was written (after a seek): the back end's queue is flushed
// and the next write restarts its clock.
void audio_reset(AudioOut &a, int64_t start_ticks);

// Holds the sound back (see AudioOut::held), or lets it through again at
// `now` (ticks, the playback clock): the back end's queue, written before
// the hold, is then flushed, so that what is heard next is what the file has
// at the clock's time.
void audio_hold(AudioOut &a, bool held, int64_t now = 0);

// Plays the sound at `speed` (its pitch kept) from the end of what was
// written on: what the filter still holds is written at the old speed first.
// Passthrough plays at speed 1 only. The playback core's thread.
void audio_set_speed(AudioOut &a, double speed);

// The file's time at `out` ticks of the output's timeline (the back end's
// audio clock); -1 stays -1. Inline, so that the pacing clock needs no
// filter code (it is tested on its own).
inline int64_t audio_media_ticks(const AudioOut &a, int64_t out)
{
    if (out == -1 || a.nspans == 0)
        return out;
    int i = a.nspans - 1;
    while (i > 0 && a.spans[i].out > out)
        i--;
    const TempoSpan &s = a.spans[i];
    return s.media + (int64_t)std::llround((double)(out - s.out) * s.speed);
}

void audio_close(AudioOut &a);
