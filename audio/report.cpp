// SPDX-License-Identifier: MIT
// The audio report: mode, stream, ring, clock, passthrough and reason, as
// one line of JSON in the instance's report buffer.
#include <cstdio>
#include <cstring>

#include "audio/audio.h"
#include "audio/pw_table.h"
#include "audio/stream.h"
#include "audio/volume.h"
#include "core/instance.h"

static const char *mode_name(int32_t mode)
{
    if (mode == MAVO_AUDIO_OFF)
        return "off";
    if (mode == MAVO_AUDIO_VIRTUAL)
        return "virtual";
    return "sink";
}

// "pipewire": the stream's time; "virtual": the clock's own run, which
// plays the frames written at real time from the first write as a sink
// would (configured, after a fallback, or while no stream plays).
static const char *clock_name(const mavo_audio *a, int32_t mode)
{
    if (a->host.clock_from_pipewire && au_get(a->pw.active))
        return "pipewire";
    return mode == MAVO_AUDIO_OFF ? "none" : "virtual";
}

// Host threads; not concurrently with other reports or audio calls of the
// instance. Counters are momentary values; the reason is copied under the
// loop lock while the loop thread runs.
extern "C" MAVO_API const char *mavo_audio_info_json(mavo_instance *inst)
{
    if (!inst)
        return "{}";
    const mavo_audio *a = &inst->audio;
    char reason[sizeof a->pw.reason];
    mavo_au_copy_reason(inst, reason, sizeof reason);
    char reason_esc[MAVO_ESC_CAP(sizeof a->pw.reason)];
    char fmt_esc[MAVO_ESC_CAP(sizeof a->host.iec_fmt)];
    char spdif_esc[MAVO_ESC_CAP(sizeof inst->cfg.spdif)];
    char latency_esc[MAVO_ESC_CAP(sizeof a->pw.node_latency)];
    mavo_json_esc(fmt_esc, sizeof fmt_esc, a->host.iec_codec ? a->host.iec_fmt : "pcm-f32");
    mavo_json_esc(spdif_esc, sizeof spdif_esc, inst->cfg.spdif);
    mavo_json_esc(latency_esc, sizeof latency_esc, a->pw.node_latency);

    int32_t mode = au_get(a->host.mode);
    int32_t active = au_get(a->pw.active);
    // Connected: this instance's stream is linked to a sink and has streamed.
    int connected = active && a->pw.stream && au_get(a->pw.linked) ? 1 : 0;
    // A stream that nothing has linked yet (no session manager, or none
    // that wants it) is connected to the daemon but plays nowhere.
    if (!connected && active && a->pw.stream && mode == MAVO_AUDIO_SINK &&
        strcmp(reason, "connected to PipeWire") == 0)
        snprintf(reason, sizeof reason, "%s",
                 "connected to PipeWire; the stream is not linked to a sink");
    mavo_json_esc(reason_esc, sizeof reason_esc, reason);
    // The graph's quantum once a cycle has run; until then the cycle cap.
    int32_t graph_quantum = au_get(a->rt.graph_quantum);
    int32_t quantum = graph_quantum > 0 ? graph_quantum : au_get(a->pw.quantum);
    // The stream's latency in frames of the stream: what it has queued for
    // the graph (buffer sizes are given in frames), what waits in its
    // converter, and the delay to the device as its time gives it (in
    // graph ticks).
    long long latency = 0;
    if (connected && mavo_pw_ok() && g_pw.stream_get_time && a->pw.stream_lock_ok) {
        pw_time t;
        memset(&t, 0, sizeof t);
        mavo_audio *w = &inst->audio;
        pthread_mutex_lock(&w->pw.stream_lock);
        pw_stream *s = au_stream(a);
        int rr = s ? g_pw.stream_get_time(s, &t) : -1;
        pthread_mutex_unlock(&w->pw.stream_lock);
        if (rr == 0 && t.rate.denom != 0 && t.delay >= 0)
            latency =
                (long long)((double)t.delay * t.rate.num * au_get(a->host.rate) / t.rate.denom) +
                (long long)t.buffered + (long long)t.queued;
    }
    const mavo_audio::counters &n = a->count;
    return mavo_json_out(
        inst,
        "{\"mode\":\"%s\",\"active\":%d,\"connected\":%d,\"rate\":%d,\"channels\":%d,"
        "\"node_id\":%u,\"quantum\":%d,\"latency_frames\":%lld,\"node_latency\":\"%s\","
        "\"clock\":\"%s\",\"clock_ticks\":%lld,\"frames_written\":%lld,"
        "\"frames_consumed\":%lld,\"underruns\":%d,\"missed_cycles\":%d,\"writes\":%lld,"
        "\"flushes\":%lld,\"configs\":%lld,\"format\":\"%s\",\"iec_bursts\":%lld,\"iec_bad\":%lld,"
        "\"iec_accepts\":%lld,\"iec_refusals\":%lld,\"discontinuities\":%lld,"
        "\"spdif\":\"%s\",\"paused\":%d,\"volume\":%.6g,\"mute\":%d,"
        "\"volume_control\":\"%s\",\"degraded\":%d,\"reconnects\":%lld,\"reason\":\"%s\"}",
        mode_name(mode), active, connected, au_get(a->host.rate), au_get(a->host.channels),
        au_get(a->pw.node_id), quantum, latency, latency_esc, clock_name(a, mode),
        (long long)a->host.clock_ticks, (long long)a->host.frames_written,
        (long long)au_get(n.frames_consumed), au_get(n.underruns), au_get(n.missed_cycles),
        (long long)n.writes, (long long)n.flushes, (long long)au_get(n.configs), fmt_esc,
        (long long)n.iec_bursts, (long long)n.iec_bad, (long long)n.iec_accepts,
        (long long)n.iec_refusals, (long long)n.discontinuities, spdif_esc, a->host.paused,
        (double)au_getf(a->pw.volume), au_get(a->pw.muted), mavo_au_volume_control(a),
        au_get(a->pw.degraded), (long long)au_get(n.reconnects), reason_esc);
}
