// SPDX-License-Identifier: MIT
// Deinterlacing (see deinterlace.h).
#include "deinterlace.h"

#include <cstdio>
#include <cstring>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/pixdesc.h>
}

#include "common.h"

// Turns the option's text into a mode, then runs decoded pictures through a filter graph of
// source, deinterlacer and sink. The graph is built by the first picture sent, since its size and
// format are known only then. After each send the caller takes pictures until the result is no
// longer 0, because one input can give none, one or two. A null frame starts the drain, and
// `ended` then turns "more input needed" into "ended".
bool deinterlace_parse(const char *value, DeinterlaceMode &out)
{
    DeinterlaceMode m;
    m.filter = "yadif";
    std::string item;
    // The terminating zero ends a word just as a comma does, so the last word is checked too.
    // "bwdif,field" gives bwdif at the field rate; "yadif," fails on its empty last word, while a
    // null value passes with the defaults.
    for (const char *c = value ? value : "";; c++) {
        if (*c && *c != ',') {
            item += *c;
            continue;
        }
        if (item == "yadif" || item == "bwdif")
            m.filter = item;
        else if (item == "field" || item == "frame")
            m.field = item == "field";
        else if (!item.empty() || value)
            return false; // an unknown word, or an empty one in a written value
        item.clear();
        if (!*c)
            break;
    }
    // Written only on success, so a rejected value leaves the caller's mode as it was.
    out = m;
    return true;
}

namespace {

bool build(Deinterlacer &d, const DeinterlaceMode &mode, const AVFrame *f, AVRational tb,
           std::string &error)
{
    deinterlace_close(d);
    d.graph = avfilter_graph_alloc();
    if (!d.graph) {
        error = "out of memory";
        return false;
    }
    // An unknown aspect ratio has a zero numerator; square pixels stand in for it.
    AVRational sar = f->sample_aspect_ratio.num > 0 ? f->sample_aspect_ratio : AVRational{1, 1};
    char src_args[160];
    snprintf(src_args, sizeof src_args,
             "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", f->width,
             f->height, f->format, tb.num, tb.den, sar.num, sar.den);
    // Only pictures that came as two fields are changed: a progressive
    // picture between them passes as it is.
    char args[64];
    snprintf(args, sizeof args, "mode=%s:deint=interlaced",
             mode.field ? "send_field" : "send_frame");
    AVFilterContext *filter = nullptr;
    int r = avfilter_graph_create_filter(&d.src, avfilter_get_by_name("buffer"), "in", src_args,
                                         nullptr, d.graph);
    if (r >= 0)
        r = avfilter_graph_create_filter(&d.sink, avfilter_get_by_name("buffersink"), "out",
                                         nullptr, nullptr, d.graph);
    if (r >= 0) {
        const AVFilter *def = avfilter_get_by_name(mode.filter.c_str());
        r = def ? avfilter_graph_create_filter(&filter, def, "deinterlace", args, nullptr, d.graph)
                : AVERROR_FILTER_NOT_FOUND;
    }
    if (r >= 0)
        r = avfilter_link(d.src, 0, filter, 0);
    if (r >= 0)
        r = avfilter_link(filter, 0, d.sink, 0);
    if (r >= 0)
        r = avfilter_graph_config(d.graph, nullptr);
    // The first failing step skips the rest and lands here. Closing drops the half-built graph, so
    // the next picture tries a fresh build.
    if (r < 0) {
        const char *name = av_get_pix_fmt_name((AVPixelFormat)f->format);
        error = mode.filter + " cannot take a " + std::to_string(f->width) + "x" +
                std::to_string(f->height) + " " + (name ? name : "") + " picture (" +
                av_error_text(r) + ")";
        deinterlace_close(d);
        return false;
    }
    d.w = f->width, d.h = f->height, d.format = f->format;
    return true;
}

} // namespace

bool deinterlace_send(Deinterlacer &d, const DeinterlaceMode &mode, AVFrame *frame, AVRational tb,
                      std::string &error)
{
    if (!frame) {
        // The filter gives the picture it holds back for the next one.
        // (Closing a source cannot fail in a way that leaves more to do.)
        if (d.src && !d.ended && av_buffersrc_add_frame(d.src, nullptr) < 0)
            deinterlace_close(d);
        d.ended = true;
        return true;
    }
    // A new size or format needs a new graph; the one picture the old graph
    // held back is lost with it.
    if (!d.graph || frame->width != d.w || frame->height != d.h || frame->format != d.format) {
        // `mode` and `tb` take effect only here, when a graph is built.
        if (!build(d, mode, frame, tb, error))
            return false;
    }
    // The filter takes its own reference, so the caller's frame survives a failure and is emptied
    // only after success.
    int r = av_buffersrc_add_frame_flags(d.src, frame, AV_BUFFERSRC_FLAG_KEEP_REF);
    if (r < 0) {
        error = mode.filter + ": " + av_error_text(r);
        return false;
    }
    av_frame_unref(frame);
    return true;
}

int deinterlace_receive(Deinterlacer &d, AVFrame *out)
{
    // There is no sink before the first picture or after a failed build or drain.
    if (!d.sink)
        return d.ended ? 2 : 1;
    int r = av_buffersink_get_frame(d.sink, out);
    if (r >= 0)
        return 0;
    if (r == AVERROR_EOF)
        return 2;
    if (r == AVERROR(EAGAIN))
        return d.ended ? 2 : 1;
    // Other errors count as no picture for now; once draining, they must end the stream or the
    // caller would wait for good.
    return d.ended ? 2 : 1;
}

AVRational deinterlace_time_base(const Deinterlacer &d)
{
    return d.sink ? av_buffersink_get_time_base(d.sink) : AVRational{1, 1};
}

void deinterlace_close(Deinterlacer &d)
{
    // The graph owns both filter contexts, so their pointers are only cleared. `ended` is kept, so
    // that a drain that closes the graph still reports the end.
    avfilter_graph_free(&d.graph);
    d.src = d.sink = nullptr;
    d.w = d.h = 0;
    d.format = -1;
}
