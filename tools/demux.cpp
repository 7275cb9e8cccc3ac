// SPDX-License-Identifier: MIT
// Demuxing with libavformat (see demux.h).
#include "demux.h"

#include <cstring>
#include <strings.h>

#include "common.h"

namespace {
// A broken file can produce an endless run of read errors; past this many the
// rest of the file is treated as missing.
constexpr int kMaxReadErrors = 64;
// Seeking: how many packets may pass before a key picture is given up on, and
// how many times the seek steps back (half a second, doubling).
constexpr int kKeySearchPackets = 2000;
constexpr int kSeekSteps = 8;

int best_stream(AVFormatContext *fmt, AVMediaType type, int related)
{
    int index = av_find_best_stream(fmt, type, -1, related, nullptr, 0);
    if (index < 0)
        return -1;
    // Cover art is a video stream of one picture: not something to play.
    if (fmt->streams[index]->disposition & AV_DISPOSITION_ATTACHED_PIC)
        return -1;
    return index;
}
const char *type_name(AVMediaType type)
{
    const char *name = av_get_media_type_string(type);
    return name ? name : "unknown";
}

// The stream of `type` asked for: an index (which must be of that type), none,
// or the first in a listed language, else the best. -3 with a reason when
// the index is not a stream of that type.
int choose(AVFormatContext *fmt, AVMediaType type, int forced,
           const std::vector<std::string> &langs, int related, std::string &error)
{
    if (forced == kNoStream)
        return -1;
    if (forced >= 0) {
        if (forced >= (int)fmt->nb_streams ||
            fmt->streams[forced]->codecpar->codec_type != type) {
            error = "stream " + std::to_string(forced) + " is not a" +
                    (type == AVMEDIA_TYPE_AUDIO ? "n " : " ") + type_name(type) + " stream";
            return -3;
        }
        return forced;
    }
    for (const std::string &lang : langs)
        for (unsigned i = 0; i < fmt->nb_streams; i++) {
            AVStream *st = fmt->streams[i];
            AVDictionaryEntry *tag = av_dict_get(st->metadata, "language", nullptr, 0);
            if (st->codecpar->codec_type == type && tag && !strcasecmp(tag->value, lang.c_str()) &&
                !(st->disposition & AV_DISPOSITION_ATTACHED_PIC))
                return (int)i;
        }
    return best_stream(fmt, type, related);
}
} // namespace

bool demux_open(Demux &d, const char *path, const StreamChoice &choice, std::string &error)
{
    // "-" is standard input, read as a pipe (which cannot seek).
    int r = avformat_open_input(&d.fmt, strcmp(path, "-") ? path : "pipe:0", nullptr, nullptr);
    if (r < 0) {
        error = std::string(path) + ": " + av_error_text(r);
        return false;
    }
    r = avformat_find_stream_info(d.fmt, nullptr);
    if (r < 0) {
        error = std::string(path) + ": cannot read stream information: " + av_error_text(r);
        avformat_close_input(&d.fmt);
        return false;
    }
    if (d.fmt->start_time != AV_NOPTS_VALUE)
        d.origin = ticks_from_ts(d.fmt->start_time, AVRational{1, AV_TIME_BASE});
    std::string why;
    d.video = choose(d.fmt, AVMEDIA_TYPE_VIDEO, choice.vid, {}, -1, why);
    if (d.video != -3)
        d.audio = choose(d.fmt, AVMEDIA_TYPE_AUDIO, choice.aid, choice.alang, d.video, why);
    if (d.video != -3 && d.audio != -3)
        d.subs = choose(d.fmt, AVMEDIA_TYPE_SUBTITLE, choice.sid, choice.slang,
                        d.video >= 0 ? d.video : d.audio, why);
    // Without a video, an attached picture (an album's cover) is shown as a
    // still for the whole file.
    if (d.video == -1 && choice.vid == kAutoStream && d.audio >= 0)
        for (unsigned i = 0; i < d.fmt->nb_streams; i++) {
            AVStream *st = d.fmt->streams[i];
            if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
                (st->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
                d.video = (int)i;
                d.cover = true;
                break;
            }
        }
    if (d.video == -3 || d.audio == -3 || d.subs == -3) {
        error = std::string(path) + ": " + why;
        avformat_close_input(&d.fmt);
        return false;
    }
    // Packets of the other streams are never needed: let the demuxer drop them.
    for (unsigned i = 0; i < d.fmt->nb_streams; i++)
        if ((int)i != d.video && (int)i != d.audio && (int)i != d.subs)
            d.fmt->streams[i]->discard = AVDISCARD_ALL;
    if (d.video < 0 && d.audio < 0) {
        error = std::string(path) + ": no video or audio stream";
        avformat_close_input(&d.fmt);
        return false;
    }
    return true;
}

int demux_read(Demux &d, AVPacket *pkt)
{
    while (!d.eof) {
        int r = av_read_frame(d.fmt, pkt);
        if (r == AVERROR_EOF || (r < 0 && d.fmt->pb && avio_feof(d.fmt->pb))) {
            d.eof = true;
            break;
        }
        if (r < 0) {
            if (++d.errors > kMaxReadErrors) {
                say("%s: giving up after %d read errors (%s)", d.fmt->url, d.errors,
                    av_error_text(r).c_str());
                d.eof = true;
            }
            continue;
        }
        if (pkt->stream_index == d.video || pkt->stream_index == d.audio ||
            pkt->stream_index == d.subs)
            return 0;
        av_packet_unref(pkt);
    }
    return 1;
}

namespace {
// Where decoding can start after a seek: the file time (ticks) of the first
// key picture read, or INT64_MAX when none comes soon.
int64_t first_key_time(Demux &d, AVPacket *pkt)
{
    AVStream *st = d.fmt->streams[d.video];
    for (int n = 0; n < kKeySearchPackets; n++) {
        if (av_read_frame(d.fmt, pkt) < 0)
            break;
        bool key = pkt->stream_index == d.video && (pkt->flags & AV_PKT_FLAG_KEY);
        int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
        av_packet_unref(pkt);
        if (key && ts != AV_NOPTS_VALUE)
            return ticks_from_ts(ts, st->time_base) - d.origin;
    }
    return INT64_MAX;
}

bool seek_to(Demux &d, int64_t target)
{
    return avformat_seek_file(d.fmt, -1, INT64_MIN, target, target, 0) >= 0;
}

// Back to the first packet after a seek that failed: a failed search for a
// time (raw streams, files without timestamps) can leave the reader at the
// end of the file. By bytes first (every seekable file can), else by time.
bool rewind_to_start(Demux &d)
{
    d.eof = false;
    if (avformat_seek_file(d.fmt, -1, INT64_MIN, 0, 0, AVSEEK_FLAG_BYTE) >= 0)
        return true;
    int64_t start = d.fmt->start_time != AV_NOPTS_VALUE ? d.fmt->start_time : 0;
    return seek_to(d, start);
}
} // namespace

bool demux_seek(Demux &d, double seconds)
{
    int64_t target = (int64_t)(seconds * AV_TIME_BASE);
    if (d.fmt->start_time != AV_NOPTS_VALUE)
        target += d.fmt->start_time;
    // A pipe goes forward only: the reader is still at the first packets.
    if (d.fmt->pb && !(d.fmt->pb->seekable & AVIO_SEEKABLE_NORMAL))
        return false;
    if (!seek_to(d, target)) {
        if (!rewind_to_start(d))
            say("%s: cannot go back to the start either; playing from where the reader is",
                d.fmt->url);
        return false;
    }
    d.eof = false;
    // Files without an index (transport and program streams) are seeked by
    // bytes and timestamps and land on whatever packet is there, often after
    // the key picture the time needs: look where decoding would start and
    // step back until that is at or before the time.
    AVPacket *pkt = d.video >= 0 ? av_packet_alloc() : nullptr;
    if (!pkt)
        return true;
    int64_t want = ticks_from_seconds(seconds);
    int64_t back = 0;
    for (int step = 0; step < kSeekSteps; step++) {
        if (first_key_time(d, pkt) <= want)
            break;
        back = back ? back * 2 : AV_TIME_BASE / 2;
        if (target - back < (d.fmt->start_time != AV_NOPTS_VALUE ? d.fmt->start_time : 0)) {
            back = target - (d.fmt->start_time != AV_NOPTS_VALUE ? d.fmt->start_time : 0);
            break;
        }
        if (!seek_to(d, target - back))
            break;
    }
    av_packet_free(&pkt);
    seek_to(d, target - back);
    return true;
}

double demux_duration(const Demux &d)
{
    if (d.fmt->duration > 0)
        return (double)d.fmt->duration / AV_TIME_BASE;
    for (int index : {d.video, d.audio}) {
        if (index < 0)
            continue;
        AVStream *st = d.fmt->streams[index];
        if (st->duration > 0)
            return st->duration * av_q2d(st->time_base);
    }
    return 0;
}

AVStream *demux_stream(const Demux &d, int index)
{
    return index >= 0 ? d.fmt->streams[index] : nullptr;
}

void demux_close(Demux &d)
{
    avformat_close_input(&d.fmt);
    d = Demux{};
}
