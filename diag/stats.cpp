// SPDX-License-Identifier: MIT
// Video statistics: draw accounting, the statistics report and the reset.
#include <cstring>

#include "audio/audio.h"
#include "core/clock.h"
#include "core/instance.h"
#include "video/cpu_convert.h"
#include "video/video.h"

// Called by the drawing thread at the end of every completed draw.
void mavo_stats_draw_done(mavo_instance *inst, int64_t pts, double cpu0_ms, double pcpu0_ms)
{
    mavo_stats *s = &inst->stats;
    double cpu = mavo_thread_cpu_ms() - cpu0_ms;
    double pcpu = mavo_proc_cpu_ms() - pcpu0_ms;
    if (cpu < 0)
        cpu = 0;
    if (pcpu < 0)
        pcpu = 0;
    s->cpu_ms_total += cpu;
    if (cpu > s->cpu_ms_max)
        s->cpu_ms_max = cpu;
    s->pcpu_ms_total += pcpu;
    if (pcpu > s->pcpu_ms_max)
        s->pcpu_ms_max = pcpu;
    s->cpu_frames++;
    s->frames_presented++;
    s->frames_sw++;
    s->last_pts_ticks = pts;
    if (!s->first_pts_set) {
        s->first_pts_ticks = pts;
        s->first_pts_set = 1;
    }
}

static const char *clock_source(const mavo_audio *a)
{
    if (au_get(a->host.clock_from_pipewire))
        return "pipewire";
    // The loop thread may degrade the mode.
    return au_get(a->host.mode) == MAVO_AUDIO_OFF ? "none" : "wall";
}

// Any thread; reads the counters as relaxed atomics (each whole, not all of
// one moment) and the frame-log count under the log's lock.
// Counters that PipeWire's threads bump are read atomically.
extern "C" MAVO_API const char *mavo_stats_json(mavo_instance *inst)
{
    if (!inst)
        return "{}";
    const mavo_stats *s = &inst->stats;
    const mavo_audio *a = &inst->audio;
    const int64_t flog_n = mavo_flog_count(inst);
    double n = (double)s->cpu_frames;
    double cpu_mean = s->cpu_frames ? s->cpu_ms_total / n : 0.0;
    double pcpu_mean = s->cpu_frames ? s->pcpu_ms_total / n : 0.0;
    const mavo_gl_last_frame last = mavo_gl_last_drawn(inst);
    return mavo_json_out(
        inst,
        "{\"frames_presented\":%lld,\"frames_sw\":%lld,\"frames_hw\":%lld,"
        "\"unsupported_fmt\":%lld,\"gl_failures\":%lld,\"last_w\":%d,\"last_h\":%d,"
        "\"last_pix_fmt\":%d,\"last_pts_ticks\":%lld,\"first_pts_ticks\":%lld,"
        "\"cpu_ms_total\":%.3f,\"cpu_ms_max\":%.3f,\"cpu_ms_mean\":%.3f,"
        "\"pcpu_ms_total\":%.3f,\"pcpu_ms_mean\":%.3f,\"pcpu_ms_max\":%.3f,"
        "\"cpu_frames\":%lld,\"convert\":\"%s\",\"frames_cpu\":%lld,"
        "\"convert_ms_mean\":%.3f,\"convert_threads\":%d,\"audio_writes\":%lld,\"audio_frames\":%lld,"
        "\"audio_flushes\":%lld,\"audio_underruns\":%d,\"audio_configs\":%lld,"
        "\"clock_ticks\":%lld,\"clock_source\":\"%s\",\"overlay_pushes\":%d,"
        "\"overlay_clears\":%d,\"hw_probes\":%d,\"hdr_calls\":%d,\"flog_n\":%lld}",
        (long long)s->frames_presented, (long long)s->frames_sw, (long long)s->frames_hw,
        (long long)s->unsupported_fmt, (long long)s->gl_failures, last.w, last.h,
        last.plane_mode, (long long)s->last_pts_ticks,
        (long long)s->first_pts_ticks, (double)s->cpu_ms_total, (double)s->cpu_ms_max, cpu_mean,
        (double)s->pcpu_ms_total, pcpu_mean, (double)s->pcpu_ms_max, (long long)s->cpu_frames,
        mavo_cpu_path_name(inst), (long long)s->frames_cpu,
        s->frames_cpu ? s->convert_ms_total / (double)s->frames_cpu : 0.0, (int)s->convert_threads,
        (long long)a->count.writes, (long long)a->host.frames_written, (long long)a->count.flushes,
        au_get(a->count.underruns), (long long)au_get(a->count.configs),
        (long long)a->host.clock_ticks, clock_source(a),
        inst->overlay.pushes, inst->overlay.clears, inst->hw.probes, inst->hdr.calls,
        (long long)flog_n);
}

// Any thread, while no draw, write or present runs on the instance.
extern "C" MAVO_API void mavo_stats_reset(mavo_instance *inst)
{
    if (!inst)
        return;
    mavo_stats *s = &inst->stats;
    s->frames_presented = 0;
    s->frames_sw = 0;
    s->frames_hw = 0;
    s->unsupported_fmt = 0;
    s->gl_failures = 0;
    s->cpu_ms_total = 0;
    s->cpu_ms_max = 0;
    s->pcpu_ms_total = 0;
    s->pcpu_ms_max = 0;
    s->cpu_frames = 0;
    s->frames_cpu = 0;
    s->convert_ms_total = 0;
    au_set(inst->audio.count.underruns, 0); // also counted by the audio data thread
    inst->audio.count.writes = 0;
    inst->audio.count.flushes = 0;
    mavo_flog_reset(inst);
}
