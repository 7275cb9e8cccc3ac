// SPDX-License-Identifier: MIT
// Volume and mute of the audio output. A PCM stream carries them in its own
// controls (channelVolumes and mute), so that the session's mixer shows the
// same values and may change them, which the stream reports back in its
// Props; where no stream control carries them (no stream yet, a stream
// without the controls) the process callback scales the samples itself. A
// passthrough bitstream is never scaled: a receiver decodes it, and scaled
// words would no longer be a bitstream.
#include <cmath>

#include <spa/param/audio/raw.h>
#include <spa/param/props.h>
#include <spa/pod/iter.h>

#include "audio/audio.h"
#include "audio/pw_table.h"
#include "audio/stream.h"
#include "audio/volume.h"
#include "core/instance.h"

// What the callback's own gain is: silence when muted.
static float effective_gain(const mavo_audio *a)
{
    return au_get(a->pw.muted) ? 0.0f : au_getf(a->pw.volume);
}

// The instance starts zero-filled: full volume, not muted.
static void volume_defaults(mavo_audio *a)
{
    if (au_get(a->pw.volume_ready))
        return;
    au_setf(a->pw.volume, 1.0f);
    au_set(a->pw.muted, 0);
    au_set(a->pw.volume_ready, 1);
}

void mavo_au_volume_start(mavo_audio *a)
{
    volume_defaults(a);
    mavo_au_controls_off(a);
}

void mavo_au_controls_off(mavo_audio *a)
{
    au_set(a->pw.controls_on, 0);
    au_setf(a->rt.soft_gain, au_get(a->host.iec_codec) != 0 ? 1.0f : effective_gain(a));
}

// The stream shows both controls once its converter is set up (its format
// is known).
static bool stream_has_controls(pw_stream *s)
{
    return s && mavo_pw_ok() && g_pw.stream_set_control && g_pw.stream_get_control &&
           g_pw.stream_get_control(s, SPA_PROP_channelVolumes) &&
           g_pw.stream_get_control(s, SPA_PROP_mute);
}

void mavo_au_controls_apply(mavo_audio *a)
{
    if (au_get(a->host.iec_codec) != 0) {
        au_set(a->pw.controls_on, 0);
        au_setf(a->rt.soft_gain, 1.0f);
        return;
    }
    pw_stream *s = au_stream(a);
    if (!stream_has_controls(s)) {
        mavo_au_controls_off(a);
        return;
    }
    // Every channel at the same gain, as a mixer's main slider sets them.
    float volumes[8];
    int n = au_get(a->host.channels);
    if (n < 1)
        n = 1;
    if (n > 8)
        n = 8;
    float v = au_getf(a->pw.volume);
    for (int i = 0; i < n; i++)
        volumes[i] = v;
    float mute = au_get(a->pw.muted) ? 1.0f : 0.0f;
    // The stream reports the values back at once (param_changed, Props),
    // before its controls count as on: the echo changes nothing.
    int r = g_pw.stream_set_control(s, SPA_PROP_channelVolumes, (uint32_t)n, volumes,
                                    SPA_PROP_mute, 1u, &mute, 0u);
    if (r < 0) {
        mavo_au_controls_off(a);
        return;
    }
    // The stream's converter scales from here on, the callback no longer.
    au_setf(a->rt.soft_gain, 1.0f);
    au_set(a->pw.controls_on, 1);
}

void mavo_au_props_changed(mavo_audio *a, const spa_pod *param)
{
    // Before the values were given to this stream it reports its defaults
    // (or what a session restored), which the values given then replace.
    if (!param || au_get(a->host.iec_codec) != 0 || !au_get(a->pw.controls_on) ||
        !spa_pod_is_object_type(param, SPA_TYPE_OBJECT_Props))
        return;
    spa_pod_object *obj = reinterpret_cast<spa_pod_object *>(const_cast<spa_pod *>(param));
    spa_pod_prop *prop;
    SPA_POD_OBJECT_FOREACH(obj, prop)
    {
        if (prop->key == SPA_PROP_channelVolumes) {
            uint32_t n = 0;
            const float *vals = static_cast<const float *>(spa_pod_get_array(&prop->value, &n));
            if (!vals || n == 0 || n > SPA_AUDIO_MAX_CHANNELS ||
                !spa_pod_is_float(SPA_POD_ARRAY_CHILD(&prop->value)))
                continue;
            // A balance set per channel reads as its mean, as mpv reads it.
            double sum = 0;
            for (uint32_t i = 0; i < n; i++)
                sum += vals[i];
            double v = sum / n;
            if (!(v >= 0))
                continue;
            au_setf(a->pw.volume, (float)std::fmin(v, (double)MAVO_AUDIO_VOLUME_MAX));
        } else if (prop->key == SPA_PROP_mute) {
            bool m = false;
            if (spa_pod_get_bool(&prop->value, &m) >= 0)
                au_set(a->pw.muted, m ? 1 : 0);
        }
    }
}

void mavo_au_soft_gain(const mavo_audio *a, uint8_t *frames, int n)
{
    float g = au_getf(a->rt.soft_gain);
    if (g == 1.0f || au_get(a->host.iec_codec) != 0 || n <= 0)
        return;
    float *s = reinterpret_cast<float *>(frames);
    size_t count = (size_t)n * (size_t)(a->host.frame_bytes / 4);
    for (size_t i = 0; i < count; i++)
        s[i] *= g;
}

const char *mavo_au_volume_control(const mavo_audio *a)
{
    if (au_get(a->host.mode) == MAVO_AUDIO_OFF || au_get(a->host.iec_codec) != 0)
        return "none";
    return au_get(a->pw.controls_on) && au_get(a->pw.active) ? "stream" : "software";
}

// Host threads. No start or stop runs meanwhile (the setup lock), and the
// loop thread is held off while the values change and reach the stream.
static int set_values(mavo_instance *inst, const float *volume, const int *mute)
{
    mavo_audio *a = &inst->audio;
    mavo_pw_setup_lock();
    bool shared = a->pw.loop && a->pw.loop_running && mavo_pw_ok();
    if (shared)
        g_pw.thread_loop_lock(a->pw.loop);
    volume_defaults(a);
    if (volume)
        au_setf(a->pw.volume, *volume);
    if (mute)
        au_set(a->pw.muted, *mute ? 1 : 0);
    if (au_get(a->pw.controls_on) && au_stream(a) && !au_get(a->pw.lost))
        mavo_au_controls_apply(a);
    else
        mavo_au_controls_off(a);
    if (shared)
        g_pw.thread_loop_unlock(a->pw.loop);
    mavo_pw_setup_unlock();
    return MAVO_OK;
}

// Any host thread (the shell's too, while the playback core writes).
extern "C" MAVO_API int mavo_audio_set_volume(mavo_instance *inst, float volume)
{
    if (!inst || !(volume >= 0.0f && volume <= MAVO_AUDIO_VOLUME_MAX))
        return MAVO_EINVAL;
    return set_values(inst, &volume, nullptr);
}

// Any host thread (the shell's too, while the playback core writes).
extern "C" MAVO_API int mavo_audio_set_mute(mavo_instance *inst, int mute)
{
    if (!inst)
        return MAVO_EINVAL;
    return set_values(inst, nullptr, &mute);
}
