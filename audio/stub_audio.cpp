// Placeholder audio output: answers as audio that is stopped. Replaced by the
// real PipeWire output files; delete this file when they land.
#include "core/instance.h"
#include "core/ops.h"

// Calls from the host mostly check the instance handle and then report success or a fixed idle
// answer; samples and timing arguments are ignored. Init runs stop, then start, which copies the
// configured mode into the instance. Start dereferences its instance unchecked, so init rejects
// null first.
int mavo_au_start(mavo_instance *inst, const char *)
{
    inst->audio.mode = inst->cfg.audio;
    return MAVO_OK;
}

void mavo_au_stop(mavo_instance *inst)
{
    if (inst)
        inst->audio.active = 0;
}

int lb_audio_configure(void *user, int, int, int sample_fmt)
{
    mavo_instance *inst = mavo_from_user(user);
    if (!inst)
        return MAVO_EINVAL;
    // Rate and channel count are not examined: 0, 0 with sample_fmt 3 succeeds, while sample_fmt 1
    // returns MAVO_EUNSUPPORTED.
    if (sample_fmt != 3) {
        mavo_fail(inst, MAVO_EUNSUPPORTED,
                  "audio_configure: sample_fmt %d, only interleaved float (3) is accepted",
                  sample_fmt);
        return MAVO_EUNSUPPORTED;
    }
    return MAVO_OK;
}

int lb_audio_configure_ex(void *user, int rate, int channels, int sample_fmt, intptr_t,
                          const char *)
{
    return lb_audio_configure(user, rate, channels, sample_fmt);
}

int lb_audio_discontinuity(void *user)
{
    return user ? MAVO_OK : MAVO_EINVAL;
}

int lb_audio_write(void *user, const uint8_t *const *, const int *, int, int64_t)
{
    // Success means only a non-null handle; no sample is read or kept, so the caller may reuse its
    // planes at once.
    return user ? MAVO_OK : MAVO_EINVAL;
}

int64_t lb_audio_clock_now(void *)
{
    // The same -1 comes back for a null handle, also through mavo_audio_clock_ticks.
    return -1;
}

int lb_audio_flush(void *user)
{
    return user ? MAVO_OK : MAVO_EINVAL;
}

extern "C" MAVO_API int mavo_audio_init(mavo_instance *inst, const char *options)
{
    if (!inst)
        return MAVO_EINVAL;
    mavo_au_stop(inst);
    return mavo_au_start(inst, options);
}

extern "C" MAVO_API void mavo_audio_shutdown(mavo_instance *inst)
{
    // Null is accepted here because mavo_au_stop ignores it.
    mavo_au_stop(inst);
}

extern "C" MAVO_API const char *mavo_audio_info_json(mavo_instance *inst)
{
    return inst ? mavo_json_out(inst, "{\"active\":0}") : "{}";
}

extern "C" MAVO_API int64_t mavo_audio_clock_ticks(mavo_instance *inst)
{
    return lb_audio_clock_now(inst);
}

extern "C" MAVO_API int mavo_audio_set_paused(mavo_instance *inst, int)
{
    return inst ? MAVO_OK : MAVO_EINVAL;
}

extern "C" MAVO_API const char *mavo_audio_hdmi_codecs(mavo_instance *inst)
{
    return inst ? mavo_json_out(inst, "%s", "") : "";
}
