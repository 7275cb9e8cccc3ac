// The audio clock the playback core paces on, and pause.
#include <cstring>

#include "audio/audio.h"
#include "audio/pw_table.h"
#include "core/clock.h"
#include "core/instance.h"
#include "core/ops.h"

static const double TICKS_PER_SECOND = 10000000.0;

static int64_t frames_to_ticks(int64_t frames, int rate)
{
    if (rate <= 0)
        return 0;
    return (int64_t)((double)frames * TICKS_PER_SECOND / (double)rate);
}

static bool stream_time(mavo_audio *a, pw_time *t)
{
    if (!a->stream || !g_pw.stream_get_time)
        return false;
    memset(t, 0, sizeof *t);
    return g_pw.stream_get_time(a->stream, t) == 0 && t->rate.denom != 0;
}

// Data thread, under ring_lock, after each callback's copy of taken frames.
// Reads the stream's time, which PipeWire updates before the callback; a
// cycle may call back more than once, with the same ticks.
void mavo_au_anchor_cycle(mavo_audio *a, int taken)
{
    int64_t before = a->base_consumed;
    a->base_consumed += taken;
    pw_time t;
    if (!stream_time(a, &t))
        return;
    if (t.ticks != a->last_ticks) {
        int64_t prev_start = a->cycle_start;
        a->last_ticks = t.ticks;
        a->cycle_start = before;
        if (a->anchor_wanted == 2 || (a->anchor_wanted == 0 && a->anchor_set)) {
            a->anchor_ticks = t.ticks;
            a->anchor_frames = prev_start;
            a->anchor_span = before - prev_start;
            a->anchor_set = 1;
            a->anchor_wanted = 0;
        }
    }
    if (a->anchor_wanted == 1 && taken > 0)
        a->anchor_wanted = 2;
}

static int64_t clock_frames(mavo_audio *a)
{
    return a->clock_base + frames_to_ticks(a->frames_written, au_get(a->rate));
}

static int64_t clock_virtual(mavo_audio *a)
{
    if (!au_get(a->degraded))
        return clock_frames(a);
    int64_t pos = frames_to_ticks(a->frames_written, au_get(a->rate));
    int64_t now = a->pause_start_ns ? a->pause_start_ns : mavo_now_ns();
    int64_t elapsed = now - a->wall_start_ns - a->paused_ns;
    int64_t wall = elapsed > 0 ? elapsed / 100 : 0;
    return a->clock_base + (pos < wall ? pos : wall);
}

// The anchor's position moved on by the time since its cycle began, within
// what that cycle plays (so a stalled graph or a silent gap holds it), or the
// held value before there is an anchor.
static bool clock_stream(mavo_audio *a, int64_t *value)
{
    if (!au_get(a->active) || !mavo_pw_ok() || !a->ring_lock_ok)
        return false;
    pw_time t;
    if (!stream_time(a, &t))
        return false;
    pthread_mutex_lock(&a->ring_lock);
    int32_t set = a->anchor_set;
    uint64_t anchor_ticks = a->anchor_ticks;
    int64_t anchor_frames = a->anchor_frames;
    int64_t span = a->anchor_span;
    int64_t taken_since = a->base_consumed - a->cycle_start;
    pthread_mutex_unlock(&a->ring_lock);
    if (!set) {
        *value = a->clock_base + a->hold_ticks;
        return true;
    }
    // A cycle that began after the anchor's, its callback not yet run,
    // plays what the anchor's cycle took.
    if (t.ticks > anchor_ticks)
        span += taken_since;
    int rate = au_get(a->rate);
    double ticks = t.ticks > anchor_ticks ? (double)(t.ticks - anchor_ticks) : 0.0;
    int64_t elapsed_ns = mavo_now_ns() - t.now;
    double into = ticks * rate / t.rate.denom + (elapsed_ns > 0 ? elapsed_ns * 1e-9 * rate : 0.0);
    if (into > (double)span)
        into = (double)span;
    *value = a->clock_base + (int64_t)(((double)anchor_frames + into) * TICKS_PER_SECOND / rate);
    return true;
}

// Host threads; not concurrently with a stop or another clock read. Reads
// the stream's time without the loop lock; takes ring_lock for the anchor.
int64_t mavo_au_clock(mavo_instance *inst)
{
    mavo_audio *a = &inst->audio;
    int32_t mode = au_get(a->mode);
    if (mode == MAVO_AUDIO_OFF || !a->started)
        return -1;
    int64_t value;
    if (mode == MAVO_AUDIO_VIRTUAL) {
        value = clock_virtual(a);
        a->clock_from_pipewire = 0;
    } else if (au_get(a->cb_paused) && a->pause_value_set && au_get(a->active)) {
        value = a->pause_value;
        a->clock_from_pipewire = 1;
    } else if (clock_stream(a, &value)) {
        a->clock_from_pipewire = 1;
    } else {
        value = clock_frames(a);
        a->clock_from_pipewire = 0;
    }
    a->clock_ticks = value;
    return value;
}

// Pausing a sink: from the next cycle on the callback plays silence, so
// everything it took until now is what will have been heard, and the clock
// holds at that position.
static void pause_sink(mavo_audio *a)
{
    if (!a->ring_lock_ok) {
        au_set(a->cb_paused, 1);
        return;
    }
    pthread_mutex_lock(&a->ring_lock);
    au_set(a->cb_paused, 1);
    a->pause_value = a->clock_base + frames_to_ticks(a->base_consumed, au_get(a->rate));
    a->pause_value_set = a->started;
    pthread_mutex_unlock(&a->ring_lock);
}

// Resuming shows the held value until the cycle after the first one that
// takes frames again, then counts the stream's ticks from there (they ran on
// while the callback played silence).
static void resume_sink(mavo_audio *a)
{
    if (!a->ring_lock_ok) {
        au_set(a->cb_paused, 0);
        return;
    }
    pthread_mutex_lock(&a->ring_lock);
    if (a->pause_value_set)
        a->hold_ticks = a->pause_value - a->clock_base;
    a->pause_value_set = 0;
    if (a->anchor_set || a->anchor_wanted == 2) {
        a->anchor_set = 0;
        a->anchor_wanted = 1;
    }
    au_set(a->cb_paused, 0);
    pthread_mutex_unlock(&a->ring_lock);
}

// Host threads; takes ring_lock briefly. A sink is paused in its process
// callback, which then plays silence and takes no frames: deactivating the
// stream instead would make PipeWire drop the frames it already took from
// the ring (a cycle's worth at every pause). So this never fails.
int mavo_au_pause(mavo_instance *inst, int paused)
{
    mavo_audio *a = &inst->audio;
    int64_t now = mavo_now_ns();
    if (paused) {
        if (a->pause_start_ns == 0)
            a->pause_start_ns = now;
    } else if (a->pause_start_ns != 0) {
        if (a->started)
            a->paused_ns += now - a->pause_start_ns;
        a->pause_start_ns = 0;
    }
    a->paused = paused ? 1 : 0;

    if (!paused) {
        if (au_get(a->cb_paused))
            resume_sink(a);
        return MAVO_OK;
    }
    if (au_get(a->mode) == MAVO_AUDIO_SINK && !au_get(a->cb_paused))
        pause_sink(a);
    return MAVO_OK;
}

// Playback core's thread.
int64_t lb_audio_clock_now(void *user)
{
    mavo_instance *inst = mavo_from_user(user);
    return inst ? mavo_au_clock(inst) : -1;
}

// Shell's thread; not concurrently with other audio calls on the instance.
extern "C" MAVO_API int64_t mavo_audio_clock_ticks(mavo_instance *inst)
{
    return inst ? mavo_au_clock(inst) : -1;
}

// Shell's thread; not concurrently with other audio calls on the instance.
extern "C" MAVO_API int mavo_audio_set_paused(mavo_instance *inst, int paused)
{
    if (!inst)
        return MAVO_EINVAL;
    return mavo_au_pause(inst, paused);
}
