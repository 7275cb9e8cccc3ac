// SPDX-License-Identifier: MIT
// The core's format announcements: PCM reconfiguration, the passthrough
// request with its capability check and PCM fallback, and discontinuities.
#include <cstring>

#include "audio/audio.h"
#include "audio/configure.h"
#include "audio/eld_probe.h"
#include "audio/iec958.h"
#include "audio/sink_card.h"
#include "audio/stream.h"
#include "core/instance.h"
#include "core/name_list.h"
#include "core/ops.h"

// Restarts audio in PCM with the given rate and channels, in mode M. Every
// fallback of the start is a state; only a ring it could not allocate is
// returned (MAVO_ENOMEM), so that the host learns why its writes are refused.
static int restart_pcm(mavo_instance *inst, int mode, int rate, int channels)
{
    mavo_au_start_opts o;
    mavo_au_pcm_opts(inst->cfg, mode, rate, channels, &o);
    mavo_au_stop(inst);
    return mavo_au_start(inst, o) == MAVO_ENOMEM ? MAVO_ENOMEM : MAVO_OK;
}

// Playback core's thread; blocks while the stream restarts.
int lb_audio_configure(void *user, int rate, int channels, int sample_fmt)
{
    mavo_instance *inst = mavo_from_user(user);
    if (!inst)
        return MAVO_EINVAL;
    if (sample_fmt != 3) {
        mavo_fail(inst, MAVO_EUNSUPPORTED,
                  "audio_configure: sample_fmt %d, only interleaved float (3) is accepted",
                  sample_fmt);
        return MAVO_EUNSUPPORTED;
    }
    mavo_audio *a = &inst->audio;
    int old_rate = au_get(a->host.rate);
    int old_channels = au_get(a->host.channels);
    if (rate > 0)
        au_set(a->host.rate, rate);
    if (channels > 0)
        au_set(a->host.channels, channels);
    au_add(a->count.configs, 1);
    if (a->rt.ring && a->host.iec_codec == 0 && rate == old_rate && channels == old_channels)
        return MAVO_OK;
    // The stream restarts at what the host asked for, read from no field the
    // old stream's loop thread may still write.
    return restart_pcm(inst, au_get(a->host.mode), rate > 0 ? rate : old_rate,
                       channels > 0 ? channels : old_channels);
}

// Playback core's thread; blocks up to the passthrough wait (iec_wait_ms).
int lb_audio_configure_ex(void *user, int rate, int channels, int sample_fmt, intptr_t unused,
                          const char *iec958_codec)
{
    (void)unused;
    mavo_instance *inst = mavo_from_user(user);
    if (!inst)
        return MAVO_EINVAL;
    if (!iec958_codec)
        return lb_audio_configure(user, rate, channels, sample_fmt);
    mavo_audio *a = &inst->audio;
    if (sample_fmt != 1) {
        a->count.iec_refusals++;
        return MAVO_EUNSUPPORTED;
    }
    if (!mavo_au_spdif_capable(inst, iec958_codec)) {
        a->count.iec_refusals++;
        mavo_au_set_reason(inst, "iec958 %s not in the sink capability list (spdif=\"%s\")",
                           iec958_codec, inst->cfg.spdif);
        return MAVO_EUNSUPPORTED;
    }
    bool quarter = !strcmp(iec958_codec, "eac3") || !strcmp(iec958_codec, "truehd");
    int codec_rate = quarter ? rate / 4 : rate;
    au_add(a->count.configs, 1);
    if (mavo_au_start_iec(inst, iec958_codec, rate, channels, codec_rate) == MAVO_OK)
        return MAVO_OK;
    // Passthrough is refused; the host must still learn when even the PCM
    // fallback found no memory for its ring.
    if (restart_pcm(inst, au_get(a->host.mode), inst->cfg.audio_rate, inst->cfg.audio_ch) ==
        MAVO_ENOMEM)
        return MAVO_ENOMEM;
    return MAVO_EUNSUPPORTED;
}

// Playback core's thread.
int lb_audio_discontinuity(void *user)
{
    mavo_instance *inst = mavo_from_user(user);
    if (!inst)
        return MAVO_EINVAL;
    inst->audio.count.discontinuities++;
    return MAVO_OK;
}

// Any thread. Tokens are separated by runs of commas and spaces; "all"
// admits every name.
// Only the first 127 bytes of a list count.
int mavo_au_list_has(const char *list, const char *name)
{
    if (!name)
        return 0;
    return mavo_list_has(list, name, ", ", 127) || mavo_list_has(list, "all", ", ", 127);
}

// Host threads; "auto" reads the HDMI ELDs of the stream's sink card.
int mavo_au_spdif_capable(mavo_instance *inst, const char *name)
{
    if (!inst || !name || !inst->cfg.spdif[0])
        return 0;
    if (strcmp(inst->cfg.spdif, "auto") != 0)
        return mavo_au_list_has(inst->cfg.spdif, name);
    // The sink the stream plays to is on one card: only its ELDs count.
    // Before that is known (or for a sink on no ALSA card), every card's.
    char probed[128];
    mavo_au_eld_codecs_of(probed, sizeof probed, mavo_au_sink_card(inst));
    if (!probed[0])
        return 0;
    return mavo_au_list_has(probed, name);
}
