// SPDX-License-Identifier: MIT
// A real H.264 stream made at test time with the installed software encoder,
// and its demuxed parameters, for the tests that run the real libavcodec.
#pragma once

#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

// Encodes frames pictures of w x h (a moving gradient) as Annex B H.264 into
// path. False when the encoder is missing or fails.
bool make_h264(const std::string &path, int w, int h, int frames);

// The file opened with libavformat, its first video stream found.
struct demuxed {
    AVFormatContext *fmt = nullptr;
    AVStream *st = nullptr;
    explicit demuxed(const std::string &path);
    ~demuxed();
    demuxed(const demuxed &) = delete;
    demuxed &operator=(const demuxed &) = delete;
};

// A fresh temporary directory (removed by the caller with remove_tree).
std::string temp_dir();
void remove_tree(const std::string &dir);
