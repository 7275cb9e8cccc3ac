// SPDX-License-Identifier: MIT
// IEC958 passthrough: restarting the stream with a bitstream format, waiting
// for the sink's answer, and recognising IEC 61937 bursts.
#include <time.h>

#include <cstdio>
#include <cstring>

#include <spa/param/audio/iec958.h>

#include "audio/audio.h"
#include "audio/iec958.h"
#include "audio/pw_table.h"
#include "audio/stream.h"
#include "core/clock.h"
#include "core/instance.h"

struct iec_codec_name {
    const char *name;
    int codec;
};

static const iec_codec_name IEC_CODECS[] = {
    {"ac3", SPA_AUDIO_IEC958_CODEC_AC3},
    {"eac3", SPA_AUDIO_IEC958_CODEC_EAC3},
    {"dts", SPA_AUDIO_IEC958_CODEC_DTS},
    {"truehd", SPA_AUDIO_IEC958_CODEC_TRUEHD},
};

static int codec_number(const char *name)
{
    for (const iec_codec_name &c : IEC_CODECS) {
        if (!strcmp(c.name, name))
            return c.codec;
    }
    return 0;
}

// Host thread: waits on the thread loop until the loop thread signals the
// sink's answer or wait_ms have passed. Takes the loop lock, which the wait
// releases while it sleeps.
static void wait_answer(mavo_audio *a, int wait_ms)
{
    if (!a->pw.loop || !g_pw.thread_loop_get_time || !g_pw.thread_loop_timed_wait_full) {
        // A libpipewire without the timed wait: poll the answer instead.
        int64_t deadline = mavo_now_ns() + (int64_t)wait_ms * 1000000;
        while (au_get(a->pw.iec_state) == 0 && mavo_now_ns() < deadline) {
            timespec ts = {0, 5000000L};
            nanosleep(&ts, nullptr);
        }
        return;
    }
    g_pw.thread_loop_lock(a->pw.loop);
    timespec until;
    if (g_pw.thread_loop_get_time(a->pw.loop, &until, (int64_t)wait_ms * 1000000) == 0) {
        // Woken by the answer, by a timeout (non-zero), or spuriously.
        while (au_get(a->pw.iec_state) == 0) {
            if (g_pw.thread_loop_timed_wait_full(a->pw.loop, &until) != 0)
                break;
        }
    }
    g_pw.thread_loop_unlock(a->pw.loop);
}

// Host thread; blocks until the sink answers or the wait ends.
int mavo_au_start_iec(mavo_instance *inst, const char *name, int rate, int channels,
                      int codec_rate)
{
    if (!inst || !name)
        return MAVO_EUNSUPPORTED;
    int codec = codec_number(name);
    if (codec == 0)
        return MAVO_EUNSUPPORTED;
    mavo_audio *a = &inst->audio;
    int mode = au_get(a->host.mode);
    if (a->rt.ring)
        mavo_au_stop(inst);

    mavo_au_start_opts o;
    mavo_au_pcm_opts(inst->cfg, mode, rate, channels, &o);
    o.iec = codec;
    snprintf(o.iec_fmt, sizeof o.iec_fmt, "%s", name);
    o.codec_rate = codec_rate;
    if (mavo_au_start(inst, o) != MAVO_OK)
        return MAVO_ENOMEM;

    mode = au_get(a->host.mode);
    if (mode == MAVO_AUDIO_VIRTUAL || mode == MAVO_AUDIO_OFF) {
        // Without a sink the bitstream is only counted and timed.
        a->count.iec_accepts++;
        return MAVO_OK;
    }
    if (!au_get(a->pw.active)) {
        a->count.iec_refusals++;
        return MAVO_EUNSUPPORTED;
    }

    int wait_ms = inst->cfg.iec_wait_ms > 0 ? inst->cfg.iec_wait_ms : 1500;
    wait_answer(a, wait_ms);

    int state = au_get(a->pw.iec_state);
    if (state == 1) {
        a->count.iec_accepts++;
        mavo_au_set_reason(inst, "iec958 %s accepted at %d Hz x %d ch", name, rate, channels);
        mavo_note(inst, "audio: iec958 %s accepted at %d Hz x %d ch", name, rate, channels);
        return MAVO_OK;
    }
    a->count.iec_refusals++;
    if (state == 0)
        mavo_au_set_reason(inst,
                           "iec958 %s: no sink answered in %d ms (is iec958.codecs set on the "
                           "HDMI node?)",
                           name, wait_ms);
    return MAVO_EUNSUPPORTED;
}

// Any thread. The sync words Pa = 0xF872 and Pb = 0x4E1F, low byte first.
int mavo_au_is_iec_burst(const uint8_t *data, int64_t len)
{
    static const uint8_t SYNC[4] = {0x72, 0xF8, 0x1F, 0x4E};
    return data && len >= 4 && memcmp(data, SYNC, sizeof SYNC) == 0;
}
