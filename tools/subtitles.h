// SPDX-License-Identifier: MIT
// Subtitles: text subtitles (SRT, ASS; embedded or from a file) rendered to
// RGBA with libass, bitmap subtitles decoded by libavcodec, both handed to the
// back end with lb_subtitle_overlay / lb_subtitle_clear at their times.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <ass/ass.h>
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "mavo/backend.h"

// A decoded bitmap subtitle, already converted to one RGBA picture.
struct BitmapSub {
    int64_t start = 0, end = 0; // ticks; end may be INT64_MAX until the next one
    int x = 0, y = 0, w = 0, h = 0;
    std::vector<uint8_t> rgba;
};

struct Subtitles {
    const lb_backend *be = nullptr;
    AVCodecContext *dec = nullptr; // decoder of the embedded (or file) stream
    AVRational tb{1, 1000};
    bool text = false;
    bool from_file = false; // read whole at the start
    ASS_Library *lib = nullptr;
    ASS_Renderer *renderer = nullptr;
    ASS_Track *track = nullptr;
    std::vector<BitmapSub> bitmaps; // sorted by start
    int frame_w = 0, frame_h = 0;   // size the subtitles are placed on
    int src_w = 0, src_h = 0;       // picture size of the bitmap subtitles' coordinates
    bool shown = false;             // an overlay is up on the back end
    int shown_bitmap = -1;          // which bitmap is up
    std::vector<uint8_t> canvas;    // the RGBA composition of libass's images
    // The subtitle that is up, as pushed: while `shared` (the on-screen
    // display holds the one overlay), changes only land here and the display
    // composes them with its own.
    std::vector<uint8_t> image;
    int image_x = 0, image_y = 0, image_w = 0, image_h = 0; // image_w 0: none
    bool shared = false;
    bool image_changed = false;
    int64_t pushes = 0, clears = 0;
    // ticks: the file's start, subtracted from the embedded stream's times (a
    // subtitle file's cues already count from the start).
    int64_t origin = 0;
};

// Sets up rendering for `frame_w` x `frame_h` pictures from an embedded stream
// (`st`, may be null) or a subtitle file (`file`, may be empty; it wins over the
// embedded stream). False with a reason when neither can be used; playback then
// goes on without subtitles.
bool subs_open(Subtitles &s, AVStream *st, const std::string &file, const lb_backend *be,
               int frame_w, int frame_h, std::string &error);

// Takes one packet of the embedded stream.
void subs_packet(Subtitles &s, const AVPacket *pkt);

// Brings the overlay up to date for the picture shown at `pts` (ticks).
void subs_update(Subtitles &s, int64_t pts, int64_t dur);

// The size subtitles are placed on changed (the render target follows the
// picture size).
void subs_resize(Subtitles &s, int frame_w, int frame_h);

// After a seek: what is up goes, and a stream's bitmap subtitles decoded so far
// are dropped (they are decoded again as their packets come).
void subs_seek(Subtitles &s);

void subs_close(Subtitles &s);
