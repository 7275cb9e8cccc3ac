// SPDX-License-Identifier: MIT
// The delaying sink: two streams on one thread loop and one context, so
// that both process callbacks run on the same data thread and share the
// ring without a lock.
#include "delay_line.h"

#include <time.h>

#include <cstring>
#include <vector>

#include <pipewire/pipewire.h>
#include <spa/node/io.h>
#include <spa/param/audio/raw.h>
#include <spa/param/latency-utils.h>

#include "support/pw_test_lib.h"

namespace {

// Milliseconds on a clock that does not jump when the wall time is set, so it can bound a wait.
// Nanoseconds are cut, not rounded: 12 s and 345678901 ns give 12345.
int64_t mono_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

} // namespace

// Everything the callbacks touch lives here, and its address is the data pointer handed to both
// listeners, so it has to outlive the streams.
struct delay_line::impl {
    pw_test_conn conn;
    pw_stream *sink = nullptr;
    pw_stream *out = nullptr;
    spa_hook sink_hook{};
    spa_hook out_hook{};
    // The graph's position, as each stream was given it (on the loop
    // thread; read on the data thread).
    std::atomic<spa_io_position *> sink_pos{nullptr};
    std::atomic<spa_io_position *> out_pos{nullptr};
    // Data thread only: frame p of the graph sits at p % RING, tagged with p.
    std::vector<float> ring = std::vector<float>((size_t)RING * 2);
    // The tag tells a wanted frame from a slot that was never filled or has since been overwritten
    // by a later frame. -1 matches no real position.
    std::vector<int64_t> tag = std::vector<int64_t>((size_t)RING, -1);
    // Starts below position 0, so that the first frame counts as new.
    int64_t played_up_to = -1; // the newest frame position played
    std::atomic<int> delay{0};
    std::atomic<int64_t> out_cycles{0};
};

namespace {

const spa_pod *format_param(spa_pod_builder *b)
{
    static const uint32_t stereo[2] = {SPA_AUDIO_CHANNEL_FL, SPA_AUDIO_CHANNEL_FR};
    return pw_test_f32_format(b, delay_line::RATE, stereo, 2);
}

// What the sink's input adds before its frames are heard, in frames of the
// graph's rate (the way an ALSA sink declares its device queue).
const spa_pod *latency_param(spa_pod_builder *b, int frames)
{
    // Equal minimum and maximum declare one fixed latency rather than a range.
    spa_latency_info info = SPA_LATENCY_INFO(SPA_DIRECTION_INPUT);
    info.min_rate = info.max_rate = (uint32_t)frames;
    return spa_latency_build(b, SPA_PARAM_Latency, &info);
}

// PipeWire passes a null area when it takes the position away. Storing null then, or for an area
// too small to hold the struct, keeps the process callbacks off memory they may not read.
void on_io(uint32_t id, void *area, uint32_t size, std::atomic<spa_io_position *> *slot)
{
    if (id == SPA_IO_Position)
        slot->store(area && size >= sizeof(spa_io_position) ? static_cast<spa_io_position *>(area)
                                                            : nullptr);
}

void on_sink_io(void *data, uint32_t id, void *area, uint32_t size)
{
    on_io(id, area, size, &static_cast<delay_line::impl *>(data)->sink_pos);
}

void on_out_io(void *data, uint32_t id, void *area, uint32_t size)
{
    on_io(id, area, size, &static_cast<delay_line::impl *>(data)->out_pos);
}

void on_sink_process(void *data)
{
    auto *p = static_cast<delay_line::impl *>(data);
    const pw_test_api *a = pw_test_lib();
    pw_buffer *b = a->dequeue(p->sink);
    if (!b)
        return;
    spa_io_position *pos = p->sink_pos.load();
    uint32_t size = 0;
    const float *f = pw_test_samples(b->buffer, &size);
    // Without a position the frames have no place in the ring and are dropped; the buffer still
    // goes back to the stream below.
    if (pos && f) {
        int64_t at = (int64_t)pos->clock.position;
        // A frame is 8 bytes, two 4-byte floats. The slot wraps while the tag keeps the full
        // position: frame 70000 goes to slot 4464 and is tagged 70000.
        for (uint32_t i = 0; i < size / 8; i++) {
            size_t k = (size_t)((at + i) % delay_line::RING);
            p->ring[k * 2] = f[i * 2];
            p->ring[k * 2 + 1] = f[i * 2 + 1];
            p->tag[k] = at + i;
        }
    }
    a->queue(p->sink, b);
}

void on_out_process(void *data)
{
    auto *p = static_cast<delay_line::impl *>(data);
    const pw_test_api *a = pw_test_lib();
    pw_buffer *b = a->dequeue(p->out);
    if (!b)
        return;
    spa_buffer *sb = b->buffer;
    spa_io_position *pos = p->out_pos.load();
    if (sb && sb->n_datas > 0 && sb->datas[0].data && sb->datas[0].chunk) {
        spa_data *d = &sb->datas[0];
        // Fill what the stream asks for, else one graph cycle, else the whole buffer. Both limits
        // apply only when smaller than the buffer, so n never exceeds it and the narrowing casts
        // lose nothing.
        uint32_t n = d->maxsize / 8;
        if (b->requested && b->requested < n)
            n = (uint32_t)b->requested;
        else if (pos && pos->clock.duration < n)
            n = (uint32_t)pos->clock.duration;
        float *f = static_cast<float *>(d->data);
        // No position gives -1, which makes every frame below silence.
        int64_t at = pos ? (int64_t)pos->clock.position : -1;
        int delay = p->delay.load(std::memory_order_relaxed);
        for (uint32_t i = 0; i < n; i++) {
            // At position 48000 with a delay of 4800, the first output frame is source frame
            // 43200. Positions before the start are negative; they are looked up in slot 0 to keep
            // the index valid, and the tag comparison then turns them down.
            int64_t src = at - delay + i;
            size_t k = (size_t)((src < 0 ? 0 : src) % delay_line::RING);
            // If the delay grows from 480 to 960 when 47519 was the last frame played, the next
            // cycle starts at 47040, and its first 480 frames are silence until 47520 comes up.
            bool due = at >= 0 && src > p->played_up_to && p->tag[k] == src;
            f[i * 2] = due ? p->ring[k * 2] : 0.0f;
            f[i * 2 + 1] = due ? p->ring[k * 2 + 1] : 0.0f;
            if (due)
                p->played_up_to = src;
        }
        d->chunk->offset = 0;
        d->chunk->stride = 8;
        d->chunk->size = n * 8;
    }
    a->queue(p->out, b);
    // Counted only for cycles that had a buffer; start() waits on this number.
    p->out_cycles.fetch_add(1, std::memory_order_relaxed);
}

// The listeners refer to these tables for as long as they are attached, hence static storage.
const pw_stream_events SINK_EVENTS = pw_test_events(on_sink_io, on_sink_process);
const pw_stream_events OUT_EVENTS = pw_test_events(on_out_io, on_out_process);

} // namespace

delay_line::~delay_line()
{
    stop();
}

bool delay_line::start(const std::string &name, const std::string &target, int frames,
                       std::string *why)
{
    // The limit of 48000 frames leaves 17536 of the ring's 65536 slots as margin before a waiting
    // frame could be overwritten.
    if (frames < 0 || frames > RATE) {
        *why = "delay out of range";
        return false;
    }
    p_ = new impl;
    p_->delay = frames;
    if (!p_->conn.open("mavo-test-delay", "delay line", why)) {
        // stop() also serves a half-built object: it passes on whatever stream pointers exist,
        // null ones included, and resets p_.
        stop();
        return false;
    }
    const pw_test_api *a = pw_test_lib();
    // One group: both streams follow the same driver, so that the graph's
    // position means the same frame to both.
    const std::string group = name + "-group";
    pw_properties *sink_props = a->props_new(
        "media.type", "Audio", "media.class", "Audio/Sink", "node.name", name.c_str(),
        "node.description", "mavo delaying test sink", "node.group", group.c_str(),
        "priority.session", "1", nullptr);
    pw_properties *out_props = a->props_new(
        "media.type", "Audio", "media.category", "Playback", "media.role", "Music",
        "node.name", (name + "-out").c_str(), "node.group", group.c_str(), "target.object",
        target.c_str(), "node.dont-reconnect", "true", nullptr);
    p_->sink = a->stream_new(p_->conn.core, name.c_str(), sink_props);
    p_->out = a->stream_new(p_->conn.core, (name + "-out").c_str(), out_props);
    if (!p_->sink || !p_->out) {
        *why = "delay line: no stream";
        stop();
        return false;
    }
    // Attached before the streams connect, so that the first position and process events already
    // find their handlers.
    a->add_listener(p_->sink, &p_->sink_hook, &SINK_EVENTS, p_);
    a->add_listener(p_->out, &p_->out_hook, &OUT_EVENTS, p_);
    const pw_stream_flags flags = (pw_stream_flags)(PW_STREAM_FLAG_AUTOCONNECT |
                                                    PW_STREAM_FLAG_MAP_BUFFERS |
                                                    PW_STREAM_FLAG_RT_PROCESS);
    // All three pods are written one after another into this buffer and the arrays point into it,
    // so it must stay alive until both connects have returned.
    uint8_t buf[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buf, sizeof buf);
    const spa_pod *sink_params[2] = {format_param(&b), latency_param(&b, frames)};
    const spa_pod *out_params[1] = {format_param(&b)};
    a->loop_start(p_->conn.loop);
    // The loop's thread is running from here on, so the stream calls need its lock.
    a->lock(p_->conn.loop);
    int r1 = a->stream_connect(p_->sink, PW_DIRECTION_INPUT, PW_ID_ANY, flags, sink_params, 2);
    int r2 = a->stream_connect(p_->out, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, out_params, 1);
    a->unlock(p_->conn.loop);
    if (r1 < 0 || r2 < 0) {
        *why = "delay line: stream_connect failed";
        stop();
        return false;
    }
    const int64_t until = mono_ms() + 5000;
    // Connecting only starts the negotiation. Four playback cycles show that the graph is really
    // running; the wait polls every 5 ms and gives up after 5 s.
    while (p_->out_cycles.load() < 4) {
        if (mono_ms() > until) {
            *why = "delay line: its playback stream never ran";
            stop();
            return false;
        }
        timespec ts = {0, 5000000};
        nanosleep(&ts, nullptr);
    }
    return true;
}

bool delay_line::set_delay(int frames)
{
    if (!p_ || frames < 0 || frames > RATE)
        return false;
    const pw_test_api *a = pw_test_lib();
    uint8_t buf[256];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buf, sizeof buf);
    const spa_pod *params[1] = {latency_param(&b, frames)};
    a->lock(p_->conn.loop);
    // The lock covers the parameter update against the loop thread. The data thread does not take
    // it and sees the new value through the atomic.
    p_->delay.store(frames);
    int r = a->update_params(p_->sink, params, 1);
    a->unlock(p_->conn.loop);
    return r >= 0;
}

void delay_line::stop()
{
    if (!p_)
        return;
    // The streams are closed before the impl is deleted, because their callbacks still point into
    // it. Clearing p_ makes a second call, such as the destructor's, do nothing.
    pw_stream *const streams[2] = {p_->sink, p_->out};
    p_->conn.close(streams, 2);
    delete p_;
    p_ = nullptr;
}
