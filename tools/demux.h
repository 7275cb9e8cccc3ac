// SPDX-License-Identifier: MIT
// Opening a media file and reading its packets: which streams the player uses
// and how a seek lands.
#pragma once

#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

struct Demux {
    AVFormatContext *fmt = nullptr;
    int video = -1; // stream indices, -1 when the file has none the player can use
    int audio = -1;
    int subs = -1;
    bool eof = false;
    int errors = 0; // read errors skipped over
    // ticks: the file's start (the demuxer's start time), which every time
    // the player shows or takes is counted from, as 0.
    int64_t origin = 0;
    bool cover = false; // the video is a still (cover art) shown for the whole file
};

// Which streams to play: a stream index, kNoStream, or kAutoStream (the
// first stream in a listed language, else the file's best).
constexpr int kAutoStream = -2;
constexpr int kNoStream = -1;
struct StreamChoice {
    int vid = kAutoStream, aid = kAutoStream, sid = kAutoStream;
    std::vector<std::string> alang, slang; // language codes, in order of preference
};

// Opens the file and picks its video, audio and subtitle streams. On failure
// returns false with a one-line reason in `error`.
bool demux_open(Demux &d, const char *path, const StreamChoice &choice, std::string &error);

// Reads the next packet of a stream the player uses. Returns 0 for a packet,
// 1 at the end of the file (also after too many read errors), never blocks on
// a broken file.
int demux_read(Demux &d, AVPacket *pkt);

// Seeks to the last key frame at or before `seconds`; false when the file
// cannot seek: the reader is then back at the file's first packet, so that
// decoding forward reaches the time.
bool demux_seek(Demux &d, double seconds);

// Duration in seconds, or 0 when the file does not say.
double demux_duration(const Demux &d);

AVStream *demux_stream(const Demux &d, int index);

void demux_close(Demux &d);
