// SPDX-License-Identifier: MIT
// Video decoding: in software with libavcodec, or through the back end's
// hardware decoding operations, into pictures ready for lb_video_present.
#pragma once

#include <cstdint>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "deinterlace.h"
#include "mavo/backend.h"

// One decoded picture. Exactly one of `frame` (software) and `hw.frame`
// (decoded by the back end) is set; `sw` describes a software picture in the
// back end's pixel format numbering.
struct Picture {
    AVFrame *frame = nullptr;
    lb_hw_frame hw{};
    lb_video_frame sw{};
    int64_t pts = 0; // ticks
    int64_t dur = 0; // ticks
    int64_t index = 0; // position in presentation order, from 0
    // The shape of its stored pixels as its own bitstream says (turned with
    // the picture); 0/1 when it says none. It may change within a stream.
    AVRational sar{0, 1};
};

// How stored pixels are turned for display: displayed (x', y') = (a x + c y,
// b x + d y), moved to start at 0, with entries -1, 0 or 1 (quarter turns and
// flips of a display matrix).
struct Orientation {
    int a = 1, b = 0, c = 0, d = 1;
    bool identity() const { return a == 1 && b == 0 && c == 0 && d == 1; }
    bool transposes() const { return a == 0; }
};

// The orientation a stream's display matrix asks for (identity without one,
// or for a turn that is not a quarter).
Orientation stream_orientation(const AVStream *st);

// What a conversion context was made for.
struct SwsKey {
    int w, h, from, to, src_range, dst_range;
};

struct VideoDecoder {
    const lb_backend *be = nullptr;
    AVStream *st = nullptr;
    AVCodecContext *ctx = nullptr; // software decoding
    lb_hw_decoder *hw = nullptr;   // hardware decoding through the table
    lb_hw_stream_info info{};
    AVFrame *frame = nullptr;
    SwsContext *sws = nullptr; // for pixel formats the back end does not draw
    SwsKey sws_key{};          // what it was set up for
    int64_t frame_dur = 0;     // ticks, from the stream's frame rate
    int64_t next_index = 0;
    int64_t next_pts = 0; // ticks, for frames that come without a timestamp
    int64_t origin = 0;   // ticks: the file's start, subtracted from every timestamp
    int64_t ts_shift = 0; // ticks added to the timestamps since they jumped (back, or far ahead)
    int64_t ts_jumps = 0;
    bool fresh = true; // no picture since the start or a seek: its time is not a jump
    bool converted_note = false;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED; // of the stream
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    bool hdr_noted = false;
    void *inst = nullptr; // the back end's instance, for the stream's HDR peak
    int hdr_peak = -1;    // cd/m2 handed to the back end; -1: not yet
    bool interlaced = false; // a picture came as two fields
    Orientation orient; // applied to every picture
    DeinterlaceMode deint; // what was asked for
    Deinterlacer deinterlacer;
    bool deint_failed = false; // said once; pictures are shown woven from then on
    bool hw_copy_failed = false; // hardware pictures are shown as decoded from then on
    const char *range_drawn = ""; // "full" or "limited": how the last picture was drawn
    int errors = 0;
};

// Opens a decoder for the stream (`orient` and `deint` are set before). With
// hwdec "vaapi" the back end is asked first (lb_hw_probe, lb_hw_open); when it
// declines, the reason is printed and software decoding is used. Pictures it
// decodes that must be turned, read full range or deinterlaced are copied to
// memory and take the software path. Returns false with a reason when the
// codec cannot be decoded at all.
bool video_open(VideoDecoder &v, AVStream *st, const lb_backend *be, const std::string &hwdec,
                void *mavo_instance, std::string &error);

// Sends one packet, or null at the end of the stream to drain the decoder.
// Decoding errors are counted and skipped: a corrupt packet costs a picture,
// not the playback.
void video_send(VideoDecoder &v, const AVPacket *pkt);

// Takes the next decoded picture: 0 a picture, 1 more input needed, 2 the
// stream has ended.
int video_receive(VideoDecoder &v, Picture &out);

void picture_free(VideoDecoder &v, Picture &p);

// Forgets everything decoded or waiting in the decoder (a seek): the next
// packet starts afresh, its timestamps taken as they come. A hardware session
// has no flush but its drain, so it is reopened.
void video_flush(VideoDecoder &v);

void video_close(VideoDecoder &v);

// Reads the formats the back end draws from its format report (once; the
// list is the library's and the same for every instance). Main thread, before
// any decoding starts; false when the report lists none.
bool backend_formats_load(void *inst);

// The back end's number for a codec library pixel format, or -1 when it does
// not draw that format (the numbers follow a later libavutil than some
// systems ship, so they are matched by name).
int backend_pix_fmt(AVPixelFormat fmt);
