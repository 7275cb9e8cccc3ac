// SPDX-License-Identifier: MIT
// The project's own test media: a few seconds of a test pattern with a tone
// and a subtitle track, encoded with the codec libraries, so that nothing has
// to be downloaded to see the player work.
#pragma once

#include <string>

struct SampleSpec {
    std::string path;
    double seconds = 4.0;
    int width = 640;
    int height = 360;
    int fps = 25;
    std::string video_codec = "h264"; // "none": no video stream
    std::string audio_codec = "ac3";  // "none": no audio stream
    std::string subs = "ass";         // "srt", "dvdsub" (bitmaps), or "none"
    int tone_hz = 1000;
    int rate = 48000;
    int channels = 2;
};

// Writes the sample; 0 on success, else prints why and returns 1.
int make_sample(const SampleSpec &spec);

// `mavo make-sample OUT [options]`.
int cmd_make_sample(int argc, char **argv);

// Draws frame `index` of the test pattern into a packed RGBA image: colour bars
// over the top two thirds, and below them a box that moves one step per frame
// and the frame number.
void draw_test_pattern(unsigned char *rgba, int width, int height, int index, int fps);
