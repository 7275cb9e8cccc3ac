// SPDX-License-Identifier: MIT
// The delaying sink: two streams on one thread loop and one context, so
// that both process callbacks run on the same data thread and share the
// ring without a lock.
#include "delay_line.h"

#include <dlfcn.h>
#include <time.h>

#include <cstring>
#include <vector>

#include <pipewire/pipewire.h>
#include <spa/node/io.h>
#include <spa/param/audio/format-utils.h>
#include <spa/param/latency-utils.h>

namespace {

// The helper's own libpipewire entry points.
struct dl_api {
    decltype(&::pw_init) init;
    decltype(&::pw_thread_loop_new) loop_new;
    decltype(&::pw_thread_loop_destroy) loop_destroy;
    decltype(&::pw_thread_loop_start) loop_start;
    decltype(&::pw_thread_loop_stop) loop_stop;
    decltype(&::pw_thread_loop_lock) lock;
    decltype(&::pw_thread_loop_unlock) unlock;
    decltype(&::pw_thread_loop_get_loop) get_loop;
    decltype(&::pw_context_new) context_new;
    decltype(&::pw_context_destroy) context_destroy;
    decltype(&::pw_context_connect) connect;
    decltype(&::pw_core_disconnect) disconnect;
    decltype(&::pw_stream_new) stream_new;
    decltype(&::pw_stream_add_listener) add_listener;
    decltype(&::pw_stream_destroy) stream_destroy;
    decltype(&::pw_stream_connect) stream_connect;
    decltype(&::pw_stream_update_params) update_params;
    decltype(&::pw_stream_dequeue_buffer) dequeue;
    decltype(&::pw_stream_queue_buffer) queue;
    decltype(&::pw_properties_new) props_new;
    bool ok;
};

dl_api *api()
{
    static dl_api a = [] {
        dl_api t{};
        void *h = dlopen("libpipewire-0.3.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!h)
            return t;
        bool ok = true;
        auto get = [&](auto &slot, const char *name) {
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(h, name));
            ok = ok && slot;
        };
        get(t.init, "pw_init");
        get(t.loop_new, "pw_thread_loop_new");
        get(t.loop_destroy, "pw_thread_loop_destroy");
        get(t.loop_start, "pw_thread_loop_start");
        get(t.loop_stop, "pw_thread_loop_stop");
        get(t.lock, "pw_thread_loop_lock");
        get(t.unlock, "pw_thread_loop_unlock");
        get(t.get_loop, "pw_thread_loop_get_loop");
        get(t.context_new, "pw_context_new");
        get(t.context_destroy, "pw_context_destroy");
        get(t.connect, "pw_context_connect");
        get(t.disconnect, "pw_core_disconnect");
        get(t.stream_new, "pw_stream_new");
        get(t.add_listener, "pw_stream_add_listener");
        get(t.stream_destroy, "pw_stream_destroy");
        get(t.stream_connect, "pw_stream_connect");
        get(t.update_params, "pw_stream_update_params");
        get(t.dequeue, "pw_stream_dequeue_buffer");
        get(t.queue, "pw_stream_queue_buffer");
        get(t.props_new, "pw_properties_new");
        t.ok = ok;
        return t;
    }();
    return &a;
}

int64_t mono_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

} // namespace

struct delay_line::impl {
    pw_thread_loop *loop = nullptr;
    pw_context *context = nullptr;
    pw_core *core = nullptr;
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
    std::vector<int64_t> tag = std::vector<int64_t>((size_t)RING, -1);
    int64_t played_up_to = -1; // the newest frame position played
    std::atomic<int> delay{0};
    std::atomic<int64_t> out_cycles{0};
};

namespace {

const spa_pod *format_param(spa_pod_builder *b)
{
    spa_audio_info_raw info;
    memset(&info, 0, sizeof info);
    info.format = SPA_AUDIO_FORMAT_F32_LE;
    info.rate = delay_line::RATE;
    info.channels = 2;
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
    return spa_format_audio_raw_build(b, SPA_PARAM_EnumFormat, &info);
}

// What the sink's input adds before its frames are heard, in frames of the
// graph's rate (the way an ALSA sink declares its device queue).
const spa_pod *latency_param(spa_pod_builder *b, int frames)
{
    spa_latency_info info = SPA_LATENCY_INFO(SPA_DIRECTION_INPUT);
    info.min_rate = info.max_rate = (uint32_t)frames;
    return spa_latency_build(b, SPA_PARAM_Latency, &info);
}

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
    dl_api *a = api();
    pw_buffer *b = a->dequeue(p->sink);
    if (!b)
        return;
    spa_buffer *sb = b->buffer;
    spa_io_position *pos = p->sink_pos.load();
    if (pos && sb && sb->n_datas > 0 && sb->datas[0].data && sb->datas[0].chunk) {
        const spa_data *d = &sb->datas[0];
        uint32_t off = d->chunk->offset % (d->maxsize ? d->maxsize : 1);
        uint32_t size = d->chunk->size;
        if (off + size > d->maxsize)
            size = d->maxsize - off;
        const float *f = reinterpret_cast<const float *>(static_cast<const uint8_t *>(d->data) + off);
        int64_t at = (int64_t)pos->clock.position;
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
    dl_api *a = api();
    pw_buffer *b = a->dequeue(p->out);
    if (!b)
        return;
    spa_buffer *sb = b->buffer;
    spa_io_position *pos = p->out_pos.load();
    if (sb && sb->n_datas > 0 && sb->datas[0].data && sb->datas[0].chunk) {
        spa_data *d = &sb->datas[0];
        uint32_t n = d->maxsize / 8;
        if (b->requested && b->requested < n)
            n = (uint32_t)b->requested;
        else if (pos && pos->clock.duration < n)
            n = (uint32_t)pos->clock.duration;
        float *f = static_cast<float *>(d->data);
        int64_t at = pos ? (int64_t)pos->clock.position : -1;
        int delay = p->delay.load(std::memory_order_relaxed);
        for (uint32_t i = 0; i < n; i++) {
            int64_t src = at - delay + i;
            size_t k = (size_t)((src < 0 ? 0 : src) % delay_line::RING);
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
    p->out_cycles.fetch_add(1, std::memory_order_relaxed);
}

pw_stream_events stream_events(void (*io)(void *, uint32_t, void *, uint32_t),
                               void (*process)(void *))
{
    pw_stream_events e;
    memset(&e, 0, sizeof e);
    e.version = PW_VERSION_STREAM_EVENTS;
    e.io_changed = io;
    e.process = process;
    return e;
}

const pw_stream_events SINK_EVENTS = stream_events(on_sink_io, on_sink_process);
const pw_stream_events OUT_EVENTS = stream_events(on_out_io, on_out_process);

} // namespace

delay_line::~delay_line()
{
    stop();
}

bool delay_line::start(const std::string &name, const std::string &target, int frames,
                       std::string *why)
{
    dl_api *a = api();
    if (!a->ok) {
        *why = "libpipewire-0.3.so.0 cannot be opened for the delay line";
        return false;
    }
    if (frames < 0 || frames > RATE) {
        *why = "delay out of range";
        return false;
    }
    p_ = new impl;
    p_->delay = frames;
    a->init(nullptr, nullptr);
    p_->loop = a->loop_new("mavo-test-delay", nullptr);
    p_->context = p_->loop ? a->context_new(a->get_loop(p_->loop), nullptr, 0) : nullptr;
    p_->core = p_->context ? a->connect(p_->context, nullptr, 0) : nullptr;
    if (!p_->core) {
        *why = "delay line: cannot connect to the test daemon";
        stop();
        return false;
    }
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
    p_->sink = a->stream_new(p_->core, name.c_str(), sink_props);
    p_->out = a->stream_new(p_->core, (name + "-out").c_str(), out_props);
    if (!p_->sink || !p_->out) {
        *why = "delay line: no stream";
        stop();
        return false;
    }
    a->add_listener(p_->sink, &p_->sink_hook, &SINK_EVENTS, p_);
    a->add_listener(p_->out, &p_->out_hook, &OUT_EVENTS, p_);
    const pw_stream_flags flags = (pw_stream_flags)(PW_STREAM_FLAG_AUTOCONNECT |
                                                    PW_STREAM_FLAG_MAP_BUFFERS |
                                                    PW_STREAM_FLAG_RT_PROCESS);
    uint8_t buf[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buf, sizeof buf);
    const spa_pod *sink_params[2] = {format_param(&b), latency_param(&b, frames)};
    const spa_pod *out_params[1] = {format_param(&b)};
    a->loop_start(p_->loop);
    a->lock(p_->loop);
    int r1 = a->stream_connect(p_->sink, PW_DIRECTION_INPUT, PW_ID_ANY, flags, sink_params, 2);
    int r2 = a->stream_connect(p_->out, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, out_params, 1);
    a->unlock(p_->loop);
    if (r1 < 0 || r2 < 0) {
        *why = "delay line: stream_connect failed";
        stop();
        return false;
    }
    const int64_t until = mono_ms() + 5000;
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
    dl_api *a = api();
    uint8_t buf[256];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buf, sizeof buf);
    const spa_pod *params[1] = {latency_param(&b, frames)};
    a->lock(p_->loop);
    p_->delay.store(frames);
    int r = a->update_params(p_->sink, params, 1);
    a->unlock(p_->loop);
    return r >= 0;
}

void delay_line::stop()
{
    if (!p_)
        return;
    dl_api *a = api();
    if (p_->loop)
        a->lock(p_->loop);
    if (p_->sink)
        a->stream_destroy(p_->sink);
    if (p_->out)
        a->stream_destroy(p_->out);
    if (p_->core)
        a->disconnect(p_->core);
    if (p_->loop) {
        a->unlock(p_->loop);
        a->loop_stop(p_->loop);
    }
    if (p_->context)
        a->context_destroy(p_->context);
    if (p_->loop)
        a->loop_destroy(p_->loop);
    delete p_;
    p_ = nullptr;
}
