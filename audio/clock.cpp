// SPDX-License-Identifier: MIT
// The audio clock the playback core paces on, and pause.
#include <cstring>

#include <pipewire/loop.h>

#include "audio/audio.h"
#include "audio/clock.h"
#include "audio/pw_table.h"
#include "core/clock.h"
#include "core/instance.h"
#include "core/ops.h"

static const double TICKS_PER_SECOND = 10000000.0;

// Frames as ticks, saturated: no frame count gives more than a clock can
// hold.
static int64_t frames_to_ticks(int64_t frames, int rate)
{
    if (rate <= 0)
        return 0;
    double t = (double)frames * TICKS_PER_SECOND / (double)rate;
    if (t >= 9.2e18)
        return INT64_MAX;
    if (t <= -9.2e18)
        return INT64_MIN;
    return (int64_t)t;
}

static int64_t add_sat(int64_t x, int64_t y)
{
    int64_t r;
    if (__builtin_add_overflow(x, y, &r))
        return y > 0 ? INT64_MAX : INT64_MIN;
    return r;
}

// The data thread's reading (it runs while the stream exists).
static bool stream_time(mavo_audio *a, pw_time *t)
{
    pw_stream *s = __atomic_load_n(&a->pw.stream, __ATOMIC_ACQUIRE);
    if (!s || !g_pw.stream_get_time)
        return false;
    memset(t, 0, sizeof *t);
    return g_pw.stream_get_time(s, t) == 0 && t->rate.denom != 0;
}

// Host threads: the stream may be replaced on the loop thread meanwhile.
static bool host_stream_time(mavo_audio *a, pw_time *t)
{
    if (!a->pw.stream_lock_ok)
        return stream_time(a, t);
    pthread_mutex_lock(&a->pw.stream_lock);
    bool ok = stream_time(a, t);
    pthread_mutex_unlock(&a->pw.stream_lock);
    return ok;
}

// Stream ticks (of the graph's rate) in a second; 0 for a time without a rate.
static double ticks_per_second(const pw_time *t)
{
    return t->rate.num != 0 ? (double)t->rate.denom / t->rate.num : 0.0;
}

// Stream frames as stream ticks.
static double frames_as_ticks(double frames, const pw_time *t, int rate)
{
    return rate > 0 ? frames * ticks_per_second(t) / rate : 0.0;
}

// Data thread, under ring_lock, as a new cycle begins: the anchor's cycle
// played its span and then silence until now. A shortfall under a
// millisecond (a converter's rounding) is no gap.
static void note_gap(mavo_audio *a, const pw_time *t)
{
    double span = frames_as_ticks((double)a->rt.anchor_span, t, au_get(a->host.rate));
    uint64_t from = a->rt.anchor_ticks + (uint64_t)(span + 0.5);
    uint64_t tolerance = (uint64_t)(ticks_per_second(t) / 1000);
    if (t->ticks <= from + tolerance)
        return;
    mavo_audio::tick_span *last = a->rt.gap_count > 0 ? &a->rt.gaps[a->rt.gap_last] : nullptr;
    if (last && from <= last->to + tolerance) {
        last->to = t->ticks; // the silence goes on
        return;
    }
    a->rt.gap_last = a->rt.gap_count > 0 ? (a->rt.gap_last + 1) % mavo_audio::GAPS : 0;
    if (a->rt.gap_count < mavo_audio::GAPS)
        a->rt.gap_count++;
    a->rt.gaps[a->rt.gap_last] = {from, t->ticks};
}

static double overlap(double from, double to, double lo, double hi)
{
    double x = from > lo ? from : lo, y = to < hi ? to : hi;
    return y > x ? y - x : 0.0;
}

// Data thread, under ring_lock, after each callback's copy of taken frames.
// Reads the stream's time, which PipeWire updates before the callback; a
// cycle may call back more than once, with the same ticks.
void mavo_au_anchor_cycle(mavo_audio *a, int taken)
{
    int64_t before = a->rt.base_consumed;
    a->rt.base_consumed += taken;
    pw_time t;
    if (!stream_time(a, &t))
        return;
    if (t.ticks != a->rt.last_ticks) {
        int64_t prev_start = a->rt.cycle_start;
        a->rt.last_ticks = t.ticks;
        a->rt.cycle_start = before;
        if (a->rt.anchor_wanted == 2)
            a->rt.gap_count = 0; // a new base: what was silent before belongs to no frame of it
        else if (a->rt.anchor_wanted == 0 && a->rt.anchor_set)
            note_gap(a, &t);
        if (a->rt.anchor_wanted == 2 || (a->rt.anchor_wanted == 0 && a->rt.anchor_set)) {
            a->rt.anchor_ticks = t.ticks;
            a->rt.anchor_frames = prev_start;
            a->rt.anchor_span = before - prev_start;
            a->rt.anchor_set = 1;
            a->rt.anchor_wanted = 0;
            a->rt.wall_run = 0;
        }
    }
    if (a->rt.anchor_wanted == 1 && taken > 0)
        a->rt.anchor_wanted = 2;
}

// The frames written, held back by the wall time since the first write
// (less pauses, less the wall run's lag): what a sink would have played of
// them by now. It stands while paused and where the writing stopped.
static int64_t clock_held(mavo_audio *a)
{
    int64_t pos = frames_to_ticks(a->host.frames_written, au_get(a->host.rate));
    int64_t now = a->host.pause_start_ns ? a->host.pause_start_ns : mavo_now_ns();
    int64_t elapsed = now - a->host.wall_start_ns - a->host.paused_ns - a->host.wall_lag_ns;
    int64_t wall = elapsed > 0 ? elapsed / 100 : 0;
    return add_sat(a->host.clock_base, pos < wall ? pos : wall);
}

// Host thread, after the daemon went away: the wall run goes on from the
// clock's last reading, so that the clock neither jumps nor steps back, and
// a new stream's first cycle starts the sound where it stands.
static void place_lost_run(mavo_audio *a)
{
    if (!a->rt.ring_lock_ok || !a->host.started)
        return;
    pthread_mutex_lock(&a->rt.ring_lock);
    if (a->rt.wall_run == 3) {
        int64_t now = a->host.pause_start_ns ? a->host.pause_start_ns : mavo_now_ns();
        int64_t elapsed = now - a->host.wall_start_ns - a->host.paused_ns;
        int64_t heard = a->host.floor_set ? a->host.floor_ticks - a->host.clock_base : 0;
        int64_t heard_ns = heard < INT64_MAX / 200 ? heard * 100 : INT64_MAX / 2;
        a->host.wall_lag_ns = elapsed - heard_ns;
        a->rt.wall_origin_ns = a->host.wall_start_ns + a->host.paused_ns + a->host.wall_lag_ns;
        a->rt.wall_run = 1;
    }
    pthread_mutex_unlock(&a->rt.ring_lock);
}

void mavo_au_place_lost_run(mavo_audio *a)
{
    place_lost_run(a);
}

// The anchor's position moved on by the time since its cycle began, within
// what that cycle plays (so a stalled graph or a silent gap holds it), or the
// held value before there is an anchor.
static bool clock_stream(mavo_audio *a, int64_t *value)
{
    if (!au_get(a->pw.active) || !mavo_pw_ok() || !a->rt.ring_lock_ok)
        return false;
    pthread_mutex_lock(&a->rt.ring_lock);
    int32_t set = a->rt.anchor_set;
    uint64_t anchor_ticks = a->rt.anchor_ticks;
    int64_t anchor_frames = a->rt.anchor_frames;
    int64_t span = a->rt.anchor_span;
    int64_t taken_since = a->rt.base_consumed - a->rt.cycle_start;
    int32_t wall_run = a->rt.wall_run;
    int32_t gap_count = a->rt.gap_count;
    mavo_audio::tick_span gaps[mavo_audio::GAPS];
    memcpy(gaps, a->rt.gaps, sizeof gaps);
    pthread_mutex_unlock(&a->rt.ring_lock);
    // Not yet linked, or linked and not yet heard after running on the
    // wall clock: the wall run goes on (it stands at the base while the
    // link's grace lasts). Linked from the start: the clock stands at the
    // base until the first frame is heard.
    if (!set && wall_run)
        return false;
    if (!set) {
        *value = add_sat(a->host.clock_base, a->host.hold_ticks);
        return true;
    }
    pw_time t;
    if (!host_stream_time(a, &t))
        return false;
    // A cycle that began after the anchor's, its callback not yet run,
    // plays what the anchor's cycle took.
    if (t.ticks > anchor_ticks)
        span += taken_since;
    int rate = au_get(a->host.rate);
    double ticks = t.ticks > anchor_ticks ? (double)(t.ticks - anchor_ticks) : 0.0;
    int64_t elapsed_ns = mavo_now_ns() - t.now;
    double into = ticks * rate / t.rate.denom + (elapsed_ns > 0 ? elapsed_ns * 1e-9 * rate : 0.0);
    if (into > (double)span)
        into = (double)span;
    // The device's own delay (in ticks of the graph's rate): what the
    // graph has finished is heard that much later, less the silence it
    // was given within that time (after a pause, at the end of the frames,
    // the device goes on playing what it holds). The floor keeps the clock
    // from stepping back when the delay grows.
    double heard = (double)anchor_frames + into;
    if (t.delay > 0) {
        double now_ticks =
            (double)t.ticks + (elapsed_ns > 0 ? elapsed_ns * 1e-9 * ticks_per_second(&t) : 0.0);
        double since = now_ticks - (double)t.delay;
        double silent = overlap((double)anchor_ticks + frames_as_ticks((double)span, &t, rate),
                                now_ticks, since, now_ticks);
        for (int32_t i = 0; i < gap_count; i++)
            silent += overlap((double)gaps[i].from, (double)gaps[i].to, since, now_ticks);
        double unheard = (double)t.delay - silent;
        heard -= unheard > 0 ? unheard * t.rate.num * rate / t.rate.denom : 0.0;
    }
    if (heard < 0)
        heard = 0;
    double heard_ticks = heard * TICKS_PER_SECOND / rate;
    *value = add_sat(a->host.clock_base, heard_ticks >= 9.2e18 ? INT64_MAX : (int64_t)heard_ticks);
    return true;
}

// Host threads; not concurrently with a stop or another clock read. Reads
// the stream's time without the loop lock; takes ring_lock for the anchor.
// Never goes backwards between two flushes: where a source steps back (the
// switch from the held start to the stream's time, a reconnection, a move
// to another sink) the reading holds until the source has caught up.
static int64_t clock_now(mavo_instance *inst)
{
    mavo_audio *a = &inst->audio;
    int32_t mode = au_get(a->host.mode);
    if (mode == MAVO_AUDIO_OFF || !a->host.started)
        return -1;
    int64_t value;
    // Also after a new stream came: the run is placed at the first reading
    // since the loss.
    if (mode == MAVO_AUDIO_SINK)
        place_lost_run(a);
    if (mode == MAVO_AUDIO_VIRTUAL) {
        value = clock_held(a);
        a->host.clock_from_pipewire = 0;
    } else if (clock_stream(a, &value)) {
        a->host.clock_from_pipewire = 1;
    } else {
        // No stream time (yet): nothing plays faster than real time.
        value = clock_held(a);
        a->host.clock_from_pipewire = 0;
    }
    if (a->host.floor_set && value < a->host.floor_ticks)
        value = a->host.floor_ticks;
    a->host.floor_ticks = value;
    a->host.floor_set = 1;
    a->host.clock_ticks = value;
    return value;
}

// Loop thread (loop lock held), invoked from the data thread: the pause has
// played silence for two cycles, so nothing taken from the ring is still
// unheard and the stream can stop without losing a frame.
static int deactivate_paused(spa_loop *, bool, uint32_t, const void *, size_t, void *user)
{
    mavo_audio *a = static_cast<mavo_audio *>(user);
    if (au_get(a->pw.stopping) || !au_get(a->rt.cb_paused) || !a->pw.stream ||
        au_get(a->pw.deactivated))
        return 0;
    if (g_pw.stream_set_active && g_pw.stream_set_active(a->pw.stream, false) >= 0)
        au_set(a->pw.deactivated, 1);
    return 0;
}

// Data thread, after each cycle. The request goes through the loop's own
// queue (no allocation, no wait).
void mavo_au_pause_cycle(mavo_audio *a)
{
    if (!au_get(a->rt.cb_paused) || au_get(a->rt.deact_requested) || !a->pw.main_loop)
        return;
    pthread_mutex_lock(&a->rt.ring_lock);
    int32_t silent = a->rt.pause_silent;
    pthread_mutex_unlock(&a->rt.ring_lock);
    if (silent < 2)
        return;
    au_set(a->rt.deact_requested, 1);
    pw_loop_invoke(a->pw.main_loop, deactivate_paused, 0, nullptr, 0, false, a);
}

// Pausing a sink: from the next cycle on the callback plays silence and
// takes nothing, so the clock goes on through what was already taken (it
// is still being heard) and then stands there; two cycles later the stream
// is deactivated.
static void pause_sink(mavo_audio *a)
{
    if (!a->rt.ring_lock_ok) {
        au_set(a->rt.cb_paused, 1);
        return;
    }
    pthread_mutex_lock(&a->rt.ring_lock);
    a->rt.pause_silent = 0;
    au_set(a->rt.deact_requested, 0);
    au_set(a->rt.cb_paused, 1);
    pthread_mutex_unlock(&a->rt.ring_lock);
}

// Resuming: the callback takes frames again from where it stopped, and the
// anchor carries the clock on from where it stands. A deactivated stream is
// activated again. Returns the activation's result (0 when none was needed).
static int resume_sink(mavo_audio *a)
{
    if (a->rt.ring_lock_ok) {
        pthread_mutex_lock(&a->rt.ring_lock);
        au_set(a->rt.cb_paused, 0);
        a->rt.pause_silent = 0;
        a->rt.wall_origin_ns = a->host.wall_start_ns + a->host.paused_ns + a->host.wall_lag_ns;
        a->rt.wait_origin_ns = a->host.wall_start_ns + a->host.paused_ns;
        pthread_mutex_unlock(&a->rt.ring_lock);
    } else {
        au_set(a->rt.cb_paused, 0);
    }
    int r = 0;
    if (a->pw.stream && a->pw.loop && mavo_pw_ok()) {
        g_pw.thread_loop_lock(a->pw.loop);
        if (a->pw.stream && au_get(a->pw.deactivated) && g_pw.stream_set_active)
            r = g_pw.stream_set_active(a->pw.stream, true);
        au_set(a->pw.deactivated, 0);
        au_set(a->rt.deact_requested, 0);
        g_pw.thread_loop_unlock(a->pw.loop);
    } else {
        au_set(a->rt.deact_requested, 0);
    }
    return r < 0 ? MAVO_EPLATFORM : MAVO_OK;
}

// Host threads; takes ring_lock briefly, and the loop lock on resume.
static int set_paused(mavo_instance *inst, int paused)
{
    mavo_audio *a = &inst->audio;
    place_lost_run(a); // at the clock's reading before the pause changes
    int64_t now = mavo_now_ns();
    if (paused) {
        if (a->host.pause_start_ns == 0)
            a->host.pause_start_ns = now;
    } else if (a->host.pause_start_ns != 0) {
        if (a->host.started)
            a->host.paused_ns += now - a->host.pause_start_ns;
        a->host.pause_start_ns = 0;
    }
    a->host.paused = paused ? 1 : 0;

    if (!paused)
        return au_get(a->rt.cb_paused) ? resume_sink(a) : MAVO_OK;
    if (au_get(a->host.mode) == MAVO_AUDIO_SINK && !au_get(a->rt.cb_paused))
        pause_sink(a);
    return MAVO_OK;
}

// Playback core's thread.
int64_t lb_audio_clock_now(void *user)
{
    mavo_instance *inst = mavo_from_user(user);
    return inst ? clock_now(inst) : -1;
}

// Shell's thread; not concurrently with other audio calls on the instance.
extern "C" MAVO_API int64_t mavo_audio_clock_ticks(mavo_instance *inst)
{
    return inst ? clock_now(inst) : -1;
}

// Shell's thread; not concurrently with other audio calls on the instance.
extern "C" MAVO_API int mavo_audio_set_paused(mavo_instance *inst, int paused)
{
    if (!inst)
        return MAVO_EINVAL;
    return set_paused(inst, paused);
}
