// SPDX-License-Identifier: MIT
// Audio start and stop: the ring, the PipeWire thread loop, context, core
// connection and playback stream, the stream's state and format callbacks,
// and every fallback to the virtual clock.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <spa/param/audio/format-utils.h>
#include <spa/param/format-utils.h>
#include <spa/node/io.h>
#include <pipewire/keys.h>

#include "audio/audio.h"
#include "audio/pw_table.h"
#include "audio/ring.h"
#include "audio/sink_card.h"
#include "audio/stream.h"
#include "audio/stream_format.h"
#include "audio/volume.h"
#include "core/instance.h"
#include "core/json_opts.h"
#include "core/keys.h"

// After the daemon went away: how often the loop probes its socket, and
// after how many probes it slows down to one in RETRY_SLOW.
static const int RETRY_MS = 100;
static const int RETRY_FAST_TICKS = 300;
static const int RETRY_SLOW = 5;

static void on_state_changed(void *data, pw_stream_state old, pw_stream_state state,
                             const char *error);
static void on_param_changed(void *data, uint32_t id, const spa_pod *param);
static void on_io_changed(void *data, uint32_t id, void *area, uint32_t size);

// Version 2 of the events; the members not named are null.
static const pw_stream_events STREAM_EVENTS = {
    .version = 2,
    .state_changed = on_state_changed,
    .io_changed = on_io_changed,
    .param_changed = on_param_changed,
    .process = mavo_au_on_process,
};

const pw_stream_events *mavo_au_stream_events(void)
{
    return &STREAM_EVENTS;
}

// --- reason text -----------------------------------------------------------

static void reason_vset(mavo_audio *a, const char *fmt, va_list ap)
{
    if (vsnprintf(a->pw.reason, sizeof a->pw.reason, fmt, ap) < 0)
        a->pw.reason[0] = '\0';
}

// Callbacks already hold the loop lock.
static void reason_set_locked(mavo_audio *a, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));
static void reason_set_locked(mavo_audio *a, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    reason_vset(a, fmt, ap);
    va_end(ap);
}

static bool loop_shared(const mavo_audio *a)
{
    return a->pw.loop && a->pw.loop_running && mavo_pw_ok();
}

// Host threads. Takes the loop lock while the loop thread runs.
void mavo_au_set_reason(mavo_instance *inst, const char *fmt, ...)
{
    mavo_audio *a = &inst->audio;
    bool lock = loop_shared(a);
    if (lock)
        g_pw.thread_loop_lock(a->pw.loop);
    va_list ap;
    va_start(ap, fmt);
    reason_vset(a, fmt, ap);
    va_end(ap);
    if (lock)
        g_pw.thread_loop_unlock(a->pw.loop);
}

// Host threads. Takes the loop lock while the loop thread runs.
void mavo_au_copy_reason(mavo_instance *inst, char *dst, size_t size)
{
    mavo_audio *a = &inst->audio;
    bool lock = loop_shared(a);
    if (lock)
        g_pw.thread_loop_lock(a->pw.loop);
    snprintf(dst, size, "%s", a->pw.reason);
    if (lock)
        g_pw.thread_loop_unlock(a->pw.loop);
}

// --- callbacks (PipeWire's loop thread, loop lock held) --------------------

// The sink answered a passthrough request: wakes the host thread waiting
// for the answer on the loop.
static void iec_answer(mavo_audio *a, int32_t state)
{
    au_set(a->pw.iec_state, state);
    if (a->pw.loop && g_pw.thread_loop_signal)
        g_pw.thread_loop_signal(a->pw.loop, false);
}

static void arm_retry(mavo_audio *a, bool on)
{
    if (!a->pw.retry_timer || !a->pw.main_loop)
        return;
    timespec value = {0, on ? RETRY_MS * 1000000L : 0};
    timespec interval = value;
    pw_loop_update_timer(a->pw.main_loop, static_cast<spa_source *>(a->pw.retry_timer), &value,
                         &interval, false);
}

// The stream ended under a playing host (the daemon went away): the clock
// goes on by itself from where it stood, and the loop waits for the daemon
// to come back.
static void stream_lost(mavo_audio *a, const char *why)
{
    reason_set_locked(a, "PipeWire stream lost (%s) \u2014 virtual clock until the daemon is back",
                      why);
    au_set(a->pw.linked, 0);
    au_set(a->pw.active, 0);
    au_set(a->pw.degraded, 1);
    mavo_au_controls_off(a);
    if (a->rt.ring_lock_ok) {
        pthread_mutex_lock(&a->rt.ring_lock);
        a->rt.anchor_set = 0;
        a->rt.anchor_wanted = 1;
        a->rt.last_ticks = UINT64_MAX;
        a->rt.starved_cycles = 0;
        a->rt.wall_run = 3;
        pthread_mutex_unlock(&a->rt.ring_lock);
    }
    a->pw.retry_ticks = 0;
    au_set(a->pw.lost, 1);
    arm_retry(a, true);
}

static void stream_failed(mavo_audio *a, const char *error)
{
    const char *why = error ? error : "?";
    if (a->host.iec_codec != 0 && au_get(a->pw.iec_state) == 0) {
        reason_set_locked(a, "iec958 %s refused: %s", a->host.iec_fmt, why);
        au_set(a->pw.active, 0);
        iec_answer(a, -1);
        return;
    }
    if (a->pw.retry_timer) {
        stream_lost(a, why);
        return;
    }
    reason_set_locked(a, "stream error: %s \u2014 degraded to the virtual clock", why);
    au_set(a->pw.linked, 0);
    au_set(a->host.mode, (int32_t)MAVO_AUDIO_VIRTUAL);
    au_set(a->pw.degraded, 1);
    au_set(a->pw.active, 0);
}

// Right after connecting the stream has no node yet (its id reads as
// invalid); once it pauses or streams the id is known.
static void learn_node_id(mavo_instance *inst)
{
    mavo_audio *a = &inst->audio;
    if (!a->pw.stream || !g_pw.stream_get_node_id)
        return;
    uint32_t id = g_pw.stream_get_node_id(a->pw.stream);
    if (id != SPA_ID_INVALID && id != au_get(a->pw.node_id)) {
        au_set(a->pw.node_id, id);
        mavo_au_sink_watch_update(inst);
    }
}

static void on_state_changed(void *data, pw_stream_state old, pw_stream_state state,
                             const char *error)
{
    mavo_instance *inst = static_cast<mavo_instance *>(data);
    mavo_audio *a = &inst->audio;
    if (au_get(a->pw.stopping) || a->pw.replacing)
        return;
    switch (state) {
    case PW_STREAM_STATE_PAUSED:
        if (au_get(a->pw.quantum) <= 0)
            au_set(a->pw.quantum, 1024);
        au_set(a->pw.active, 1);
        learn_node_id(inst);
        break;
    case PW_STREAM_STATE_STREAMING:
        au_set(a->pw.active, 1);
        au_set(a->pw.linked, 1);
        learn_node_id(inst);
        // Streaming again after the daemon came back: nothing is degraded
        // any more.
        if (a->pw.link_error || au_get(a->pw.degraded)) {
            a->pw.link_error = 0;
            au_set(a->pw.degraded, 0);
            reason_set_locked(a, "connected to PipeWire");
        }
        break;
    case PW_STREAM_STATE_ERROR:
        // Before its first link the error is the session manager's word
        // that it found no sink for the stream yet (a session manager that
        // starts after the stream says so before it knows its sinks); the
        // stream stays connected, its clock on the wall clock, and plays as
        // soon as something links it.
        if (!au_get(a->pw.linked) && a->host.iec_codec == 0) {
            a->pw.link_error = 1;
            reason_set_locked(a, "connected to PipeWire; the stream is not linked to a sink (%s)",
                              error ? error : "?");
            break;
        }
        stream_failed(a, error);
        break;
    case PW_STREAM_STATE_UNCONNECTED:
        // A lost daemon leaves the stream unconnected and its time frozen;
        // a clock paced on it would stall, so it counts as a loss. Stop
        // clears active before it disconnects the stream.
        if (au_get(a->pw.active))
            stream_failed(a, error ? error : "unconnected");
        break;
    default:
        break;
    }
}

static void param_pcm(mavo_instance *inst, const spa_pod *param)
{
    mavo_audio *a = &inst->audio;
    if (!param)
        return;
    spa_audio_info_raw info;
    memset(&info, 0, sizeof info);
    if (spa_format_audio_raw_parse(param, &info) < 0)
        return;
    if (info.channels > SPA_AUDIO_MAX_CHANNELS)
        return;
    int rate = (int)info.rate;
    int channels = (int)info.channels;
    // Against the rate this stream was made for, not the host's current one:
    // a stream that a new format is about to replace may still negotiate
    // while the core thread has set the new rate, and must not undo it.
    if (rate > 0 && rate != a->host.host_rate) {
        au_add(a->count.configs, 1);
        au_set(a->host.rate, rate);
        mavo_note(inst, "audio rate negotiated: %d", rate);
    }
    if (channels > 0 && channels != au_get(a->host.channels)) {
        au_set(a->host.channels, channels);
        mavo_note(inst, "audio channels negotiated: %d", channels);
    }
}

static void param_iec(mavo_audio *a, const spa_pod *param)
{
    if (!param) {
        if (au_get(a->pw.iec_state) == 0)
            iec_answer(a, -1);
        return;
    }
    uint32_t media_type = 0, media_subtype = 0;
    bool ok = spa_format_parse(param, &media_type, &media_subtype) >= 0 &&
              media_type == SPA_MEDIA_TYPE_audio && media_subtype == SPA_MEDIA_SUBTYPE_iec958;
    iec_answer(a, ok ? 1 : -1);
}

// The graph's position record, where the driver gives each cycle's quantum
// (the process callback reads it).
static void on_io_changed(void *data, uint32_t id, void *area, uint32_t size)
{
    mavo_audio *a = &static_cast<mavo_instance *>(data)->audio;
    if (id != SPA_IO_Position)
        return;
    void *p = area && size >= sizeof(spa_io_position) ? area : nullptr;
    __atomic_store_n(&a->pw.position, p, __ATOMIC_RELEASE);
}

static void on_param_changed(void *data, uint32_t id, const spa_pod *param)
{
    mavo_instance *inst = static_cast<mavo_instance *>(data);
    if (inst->audio.host.iec_codec == 0) {
        // Volume and mute as the stream has them now (a mixer may have
        // changed them).
        if (id == SPA_PARAM_Props) {
            mavo_au_props_changed(&inst->audio, param);
            return;
        }
        param_pcm(inst, param);
        // The format is known, and with it the stream's controls: the
        // volume and mute of the instance go to this stream (a new one
        // after a restart or a reconnection too).
        if (id == SPA_PARAM_Format && param)
            mavo_au_controls_apply(&inst->audio);
        return;
    }
    // Only the negotiated format answers a passthrough request: the stream
    // also reports its other parameters (its volume properties first of
    // all), which say nothing about what the sink accepts.
    if (id == SPA_PARAM_Format)
        param_iec(&inst->audio, param);
}

// --- start -----------------------------------------------------------------

static int clamp_rate(int rate)
{
    return rate < 8000 ? 8000 : rate > 384000 ? 384000 : rate;
}

static int clamp_channels(int channels)
{
    return channels > 8 ? 8 : channels <= 0 ? 1 : channels;
}

static void node_or_config(const mavo_config &cfg, mavo_au_start_opts *o)
{
    if (!o->node[0])
        snprintf(o->node, sizeof o->node, "%s", cfg.audio_node);
}

// Any thread; reads the parse's members, allocates nothing.
void mavo_au_read_opts(const mavo_config &cfg, const mavo_opts &options, mavo_au_start_opts *o)
{
    o->mode = mavo_audio_mode_opt(options, cfg.audio);
    o->rate = clamp_rate(mavo_json_int(options, "rate", cfg.audio_rate));
    o->channels = clamp_channels(mavo_json_int(options, "channels", cfg.audio_ch));
    o->iec = mavo_json_int(options, "iec", 0);
    o->codec_rate = mavo_json_int(options, "codec_rate", o->rate);
    mavo_json_str(options, "iec_fmt", o->iec_fmt, sizeof o->iec_fmt);
    mavo_json_str(options, "node", o->node, sizeof o->node);
    node_or_config(cfg, o);
}

// Any thread.
void mavo_au_pcm_opts(const mavo_config &cfg, int mode, int rate, int channels,
                      mavo_au_start_opts *o)
{
    *o = mavo_au_start_opts{};
    o->mode = mode;
    o->rate = clamp_rate(rate);
    o->channels = clamp_channels(channels);
    o->codec_rate = o->rate;
    node_or_config(cfg, o);
}

static void ring_reset(mavo_audio *a)
{
    a->rt.write_pos = 0;
    a->rt.read_pos = 0;
    a->rt.anchor_wanted = 0;
    a->rt.anchor_set = 0;
    a->rt.base_consumed = 0;
    a->host.hold_ticks = 0;
    a->host.floor_set = 0;
    a->pw.linked = 0;
    a->rt.graph_quantum = 0;
    a->count.missed_cycles = 0;
    a->rt.last_graph_pos = 0;
    a->rt.last_cycle_ns = 0;
    a->pw.position = nullptr;
    a->rt.starved_cycles = 0;
    a->rt.pause_silent = 0;
    a->rt.deact_requested = 0;
    a->pw.deactivated = 0;
    a->rt.last_ticks = 0;
    a->rt.cycle_start = 0;
    a->rt.wall_run = 0;
    a->pw.link_error = 0;
}

// Falling back keeps whatever PipeWire objects exist until the next stop.
static int fall_back(mavo_audio *a)
{
    au_set(a->host.mode, (int32_t)MAVO_AUDIO_VIRTUAL);
    au_set(a->pw.degraded, 1);
    return MAVO_OK;
}

// The latency asked of the graph, as PipeWire's "frames/rate" text.
static void node_latency_text(const mavo_config *cfg, int rate, char *dst, size_t size)
{
    long long frames = (long long)cfg->audio_latency_ms * rate / 1000;
    if (frames < 1)
        frames = 1;
    snprintf(dst, size, "%lld/%d", frames, rate);
}

// The identity comes from the configuration (a mixer shows it).
static pw_properties *stream_props(const mavo_config *cfg, mavo_audio *a, const char *node)
{
    if (!g_pw.properties_new)
        return nullptr;
    pw_properties *props = g_pw.properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_ROLE, "Movie",
        PW_KEY_NODE_NAME, cfg->audio_name, PW_KEY_NODE_DESCRIPTION, cfg->audio_description,
        PW_KEY_APP_NAME, cfg->audio_app_name, PW_KEY_APP_ID, cfg->audio_app_id,
        PW_KEY_NODE_LATENCY, a->pw.node_latency, nullptr);
    if (props && node[0] && g_pw.properties_set)
        g_pw.properties_set(props, PW_KEY_TARGET_OBJECT, node);
    return props;
}

// Connects a stream at the host's format (loop lock held, or the loop not
// yet started). Returns the stream, or null with *r the failing result.
static pw_stream *connect_stream(mavo_instance *inst, pw_loop *loop, int *r)
{
    mavo_audio *a = &inst->audio;
    *r = -EINVAL;
    pw_properties *props = stream_props(&inst->cfg, a, a->host.target);
    pw_stream *stream = g_pw.stream_new_simple(loop, "mavo-playback", props, &STREAM_EVENTS, inst);
    if (!stream)
        return nullptr;
    uint8_t pod_buf[1024];
    const spa_pod *param =
        mavo_au_build_format(pod_buf, sizeof pod_buf, a->host.iec_codec, a->host.host_rate,
                             a->host.host_channels, a->host.codec_rate, inst->cfg.iec_rate);
    if (param) {
        const spa_pod *params[1] = {param};
        *r = g_pw.stream_connect(stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                                 (pw_stream_flags)(PW_STREAM_FLAG_AUTOCONNECT |
                                                   PW_STREAM_FLAG_MAP_BUFFERS |
                                                   PW_STREAM_FLAG_RT_PROCESS),
                                 params, 1);
    }
    if (*r < 0) {
        g_pw.stream_destroy(stream);
        return nullptr;
    }
    return stream;
}

// Whether something accepts connections on the daemon's socket (where
// libpipewire looks for it: PIPEWIRE_REMOTE in PIPEWIRE_RUNTIME_DIR or
// XDG_RUNTIME_DIR). A path too long to probe counts as listening: the
// connection itself then tells.
static bool daemon_listening(void)
{
    const char *name = getenv("PIPEWIRE_REMOTE");
    if (!name || !*name)
        name = "pipewire-0";
    const char *dir = getenv("PIPEWIRE_RUNTIME_DIR");
    if (!dir || !*dir)
        dir = getenv("XDG_RUNTIME_DIR");
    sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    int n = name[0] == '/' ? snprintf(addr.sun_path, sizeof addr.sun_path, "%s", name)
                           : snprintf(addr.sun_path, sizeof addr.sun_path, "%s/%s",
                                      dir ? dir : "", name);
    if (n < 0 || (size_t)n >= sizeof addr.sun_path)
        return true;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return true;
    bool up = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 ||
              errno == EINPROGRESS || errno == EAGAIN;
    close(fd);
    return up;
}

// Loop thread (loop lock held), while the stream is replaced after a loss.
// The sink watch follows the graph on a core connection of the instance's
// own (the stream has one of its own), which died with the daemon: it gets a
// new one, or the sink's card would stay what the old daemon said until the
// next start.
static bool follow_new_core(mavo_instance *inst)
{
    mavo_audio *a = &inst->audio;
    mavo_au_sink_watch_stop(inst);
    if (a->pw.core) {
        g_pw.core_disconnect(a->pw.core);
        a->pw.core = nullptr;
    }
    a->pw.core = g_pw.context_connect(a->pw.context, nullptr, 0);
    if (!a->pw.core)
        return false;
    mavo_au_sink_watch_start(inst);
    return true;
}

// Loop thread (loop lock held), on the retry timer after a loss: once the
// daemon answers, the old stream makes way for a new one at the host's
// format; the clock goes on from its own run (the first cycle that takes
// frames starts the sound where it stands).
static void on_retry(void *data, uint64_t)
{
    mavo_instance *inst = static_cast<mavo_instance *>(data);
    mavo_audio *a = &inst->audio;
    if (au_get(a->pw.stopping) || !au_get(a->pw.lost)) {
        arm_retry(a, false);
        return;
    }
    a->pw.retry_ticks++;
    if (a->pw.retry_ticks > RETRY_FAST_TICKS && a->pw.retry_ticks % RETRY_SLOW != 0)
        return;
    if (!daemon_listening())
        return;
    // Another instance is setting up or tearing down: the next tick.
    if (!mavo_pw_setup_trylock())
        return;
    pthread_mutex_lock(&a->pw.stream_lock);
    pw_stream *old = a->pw.stream;
    __atomic_store_n(&a->pw.stream, (pw_stream *)nullptr, __ATOMIC_RELEASE);
    pthread_mutex_unlock(&a->pw.stream_lock);
    if (old) {
        a->pw.replacing = 1;
        g_pw.stream_destroy(old);
        a->pw.replacing = 0;
    }
    // The new stream's first cycle compares with no cycle of the graph that
    // died: the outage is no cycle a sink played without the stream. (No
    // process callback runs while no stream exists.)
    a->rt.last_graph_pos = 0;
    a->rt.last_cycle_ns = 0;
    if (!follow_new_core(inst)) {
        mavo_pw_setup_unlock();
        reason_set_locked(a, "PipeWire stream lost; reconnecting failed: no core connection "
                             "(virtual clock)");
        return;
    }
    int r = 0;
    pw_stream *stream = connect_stream(inst, a->pw.main_loop, &r);
    mavo_pw_setup_unlock();
    if (!stream) {
        reason_set_locked(a, "PipeWire stream lost; reconnecting failed: %d (virtual clock)", r);
        return;
    }
    pthread_mutex_lock(&a->pw.stream_lock);
    __atomic_store_n(&a->pw.stream, stream, __ATOMIC_RELEASE);
    pthread_mutex_unlock(&a->pw.stream_lock);
    au_set(a->pw.deactivated, 0);
    au_set(a->rt.deact_requested, 0);
    if (a->rt.ring_lock_ok) {
        pthread_mutex_lock(&a->rt.ring_lock);
        a->rt.pause_silent = 0;
        pthread_mutex_unlock(&a->rt.ring_lock);
    }
    // Its volume and mute follow once its format is known.
    mavo_au_controls_off(a);
    au_add(a->count.reconnects, 1);
    reason_set_locked(a, "connected to PipeWire");
    au_set(a->pw.lost, 0);
    au_set(a->pw.active, 1);
    arm_retry(a, false);
}

// Sink mode from step "load" on; every failure falls back and returns 0.
static int start_sink(mavo_instance *inst, const mavo_au_start_opts *o)
{
    mavo_audio *a = &inst->audio;
    char why[640];
    if (!mavo_pw_load(why, sizeof why)) {
        mavo_au_set_reason(inst, "%s", why);
        return fall_back(a);
    }

    if (!getenv("XDG_RUNTIME_DIR")) {
        mavo_au_set_reason(inst, "XDG_RUNTIME_DIR unset \u2014 no PipeWire session (virtual clock)");
        au_set(a->host.mode, (int32_t)MAVO_AUDIO_VIRTUAL);
        return MAVO_OK;
    }

    mavo_pw_setup_lock();
    g_pw.init(nullptr, nullptr);
    const char *fail = nullptr;
    pw_loop *loop = nullptr;
    int r = 0;
    a->pw.loop = g_pw.thread_loop_new("mavo-audio", nullptr);
    if (a->pw.loop)
        mavo_pw_loops_add(1);
    if (!a->pw.loop) {
        fail = "pw_thread_loop_new failed (virtual clock)";
    } else {
        loop = g_pw.thread_loop_get_loop(a->pw.loop);
        a->pw.main_loop = loop;
        a->pw.context = g_pw.context_new(loop, nullptr, 0);
        if (!a->pw.context)
            fail = "pw_context_new failed (virtual clock)";
    }
    if (!fail) {
        a->pw.core = g_pw.context_connect(a->pw.context, nullptr, 0);
        if (!a->pw.core)
            fail = "pw_context_connect failed \u2014 is the PipeWire daemon running? (virtual clock)";
    }
    if (!fail) {
        node_latency_text(&inst->cfg, o->rate, a->pw.node_latency, sizeof a->pw.node_latency);
        snprintf(a->host.target, sizeof a->host.target, "%s", o->node);
        a->host.host_rate = o->rate;
        a->host.host_channels = o->channels;
        pthread_mutex_init(&a->pw.stream_lock, nullptr);
        a->pw.stream_lock_ok = 1;
        // Not started yet, so the loop lock is not needed for the stream's
        // creation.
        a->pw.stream = g_pw.stream_new_simple(loop, "mavo-playback",
                                           stream_props(&inst->cfg, a, o->node), &STREAM_EVENTS,
                                           inst);
        if (!a->pw.stream)
            fail = "pw_stream_new_simple failed (virtual clock)";
    }
    if (!fail) {
        mavo_au_sink_watch_start(inst);
        a->pw.retry_timer = pw_loop_add_timer(loop, on_retry, inst);
        if (g_pw.thread_loop_start(a->pw.loop) < 0)
            fail = "pw_thread_loop_start failed (virtual clock)";
        else
            a->pw.loop_running = 1;
    }
    if (fail) {
        mavo_pw_setup_unlock();
        mavo_au_set_reason(inst, "%s", fail);
        return fall_back(a);
    }

    uint8_t pod_buf[1024];
    const spa_pod *param =
        mavo_au_build_format(pod_buf, sizeof pod_buf, a->host.iec_codec, o->rate, o->channels,
                             a->host.codec_rate, inst->cfg.iec_rate);
    g_pw.thread_loop_lock(a->pw.loop);
    r = -EINVAL;
    if (param) {
        const spa_pod *params[1] = {param};
        r = g_pw.stream_connect(a->pw.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                                (pw_stream_flags)(PW_STREAM_FLAG_AUTOCONNECT |
                                                  PW_STREAM_FLAG_MAP_BUFFERS |
                                                  PW_STREAM_FLAG_RT_PROCESS),
                                params, 1);
    }
    mavo_pw_setup_unlock();
    if (r < 0) {
        reason_set_locked(a, "pw_stream_connect failed: %d (virtual clock)", r);
        g_pw.thread_loop_unlock(a->pw.loop);
        return fall_back(a);
    }
    if (g_pw.stream_get_node_id)
        au_set(a->pw.node_id, g_pw.stream_get_node_id(a->pw.stream));
    reason_set_locked(a, "connected to PipeWire");
    au_set(a->pw.active, 1);
    g_pw.thread_loop_unlock(a->pw.loop);

    const char *version = g_pw.get_library_version ? g_pw.get_library_version() : "?";
    // The node is often not assigned yet when the connection returns.
    char node[24] = "not assigned yet";
    if (au_get(a->pw.node_id) != PW_ID_ANY)
        snprintf(node, sizeof node, "%u", au_get(a->pw.node_id));
    mavo_note(inst, "audio: PipeWire %s stream, %d Hz %d ch, node %s", version ? version : "?",
              o->rate, o->channels, node);
    return MAVO_OK;
}

// Host threads; must not overlap other audio calls on the instance. Takes the
// loop lock around the connection.
int mavo_au_start(mavo_instance *inst, const char *options)
{
    if (!inst)
        return MAVO_EINVAL;
    if (au_get(inst->audio.pw.active))
        return MAVO_OK;
    mavo_opts parsed; // no text: no keys, nothing to parse (the instance's own start)
    if (options)
        mavo_opts_parse(options, &parsed);
    mavo_au_start_opts o;
    mavo_au_read_opts(inst->cfg, parsed, &o);
    return mavo_au_start(inst, o);
}

// Host threads; as above.
int mavo_au_start(mavo_instance *inst, const mavo_au_start_opts &o)
{
    if (!inst)
        return MAVO_EINVAL;
    mavo_audio *a = &inst->audio;
    if (au_get(a->pw.active))
        return MAVO_OK;
    // A start after a fallback or a refusal still holds the previous ring
    // and PipeWire objects; release them rather than leak them.
    if (a->rt.ring || a->pw.loop || a->pw.context || a->pw.core || a->pw.stream)
        mavo_au_stop(inst);

    // What the report says is about this start.
    au_set(a->pw.degraded, 0);
    au_set(a->pw.lost, 0);
    a->host.wall_lag_ns = 0;
    au_set(a->host.mode, o.mode);
    au_set(a->host.rate, o.rate);
    au_set(a->host.channels, o.channels);
    au_set(a->pw.quantum, 0);
    au_set(a->host.iec_codec, o.iec); // a volume change on another thread reads it
    a->host.codec_rate = o.codec_rate;
    au_set(a->pw.iec_state, 0);
    if (a->host.iec_codec == 0) {
        a->host.iec_fmt[0] = '\0';
        a->host.frame_bytes = 4 * o.channels;
    } else {
        snprintf(a->host.iec_fmt, sizeof a->host.iec_fmt, "%s", o.iec_fmt);
        a->host.frame_bytes = 2 * o.channels;
    }
    // Kept from before; a new stream is given them once its format is known.
    mavo_au_volume_start(a);

    a->rt.ring = static_cast<uint8_t *>(calloc((size_t)o.rate, (size_t)a->host.frame_bytes));
    if (!a->rt.ring) {
        // Degraded, not dead: writes are refused until a start gets its ring.
        mavo_au_set_reason(inst, "sample ring allocation failed (%d frames x %d bytes)", o.rate,
                           a->host.frame_bytes);
        return MAVO_ENOMEM;
    }
    a->rt.ring_frames = o.rate;
    ring_reset(a);
    pthread_mutex_init(&a->rt.ring_lock, nullptr);
    a->rt.ring_lock_ok = 1;

    if (o.mode == MAVO_AUDIO_OFF) {
        mavo_au_set_reason(inst, "audio sink disabled by config (mode=off)");
        return MAVO_OK;
    }
    if (o.mode == MAVO_AUDIO_VIRTUAL) {
        mavo_au_set_reason(inst, "virtual clock by config (mode=virtual)");
        return MAVO_OK;
    }
    return start_sink(inst, &o);
}

// --- stop ------------------------------------------------------------------

// Host threads; must not overlap other audio calls on the instance. Takes the
// loop lock around the stream's destruction.
void mavo_au_stop(mavo_instance *inst)
{
    if (!inst)
        return;
    mavo_audio *a = &inst->audio;
    bool ok = mavo_pw_ok();
    // Before the loop lock, as at the start (the loop thread only tries it).
    if (ok)
        mavo_pw_setup_lock();
    if (a->pw.loop && ok) {
        g_pw.thread_loop_lock(a->pw.loop);
        // First: the teardown reports the paused and then the unconnected
        // state, which are no failure here.
        au_set(a->pw.stopping, 1);
        au_set(a->pw.active, 0);
        if (a->pw.retry_timer) {
            pw_loop_destroy_source(a->pw.main_loop, static_cast<spa_source *>(a->pw.retry_timer));
            a->pw.retry_timer = nullptr;
        }
        if (a->pw.stream) {
            pw_stream *s = a->pw.stream;
            if (a->pw.stream_lock_ok)
                pthread_mutex_lock(&a->pw.stream_lock);
            __atomic_store_n(&a->pw.stream, (pw_stream *)nullptr, __ATOMIC_RELEASE);
            if (a->pw.stream_lock_ok)
                pthread_mutex_unlock(&a->pw.stream_lock);
            g_pw.stream_destroy(s);
        }
        mavo_au_sink_watch_stop(inst);
        g_pw.thread_loop_unlock(a->pw.loop);
        g_pw.thread_loop_stop(a->pw.loop);
        a->pw.loop_running = 0;
    }
    if (a->pw.core && ok) {
        g_pw.core_disconnect(a->pw.core);
        a->pw.core = nullptr;
    }
    mavo_au_sink_watch_free(inst);
    if (a->pw.context && ok) {
        g_pw.context_destroy(a->pw.context);
        a->pw.context = nullptr;
    }
    if (a->pw.loop && ok) {
        g_pw.thread_loop_destroy(a->pw.loop);
        mavo_pw_loops_add(-1);
        a->pw.loop = nullptr;
        a->pw.main_loop = nullptr;
    }
    if (ok)
        mavo_pw_setup_unlock();
    if (a->pw.stream_lock_ok) {
        pthread_mutex_destroy(&a->pw.stream_lock);
        a->pw.stream_lock_ok = 0;
    }
    a->pw.retry_timer = nullptr;
    au_set(a->pw.lost, 0);
    if (a->rt.ring_lock_ok) {
        pthread_mutex_lock(&a->rt.ring_lock);
        free(a->rt.ring);
        a->rt.ring = nullptr;
        pthread_mutex_unlock(&a->rt.ring_lock);
        pthread_mutex_destroy(&a->rt.ring_lock);
        a->rt.ring_lock_ok = 0;
    }
    au_set(a->pw.active, 0);
    au_set(a->pw.stopping, 0);
    mavo_au_controls_off(a);
    a->host.started = 0;
    a->host.frames_written = 0;
    a->host.clock_from_pipewire = 0;
}

// --- exported --------------------------------------------------------------

// Host thread; not concurrently with other audio calls on the instance.
extern "C" MAVO_API int mavo_audio_init(mavo_instance *inst, const char *options)
{
    if (!inst)
        return MAVO_EINVAL;
    mavo_opts parsed; // one parse for the check and every read
    if (mavo_opts_check(inst, "mavo_audio_init", options, mavo_audio_option_keys, &parsed) !=
        MAVO_OK)
        return MAVO_EINVAL; // audio goes on as it was
    mavo_au_start_opts o;
    mavo_au_read_opts(inst->cfg, parsed, &o);
    mavo_au_stop(inst);
    return mavo_au_start(inst, o);
}

// Host thread; not concurrently with other audio calls on the instance.
extern "C" MAVO_API void mavo_audio_shutdown(mavo_instance *inst)
{
    mavo_au_stop(inst);
}
