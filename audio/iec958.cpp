// SPDX-License-Identifier: MIT
// IEC958 passthrough: restarting the stream with a bitstream format, waiting
// for the sink's answer, and recognising IEC 61937 bursts.
#include <time.h>

#include <cstdio>
#include <cstring>

#include <spa/param/audio/iec958.h>

#include "audio/audio.h"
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

static void sleep_ms(int ms)
{
    timespec ts = {0, (long)ms * 1000000L};
    nanosleep(&ts, nullptr);
}

// Host thread; blocks until the sink answers or the wait ends, polling the
// answer that PipeWire's loop thread writes every 5 ms.
int mavo_au_start_iec(mavo_instance *inst, const char *name, int rate, int channels,
                      int codec_rate)
{
    if (!inst || !name)
        return MAVO_EUNSUPPORTED;
    int codec = codec_number(name);
    if (codec == 0)
        return MAVO_EUNSUPPORTED;
    mavo_audio *a = &inst->audio;
    int mode = au_get(a->mode);
    if (a->ring)
        mavo_au_stop(inst);

    char opts[256];
    snprintf(opts, sizeof opts,
             "{\"mode\":%d,\"rate\":%d,\"channels\":%d,\"iec\":%d,\"iec_fmt\":\"%s\","
             "\"codec_rate\":%d}",
             mode, rate, channels, codec, name, codec_rate);
    if (mavo_au_start(inst, opts) != MAVO_OK)
        return MAVO_ENOMEM;

    mode = au_get(a->mode);
    if (mode == MAVO_AUDIO_VIRTUAL || mode == MAVO_AUDIO_OFF) {
        // Without a sink the bitstream is only counted and timed.
        a->iec_accepts++;
        return MAVO_OK;
    }
    if (!au_get(a->active)) {
        a->iec_refusals++;
        return MAVO_EUNSUPPORTED;
    }

    int wait_ms = inst->cfg.iec_wait_ms > 0 ? inst->cfg.iec_wait_ms : 1500;
    int64_t deadline = mavo_now_ns() + (int64_t)wait_ms * 1000000;
    while (au_get(a->iec_state) == 0 && mavo_now_ns() < deadline)
        sleep_ms(5);

    int state = au_get(a->iec_state);
    if (state == 1) {
        a->iec_accepts++;
        mavo_au_set_reason(inst, "iec958 %s accepted at %d Hz x %d ch", name, rate, channels);
        mavo_note(inst, "audio: iec958 %s accepted at %d Hz x %d ch", name, rate, channels);
        return MAVO_OK;
    }
    a->iec_refusals++;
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
