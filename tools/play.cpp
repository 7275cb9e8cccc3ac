// SPDX-License-Identifier: MIT
// The playback core (see play.h): demux, decode, pace on the audio clock and
// present through the back end's table, with the outputs a person can check.
#include "play.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "audio_out.h"
#include "common.h"
#include "demux.h"
#include "osd.h"
#include "pacing.h"
#include "progress.h"
#include "reports.h"
#include "shell.h"
#include "snapshot_png.h"
#include "subtitles.h"
#include "video_decode.h"
#include "window_sdl.h"
#include "mavo/mavo.h"

using json = nlohmann::ordered_json;

namespace {

// Pictures decoded ahead of their time: enough to ride over a slow picture,
// and a hard bound for files whose audio lies far behind their video.
constexpr size_t kPictureQueue = 4;
constexpr size_t kPictureQueueMax = 24;
// Packets read ahead of their decoders, at most: many seconds of any file
// whose streams are interleaved as players expect.
constexpr size_t kQueueBytes = 64u << 20;
constexpr size_t kQueuePackets = 8192;
// Audio written ahead of what the output has played: many PipeWire cycles, so
// that a slow picture does not let the ring run dry, and well under the back
// end's one-second ring.
constexpr int64_t kAudioLead = MAVO_TICKS_PER_SECOND * 2 / 5;
// How often the loop asks whether a starting audio output consumes yet.
constexpr int64_t kAudioPollNs = 20000000;
// Longest sleep of the pacing loop, so that input and the audio queue are
// looked after while waiting for a picture's time.
constexpr int64_t kMaxSleepNs = 5000000;
constexpr int kSheetTiles = 12;
// Drawing starts this much before a picture's time at most: the estimate of
// what drawing takes follows the measured cost up to here.
constexpr int64_t kMaxDrawLead = MAVO_TICKS_PER_SECOND / 10;

std::atomic<bool> g_interrupted{false};

void on_interrupt(int)
{
    g_interrupted = true;
}

// A picture to keep: a snapshot file (number from 1) or a contact sheet tile (0).
struct Request {
    int64_t at; // ticks
    double seconds;
    int file_no;
    bool done = false;
};

struct Player {
    const PlayOptions *opt = nullptr;
    mavo_instance *inst = nullptr;
    lb_backend be{};
    Demux dmx;
    VideoDecoder video;
    AudioOut audio;
    Subtitles subs;
    bool has_video = false, has_audio = false, has_subs = false;
    Pacer pacer;
    Progress progress;
    ShellLink *link = nullptr; // deferred presentation: the shell's side
    std::deque<Picture> pics;
    Picture held; // the latest decoded picture, until the next one gives its duration
    bool holding = false;
    bool flushed = false;      // every packet read and decoded, the decoders drained
    bool video_ended = false;  // the video decoder gave its last picture
    // Packets read ahead, per stream (see queue_packet()).
    std::deque<AVPacket *> video_pkts, audio_pkts;
    std::vector<AVPacket *> spare_pkts; // emptied packets, for the next ones
    size_t queued_bytes = 0;
    bool read_ended = false; // the file (or the length limit) has no more packets
    bool video_flushed = false, audio_flushed = false;
    int64_t reopen_deadline_ns = 0; // how long a format change waits for the output
    int64_t start = 0;                // ticks
    int64_t stop = INT64_MAX;         // ticks
    bool stop_reached = false;
    std::vector<Request> requests;
    ContactSheet sheet;
    FILE *flog = nullptr;
    bool flog_opened = false; // the frame log was opened (and so made) for this file
    std::vector<uint8_t> pixels;
    size_t next_pause = 0;
    AVPacket *pkt = nullptr;
    // What happened, for the summary and the exit status.
    int64_t presented = 0, dropped = 0, present_failures = 0;
    // What drawing a picture takes (ticks), so that it starts early enough to
    // be on screen at its time: quick to rise, slow to fall.
    int64_t draw_cost = 0;
    int64_t position = 0; // ticks: the last picture presented, or the seek position
    int last_present_error = 0;
    bool outputs_failed = false;
    bool noted_present_failure = false;
    double duration = 0;
    bool quit = false; // the person (or a signal) stopped playback: no next file
    int video_w = 0, video_h = 0;
    int read_w = 0, read_h = 0; // size of the last read-back
    AVRational sar{1, 1}; // the shape of a stored pixel: wider than high above 1
    Orientation orient;   // how pictures are turned for display
    // The window's on-screen display, and the picture on screen, kept so
    // that it can be drawn again with the display over it (while paused) or
    // without (a screenshot).
    Osd osd;
    double volume = 100; // percent, mpv's scale (9/0 change it)
    bool muted = false;
    double speed = 1; // --speed, [ ] and backspace
    Picture shown;
    int screenshots = 0;
    int64_t seeks = 0;
};

// The size a picture of w x h is seen at: its width stretched (or narrowed)
// by the pixel aspect, its height kept, as players show it.
void display_size(AVRational sar, int w, int h, int &dw, int &dh)
{
    dw = w, dh = h;
    if (sar.num > 0 && sar.den > 0 && sar.num != sar.den)
        dw = std::max(1, (int)std::lround((double)w * sar.num / sar.den));
}

void display_size(const Player &p, int w, int h, int &dw, int &dh)
{
    display_size(p.sar, w, h, dw, dh);
}

// The shape of a picture's pixels: the container's when it gives one (it
// overrides the bitstream, as the codec library's guess has it), else the
// picture's own, which changes where differently shaped streams were joined.
AVRational picture_sar(const Player &p, const Picture &pic)
{
    AVStream *vs = demux_stream(p.dmx, p.dmx.video);
    bool container = vs && vs->sample_aspect_ratio.num > 0 && vs->sample_aspect_ratio.den > 0;
    if (container || pic.sar.num <= 0 || pic.sar.den <= 0)
        return p.sar;
    return pic.sar;
}

// The size a picture is seen at, by its own pixel shape.
void picture_display_size(const Player &p, const Picture &pic, int w, int h, int &dw, int &dh)
{
    display_size(picture_sar(p, pic), w, h, dw, dh);
}

bool stopping(Player &p)
{
    if (g_interrupted)
        return true;
    if (!p.link)
        return false;
    std::lock_guard<std::mutex> lock(p.link->m);
    return p.link->quit;
}

// ---- decoding ahead ----------------------------------------------------

void queue_picture(Player &p, Picture &pic)
{
    // Pictures before the seek position only prime the decoder.
    if (pic.pts + pic.dur <= p.start || pic.pts >= p.stop) {
        if (pic.pts >= p.stop)
            p.stop_reached = true;
        picture_free(p.video, pic);
        return;
    }
    p.pics.push_back(pic);
}

// The last picture of the stream keeps the duration it came with.
void release_held(Player &p)
{
    if (!p.holding)
        return;
    p.holding = false;
    queue_picture(p, p.held);
    p.held = Picture{};
}

// A picture is queued once the next one is decoded: it lasts until that
// one's time (a variable frame rate holds a picture for seconds), which
// neither the packet nor the nominal rate may say.
void take_pictures(Player &p)
{
    Picture pic;
    for (;;) {
        int r = video_receive(p.video, pic);
        if (r == 2) {
            release_held(p);
            p.video_ended = true;
            return;
        }
        if (r != 0)
            return;
        if (p.dmx.cover) {
            // The one picture of the stream, held to the end of the file.
            int64_t end = ticks_from_seconds(p.duration);
            if (end > pic.pts + pic.dur)
                pic.dur = end - pic.pts;
            queue_picture(p, pic);
            p.video_ended = true;
            return;
        }
        if (p.holding) {
            if (pic.pts > p.held.pts)
                p.held.dur = pic.pts - p.held.pts;
            queue_picture(p, p.held);
        }
        p.held = pic;
        p.holding = true;
    }
}

// Packets read ahead of their decoder wait in a queue of their stream, so
// that each output takes what it wants when it wants it, whatever the file's
// interleaving: the sound is decoded as the output plays it, not as the
// pictures happen to be read.
void queue_packet(Player &p, std::deque<AVPacket *> &q, AVPacket *pkt)
{
    AVPacket *copy = nullptr;
    if (!p.spare_pkts.empty()) {
        copy = p.spare_pkts.back();
        p.spare_pkts.pop_back();
    } else if (!(copy = av_packet_alloc())) {
        return; // out of memory: the packet is lost, as a read error would lose it
    }
    av_packet_move_ref(copy, pkt);
    p.queued_bytes += (size_t)copy->size;
    q.push_back(copy);
}

AVPacket *take_packet(Player &p, std::deque<AVPacket *> &q)
{
    AVPacket *pkt = q.front();
    q.pop_front();
    p.queued_bytes -= (size_t)pkt->size;
    return pkt;
}

// A packet the decoder has taken, kept for the next one.
void recycle_packet(Player &p, AVPacket *pkt)
{
    av_packet_unref(pkt);
    p.spare_pkts.push_back(pkt);
}

void drop_packets(Player &p)
{
    for (std::deque<AVPacket *> *q : {&p.video_pkts, &p.audio_pkts})
        while (!q->empty())
            recycle_packet(p, take_packet(p, *q));
    for (AVPacket *&pkt : p.spare_pkts)
        av_packet_free(&pkt);
    p.spare_pkts.clear();
}

// The streams' queues hold this much at most: beyond it the file's streams
// lie too far apart to wait for each other, and what waits is decoded.
bool queues_full(const Player &p)
{
    return p.queued_bytes >= kQueueBytes ||
           p.video_pkts.size() + p.audio_pkts.size() >= kQueuePackets;
}

void feed_video(Player &p)
{
    AVPacket *pkt = take_packet(p, p.video_pkts);
    video_send(p.video, pkt);
    recycle_packet(p, pkt);
    take_pictures(p);
}

void feed_audio(Player &p)
{
    AVPacket *pkt = take_packet(p, p.audio_pkts);
    audio_packet(p.audio, pkt);
    recycle_packet(p, pkt);
}

// The end of a stream's packets: its decoder gives what it still holds.
void flush_video(Player &p)
{
    if (p.video_flushed)
        return;
    p.video_flushed = true;
    video_send(p.video, nullptr);
    take_pictures(p);
    // A decoder that answers "need more" after the drain has nothing left.
    release_held(p);
    p.video_ended = true;
}

void flush_audio(Player &p)
{
    if (p.audio_flushed || audio_waits(p.audio))
        return;
    audio_packet(p.audio, nullptr);
    // The drain may end on a format change: it goes on after the reopen.
    p.audio_flushed = !audio_waits(p.audio);
}

void update_flushed(Player &p)
{
    p.flushed = p.read_ended && (!p.has_video || p.video_ended) &&
                (!p.has_audio || p.audio_flushed);
}

// How far the written audio reaches past what has been heard: measured on the
// audio clock while it leads (it counts what the output consumed, so the ring
// never holds more than the lead), from the first sample while the output is
// starting, else on the playback clock.
int64_t audio_lead(Player &p)
{
    if (p.audio.end == AV_NOPTS_VALUE)
        return 0;
    int64_t ref = p.start;
    if (p.pacer.started && p.pacer.source == ClockSource::audio) {
        ref = pacer_audio(p.pacer);
        if (ref == -1)
            ref = pacer_now(p.pacer);
    } else if (p.pacer.started && p.pacer.source == ClockSource::audio_pending) {
        ref = p.audio.first;
    } else if (p.pacer.started) {
        ref = pacer_now(p.pacer);
    }
    if (ref == AV_NOPTS_VALUE)
        return 0;
    // What the output is given lasts the file's time over the speed.
    return (int64_t)((double)(p.audio.end - ref) / p.audio.speed);
}

// A format change of the track waits until the output has played what it
// was given (its clock reaches the end of what was written), so that
// reopening it loses nothing; the pictures go on meanwhile. A clock that does
// not get there is not waited on past the time that sound lasts. The clock
// then holds where it is until the reopened output plays.
void look_after_reopen(Player &p)
{
    if (!p.has_audio || !p.audio.reopen_wanted)
        return;
    if (p.pacer.paused) {
        p.reopen_deadline_ns = 0; // the output plays nothing meanwhile: the wait starts anew
        return;
    }
    int64_t clock = p.pacer.started ? pacer_audio(p.pacer) : -1;
    int64_t left = clock == -1 ? 0 : p.audio.end - clock;
    if (!p.opt->untimed && left > MAVO_TICKS_PER_SECOND / 200) {
        if (p.reopen_deadline_ns == 0)
            p.reopen_deadline_ns = mono_ns() + left * 100 + 1000000000LL;
        if (mono_ns() < p.reopen_deadline_ns)
            return;
    }
    p.reopen_deadline_ns = 0;
    bool followed = p.pacer.started && p.pacer.source == ClockSource::audio;
    int64_t at = followed ? pacer_now(p.pacer) : 0;
    audio_reopen(p.audio);
    if (followed)
        pacer_audio_restart(p.pacer, at);
}

// Silence before the next sound goes to the output as it plays, like sound.
void look_after_silence(Player &p)
{
    if (!p.has_audio || !p.audio.silence_wanted)
        return;
    int64_t room = kAudioLead - audio_lead(p);
    if (p.opt->untimed) {
        audio_silence(p.audio, INT64_MAX);
    } else if (room > 0) {
        int64_t from = p.audio.end != AV_NOPTS_VALUE ? p.audio.end : p.audio.lead_in;
        audio_silence(p.audio, from + room);
    }
}

void dispatch(Player &p, AVPacket *pkt)
{
    if (pkt->stream_index == p.dmx.video && p.has_video) {
        if (!p.video_ended) // a cover's stream may go on after its one picture
            queue_packet(p, p.video_pkts, pkt);
    } else if (pkt->stream_index == p.dmx.audio && p.has_audio) {
        // As fast as possible the sound is decoded as it comes.
        if (p.opt->untimed)
            audio_packet(p.audio, pkt);
        else
            queue_packet(p, p.audio_pkts, pkt);
    } else if (pkt->stream_index == p.dmx.subs && p.has_subs) {
        subs_packet(p.subs, pkt);
    }
}

// Decodes until a few pictures are ahead and the audio is written a little
// ahead of what the output has played, reading packets as the streams need
// them, or until the file has ended. False when it could do nothing.
bool fill(Player &p)
{
    bool progress = false;
    for (;;) {
        if (p.stop_reached)
            p.read_ended = true;
        look_after_reopen(p);
        look_after_silence(p);
        bool want_video = p.has_video && !p.video_ended && p.pics.size() < kPictureQueue;
        bool want_audio = p.has_audio && !p.audio_flushed && !audio_waits(p.audio) &&
                          (p.opt->untimed ? !p.has_video || p.video_ended
                                          : audio_lead(p) < kAudioLead);
        if (want_video && !p.video_pkts.empty()) {
            feed_video(p);
        } else if (want_audio && !p.audio_pkts.empty()) {
            feed_audio(p);
        } else if (p.read_ended) {
            if (want_video)
                flush_video(p);
            if (want_audio)
                flush_audio(p);
            update_flushed(p);
            return progress;
        } else if ((!want_video && !want_audio) || p.pics.size() >= kPictureQueueMax) {
            return progress;
        } else if (queues_full(p)) {
            // The streams lie too far apart in the file: what waits is
            // decoded rather than read further.
            if (!p.audio_pkts.empty() && !audio_waits(p.audio))
                feed_audio(p);
            else if (!p.video_pkts.empty())
                feed_video(p);
            else
                return progress;
        } else {
            // The sound has reached the stop; without pictures also when the
            // last sample ended a fraction of a sample short of it and what
            // came after was cut.
            if (((p.audio.end != AV_NOPTS_VALUE && p.audio.end >= p.stop) ||
                 (p.audio.stop_reached && !p.has_video)) && !want_video)
                p.stop_reached = true;
            if (demux_read(p.dmx, p.pkt) != 0) {
                p.read_ended = true;
                continue;
            }
            dispatch(p, p.pkt);
            av_packet_unref(p.pkt);
        }
        progress = true;
    }
}

// ---- presenting --------------------------------------------------------

bool wants_keeping(const Player &p, const Picture &pic)
{
    for (const Request &r : p.requests)
        if (!r.done && r.at < pic.pts + pic.dur)
            return true;
    return false;
}

void write_log_line(Player &p, const Picture &pic, int result, int64_t clock, int64_t begin_ns,
                    int64_t shown_ns)
{
    int n = mavo_frame_count(p.inst);
    json entry = report_parse(mavo_frame_json(p.inst, n - 1));
    if (!entry.is_object())
        entry = json::object();
    entry["n"] = pic.index;
    entry["present"] = result;
    entry["clock_ticks"] = clock;
    entry["mono_ns"] = shown_ns; // when it was drawn, to line it up with other recordings
    entry["present_ns"] = shown_ns - begin_ns; // what drawing (and reading back) took
    if (pic.frame) {
        entry["pix_fmt"] = pic.sw.pix_fmt;
        entry["strides"] = {pic.sw.stride[0], pic.sw.stride[1], pic.sw.stride[2]};
    }
    fprintf(p.flog, "%s\n", json_text(entry).c_str());
}

// A picture smaller than the renderer's minimum target was drawn stretched
// over it: take each of its w x h pixels back from where the target sampled
// that pixel's centre (between two target pixels, so a bilinear read), which
// returns the picture's own values rather than a blend of its neighbours.
void untarget(Rgba &img, int w, int h)
{
    Rgba out;
    out.w = w, out.h = h;
    out.px.resize((size_t)w * h * 4);
    auto at = [&](int x, int y, int c) {
        x = std::clamp(x, 0, img.w - 1), y = std::clamp(y, 0, img.h - 1);
        return (double)img.px[((size_t)y * img.w + x) * 4 + c];
    };
    for (int j = 0; j < h; j++) {
        double y = (j + 0.5) * img.h / h - 0.5;
        int y0 = (int)std::floor(y);
        double fy = y - y0;
        for (int i = 0; i < w; i++) {
            double x = (i + 0.5) * img.w / w - 0.5;
            int x0 = (int)std::floor(x);
            double fx = x - x0;
            for (int c = 0; c < 4; c++) {
                double v = (at(x0, y0, c) * (1 - fx) + at(x0 + 1, y0, c) * fx) * (1 - fy) +
                           (at(x0, y0 + 1, c) * (1 - fx) + at(x0 + 1, y0 + 1, c) * fx) * fy;
                out.px[((size_t)j * w + i) * 4 + c] = (uint8_t)std::lround(v);
            }
        }
    }
    img = std::move(out);
}

// The read-back of the picture as it is seen: at its display size.
void shown_image(Player &p, const Picture &pic, int read, Rgba &img)
{
    if (read > 0) {
        int w = p.link ? p.link->pixels_w : p.read_w;
        int h = p.link ? p.link->pixels_h : p.read_h;
        rgba_from_bottom_up(img, p.link ? p.link->pixels.data() : p.pixels.data(), w, h);
        // Read back at the stored size (the renderer's own target follows
        // the picture, up from its minimum for tiny ones): shown at the
        // picture's own display size. A window's picture is already at that
        // shape.
        int pw = pic.hw.frame ? pic.hw.width : pic.sw.width;
        int ph = pic.hw.frame ? pic.hw.height : pic.sw.height;
        if (img.w == std::max(pw, kMinTarget) && img.h == std::max(ph, kMinTarget)) {
            if (img.w != pw || img.h != ph)
                untarget(img, pw, ph);
            int dw, dh;
            picture_display_size(p, pic, pw, ph, dw, dh);
            rgba_scale(img, dw, dh);
        }
    }
}

void keep_pictures(Player &p, const Picture &pic, int read)
{
    Rgba img;
    shown_image(p, pic, read, img);
    for (Request &r : p.requests) {
        if (r.done || r.at >= pic.pts + pic.dur)
            continue;
        r.done = true;
        if (read <= 0) {
            p.outputs_failed = true;
            if (r.file_no > 0)
                say("snapshot at %.3f s: nothing could be read back (%d)", r.seconds, read);
            continue;
        }
        if (r.file_no == 0) {
            sheet_add(p.sheet, img, seconds_from_ticks(pic.pts));
            continue;
        }
        std::string path = p.opt->snapshot_prefix + "-" + std::to_string(r.file_no) + ".png";
        std::string error;
        if (!png_write(path, img, error)) {
            say("snapshot: %s", error.c_str());
            p.outputs_failed = true;
            continue;
        }
        printf("snapshot %d: at %.3f s, picture %lld (pts %.6f s), %dx%d -> %s\n", r.file_no,
               r.seconds, (long long)pic.index, seconds_from_ticks(pic.pts), img.w, img.h,
               path.c_str());
        fflush(stdout);
    }
}

// The display over the picture, or the subtitle alone: true when the
// overlay changed.
bool update_osd(Player &p, const Picture &pic, bool paused)
{
    int w = pic.hw.frame ? pic.hw.width : pic.sw.width;
    int h = pic.hw.frame ? pic.hw.height : pic.sw.height;
    return osd_update(p.osd, p.has_subs ? &p.subs : nullptr, w, h, seconds_from_ticks(pic.pts),
                      p.progress.duration, paused, pic.pts, pic.dur);
}

// The window shows the picture at its own display size, which changes
// where streams of other pixel shapes were joined.
void note_display_size(Player &p, const Picture &pic)
{
    if (!p.link)
        return;
    int w = pic.hw.frame ? pic.hw.width : pic.sw.width;
    int h = pic.hw.frame ? pic.hw.height : pic.sw.height;
    int dw, dh;
    picture_display_size(p, pic, w, h, dw, dh);
    std::lock_guard<std::mutex> lock(p.link->m);
    p.link->display_w = dw, p.link->display_h = dh;
}

void present(Player &p, Picture &pic)
{
    note_display_size(p, pic);
    if (p.has_subs)
        subs_update(p.subs, pic.pts, pic.dur);
    update_osd(p, pic, p.pacer.paused);
    bool keep = wants_keeping(p, pic);
    bool need_pixels = keep || p.flog;
    int64_t clock = p.has_audio ? pacer_audio(p.pacer) : -1;
    const lb_hw_frame *hw = pic.hw.frame ? &pic.hw : nullptr;
    int w = hw ? hw->width : pic.sw.width, h = hw ? hw->height : pic.sw.height;
    int64_t begin_ns = mono_ns();
    int r = p.be.video_present(p.be.user, hw, hw ? nullptr : &pic.sw, pic.pts, pic.dur);
    int64_t shown_ns = mono_ns();
    int64_t cost = std::min((shown_ns - begin_ns) / 100, kMaxDrawLead);
    p.draw_cost = cost > p.draw_cost ? (p.draw_cost + cost) / 2
                                     : p.draw_cost - (p.draw_cost - cost) / 8;
    int read = 0;
    if (r == MAVO_OK && need_pixels) {
        if (p.link) {
            read = shell_queued(*p.link, mavo_pending_serial(p.inst), w, h, true, true);
        } else {
            read = read_target(p.inst, p.pixels, w, h, &p.read_w, &p.read_h);
            if (read > 0)
                mavo_flog_attach_gl(p.inst);
        }
    } else if (r == MAVO_OK && p.link) {
        // As fast as possible, but every picture drawn: wait for the shell
        // rather than replace pictures it has not drawn yet.
        shell_queued(*p.link, mavo_pending_serial(p.inst), w, h, false, p.opt->untimed);
    }
    p.presented++;
    p.position = pic.pts;
    if (r != MAVO_OK) {
        p.present_failures++;
        p.last_present_error = r;
        if (!p.noted_present_failure) {
            // The renderer's report needs its context, which is the shell's
            // in deferred presentation: only the direct path can ask here.
            std::string reason = "see the GL report";
            if (!p.link)
                reason = report_string(report_parse(mavo_gl_info_json(p.inst)), "reason", reason);
            say("video: lb_video_present returned %d (renderer: %s); playing on", r,
                reason.c_str());
            p.noted_present_failure = true;
        }
        read = r;
    }
    if (p.flog)
        write_log_line(p, pic, r, clock, begin_ns, shown_ns);
    if (keep)
        keep_pictures(p, pic, read);
    double av = NAN;
    if (clock != -1 && p.pacer.source == ClockSource::audio)
        av = seconds_from_ticks(clock - pic.pts);
    progress_tick(p.progress, seconds_from_ticks(pic.pts), p.presented, p.dropped, av);
}

// ---- the window's keys ----------------------------------------------------

void sleep_ns(int64_t ns)
{
    std::this_thread::sleep_for(std::chrono::nanoseconds(ns));
}

// The picture on screen is no longer needed (another one is), or is kept to
// be drawn again while the window shows a display.
void done_with(Player &p, Picture &pic)
{
    if (!p.osd.on) {
        picture_free(p.video, pic);
        return;
    }
    picture_free(p.video, p.shown);
    p.shown = pic;
    pic = Picture{};
}

// Draws the picture on screen again (the display over it changed while
// nothing moves, or a screenshot wants it without), reading it back when
// asked: the read-back's result, 0 when not read.
int redraw(Player &p, bool read)
{
    Picture &pic = p.shown;
    if (!p.link || (!pic.frame && !pic.hw.frame))
        return MAVO_ENOTREADY;
    const lb_hw_frame *hw = pic.hw.frame ? &pic.hw : nullptr;
    int w = hw ? hw->width : pic.sw.width, h = hw ? hw->height : pic.sw.height;
    int r = p.be.video_present(p.be.user, hw, hw ? nullptr : &pic.sw, pic.pts, pic.dur);
    if (r != MAVO_OK)
        return r;
    return shell_queued(*p.link, mavo_pending_serial(p.inst), w, h, read, true);
}

// The display over the still picture (paused), brought up to date.
void redraw_osd(Player &p)
{
    if (p.osd.on && (p.shown.frame || p.shown.hw.frame) &&
        update_osd(p, p.shown, p.pacer.paused))
        redraw(p, false);
}

// The picture as shown, subtitles and all but without the display, to a PNG
// named as the snapshots are, numbered after them.
void take_screenshot(Player &p)
{
    if (!p.shown.frame && !p.shown.hw.frame) {
        say("screenshot: no picture is shown yet");
        return;
    }
    p.osd.until_ns = 0;
    if (p.has_video)
        update_osd(p, p.shown, false);
    int read = redraw(p, true);
    Rgba img;
    shown_image(p, p.shown, read, img);
    int number = (int)p.opt->snapshots.size() + ++p.screenshots;
    std::string path = p.opt->snapshot_prefix + "-" + std::to_string(number) + ".png";
    std::string error;
    progress_done(p.progress);
    if (read <= 0) {
        say("screenshot: nothing could be read back (%d)", read);
    } else if (!png_write(path, img, error)) {
        say("screenshot: %s", error.c_str());
    } else {
        printf("screenshot: picture %lld (pts %.6f s), %dx%d -> %s\n", (long long)p.shown.index,
               seconds_from_ticks(p.shown.pts), img.w, img.h, path.c_str());
        fflush(stdout);
    }
    if (p.pacer.paused)
        redraw_osd(p);
}

void present(Player &p, Picture &pic);
bool fill(Player &p);

// ---- sound alone in a window -------------------------------------------

// A file of sound alone (no cover) in a window shows a black still with
// the time display over it, drawn again as the time moves.
constexpr int kStillW = 640, kStillH = 360;
constexpr int64_t kStillRefreshNs = 250000000;

bool make_still(Picture &pic)
{
    pic = Picture{};
    AVFrame *f = pic.frame = av_frame_alloc();
    if (!f)
        return false;
    f->format = AV_PIX_FMT_YUV420P;
    f->width = kStillW, f->height = kStillH;
    if (av_frame_get_buffer(f, 0) < 0) {
        av_frame_free(&pic.frame);
        return false;
    }
    memset(f->data[0], 16, (size_t)f->linesize[0] * kStillH);
    memset(f->data[1], 128, (size_t)f->linesize[1] * kStillH / 2);
    memset(f->data[2], 128, (size_t)f->linesize[2] * kStillH / 2);
    pic.sw.width = kStillW, pic.sw.height = kStillH;
    pic.sw.pix_fmt = backend_pix_fmt(AV_PIX_FMT_YUV420P);
    for (int i = 0; i < 3; i++) {
        pic.sw.data[i] = f->data[i];
        pic.sw.stride[i] = f->linesize[i];
    }
    return true;
}

void look_after_still(Player &p, int64_t &next_ns)
{
    if (p.has_video || !p.link || !p.pacer.started || p.opt->untimed || mono_ns() < next_ns)
        return;
    next_ns = mono_ns() + kStillRefreshNs;
    if (!p.shown.frame && !make_still(p.shown))
        return;
    p.shown.pts = pacer_now(p.pacer);
    p.shown.dur = kStillRefreshNs / 100;
    p.osd.until_ns = INT64_MAX; // the time stays up
    update_osd(p, p.shown, p.pacer.paused);
    note_display_size(p, p.shown);
    redraw(p, false);
}

// Decodes up to the first picture at the seek position and shows it (the
// clock is paused, so nothing else would).
void show_seek_position(Player &p)
{
    while (p.has_video && p.pics.empty() && !p.flushed && !stopping(p))
        if (!fill(p))
            sleep_ns(kMaxSleepNs / 5);
    if (p.pics.empty())
        return;
    present(p, p.pics.front());
    done_with(p, p.pics.front());
    p.pics.pop_front();
}

// Goes to `to` seconds as --start does: the reader to the key picture before
// it, every decoder and the output emptied, the clock started anew there, and
// the pictures before it decoded but not shown.
void seek_to(Player &p, double to)
{
    p.seeks++;
    for (Picture &pic : p.pics)
        picture_free(p.video, pic);
    p.pics.clear();
    if (p.holding)
        picture_free(p.video, p.held);
    p.holding = false;
    for (std::deque<AVPacket *> *q : {&p.video_pkts, &p.audio_pkts})
        while (!q->empty())
            recycle_packet(p, take_packet(p, *q));
    p.start = ticks_from_seconds(to);
    if (!demux_seek(p.dmx, to))
        say("%s: cannot seek; decoding from the start up to %.3f s", p.opt->file.c_str(), to);
    // A cover is one picture for the whole file: it stays.
    if (p.has_video && !p.dmx.cover) {
        video_flush(p.video);
        p.video_ended = p.video_flushed = false;
    }
    if (p.has_audio) {
        audio_reset(p.audio, p.start);
        if (p.has_video)
            p.audio.lead_in = p.start;
        p.audio_flushed = false;
    }
    if (p.has_subs)
        subs_seek(p.subs);
    p.read_ended = p.flushed = p.stop_reached = false;
    p.reopen_deadline_ns = 0;
    p.position = p.start;
    pacer_restart(p.pacer);
    // Scheduled pauses before the new position are passed.
    while (p.next_pause < p.opt->pauses.size() && p.opt->pauses[p.next_pause].first < to)
        p.next_pause++;
    osd_flash(p.osd);
    progress_done(p.progress);
    printf("seek to %.3f s\n", to);
    fflush(stdout);
    if (p.pacer.paused)
        show_seek_position(p);
}

void seek_by(Player &p, double seconds)
{
    int64_t now = p.pacer.started && !p.opt->untimed ? pacer_now(p.pacer) : p.position;
    double to = std::max(0.0, seconds_from_ticks(now) + seconds);
    if (p.duration > 0)
        to = std::min(to, p.duration);
    seek_to(p, to);
}

// What the window's keys asked for since the last look, in order.
// The output's gain for a volume on mpv's scale: a percentage whose cube is
// the gain (50 sounds about half as loud).
float volume_gain(double percent)
{
    double g = percent / 100.0;
    return (float)(g * g * g);
}

// 9 and 0: the volume in steps of 2 %, up to 130 % as mpv allows.
constexpr double kVolumeMax = 130;

void change_volume(Player &p, double step)
{
    p.volume = std::clamp(p.volume + step, 0.0, kVolumeMax);
    mavo_audio_set_volume(p.inst, volume_gain(p.volume));
    char note[32];
    snprintf(note, sizeof note, "volume %d%%", (int)lround(p.volume));
    printf("%s\n", note);
    fflush(stdout);
    osd_note(p.osd, note);
}

void set_muted(Player &p, bool muted)
{
    p.muted = muted;
    mavo_audio_set_mute(p.inst, muted ? 1 : 0);
    printf("mute %s\n", muted ? "on" : "off");
    fflush(stdout);
    osd_note(p.osd, muted ? "mute" : "");
}

// ---- speed and tracks -----------------------------------------------------

// The sound at the new speed (its pitch kept), the clock with it. A sound
// that can only play at its own speed (passed through) keeps the speed at 1.
void set_speed(Player &p, double speed)
{
    speed = std::clamp(speed, kSpeedMin, kSpeedMax);
    // Steps down and up again land a rounding away from 1: that is 1.
    if (std::fabs(speed - 1) < 1e-6)
        speed = 1;
    p.speed = speed;
    if (p.has_audio) {
        audio_set_speed(p.audio, speed);
        p.speed = p.audio.speed;
    }
    pacer_set_speed(p.pacer, p.speed);
}

// [ and ]: mpv's steps of 10 %; backspace (factor 0): back to 1.
void change_speed(Player &p, double factor)
{
    set_speed(p, factor == 0 ? 1 : p.speed * factor);
    char note[32];
    snprintf(note, sizeof note, "Speed: %.2f", p.speed);
    progress_done(p.progress);
    printf("%s\n", note);
    fflush(stdout);
    osd_note(p.osd, note);
}

// The streams of one kind that # and j step through, in the file's order
// (cover art is not a track).
std::vector<int> tracks_of(const Player &p, AVMediaType type)
{
    std::vector<int> out;
    for (unsigned i = 0; i < p.dmx.fmt->nb_streams; i++) {
        const AVStream *st = p.dmx.fmt->streams[i];
        if (st->codecpar->codec_type == type && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC))
            out.push_back((int)i);
    }
    return out;
}

// "Audio: 2/3 (eng)", as mpv says it.
std::string track_note(const char *kind, const Player &p, int stream, size_t number,
                       size_t count)
{
    std::string note = std::string(kind) + ": " + std::to_string(number) + "/" +
                       std::to_string(count);
    const AVDictionaryEntry *lang =
        stream >= 0 ? av_dict_get(p.dmx.fmt->streams[stream]->metadata, "language", nullptr, 0)
                    : nullptr;
    if (lang && *lang->value && strcmp(lang->value, "und") != 0)
        note += std::string(" (") + lang->value + ")";
    return note;
}

void say_track(Player &p, const std::string &note)
{
    progress_done(p.progress);
    printf("%s\n", note.c_str());
    fflush(stdout);
    osd_note(p.osd, note);
}

// The demuxer reads the packets of `to` (none: -1) instead of `from`'s.
void switch_stream(Player &p, int from, int to)
{
    if (from >= 0)
        p.dmx.fmt->streams[from]->discard = AVDISCARD_ALL;
    if (to >= 0)
        p.dmx.fmt->streams[to]->discard = AVDISCARD_DEFAULT;
}

// Where playback is, for a track change to carry on from.
double playing_at(Player &p)
{
    int64_t now = p.pacer.started && !p.opt->untimed ? pacer_now(p.pacer) : p.position;
    return std::max(0.0, seconds_from_ticks(now));
}

// The audio of another stream from where playback is: its decoder opened
// and the file read again from there, as a seek does.
void open_audio_track(Player &p, int stream)
{
    double at = playing_at(p);
    audio_close(p.audio);
    switch_stream(p, p.dmx.audio, stream);
    p.dmx.audio = stream;
    std::vector<std::string> spdif = p.opt->spdif;
    if (p.opt->spdif_auto)
        spdif = {"ac3", "eac3", "dts", "truehd"};
    std::string error;
    p.has_audio = audio_open(p.audio, p.dmx.fmt->streams[stream], &p.be, spdif, error);
    if (!p.has_audio) {
        say("audio: %s", error.c_str());
    } else {
        p.audio.origin = p.dmx.origin;
        p.audio.stop = p.stop;
    }
    set_speed(p, p.speed);
    seek_to(p, at);
}

// #: the next audio track, round to the first.
void cycle_audio(Player &p)
{
    std::vector<int> tracks = tracks_of(p, AVMEDIA_TYPE_AUDIO);
    if (tracks.empty()) {
        say_track(p, "Audio: none");
        return;
    }
    size_t at = std::find(tracks.begin(), tracks.end(), p.dmx.audio) - tracks.begin();
    size_t next = at < tracks.size() ? (at + 1) % tracks.size() : 0;
    say_track(p, track_note("Audio", p, tracks[next], next + 1, tracks.size()));
    if (tracks[next] != p.dmx.audio || !p.has_audio)
        open_audio_track(p, tracks[next]);
}

// The subtitles j steps through: the --sub file first (kSubFile), then the
// file's own tracks, then off (kNoStream).
constexpr int kSubFile = -2;

// Subtitles from `choice`: what was up goes first. A track of the file is
// read again from where playback is (its cues up to now were passed over).
void open_sub_track(Player &p, int choice)
{
    if (p.has_subs) {
        if (p.subs.shown)
            p.be.subtitle_clear(p.be.user);
        subs_close(p.subs);
        p.has_subs = false;
    }
    int stream = choice >= 0 ? choice : -1;
    switch_stream(p, p.dmx.subs, stream);
    p.dmx.subs = stream;
    if (choice == kNoStream)
        return;
    std::string error;
    AVStream *st = stream >= 0 ? p.dmx.fmt->streams[stream] : nullptr;
    if (!subs_open(p.subs, st, choice == kSubFile ? p.opt->sub_file : "", &p.be, p.video_w,
                   p.video_h, error)) {
        say("subtitles: %s; playing without", error.c_str());
        return;
    }
    p.has_subs = true;
    p.subs.origin = p.dmx.origin;
    if (stream >= 0)
        seek_to(p, playing_at(p));
}

// j: the next subtitles, then off, round to the first.
void cycle_subs(Player &p)
{
    std::vector<int> tracks = tracks_of(p, AVMEDIA_TYPE_SUBTITLE);
    if (!p.opt->sub_file.empty())
        tracks.insert(tracks.begin(), kSubFile);
    if (tracks.empty() || !p.has_video) {
        say_track(p, "Subtitles: none");
        return;
    }
    int current = !p.has_subs ? kNoStream : p.dmx.subs >= 0 ? p.dmx.subs : kSubFile;
    size_t at = std::find(tracks.begin(), tracks.end(), current) - tracks.begin();
    // After the last track (or from off): off, then the first.
    size_t next = current == kNoStream ? 0 : at + 1;
    if (next >= tracks.size()) {
        say_track(p, "Subtitles: off");
        open_sub_track(p, kNoStream);
        return;
    }
    say_track(p, track_note("Subtitles", p, tracks[next], next + 1, tracks.size()));
    open_sub_track(p, tracks[next]);
}

void look_after_keys(Player &p)
{
    if (!p.link)
        return;
    std::vector<KeyAction> actions;
    {
        std::lock_guard<std::mutex> lock(p.link->m);
        if (p.link->actions.empty())
            return;
        actions.swap(p.link->actions);
    }
    for (const KeyAction &a : actions) {
        switch (a.kind) {
        case KeyAction::seek:
            seek_by(p, a.seconds);
            break;
        case KeyAction::screenshot:
            take_screenshot(p);
            break;
        case KeyAction::shown:
            osd_flash(p.osd);
            break;
        case KeyAction::volume:
            change_volume(p, a.seconds);
            break;
        case KeyAction::mute:
            set_muted(p, !p.muted);
            break;
        case KeyAction::speed:
            change_speed(p, a.seconds);
            break;
        case KeyAction::audio_track:
            cycle_audio(p);
            break;
        case KeyAction::sub_track:
            cycle_subs(p);
            break;
        }
    }
    if (p.pacer.paused)
        redraw_osd(p);
}

// ---- pause ---------------------------------------------------------------

// A pause from the window's key shows the display ("paused", the time);
// one scheduled on the command line holds the picture as it is.
void set_paused(Player &p, bool paused, bool shown = true)
{
    pacer_pause(p.pacer, paused);
    mavo_audio_set_paused(p.inst, paused);
    progress_done(p.progress);
    printf(paused ? "paused at %.3f s\n" : "resumed at %.3f s\n",
           seconds_from_ticks(pacer_now(p.pacer)));
    fflush(stdout);
    if (!shown)
        return;
    osd_flash(p.osd);
    if (paused)
        redraw_osd(p);
}

int take_pause_requests(Player &p)
{
    if (!p.link)
        return 0;
    std::lock_guard<std::mutex> lock(p.link->m);
    int n = p.link->pause_requests;
    p.link->pause_requests = 0;
    return n;
}

// Where the next scheduled pause (--pause) stands, in ticks; INT64_MAX when
// none is left.
int64_t next_pause_at(const Player &p)
{
    if (p.next_pause >= p.opt->pauses.size())
        return INT64_MAX;
    return ticks_from_seconds(p.opt->pauses[p.next_pause].first);
}

// Whether a picture that is on screen at `at` may still come: the one in
// front of the queue, or one the decoder has yet to give.
bool picture_before(const Player &p, int64_t at)
{
    if (!p.has_video)
        return false;
    if (!p.pics.empty())
        return p.pics.front().pts <= at;
    return !p.video_ended;
}

// Scheduled pauses (--pause) and the window's pause key. A scheduled pause
// holds the picture that is on screen at its time: when the clock is there
// before that picture was drawn (a machine too slow for the file), the pause
// waits for it rather than hold an older picture, or none.
void look_after_pauses(Player &p)
{
    if (p.opt->untimed)
        return;
    if (p.next_pause < p.opt->pauses.size() && p.pacer.started) {
        double seconds = p.opt->pauses[p.next_pause].second;
        int64_t at = next_pause_at(p);
        if (pacer_now(p.pacer) >= at && !picture_before(p, at)) {
            p.next_pause++;
            set_paused(p, true, false);
            int64_t until = mono_ns() + (int64_t)(seconds * 1e9);
            while (mono_ns() < until && !stopping(p))
                sleep_ns(kMaxSleepNs);
            set_paused(p, false, false);
        }
    }
    if (take_pause_requests(p) % 2 == 0)
        return;
    set_paused(p, true);
    while (!stopping(p) && take_pause_requests(p) % 2 == 0) {
        look_after_keys(p);
        sleep_ns(kMaxSleepNs);
    }
    set_paused(p, false);
}

// ---- the loop ------------------------------------------------------------

// The audio clock leads only when something consumes the samples in real
// time: a connected PipeWire stream, or the back end's wall-bounded fallback
// after PipeWire failed. A clock that merely counts the samples written would
// run ahead of the picture by the audio written in advance.
bool audio_clock_leads(Player &p)
{
    // A stream can be active without being linked to a device: only a clock
    // read from the stream's time counts what was played.
    pacer_audio(p.pacer);
    json audio = report_parse(mavo_audio_info_json(p.inst));
    std::string mode = report_string(audio, "mode", "");
    if (mode == "sink")
        return report_int(audio, "active", 0) != 0 && report_string(audio, "clock", "") == "pipewire";
    if (mode == "virtual")
        return report_int(audio, "degraded", 0) != 0;
    return false;
}

// Whether a PipeWire stream is linked to a sink and streaming. While the
// sound is held back nothing reaches the back end's ring, so its clock cannot
// turn to the stream's: the link is what says the output would play now.
bool audio_output_linked(Player &p)
{
    json audio = report_parse(mavo_audio_info_json(p.inst));
    return report_string(audio, "mode", "") == "sink" && report_int(audio, "active", 0) != 0 &&
           report_int(audio, "connected", 0) != 0;
}

// Whether the output may come to consume in real time: a PipeWire stream
// (connected or connecting), or the wall-bounded fallback after PipeWire failed.
bool audio_may_lead(Player &p)
{
    json audio = report_parse(mavo_audio_info_json(p.inst));
    std::string mode = report_string(audio, "mode", "");
    if (mode == "sink")
        return true;
    return mode == "virtual" && report_int(audio, "degraded", 0) != 0;
}

void start_clock(Player &p)
{
    if (p.pacer.started)
        return;
    int64_t first = p.start;
    if (!p.pics.empty())
        first = std::max(p.start, p.pics.front().pts);
    else if (p.audio.first != AV_NOPTS_VALUE)
        first = p.audio.first;
    // An output that is still connecting holds the clock until it plays, so
    // that the first picture and the first sound start together.
    bool wait = p.has_audio && !p.opt->untimed && audio_may_lead(p);
    pacer_start(p.pacer, first, wait);
    if (wait && audio_clock_leads(p))
        pacer_audio_ready(p.pacer);
}

// While the output starts: follow its clock as soon as it consumes.
void look_after_audio_start(Player &p, int64_t &next_poll_ns)
{
    if (p.pacer.source != ClockSource::audio_pending || mono_ns() < next_poll_ns)
        return;
    next_poll_ns = mono_ns() + kAudioPollNs;
    if (audio_clock_leads(p))
        pacer_audio_ready(p.pacer);
}

// Once everything written has been heard at the end of the file, the rest
// (pictures after the sound, the drain) is paced on the wall clock.
void look_after_audio_end(Player &p)
{
    p.pacer.written_end = p.audio.end == AV_NOPTS_VALUE ? INT64_MAX : p.audio.end;
    if (p.pacer.source != ClockSource::audio || !p.audio_flushed ||
        p.audio.end == AV_NOPTS_VALUE)
        return;
    int64_t a = pacer_audio(p.pacer);
    if (a == -1 || a >= p.audio.end - MAVO_TICKS_PER_SECOND / 1000 || p.pacer.audio_drained)
        pacer_audio_gone(p.pacer);
}

// An output that connected but does not consume (nothing links the stream,
// the sink never starts) would fill the back end's ring and make it drop:
// once the clock gave up waiting for it, the sound is decoded in step with
// the wall clock but held back. Once the output plays, the stale queue goes
// and its clock leads, carrying on from where the pictures are.
void look_after_silent_output(Player &p, int64_t &next_poll_ns)
{
    if (!p.has_audio || p.opt->untimed || !p.pacer.audio_timed_out ||
        p.pacer.source != ClockSource::wall || mono_ns() < next_poll_ns)
        return;
    next_poll_ns = mono_ns() + kAudioPollNs;
    if (!p.audio.held) {
        if (audio_may_lead(p))
            audio_hold(p.audio, true);
        return;
    }
    if (!audio_output_linked(p) && !audio_clock_leads(p))
        return;
    say("audio: the output plays now; following its clock");
    audio_hold(p.audio, false, pacer_now(p.pacer));
    pacer_audio_ready(p.pacer);
}

// Still waiting for the first sound: no picture before it.
bool waiting_for_audio(const Player &p)
{
    if (p.pacer.source == ClockSource::audio_pending)
        return true;
    return p.pacer.source == ClockSource::audio && !p.pacer.audio_moved && !p.pacer.audio_stalled;
}

// True once the written audio has been heard (or cannot be waited for).
bool audio_drained(Player &p, int64_t &deadline_ns)
{
    if (!p.has_audio || p.opt->untimed || p.audio.end == AV_NOPTS_VALUE)
        return true;
    int64_t left = p.audio.end - pacer_now(p.pacer);
    if (left <= 0)
        return true;
    if (deadline_ns == 0)
        deadline_ns = mono_ns() + left * 100 + 2000000000LL;
    return mono_ns() > deadline_ns;
}

void run(Player &p)
{
    int64_t drain_deadline = 0, next_poll_ns = 0, next_still_ns = 0;
    int64_t seeks = 0;
    while (!stopping(p)) {
        look_after_keys(p);
        if (p.seeks != seeks) {
            seeks = p.seeks;
            drain_deadline = 0; // the end is no longer where it was
        }
        look_after_pauses(p);
        bool busy = fill(p);
        if (!p.has_video && p.pacer.started && !p.opt->untimed)
            progress_tick_audio(p.progress, seconds_from_ticks(pacer_now(p.pacer)));
        look_after_still(p, next_still_ns);
        if (!p.pacer.started && (!p.pics.empty() || p.flushed ||
                                 (!p.has_video && p.audio.first != AV_NOPTS_VALUE)))
            start_clock(p);
        look_after_audio_start(p, next_poll_ns);
        look_after_audio_end(p);
        look_after_silent_output(p, next_poll_ns);
        if (p.pacer.started && waiting_for_audio(p)) {
            pacer_now(p.pacer); // notices the first movement, or gives up waiting
            if (waiting_for_audio(p)) {
                sleep_ns(kMaxSleepNs / 5);
                continue;
            }
        }
        if (!p.pics.empty()) {
            Picture &pic = p.pics.front();
            if (!p.opt->untimed) {
                // Due when drawing it, started now, ends at its time.
                int64_t now = pacer_now(p.pacer) + p.draw_cost;
                if (now < pic.pts) {
                    pacer_sleep_until(p.pacer, pic.pts - p.draw_cost, kMaxSleepNs);
                    continue;
                }
                // Late: when the next picture is due as well, this one is
                // skipped (drawing takes longer than a picture lasts, or the
                // clock jumped ahead), unless it is one the person asked to
                // keep or the one a scheduled pause is to hold.
                int64_t pause_at = next_pause_at(p);
                if (p.pics.size() > 1 && p.pics[1].pts <= now && !wants_keeping(p, pic) &&
                    !(pic.pts <= pause_at && p.pics[1].pts > pause_at)) {
                    p.dropped++;
                    picture_free(p.video, pic);
                    p.pics.pop_front();
                    continue;
                }
            }
            present(p, pic);
            done_with(p, pic);
            p.pics.pop_front();
            continue;
        }
        if (p.has_video && !p.video_ended) {
            // fill() decodes more, unless the sound holds it (a format change).
            if (!busy)
                sleep_ns(kMaxSleepNs / 5);
            continue;
        }
        if (!p.flushed) {
            // Audio only, and written far enough ahead: wait for the clock.
            sleep_ns(kMaxSleepNs);
            continue;
        }
        if (audio_drained(p, drain_deadline))
            break;
        sleep_ns(kMaxSleepNs);
    }
    progress_done(p.progress);
    p.quit = stopping(p);
    // How playback ended, as the last line of what it printed.
    if (p.quit || p.stop_reached) {
        int64_t at = std::max(p.position, p.start);
        if (p.stop_reached)
            at = p.stop;
        else if (p.pacer.started && !p.opt->untimed)
            at = pacer_now(p.pacer);
        printf("stopped at %.3f s\n", seconds_from_ticks(at));
    } else {
        printf("end of file\n");
    }
    fflush(stdout);
}

// ---- set-up --------------------------------------------------------------

std::string build_config(const PlayOptions &opt, const Player &p, std::string &error)
{
    json cfg = json::object();
    if (!opt.config.empty()) {
        cfg = json::parse(opt.config, nullptr, false);
        if (cfg.is_discarded() || !cfg.is_object()) {
            error = "--config is not a JSON object";
            return "";
        }
    }
    if (opt.quiet)
        cfg["log"] = "quiet";
    if (opt.deferred || opt.window)
        cfg["present"] = "deferred";
    if (!opt.hwdec.empty())
        cfg["hwdec"] = opt.hwdec;
    if (opt.spdif_auto) {
        cfg["spdif"] = "auto";
    } else if (!opt.spdif.empty()) {
        std::string list;
        for (const std::string &c : opt.spdif)
            list += (list.empty() ? "" : ",") + c;
        cfg["spdif"] = list;
    }
    if (!opt.audio_mode.empty())
        cfg["audio"] = opt.audio_mode;
    // The frame log costs every picture a pass over its bytes: kept only for
    // the outputs that show it.
    if (!cfg.contains("frame_log"))
        cfg["frame_log"] = !opt.frame_log.empty() || opt.stats || !opt.report.empty();
    // GL only when there is a picture to show: a file without video (and
    // without a cover) starts no renderer unless a window is to be drawn.
    bool pictures = p.dmx.video >= 0 || opt.window;
    if (!pictures && !cfg.contains("gl"))
        cfg["gl"] = "off";
    // The renderer's own target starts at the picture's size.
    if (p.video_w > 0 && !cfg.contains("video_w")) {
        cfg["video_w"] = p.video_w;
        cfg["video_h"] = p.video_h;
    }
    return json_text(cfg);
}

void plan_requests(Player &p)
{
    const PlayOptions &o = *p.opt;
    for (size_t i = 0; i < o.snapshots.size(); i++)
        p.requests.push_back({ticks_from_seconds(o.snapshots[i]), o.snapshots[i], (int)i + 1});
    if (o.contact_sheet.empty())
        return;
    double from = o.start;
    double to = p.duration > 0 ? p.duration : from + kSheetTiles;
    if (o.length > 0)
        to = std::min(to, from + o.length);
    for (int i = 0; i < kSheetTiles; i++) {
        double t = from + (to - from) * (i + 0.5) / kSheetTiles;
        p.requests.push_back({ticks_from_seconds(t), t, 0});
    }
}

// Opens the file and its decoders; false when nothing in it can be played.
bool open_media(Player &p)
{
    const PlayOptions &o = *p.opt;
    std::string error;
    AVStream *vs = demux_stream(p.dmx, p.dmx.video);
    if (vs) {
        p.video.orient = p.orient;
        p.video.deint = o.deinterlace;
        if (video_open(p.video, vs, &p.be, o.hwdec, p.inst, error)) {
            p.has_video = true;
            p.video.origin = p.dmx.origin;
        }
        else
            say("video: %s", error.c_str());
    }
    AVStream *as = demux_stream(p.dmx, p.dmx.audio);
    if (as) {
        std::vector<std::string> spdif = o.spdif;
        if (o.spdif_auto)
            spdif = {"ac3", "eac3", "dts", "truehd"};
        if (audio_open(p.audio, as, &p.be, spdif, error)) {
            p.has_audio = true;
            p.audio.origin = p.dmx.origin;
        }
        else
            say("audio: %s", error.c_str());
    }
    if (!p.has_video && !p.has_audio) {
        say("%s: nothing in this file can be played", o.file.c_str());
        return false;
    }
    if (!p.has_video)
        say("%s: no playable video; playing the audio only", o.file.c_str());
    else if (!p.has_audio)
        say("%s: no playable audio; pacing the video on the wall clock", o.file.c_str());
    // A subtitle file replaces the embedded track.
    if (o.no_subs || !o.sub_file.empty()) {
        if (AVStream *embedded = demux_stream(p.dmx, p.dmx.subs))
            embedded->discard = AVDISCARD_ALL;
        p.dmx.subs = -1;
    }
    AVStream *ss = demux_stream(p.dmx, p.dmx.subs);
    if (p.has_video && !o.no_subs && (ss || !o.sub_file.empty())) {
        if (subs_open(p.subs, ss, o.sub_file, &p.be, p.video_w, p.video_h, error)) {
            p.has_subs = true;
            p.subs.origin = p.dmx.origin;
        }
        else
            say("subtitles: %s; playing without", error.c_str());
    }
    return true;
}

// Says once, whatever --quiet, when the machine gives less than was asked
// for: audio on the virtual clock (nothing heard), or no GL (nothing drawn).
void note_fallbacks(Player &p)
{
    if (p.has_audio && p.opt->audio_mode != "virtual" && p.opt->audio_mode != "off") {
        json audio = report_parse(mavo_audio_info_json(p.inst));
        if (report_string(audio, "mode", "") == "virtual")
            say("audio: %s; nothing is heard, the clock runs on its own",
                report_string(audio, "reason", "no audio output").c_str());
    }
    if (p.has_video && !p.link) {
        json gl = report_parse(mavo_gl_info_json(p.inst));
        std::string reason = report_string(gl, "reason", "");
        if (report_int(gl, "ready", 0) == 0)
            say("video: no GL renderer (%s); pictures are decoded but not drawn",
                reason.empty() ? "GL is off in the configuration" : reason.c_str());
    }
}

void seek(Player &p)
{
    if (p.opt->start <= 0)
        return;
    p.start = ticks_from_seconds(p.opt->start);
    if (!demux_seek(p.dmx, p.opt->start))
        say("%s: cannot seek; decoding from the start up to %.3f s", p.opt->file.c_str(),
            p.opt->start);
    if (p.has_audio)
        p.audio.start = p.start;
}

// Pictures shown before the renderer is up on the shell's thread would only
// replace each other in the pending slot.
void wait_for_shell(Player &p)
{
    if (!p.link)
        return;
    std::unique_lock<std::mutex> lock(p.link->m);
    p.link->cv.wait(lock, [&] { return p.link->ready || p.link->failed; });
    if (p.link->failed)
        say("renderer: %s; playing without drawing", p.link->reason.c_str());
}

const char *name_or_unknown(const char *name)
{
    return name ? name : "unknown";
}

void summary(Player &p, const std::string &gl_report)
{
    json doc = json::object();
    doc["player"] = {
        {"file", p.opt->file},
        {"presented", p.presented},
        {"dropped", p.dropped},
        {"present_failures", p.present_failures},
        {"video_decode_errors", p.video.errors},
        {"video_range", p.video.range_drawn},
        {"video_interlaced", p.video.interlaced},
        {"video_deinterlace",
         p.video.deint.on() && !p.video.deint_failed ? p.video.deint.text() : "no"},
        {"video_transfer", name_or_unknown(av_color_transfer_name(p.video.transfer))},
        {"video_primaries", name_or_unknown(av_color_primaries_name(p.video.primaries))},
        {"audio_seconds", p.audio.rate > 0 ? (double)p.audio.frames / p.audio.rate : 0.0},
        {"audio_writes", p.audio.writes},
        {"audio_held_seconds", p.audio.rate > 0 ? (double)p.audio.held_frames / p.audio.rate : 0.0},
        {"audio_passthrough", p.audio.iec_name},
        {"audio_reopens", p.audio.reopens},
        {"audio_gap_seconds", p.audio.rate > 0 ? (double)p.audio.gap_frames / p.audio.rate : 0.0},
        {"audio_timestamp_jumps", p.audio.ts_jumps},
        {"video_timestamp_jumps", p.video.ts_jumps},
        {"clock", p.pacer.audio_master ? "audio" : "wall"},
        {"audio_clock_rejected", p.pacer.audio_rejected},
        {"audio_clock_stalls", p.pacer.audio_stalls},
        {"paused_seconds", (double)p.pacer.paused_total_ns / 1e9},
        {"subtitle_pushes", p.subs.pushes},
        {"subtitle_clears", p.subs.clears},
    };
    json all = reports_all(p.inst, gl_report);
    for (auto &[key, value] : all.items())
        doc[key] = value;
    if (p.opt->stats)
        reports_print(p.opt->stats_out ? p.opt->stats_out : stdout, doc);
    if (!p.opt->report.empty()) {
        // A full disk shows only when the buffered text is flushed: the
        // close is part of the write.
        FILE *f = fopen(p.opt->report.c_str(), "w");
        bool written = f && fprintf(f, "%s\n", json_text(doc, 2).c_str()) >= 0;
        if (f && fclose(f) != 0)
            written = false;
        if (!written) {
            say("report: cannot write %s", p.opt->report.c_str());
            p.outputs_failed = true;
        }
    }
}

void finish_outputs(Player &p)
{
    for (const Request &r : p.requests)
        if (!r.done && r.file_no > 0) {
            say("snapshot at %.3f s: the video ended before it", r.seconds);
            p.outputs_failed = true;
        }
    if (!p.opt->contact_sheet.empty()) {
        std::string error;
        if (sheet_write(p.sheet, p.opt->contact_sheet, error))
            printf("contact sheet: %zu pictures -> %s\n", p.sheet.tiles.size(),
                   p.opt->contact_sheet.c_str());
        else {
            say("contact sheet: %s", error.c_str());
            p.outputs_failed = true;
        }
    }
    if (p.flog && fclose(p.flog) != 0) {
        say("frame log: cannot write %s", p.opt->frame_log.c_str());
        p.outputs_failed = true;
    }
    p.flog = nullptr;
    if (p.video.errors > 0)
        say("video: %d decoding errors skipped", p.video.errors);
    if (p.audio.errors > 0)
        say("audio: %d decoding errors skipped", p.audio.errors);
}

void close_all(Player &p)
{
    picture_free(p.video, p.shown);
    for (Picture &pic : p.pics)
        picture_free(p.video, pic);
    p.pics.clear();
    drop_packets(p);
    if (p.holding)
        picture_free(p.video, p.held);
    p.holding = false;
    if (p.has_subs && p.subs.shown)
        p.be.subtitle_clear(p.be.user);
    subs_close(p.subs);
    video_close(p.video);
    audio_close(p.audio);
    demux_close(p.dmx);
    av_packet_free(&p.pkt);
}

int exit_status(const Player &p)
{
    // A file with pictures is played when at least one was drawn.
    bool played = p.has_video ? p.presented - p.present_failures > 0 : p.audio.writes > 0;
    if (!played)
        return 1;
    return p.outputs_failed ? 3 : 0;
}

// The video's stored size, the shape of its pixels and how it is turned, as
// the file says: every size from here on is the turned one.
void read_video_shape(Player &p)
{
    AVStream *vs = demux_stream(p.dmx, p.dmx.video);
    if (!vs)
        return;
    p.video_w = vs->codecpar->width;
    p.video_h = vs->codecpar->height;
    AVRational sar = av_guess_sample_aspect_ratio(p.dmx.fmt, vs, nullptr);
    if (sar.num > 0 && sar.den > 0)
        p.sar = sar;
    // Pictures are turned as the display matrix says before they are presented.
    if (!p.opt->no_autorotate)
        p.orient = stream_orientation(vs);
    if (p.orient.transposes()) {
        std::swap(p.video_w, p.video_h);
        std::swap(p.sar.num, p.sar.den);
    }
}

// The back end instance for this file, its table, and the frame log: 0, or
// the exit status when no instance can be made.
int create_instance(Player &p)
{
    const PlayOptions &opt = *p.opt;
    std::string error;
    std::string config = build_config(opt, p, error);
    if (config.empty()) {
        say("%s", error.c_str());
        return 2;
    }
    p.inst = mavo_create(config.c_str());
    if (!p.inst) {
        say("cannot create a back end instance");
        return 1;
    }
    if (!backend_formats_load(p.inst)) {
        say("the back end lists no pixel formats it draws");
        mavo_destroy(p.inst);
        p.inst = nullptr;
        return 1;
    }
    mavo_backend(p.inst, &p.be);
    // mpv's volume scale (volume_gain), as the desktop mixers show a stream's.
    if (opt.volume >= 0) {
        p.volume = opt.volume;
        mavo_audio_set_volume(p.inst, volume_gain(p.volume));
    }
    p.muted = opt.mute;
    if (opt.mute)
        mavo_audio_set_mute(p.inst, 1);
    // An output that cannot be written is the same failure for every
    // output: played without it, exit status 3.
    // The files of a list after the first add their pictures to the log.
    const char *mode = opt.frame_log_append ? "a" : "w";
    if (!opt.frame_log.empty() && !(p.flog = fopen(opt.frame_log.c_str(), mode))) {
        say("frame log: cannot write %s: %s", opt.frame_log.c_str(), strerror(errno));
        p.outputs_failed = true;
    }
    p.flog_opened = p.flog != nullptr;
    return 0;
}

// Where the pictures are drawn when not directly on this thread: a window
// (whose loop runs on this thread) or a headless shell thread.
struct Presentation {
    ShellLink link;
    Window *win = nullptr;
    std::thread shell;
};

// Sets up the presentation the options ask for; false when the window
// cannot open (nothing will be played).
bool open_presentation(Player &p, Presentation &pr)
{
    const PlayOptions &opt = *p.opt;
    // A headless shell would start GL for pictures that never come.
    if (!opt.window && (!opt.deferred || p.dmx.video < 0))
        return true;
    p.link = &pr.link;
    pr.link.frame_w = p.video_w, pr.link.frame_h = p.video_h;
    if (!opt.window) {
        pr.shell = std::thread(shell_headless, std::ref(pr.link), p.inst);
        return true;
    }
    int w = 640, h = 360;
    if (p.video_w > 0 && p.video_h > 0)
        display_size(p, p.video_w, p.video_h, w, h);
    std::string error;
    pr.win = window_open(w, h, opt.place, ("mavo - " + opt.file).c_str(), error);
    if (!pr.win || !window_attach(pr.win, p.inst, w, h, error)) {
        say("window: %s", error.c_str());
        return false;
    }
    pr.link.ready = true;
    p.osd.be = &p.be;
    p.osd.on = true; // over the pictures, or over a still for sound alone
    int ww = w, wh = h;
    window_size(pr.win, &ww, &wh);
    printf("window: %dx%d on %s, renderer attached\n", ww, wh, window_system());
    fflush(stdout);
    if (!strcmp(window_system(), "offscreen"))
        say("window: no display server, the window is off-screen");
    return true;
}

// The seek, the length limit of the sound and the silence before sound that
// starts after the pictures.
void prepare_playback(Player &p)
{
    seek(p);
    if (p.has_audio)
        p.audio.stop = p.stop;
    AVStream *vs = demux_stream(p.dmx, p.dmx.video);
    if (p.has_audio && p.has_video && vs && vs->start_time != AV_NOPTS_VALUE)
        p.audio.lead_in =
            std::max(p.start, ticks_from_ts(vs->start_time, vs->time_base) - p.dmx.origin);
}

// Plays to the end, beside the window's loop when there is one, and lets the
// shell go.
void play_through(Player &p, Presentation &pr)
{
    wait_for_shell(p);
    if (pr.win) {
        // The window's thread is this one (toolkits want their events on
        // the main thread); playback runs beside it.
        std::thread player([&] {
            run(p);
            shell_finish(pr.link);
        });
        window_run(pr.win, pr.link, p.inst);
        player.join();
    } else {
        run(p);
        if (p.link)
            shell_finish(pr.link);
    }
    if (pr.shell.joinable())
        pr.shell.join();
}

// --start and --end given as shares of the length, and --end, become the
// start and the length in seconds. False when nothing is left between them.
bool resolve_times(PlayOptions &opt, double duration)
{
    if ((opt.start_percent >= 0 || opt.end_percent >= 0) && !(duration > 0)) {
        say("%s: its length is not known, so a percentage cannot be placed", opt.file.c_str());
        return false;
    }
    if (opt.start_percent >= 0)
        opt.start = duration * opt.start_percent / 100;
    if (opt.end_percent >= 0)
        opt.end = duration * opt.end_percent / 100;
    if (opt.end < 0)
        return true;
    if (opt.end <= opt.start) {
        say("--end %.3f s is not after --start %.3f s", opt.end, opt.start);
        return false;
    }
    opt.length = opt.length > 0 ? std::min(opt.length, opt.end - opt.start) : opt.end - opt.start;
    return true;
}

// How one file of the list went, beside its exit status.
struct FileOutcome {
    bool quit = false;       // the person (or a signal) stopped it: nothing else is played
    bool log_opened = false; // its pictures went to a frame log the next files add to
};

// Plays one file: its exit status.
int play_file(const PlayOptions &given, FileOutcome &outcome)
{
    Player p;
    PlayOptions opt = given;
    p.opt = &opt;
    std::string error;
    if (!demux_open(p.dmx, opt.file.c_str(), opt.streams, error)) {
        say("%s", error.c_str());
        return 1;
    }
    p.pkt = av_packet_alloc();
    p.duration = demux_duration(p.dmx);
    if (!resolve_times(opt, p.duration)) {
        close_all(p);
        return 2;
    }
    read_video_shape(p);
    if (int status = create_instance(p)) {
        close_all(p);
        return status;
    }
    if (opt.length > 0)
        p.stop = ticks_from_seconds(opt.start + opt.length);
    p.pacer.be = &p.be;
    p.pacer.untimed = opt.untimed;
    bool ok = open_media(p);
    p.pacer.audio = &p.audio;
    if (ok && opt.speed != 1)
        set_speed(p, opt.speed);
    plan_requests(p);
    progress_init(p.progress, !opt.quiet,
                  opt.length > 0 ? std::min(p.duration, opt.start + opt.length) : p.duration);
    signal(SIGINT, on_interrupt);
    signal(SIGTERM, on_interrupt);

    Presentation pr;
    if (ok)
        ok = open_presentation(p, pr);
    if (ok) {
        note_fallbacks(p);
        prepare_playback(p);
        play_through(p, pr);
        finish_outputs(p);
        summary(p, pr.link.gl_report);
    } else {
        if (p.link)
            shell_finish(pr.link);
        if (pr.shell.joinable())
            pr.shell.join();
    }
    if (pr.win)
        window_close(pr.win, p.inst);
    int status = ok ? exit_status(p) : 1;
    if (ok && status == 1)
        say("%s: nothing could be played (%s)", opt.file.c_str(),
            p.has_video && p.presented > 0 ? "not a single picture could be drawn"
                                           : "no picture or sound decoded");
    outcome.quit = p.quit || g_interrupted;
    outcome.log_opened = p.flog_opened;
    close_all(p);
    mavo_destroy(p.inst);
    return status;
}

// ---- the list of files -------------------------------------------------

// Playlists inside playlists (or a list naming itself) end here.
constexpr int kMaxListDepth = 8;

// What a directory holds that is played: the names media files go by.
const char *const kMediaExtensions[] = {
    "3g2", "3gp", "aac", "ac3", "aif", "aiff", "amr", "ape", "asf", "avi", "dts", "eac3",
    "f4v", "flac", "flv", "h264", "h265", "hevc", "ivf", "m2t", "m2ts", "m2v", "m4a", "m4v",
    "mk3d", "mka", "mkv", "mov", "mp2", "mp3", "mp4", "mpeg", "mpg", "mts", "mxf", "nut",
    "obu", "oga", "ogg", "ogv", "opus", "spx", "ts", "tta", "vob", "wav", "weba", "webm",
    "wma", "wmv", "wv", "y4m",
};

std::string extension(const std::string &path)
{
    size_t dot = path.rfind('.');
    size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return "";
    std::string ext = path.substr(dot + 1);
    for (char &c : ext)
        c = (char)tolower((unsigned char)c);
    return ext;
}

bool is_media_name(const std::string &path)
{
    std::string ext = extension(path);
    for (const char *e : kMediaExtensions)
        if (ext == e)
            return true;
    return false;
}

bool is_playlist_name(const std::string &path)
{
    std::string ext = extension(path);
    return ext == "m3u" || ext == "m3u8";
}

// A line of a playlist without its line end, surrounding blanks and (on the
// first line) a byte order mark.
std::string playlist_line(std::string line, bool first)
{
    if (first && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
        line.erase(0, 3);
    size_t b = line.find_first_not_of(" \t\r\n");
    size_t e = line.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? "" : line.substr(b, e - b + 1);
}

void expand(const std::string &arg, std::vector<std::string> &out, int depth);

// Name order as people number their files: runs of digits compare as
// numbers ("9" before "10"), the rest byte by byte.
bool name_before(const std::string &a, const std::string &b)
{
    size_t i = 0, j = 0;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            size_t i0 = i, j0 = j;
            while (i0 < a.size() && a[i0] == '0')
                i0++;
            while (j0 < b.size() && b[j0] == '0')
                j0++;
            size_t i1 = i0, j1 = j0;
            while (i1 < a.size() && digit(a[i1]))
                i1++;
            while (j1 < b.size() && digit(b[j1]))
                j1++;
            // Without leading zeros the longer run is the larger number.
            if (i1 - i0 != j1 - j0)
                return i1 - i0 < j1 - j0;
            int c = a.compare(i0, i1 - i0, b, j0, j1 - j0);
            if (c != 0)
                return c < 0;
            i = i1, j = j1;
            continue;
        }
        if (a[i] != b[j])
            return (unsigned char)a[i] < (unsigned char)b[j];
        i++, j++;
    }
    if (a.size() - i != b.size() - j)
        return a.size() - i < b.size() - j;
    return a < b; // equal as numbers ("01", "1"): a fixed order all the same
}

void expand_directory(const std::string &dir, std::vector<std::string> &out, int depth)
{
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind;
        if (it->is_regular_file(kind) && (is_media_name(it->path()) || is_playlist_name(it->path())))
            names.push_back(it->path().string());
    }
    if (ec) {
        say("%s: cannot read this directory: %s", dir.c_str(), ec.message().c_str());
        return;
    }
    std::sort(names.begin(), names.end(), name_before);
    if (names.empty())
        say("%s: no media files in this directory", dir.c_str());
    for (const std::string &name : names)
        expand(name, out, depth + 1);
}

void expand_playlist(const std::string &list, std::vector<std::string> &out, int depth)
{
    FILE *f = fopen(list.c_str(), "r");
    if (!f) {
        say("%s: %s", list.c_str(), strerror(errno));
        return;
    }
    namespace fs = std::filesystem;
    fs::path folder = fs::path(list).parent_path();
    char buf[4096];
    std::string line;
    bool first = true;
    size_t before = out.size();
    while (fgets(buf, sizeof buf, f)) {
        line += buf;
        if (line.back() != '\n' && !feof(f))
            continue; // a longer line goes on in the next read
        std::string entry = playlist_line(line, first);
        line.clear();
        first = false;
        if (entry.empty() || entry[0] == '#')
            continue;
        // Relative names are relative to the playlist's folder, not ours.
        if (entry != "-" && entry[0] != '/' && entry.find("://") == std::string::npos)
            entry = (folder / entry).string();
        expand(entry, out, depth + 1);
    }
    fclose(f);
    if (out.size() == before)
        say("%s: the playlist names no file", list.c_str());
}

void expand(const std::string &arg, std::vector<std::string> &out, int depth)
{
    std::error_code ec;
    if (depth < kMaxListDepth && arg != "-" && arg.find("://") == std::string::npos) {
        if (std::filesystem::is_directory(arg, ec))
            return expand_directory(arg, out, depth);
        if (is_playlist_name(arg) && std::filesystem::is_regular_file(arg, ec))
            return expand_playlist(arg, out, depth);
    }
    out.push_back(arg);
}

// --really-quiet: standard output and error go nowhere (the libraries' own
// messages too); what --stats prints goes to the standard output kept here.
FILE *silence_output()
{
    fflush(stdout);
    fflush(stderr);
    int kept = dup(STDOUT_FILENO);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (kept < 0 || null < 0) {
        if (kept >= 0)
            close(kept);
        if (null >= 0)
            close(null);
        return nullptr;
    }
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    close(null);
    return fdopen(kept, "w");
}

} // namespace

std::vector<std::string> playlist_expand(const std::vector<std::string> &args)
{
    std::vector<std::string> out;
    for (const std::string &arg : args)
        expand(arg, out, 0);
    return out;
}

int play(const PlayOptions &given)
{
    PlayOptions opt = given;
    if (opt.really_quiet)
        opt.stats_out = silence_output();
    std::vector<std::string> list = playlist_expand(opt.files);
    // Which files played, and how the others failed, make the exit status.
    int played = 0, failure = 1;
    bool outputs_failed = false, quit = false, stdin_read = false;
    bool many = list.size() > 1 || opt.loop_file != 0 || opt.loop_playlist != 1;
    for (int pass = 0; !quit && (opt.loop_playlist == kLoopForever ||
                                 pass < std::max(1, opt.loop_playlist));
         pass++) {
        int played_now = 0;
        for (size_t i = 0; i < list.size() && !quit; i++) {
            const std::string &file = list[i];
            for (int round = 0; !quit; round++) {
                // Standard input is read once: there is nothing to play again.
                if (file == "-" && stdin_read)
                    break;
                stdin_read = stdin_read || file == "-";
                opt.file = file;
                if (many) {
                    printf("playing %s\n", file.c_str());
                    fflush(stdout);
                }
                FileOutcome outcome;
                int status = play_file(opt, outcome);
                quit = outcome.quit;
                // Later files add to the frame log the first one started
                // (not to one an earlier run left, when the first file failed).
                opt.frame_log_append = opt.frame_log_append || outcome.log_opened;
                bool ok = status == 0 || status == 3;
                played += ok, played_now += ok;
                outputs_failed = outputs_failed || status == 3;
                if (!ok)
                    failure = status;
                if (!ok || (opt.loop_file != kLoopForever && round >= opt.loop_file))
                    break;
            }
        }
        // A list of which nothing plays is not tried again and again.
        if (played_now == 0)
            break;
    }
    if (list.empty())
        say("nothing to play");
    if (opt.stats_out) {
        fclose(opt.stats_out);
        opt.stats_out = nullptr;
    }
    if (played == 0)
        return failure;
    return outputs_failed ? 3 : 0;
}
