// SPDX-License-Identifier: MIT
// Audio output (see audio_out.h).
#include "audio_out.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
}

#include "common.h"

namespace {
constexpr int kSampleFmtFloat = 3; // interleaved 32-bit float
constexpr int kSampleFmtS16 = 1;   // interleaved signed 16-bit (IEC 61937 words)
constexpr int kMaxChannels = 8;

// The IEC 61937 carrier of each passthrough codec: HDMI sends E-AC-3 and
// TrueHD at four times their sample rate, TrueHD on eight channels.
struct Carrier {
    AVCodecID id;
    const char *name;
    int rate_factor;
    int channels;
};
const Carrier kCarriers[] = {
    {AV_CODEC_ID_AC3, "ac3", 1, 2},
    {AV_CODEC_ID_EAC3, "eac3", 4, 2},
    {AV_CODEC_ID_DTS, "dts", 1, 2},
    {AV_CODEC_ID_TRUEHD, "truehd", 4, 8},
};

const Carrier *carrier_for(AVCodecID id)
{
    for (const Carrier &c : kCarriers)
        if (c.id == id)
            return &c;
    return nullptr;
}

// ---- the output's timeline and the tempo filter ----

// A stretch of the output's timeline begins: where its clock restarts (the
// first write after a flush or a reopen) or where the speed changes. The
// oldest is let go when the table is full: the clock is long past it.
void begin_span(AudioOut &a, int64_t out, int64_t media)
{
    if (a.nspans == kTempoSpans) {
        std::move(a.spans + 1, a.spans + kTempoSpans, a.spans);
        a.nspans--;
    }
    a.spans[a.nspans++] = {out, media, a.speed};
}

// Where the file's time `media` lands on the output's timeline, on the
// stretch being written.
int64_t out_ticks(const AudioOut &a, int64_t media)
{
    if (a.nspans == 0)
        return media;
    const TempoSpan &s = a.spans[a.nspans - 1];
    return s.out + (int64_t)std::llround((double)(media - s.media) / s.speed);
}

// One block to the back end at `out` ticks of the output's timeline.
void write_out(AudioOut &a, const uint8_t *data, int bytes, int n, int64_t out)
{
    const uint8_t *planes[1] = {data};
    if (a.be->audio_write(a.be->user, planes, &bytes, n, out) < 0) {
        a.errors++;
        return;
    }
    a.out_end = out + av_rescale(n, MAVO_TICKS_PER_SECOND, a.rate);
    a.writes++;
    a.frames += n;
}

void tempo_close(AudioOut &a)
{
    avfilter_graph_free(&a.tempo);
    a.tempo_in = a.tempo_out = nullptr;
    a.tempo_rate = a.tempo_channels = 0;
}

// atempo keeps its factor within [0.5, 2] here (it takes more, but sounds
// worse for it): a factor outside goes through several in a row.
std::string tempo_chain(double speed)
{
    std::string chain;
    char step[48];
    while (speed < 0.5 || speed > 2) {
        double f = speed < 0.5 ? 0.5 : 2.0;
        snprintf(step, sizeof step, "atempo=%.6f,", f);
        chain += step;
        speed /= f;
    }
    snprintf(step, sizeof step, "atempo=%.6f,", speed);
    return chain + step;
}

// The filter for the output's rate, channels and the speed: source, the
// atempo chain, and back to interleaved float at the same rate.
bool tempo_open(AudioOut &a)
{
    tempo_close(a);
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, a.channels);
    char layout_name[64];
    av_channel_layout_describe(&layout, layout_name, sizeof layout_name);
    char args[160];
    snprintf(args, sizeof args, "sample_rate=%d:sample_fmt=flt:channel_layout=%s:time_base=1/%d",
             a.rate, layout_name, a.rate);
    std::string chain = tempo_chain(a.speed) + "aformat=sample_fmts=flt:sample_rates=" +
                        std::to_string(a.rate) + ":channel_layouts=" + layout_name;
    a.tempo = avfilter_graph_alloc();
    AVFilterInOut *from = avfilter_inout_alloc(), *to = avfilter_inout_alloc();
    bool ok = a.tempo && from && to &&
              avfilter_graph_create_filter(&a.tempo_in, avfilter_get_by_name("abuffer"), "in",
                                           args, nullptr, a.tempo) >= 0 &&
              avfilter_graph_create_filter(&a.tempo_out, avfilter_get_by_name("abuffersink"),
                                           "out", nullptr, nullptr, a.tempo) >= 0;
    if (ok) {
        from->name = av_strdup("in");
        from->filter_ctx = a.tempo_in;
        to->name = av_strdup("out");
        to->filter_ctx = a.tempo_out;
        ok = avfilter_graph_parse_ptr(a.tempo, chain.c_str(), &to, &from, nullptr) >= 0 &&
             avfilter_graph_config(a.tempo, nullptr) >= 0;
    }
    avfilter_inout_free(&from);
    avfilter_inout_free(&to);
    if (!a.tempo_frame)
        a.tempo_frame = av_frame_alloc();
    if (!ok || !a.tempo_frame) {
        tempo_close(a);
        return false;
    }
    a.tempo_rate = a.rate;
    a.tempo_channels = a.channels;
    a.tempo_speed = a.speed;
    return true;
}

// Writes what the filter gives, on from the end of what was written.
void tempo_take(AudioOut &a)
{
    while (a.tempo && av_buffersink_get_frame(a.tempo_out, a.tempo_frame) >= 0) {
        int n = a.tempo_frame->nb_samples;
        write_out(a, a.tempo_frame->data[0], n * 4 * a.channels, n,
                  a.out_end != AV_NOPTS_VALUE ? a.out_end : 0);
        av_frame_unref(a.tempo_frame);
    }
}

// What the filter still holds is written out, and the filter let go.
void tempo_drain(AudioOut &a)
{
    if (!a.tempo)
        return;
    if (av_buffersrc_add_frame(a.tempo_in, nullptr) >= 0)
        tempo_take(a);
    tempo_close(a);
}

// The filter for what is written now, made when the format or the speed
// changed; false when it cannot be had (the sound plays at speed 1 then).
bool tempo_ready(AudioOut &a)
{
    if (a.tempo && a.tempo_rate == a.rate && a.tempo_channels == a.channels &&
        a.tempo_speed == a.speed)
        return true;
    if (tempo_open(a))
        return true;
    say("audio: no tempo filter for %.2fx; the sound plays at its own speed", a.speed);
    a.tempo_failed = true;
    return false;
}

// n frames of interleaved float through the filter.
void write_tempo(AudioOut &a, const uint8_t *data, int n)
{
    AVFrame *f = a.tempo_frame;
    f->format = AV_SAMPLE_FMT_FLT;
    f->sample_rate = a.rate;
    f->nb_samples = n;
    av_channel_layout_default(&f->ch_layout, a.channels);
    if (av_frame_get_buffer(f, 0) < 0) {
        av_frame_unref(f);
        a.errors++;
        return;
    }
    memcpy(f->data[0], data, (size_t)n * 4 * a.channels);
    if (av_buffersrc_add_frame(a.tempo_in, f) < 0) {
        av_frame_unref(f);
        a.errors++;
        return;
    }
    tempo_take(a);
}

void write_block(AudioOut &a, const uint8_t *data, int bytes, int64_t pts)
{
    int frame_bytes = (a.iec_name.empty() ? 4 : 2) * a.channels;
    int n = bytes / frame_bytes;
    if (n <= 0)
        return;
    if (a.held) {
        a.end = pts + av_rescale(n, MAVO_TICKS_PER_SECOND, a.rate);
        a.held_frames += n;
        return;
    }
    // The output's clock starts again from this write: so does its timeline.
    if (a.first == AV_NOPTS_VALUE) {
        tempo_close(a);
        a.nspans = 0;
        begin_span(a, pts, pts);
        a.out_end = pts;
    }
    int64_t errors = a.errors;
    if (a.speed != 1 && a.iec_name.empty() && !a.tempo_failed && tempo_ready(a))
        write_tempo(a, data, n);
    else
        write_out(a, data, bytes, n, out_ticks(a, pts));
    if (a.errors != errors)
        return;
    if (a.first == AV_NOPTS_VALUE)
        a.first = pts;
    a.end = pts + av_rescale(n, MAVO_TICKS_PER_SECOND, a.rate);
}

// Silence longer than this is not written: the file's timestamps are not
// believed (a jump, not a gap).
constexpr int64_t kMaxSilence = 10 * MAVO_TICKS_PER_SECOND;
// A hole in the timestamps shorter than this is rounding or a decoder's
// jitter, and not filled.
constexpr int64_t kMinGap = MAVO_TICKS_PER_SECOND / 50;

// PCM silence from `from` up to `to` (ticks); false when the span is not
// believed.
bool write_silence(AudioOut &a, int64_t from, int64_t to)
{
    to = std::min(to, a.stop);
    if (to <= from || to - from > kMaxSilence)
        return false;
    int64_t frames = av_rescale(to - from, a.rate, MAVO_TICKS_PER_SECOND);
    if (frames <= 0)
        return true;
    constexpr int kBlock = 4096;
    // One block of zeros for every channel count, made once.
    if (a.zeros.size() < (size_t)kBlock * 4 * kMaxChannels)
        a.zeros.assign((size_t)kBlock * 4 * kMaxChannels, 0);
    int64_t at = from;
    int64_t done = 0;
    while (done < frames) {
        int n = (int)std::min<int64_t>(frames - done, kBlock);
        write_block(a, a.zeros.data(), n * 4 * a.channels, at);
        done += n;
        at = from + av_rescale(done, MAVO_TICKS_PER_SECOND, a.rate);
    }
    return true;
}

// Silence from where the pictures begin to the first sound (PCM only).
void write_lead_in(AudioOut &a, int64_t pts)
{
    if (a.lead_in != AV_NOPTS_VALUE)
        write_silence(a, a.lead_in, pts);
}

// Silence over a hole in the track's timestamps since the last write.
void fill_gap(AudioOut &a, int64_t pts)
{
    if (a.end == AV_NOPTS_VALUE || pts - a.end < kMinGap)
        return;
    int64_t frames = av_rescale(pts - a.end, a.rate, MAVO_TICKS_PER_SECOND);
    if (write_silence(a, a.end, pts))
        a.gap_frames += frames;
}

bool open_passthrough(AudioOut &a, const Carrier &c)
{
    if (!a.be->audio_configure_ex)
        return false; // a version 1 table has no passthrough
    const AVOutputFormat *fmt = av_guess_format("spdif", nullptr, nullptr);
    if (!fmt || avformat_alloc_output_context2(&a.spdif, fmt, nullptr, nullptr) < 0)
        return false;
    AVStream *s = avformat_new_stream(a.spdif, nullptr);
    uint8_t *head = nullptr;
    bool ok = s && avcodec_parameters_copy(s->codecpar, a.st->codecpar) >= 0;
    if (ok) {
        s->time_base = a.st->time_base;
        ok = avio_open_dyn_buf(&a.spdif->pb) >= 0 &&
             avformat_write_header(a.spdif, nullptr) >= 0;
    }
    if (a.spdif->pb) {
        avio_close_dyn_buf(a.spdif->pb, &head);
        a.spdif->pb = nullptr;
        av_free(head);
    }
    int rate = a.st->codecpar->sample_rate * c.rate_factor;
    if (ok && a.be->audio_configure_ex(a.be->user, rate, c.channels, kSampleFmtS16, 0, c.name) ==
                  MAVO_OK) {
        a.iec_name = c.name;
        a.rate = rate;
        a.channels = c.channels;
        a.configured = true;
        say("audio: %s passed through as IEC 61937 at %d Hz x %d ch", c.name, rate, c.channels);
        return true;
    }
    avformat_free_context(a.spdif);
    a.spdif = nullptr;
    if (ok)
        say("audio: the back end refused %s passthrough; decoding it instead", c.name);
    return false;
}

bool open_decoder(AudioOut &a, std::string &error)
{
    a.ctx = open_decoder_for(a.st->codecpar, a.st->time_base, "audio", 1, error);
    if (!a.ctx)
        return false;
    a.frame = av_frame_alloc();
    a.pending = av_frame_alloc();
    if (!a.frame || !a.pending) {
        error = "out of memory";
        return false;
    }
    return true;
}

// Whether a frame would make the back end restart its stream (another rate
// or channel count) while it still has sound to play: the frame must wait.
bool must_wait_for_reopen(const AudioOut &a, const AVFrame *f)
{
    if (!a.configured || a.held || a.first == AV_NOPTS_VALUE || f->sample_rate <= 0)
        return false;
    int ch = std::min(f->ch_layout.nb_channels, kMaxChannels);
    return ch > 0 && (f->sample_rate != a.rate || ch != a.channels);
}

// (Re)builds the converter and (re)announces the output format when the
// decoded format changes; the back end restarts its stream only when the rate
// or channel count differ.
bool setup_converter(AudioOut &a, const AVFrame *f)
{
    int ch = f->ch_layout.nb_channels;
    if (a.swr && f->sample_rate == a.in_rate && ch == a.in_channels && f->format == a.in_format)
        return true;
    swr_free(&a.swr);
    AVChannelLayout out{};
    av_channel_layout_default(&out, std::min(ch, kMaxChannels));
    int r = swr_alloc_set_opts2(&a.swr, &out, AV_SAMPLE_FMT_FLT, f->sample_rate,
                                (AVChannelLayout *)&f->ch_layout,
                                (AVSampleFormat)f->format, f->sample_rate, 0, nullptr);
    if (r < 0 || swr_init(a.swr) < 0) {
        swr_free(&a.swr);
        return false;
    }
    a.in_rate = f->sample_rate;
    a.in_channels = ch;
    a.in_format = f->format;
    if (!a.configured || a.rate != f->sample_rate || a.channels != out.nb_channels) {
        if (a.configured) {
            say("audio: the track changes from %d Hz x %d ch to %d Hz x %d ch; reopening the "
                "output",
                a.rate, a.channels, f->sample_rate, out.nb_channels);
            a.reopens++;
            // The new stream's clock starts from the next write.
            a.first = AV_NOPTS_VALUE;
            a.lead_in = AV_NOPTS_VALUE;
        }
        a.rate = f->sample_rate;
        a.channels = out.nb_channels;
        a.be->audio_configure(a.be->user, a.rate, a.channels, kSampleFmtFloat);
        a.configured = true;
    }
    return true;
}

// Timestamps that go back by more than a frame or two, or far ahead, do not
// say where the sound is: it carries on from the end of what was written.
int64_t follow_jumps(AudioOut &a, int64_t pts)
{
    constexpr int64_t kBackJump = MAVO_TICKS_PER_SECOND / 10;
    pts += a.ts_shift;
    if (a.end == AV_NOPTS_VALUE)
        return pts; // nothing to go on from
    if (pts < a.end - kBackJump || pts > a.end + kMaxSilence) {
        a.ts_shift += a.end - pts;
        a.ts_jumps++;
        return a.end;
    }
    return pts;
}

// Where a frame goes, as write_frame() will put it (without taking a jump).
int64_t frame_pts(const AudioOut &a, const AVFrame *f)
{
    int64_t pts = ticks_from_ts(f->best_effort_timestamp, a.st->time_base);
    if (pts == AV_NOPTS_VALUE)
        return a.end != AV_NOPTS_VALUE ? a.end : 0;
    return pts - a.origin + a.ts_shift;
}

// Silence this long and more is written in steps, as the output plays.
constexpr int64_t kSilenceStep = MAVO_TICKS_PER_SECOND / 10;

// The silence to write before a frame, in ticks (0 none, or not believed).
int64_t silence_before(const AudioOut &a, const AVFrame *f)
{
    if (a.held)
        return 0;
    int64_t from = a.first == AV_NOPTS_VALUE ? a.lead_in : a.end;
    if (from == AV_NOPTS_VALUE)
        return 0;
    int64_t pts = frame_pts(a, f);
    if ((a.start != AV_NOPTS_VALUE && pts < a.start) || pts >= a.stop)
        return 0; // the frame is dropped
    int64_t span = pts - from;
    return span > 0 && span <= kMaxSilence ? span : 0;
}

// A timestamp of the track (in its stream's time base) on the player's
// timeline, which starts at the file's origin; without one, where the sound
// written so far ends (0 before any).
int64_t track_ticks(const AudioOut &a, int64_t ts)
{
    if (ts == AV_NOPTS_VALUE)
        return a.end != AV_NOPTS_VALUE ? a.end : 0;
    return ticks_from_ts(ts, a.st->time_base) - a.origin;
}

void write_frame(AudioOut &a, const AVFrame *f)
{
    if (f->sample_rate <= 0 || f->ch_layout.nb_channels <= 0 || !setup_converter(a, f)) {
        a.errors++;
        return;
    }
    int64_t pts = track_ticks(a, f->best_effort_timestamp);
    if (f->best_effort_timestamp != AV_NOPTS_VALUE)
        pts = follow_jumps(a, pts);
    int n = f->nb_samples;
    size_t bytes = (size_t)n * a.channels * 4;
    if (a.buf.size() < bytes)
        a.buf.resize(bytes);
    uint8_t *out[1] = {a.buf.data()};
    int got = swr_convert(a.swr, out, n, (const uint8_t **)f->extended_data, n);
    if (got <= 0)
        return;
    int skip = 0;
    // After a seek, drop the samples before the start so that sound and
    // picture begin at the same instant.
    if (a.start != AV_NOPTS_VALUE && pts < a.start) {
        int64_t late = av_rescale(a.start - pts, a.rate, MAVO_TICKS_PER_SECOND);
        if (late >= got)
            return;
        skip = (int)late;
        pts = a.start;
    }
    int count = got - skip;
    if (pts >= a.stop) {
        a.stop_reached = true;
        return;
    }
    // Without a stop there is no room to compute (and stop - pts would
    // overflow for the negative timestamps many files begin with).
    if (a.stop != INT64_MAX) {
        int64_t room = av_rescale(a.stop - pts, a.rate, MAVO_TICKS_PER_SECOND);
        if (room < count) {
            count = (int)room;
            // The last sample written may end a fraction of a sample short
            // of the stop: the stop is reached all the same.
            a.stop_reached = true;
        }
    }
    int frame_bytes = 4 * a.channels;
    if (a.first == AV_NOPTS_VALUE)
        write_lead_in(a, pts);
    else
        fill_gap(a, pts);
    write_block(a, a.buf.data() + (size_t)skip * frame_bytes, count * frame_bytes, pts);
}

void pass_packet(AudioOut &a, const AVPacket *pkt)
{
    if (!pkt)
        return;
    int64_t pts = track_ticks(a, pkt->pts);
    if (pts >= a.stop)
        a.stop_reached = true;
    if ((a.start != AV_NOPTS_VALUE && pts < a.start) || pts >= a.stop)
        return;
    AVPacket *copy = av_packet_clone(pkt);
    if (!copy || avio_open_dyn_buf(&a.spdif->pb) < 0) {
        av_packet_free(&copy);
        a.errors++;
        return;
    }
    copy->stream_index = 0;
    int r = av_write_frame(a.spdif, copy);
    av_packet_free(&copy);
    uint8_t *burst = nullptr;
    int len = avio_close_dyn_buf(a.spdif->pb, &burst);
    a.spdif->pb = nullptr;
    if (r < 0)
        a.errors++;
    // Some codecs gather several packets into one burst: those calls give
    // nothing to write.
    else if (len > 0)
        write_block(a, burst, len, pts);
    av_free(burst);
}
} // namespace

bool audio_open(AudioOut &a, AVStream *st, const lb_backend *be,
                const std::vector<std::string> &spdif, std::string &error)
{
    a.be = be;
    a.st = st;
    const Carrier *c = carrier_for(st->codecpar->codec_id);
    if (c && std::find(spdif.begin(), spdif.end(), c->name) != spdif.end() &&
        open_passthrough(a, *c))
        return true;
    return open_decoder(a, error);
}

namespace {
// Writes what the decoder gives, up to a frame that must wait for the
// output to play out before it is reopened.
void receive_frames(AudioOut &a)
{
    int r;
    while ((r = avcodec_receive_frame(a.ctx, a.frame)) >= 0) {
        if (must_wait_for_reopen(a, a.frame)) {
            av_frame_move_ref(a.pending, a.frame);
            a.reopen_wanted = true;
            return;
        }
        if (silence_before(a, a.frame) > kSilenceStep) {
            av_frame_move_ref(a.pending, a.frame);
            a.silence_wanted = true;
            return;
        }
        write_frame(a, a.frame);
        av_frame_unref(a.frame);
    }
    if (r != AVERROR(EAGAIN) && r != AVERROR_EOF)
        a.errors++;
}
} // namespace

void audio_packet(AudioOut &a, const AVPacket *pkt)
{
    if (a.spdif) {
        pass_packet(a, pkt);
        return;
    }
    // A caller that did not wait loses what the output had not played, or
    // gives it all the silence at once.
    if (a.reopen_wanted)
        audio_reopen(a);
    if (a.silence_wanted)
        audio_silence(a, INT64_MAX);
    int r = avcodec_send_packet(a.ctx, pkt);
    // A damaged packet is skipped; the frames already decoded still come.
    if (r < 0 && r != AVERROR_EOF)
        a.errors++;
    receive_frames(a);
    // The end of the track: the tempo filter gives what it holds.
    if (!pkt && !audio_waits(a))
        tempo_drain(a);
}

void audio_reopen(AudioOut &a)
{
    if (!a.reopen_wanted)
        return;
    a.reopen_wanted = false;
    write_frame(a, a.pending);
    av_frame_unref(a.pending);
    receive_frames(a);
}

void audio_silence(AudioOut &a, int64_t upto)
{
    if (!a.silence_wanted)
        return;
    const AVFrame *f = a.pending;
    if (f->sample_rate <= 0 || f->ch_layout.nb_channels <= 0 || !setup_converter(a, f)) {
        a.silence_wanted = false; // write_frame() counts the error
    } else {
        int64_t from = a.first == AV_NOPTS_VALUE ? a.lead_in : a.end;
        int64_t to = frame_pts(a, f);
        if (upto < to) {
            if (upto > from)
                write_silence(a, from, upto);
            return;
        }
        a.silence_wanted = false;
        // The rest, less than a step, comes with the frame.
        write_silence(a, from, to - kMinGap / 2);
    }
    write_frame(a, a.pending);
    av_frame_unref(a.pending);
    receive_frames(a);
}

void audio_reset(AudioOut &a, int64_t start_ticks)
{
    if (a.ctx)
        avcodec_flush_buffers(a.ctx);
    if (a.pending)
        av_frame_unref(a.pending);
    a.reopen_wanted = false;
    a.silence_wanted = false;
    a.be->audio_flush(a.be->user);
    a.start = start_ticks;
    a.first = a.end = AV_NOPTS_VALUE;
    a.ts_shift = 0;
    tempo_close(a);
    a.nspans = 0;
    a.out_end = AV_NOPTS_VALUE;
}

void audio_hold(AudioOut &a, bool held, int64_t now)
{
    if (held == a.held)
        return;
    a.held = held;
    // What the tempo filter holds is as stale as the queue.
    tempo_close(a);
    if (held)
        return;
    a.be->audio_flush(a.be->user);
    // The sound decoded ahead of the clock was let go: silence from the
    // clock's time up to the next sound keeps the output's clock where the
    // pictures are, rather than ahead by what was decoded in advance.
    a.first = AV_NOPTS_VALUE;
    a.lead_in = now;
}

void audio_set_speed(AudioOut &a, double speed)
{
    if (speed == a.speed)
        return;
    if (!a.iec_name.empty()) {
        if (a.speed == 1 && !a.tempo_failed)
            say("audio: %s passes through at its own speed", a.iec_name.c_str());
        a.tempo_failed = true;
        return;
    }
    // What was written at the old speed stays: the new one starts after it.
    tempo_drain(a);
    a.speed = speed;
    a.tempo_failed = false;
    if (a.first != AV_NOPTS_VALUE && a.out_end != AV_NOPTS_VALUE && a.end != AV_NOPTS_VALUE)
        begin_span(a, a.out_end, a.end);
}

void audio_close(AudioOut &a)
{
    tempo_close(a);
    av_frame_free(&a.tempo_frame);
    if (a.spdif) {
        if (avio_open_dyn_buf(&a.spdif->pb) >= 0) {
            av_write_trailer(a.spdif);
            uint8_t *tail = nullptr;
            avio_close_dyn_buf(a.spdif->pb, &tail);
            a.spdif->pb = nullptr;
            av_free(tail);
        }
        avformat_free_context(a.spdif);
    }
    avcodec_free_context(&a.ctx);
    av_frame_free(&a.frame);
    av_frame_free(&a.pending);
    swr_free(&a.swr);
    a = AudioOut{};
}
