// SPDX-License-Identifier: MIT
// Deinterlacing on request: decoded pictures pass through libavfilter's
// yadif or bwdif filter, one picture per frame or one per field.
#pragma once

#include <string>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavutil/frame.h>
}

// What `--deinterlace` asked for; an empty filter is off.
struct DeinterlaceMode {
    std::string filter; // "yadif" or "bwdif"
    bool field = false; // a picture per field (twice the frame rate)
    bool on() const { return !filter.empty(); }
    // "yadif", "bwdif,field": as the option writes it, for the report.
    std::string text() const { return filter + (field ? ",field" : ""); }
};

// Reads the value of `--deinterlace` (null: the option without one, yadif at
// the frame rate): the filter, "field" or "frame", separated by commas.
bool deinterlace_parse(const char *value, DeinterlaceMode &out);

// One filter graph, owned by the video decoder and used on its thread (the
// playback core's); rebuilt when the pictures change size or format.
struct Deinterlacer {
    AVFilterGraph *graph = nullptr;
    AVFilterContext *src = nullptr, *sink = nullptr;
    int w = 0, h = 0, format = -1; // what the graph was made for
    bool ended = false;            // the end of the stream was sent
};

// Sends one decoded picture (its pts in `tb`; the frame is left empty), or
// null at the end of the stream. False with a reason, the frame untouched,
// when the filter cannot take this picture (too small, a format it does not
// know).
bool deinterlace_send(Deinterlacer &d, const DeinterlaceMode &mode, AVFrame *frame, AVRational tb,
                      std::string &error);

// Takes the next deinterlaced picture into `out`: 0 a picture, 1 more input
// needed, 2 the stream has ended.
int deinterlace_receive(Deinterlacer &d, AVFrame *out);

// The time base of the pictures that come out (half the input's at the
// field rate).
AVRational deinterlace_time_base(const Deinterlacer &d);

void deinterlace_close(Deinterlacer &d);
