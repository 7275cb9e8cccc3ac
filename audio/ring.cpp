// SPDX-License-Identifier: MIT
// The one-second sample ring between the host's writer and PipeWire's
// real-time process callback, and the flush that empties it.
#include <cstring>

#include <spa/node/io.h>

#include "audio/audio.h"
#include "audio/clock.h"
#include "audio/iec958.h"
#include "audio/pw_table.h"
#include "audio/ring.h"
#include "audio/volume.h"
#include "core/clock.h"
#include "core/instance.h"
#include "core/ops.h"

// Most bytes a writer copies in one step between two short holds of
// ring_lock.
static const size_t WRITE_SLICE_BYTES = 64 * 1024;

// Copies n frames into the ring from position pos on, wrapping at the end.
// Positions only grow: a frame's slot is its position modulo the capacity.
static void ring_put(mavo_audio *a, uint64_t pos, const uint8_t *src, int64_t n)
{
    const size_t fb = (size_t)a->host.frame_bytes;
    int64_t slot = (int64_t)(pos % (uint64_t)a->rt.ring_frames);
    int64_t first = a->rt.ring_frames - slot < n ? a->rt.ring_frames - slot : n;
    memcpy(a->rt.ring + (size_t)slot * fb, src, (size_t)first * fb);
    if (n > first)
        memcpy(a->rt.ring, src + (size_t)first * fb, (size_t)(n - first) * fb);
}

static void ring_get(const mavo_audio *a, uint64_t pos, uint8_t *dst, int64_t n)
{
    const size_t fb = (size_t)a->host.frame_bytes;
    int64_t slot = (int64_t)(pos % (uint64_t)a->rt.ring_frames);
    int64_t first = a->rt.ring_frames - slot < n ? a->rt.ring_frames - slot : n;
    memcpy(dst, a->rt.ring + (size_t)slot * fb, (size_t)first * fb);
    if (n > first)
        memcpy(dst + (size_t)first * fb, a->rt.ring, (size_t)(n - first) * fb);
}

// A session manager links a new stream within tens of milliseconds, more on
// a loaded machine. A link that comes within this time after the first write
// loses no frame: the clock stands at the base until the first frame is
// heard.
static const int64_t LINK_GRACE_NS = 500000000;

// Host thread, under ring_lock: frees the ring's slots for m more frames by
// passing over the oldest held ones; returns how many it dropped. The clock
// counts them as passed (base_consumed).
static int64_t make_room(mavo_audio *a, int64_t m)
{
    int64_t room = a->rt.ring_frames - (int64_t)(a->rt.write_pos - a->rt.read_pos);
    if (m <= room)
        return 0;
    a->rt.read_pos += (uint64_t)(m - room);
    a->rt.base_consumed += m - room;
    return m - room;
}

// Host thread (the writer). Takes ring_lock once for the bookkeeping and
// once per slice of the copy.
static int ring_write(mavo_instance *inst, const uint8_t *data, int frames, int64_t pts)
{
    mavo_audio *a = &inst->audio;
    int32_t mode = au_get(a->host.mode);
    if (mode == MAVO_AUDIO_OFF)
        return MAVO_OK;
    if (!a->rt.ring || frames <= 0 || !data)
        return MAVO_EINVAL;

    bool first = !a->host.started;
    if (first) {
        int64_t now = mavo_now_ns();
        a->host.started = 1;
        a->host.wall_lag_ns = 0;
        a->host.clock_base = pts;
        a->host.wall_start_ns = now;
        a->host.paused_ns = 0;
        if (a->host.pause_start_ns)
            a->host.pause_start_ns = now;
    }

    if (mode == MAVO_AUDIO_VIRTUAL) {
        // A writer that comes back after its frames ran out: the clock
        // stood where they ended and goes on from there, as a sink's
        // would after an underrun.
        int rate = au_get(a->host.rate);
        int64_t at = a->host.pause_start_ns ? a->host.pause_start_ns : mavo_now_ns();
        int64_t elapsed = at - a->host.wall_start_ns - a->host.paused_ns - a->host.wall_lag_ns;
        double written_ns = rate > 0 ? (double)a->host.frames_written * 1e9 / rate : 0.0;
        if (!first && (double)elapsed > written_ns)
            a->host.wall_lag_ns += elapsed - (int64_t)written_ns;
        a->host.frames_written += frames;
        a->count.writes++;
        return MAVO_OK;
    }

    // 64-bit arithmetic: a single write may be longer than the ring, and
    // the counters must not overflow when nothing drains the ring.
    const int64_t n = frames;
    const size_t fb = (size_t)a->host.frame_bytes;
    const int64_t R = a->rt.ring_frames;
    // Only the last ring_frames frames of an over-long write can remain.
    const int64_t skip = n > R ? n - R : 0;
    // The frames a full ring discards are never heard: the clock counts
    // them as passed (base_consumed), so that it keeps giving the frame
    // being heard.
    int64_t dropped = 0;

    pthread_mutex_lock(&a->rt.ring_lock);
    if (first) {
        a->rt.base_consumed = 0;
        a->rt.cycle_start = 0;
        a->rt.anchor_set = 0;
        a->rt.anchor_wanted = 1;
        a->host.hold_ticks = 0;
        a->rt.starved_cycles = 0; // before the first frames nothing was owed
        // A stream that nothing links yet plays nothing: its clock stands
        // at the base while a link may still come in time, then runs on
        // the wall clock until it is linked and its first cycle takes
        // frames. Without a daemon it runs from the first write.
        bool lost = au_get(a->pw.lost) != 0;
        a->rt.wall_run = lost || (au_stream(a) && !au_get(a->pw.linked)) ? 1 : 0;
        a->host.wall_lag_ns = a->rt.wall_run && !lost ? LINK_GRACE_NS : 0;
        a->rt.wall_origin_ns = a->host.wall_start_ns + a->host.wall_lag_ns;
        a->rt.wait_origin_ns = a->host.wall_start_ns;
    }
    if (a->rt.starved_cycles > 0) {
        au_add(a->count.underruns, a->rt.starved_cycles);
        a->rt.starved_cycles = 0;
    }
    if (a->rt.wall_run == 3) {
        pthread_mutex_unlock(&a->rt.ring_lock);
        mavo_au_place_lost_run(a);
        pthread_mutex_lock(&a->rt.ring_lock);
    }
    // Nothing plays the ring: the frames the clock's own run has passed
    // over are never heard, so they leave the ring instead of filling it.
    bool unplayed = au_get(a->pw.lost) || (au_stream(a) && !au_get(a->pw.linked));
    if (a->rt.wall_run == 1 && unplayed) {
        int64_t at = a->host.pause_start_ns ? a->host.pause_start_ns : mavo_now_ns();
        int64_t elapsed = at - a->rt.wall_origin_ns;
        int64_t due = elapsed > 0 ? (int64_t)((double)elapsed * 1e-9 * au_get(a->host.rate)) : 0;
        int64_t held = (int64_t)(a->rt.write_pos - a->rt.read_pos);
        int64_t pass = due - a->rt.base_consumed < held ? due - a->rt.base_consumed : held;
        if (pass > 0) {
            a->rt.read_pos += (uint64_t)pass;
            a->rt.base_consumed += pass;
        }
    }
    if (skip > 0) {
        // Everything held and the head of the write are passed over.
        int64_t held = (int64_t)(a->rt.write_pos - a->rt.read_pos);
        dropped = held + skip;
        a->rt.read_pos = a->rt.write_pos;
        a->rt.base_consumed += dropped;
    }

    // The copy goes in slices, and outside ring_lock: a slice's slots are
    // first made free (the oldest frames dropped if the ring is full), then
    // filled without the lock (the callback only reads the held frames,
    // which these slots are not), then handed over. One hold of the lock per
    // slice hands one slice over and makes room for the next (the first
    // slice's room is made in the hold above). So the callback never waits
    // behind the copy, only behind the bookkeeping.
    int64_t slice = (int64_t)(WRITE_SLICE_BYTES / fb);
    if (slice < 1)
        slice = 1;
    int64_t done = skip;
    int64_t m = n - done < slice ? n - done : slice;
    dropped += make_room(a, m);
    // Only this thread moves write_pos: the copy may use it unlocked.
    uint64_t wpos = a->rt.write_pos;
    pthread_mutex_unlock(&a->rt.ring_lock);
    while (m > 0) {
        ring_put(a, wpos, data + (size_t)done * fb, m);
        done += m;
        wpos += (uint64_t)m;
        int64_t next = n - done < slice ? n - done : slice;
        pthread_mutex_lock(&a->rt.ring_lock);
        a->rt.write_pos = wpos;
        if (next > 0)
            dropped += make_room(a, next);
        pthread_mutex_unlock(&a->rt.ring_lock);
        m = next;
    }
    // A stream that nothing plays owes nothing: frames it drops are no
    // shortfall of the host's.
    if (dropped > 0 && !unplayed)
        au_add(a->count.underruns, 1);
    if (dropped > 0)
        mavo_note(inst, "audio ring full: dropped %d frames", (int)dropped);
    a->host.frames_written += frames;
    a->count.writes++;
    return MAVO_OK;
}

// Data thread, under ring_lock, at the first cycle that finds frames after
// the clock ran on the wall clock. A late link passes over the frames that
// the wall time since the first write (less pauses) has gone through, and
// those of this cycle, which is heard only when the next one begins; so the
// sound starts where the clock stands when it is heard, and the clock goes
// on from there without a step or a stand. Returns the frames passed over
// (at most avail).
static int32_t skip_wall_time(mavo_audio *a, int n, int32_t avail)
{
    int64_t elapsed = mavo_now_ns() - a->rt.wall_origin_ns;
    if (elapsed <= 0) {
        a->rt.wall_run = 0; // linked in time: stands at the base until heard
        return 0;
    }
    a->rt.wall_run = 2; // until the anchor is set
    int64_t due = (int64_t)((double)elapsed * 1e-9 * au_get(a->host.rate)) + n;
    int64_t skip = due - a->rt.base_consumed;
    if (skip <= 0)
        return 0;
    if (skip > avail)
        skip = avail;
    a->rt.read_pos += (uint64_t)skip;
    a->rt.base_consumed += skip;
    return (int32_t)skip;
}

// Data thread, under ring_lock. The sound's first cycle waits for a whole
// cycle's frames: a host's first write is often shorter than a cycle and its
// next comes a moment later (a decoder's first packet, then the rest), and
// taking the short one would play it followed by the rest of the cycle in
// silence. What a host writes short of a cycle and then nothing more (a
// short sound, the end of a file) plays two cycles after its first write;
// the clock stands at its base meanwhile, as before any sound.
static bool start_waits(const mavo_audio *a, int n, int32_t avail)
{
    if (a->rt.anchor_wanted != 1 || avail <= 0 || avail >= n)
        return false;
    int rate = au_get(a->host.rate);
    if (rate <= 0)
        return false;
    int64_t cycle_ns = (int64_t)n * 1000000000 / rate;
    return mavo_now_ns() - a->rt.wait_origin_ns < 2 * cycle_ns;
}

// PipeWire's data thread (or a test). Takes ring_lock; never allocates.
int mavo_au_ring_read(mavo_audio *a, uint8_t *dst, int n)
{
    const size_t fb = (size_t)a->host.frame_bytes;
    pthread_mutex_lock(&a->rt.ring_lock);
    // Paused: silence, and the ring keeps every frame for the resume. The
    // cycle still moves the clock's anchor, so that the clock goes on
    // through what the graph still plays and then stands at its end.
    if (a->rt.cb_paused) {
        memset(dst, 0, (size_t)n * fb);
        mavo_au_anchor_cycle(a, 0);
        a->rt.pause_silent++;
        pthread_mutex_unlock(&a->rt.ring_lock);
        return 0;
    }
    // A new stream after the daemon came back, before the host placed the
    // clock's run: nothing is known to be due yet.
    if (a->rt.wall_run == 3) {
        memset(dst, 0, (size_t)n * fb);
        mavo_au_anchor_cycle(a, 0);
        pthread_mutex_unlock(&a->rt.ring_lock);
        return 0;
    }
    int32_t avail = (int32_t)(a->rt.write_pos - a->rt.read_pos);
    if (a->rt.wall_run == 1 && avail > 0)
        avail -= skip_wall_time(a, n, avail);
    if (start_waits(a, n, avail)) {
        memset(dst, 0, (size_t)n * fb);
        mavo_au_anchor_cycle(a, 0);
        pthread_mutex_unlock(&a->rt.ring_lock);
        return 0;
    }
    int32_t take = n < avail ? n : avail;
    if (take > 0)
        ring_get(a, a->rt.read_pos, dst, take);
    if (avail < n) {
        memset(dst + (size_t)take * fb, 0, (size_t)(n - take) * fb);
        a->rt.starved_cycles++;
    }
    a->rt.read_pos += (uint64_t)take;
    // Only written under ring_lock, read elsewhere as a momentary value: a
    // plain atomic store does, without a locked add on every cycle.
    au_set(a->count.frames_consumed, a->count.frames_consumed + take);
    mavo_au_anchor_cycle(a, take);
    pthread_mutex_unlock(&a->rt.ring_lock);
    // The copy is the callback's own: scaled outside the lock.
    mavo_au_soft_gain(a, dst, take);
    return take;
}

// Data thread: the cycles this one came too late for, or that passed since
// the last one without the stream.
static void count_late_cycles(mavo_audio *a, const spa_io_position *pos)
{
    uint64_t p = pos->clock.position;
    uint64_t d = pos->clock.duration;
    uint64_t last = a->rt.last_graph_pos;
    int64_t now = mavo_now_ns(), last_ns = a->rt.last_cycle_ns;
    a->rt.last_graph_pos = p;
    a->rt.last_cycle_ns = now;
    if (d > 0 && last > 0 && p > last + d + d / 2) {
        au_add(a->count.missed_cycles, (int32_t)((p - last) / d - 1));
        return;
    }
    if (pos->clock.next_nsec > 0 && now > (int64_t)pos->clock.next_nsec) {
        au_add(a->count.missed_cycles, 1);
        return;
    }
    // A run held up past its cycle reads the position of the cycle the
    // driver has gone on to, one step on from the last: only the time
    // between two runs shows that a cycle went by without the stream.
    const spa_fraction &rate = pos->clock.rate;
    if (last_ns <= 0 || d == 0 || d > INT32_MAX || rate.num == 0 || rate.denom == 0)
        return;
    int64_t cycle_ns = (int64_t)((double)d * 1e9 * rate.num / rate.denom);
    if (cycle_ns > 0 && now - last_ns > cycle_ns + cycle_ns / 2)
        au_add(a->count.missed_cycles, 1);
}

// PipeWire's real-time data thread, once per graph cycle: fills one buffer
// from the ring under ring_lock, nothing else.
void mavo_au_on_process(void *data)
{
    mavo_audio *a = &static_cast<mavo_instance *>(data)->audio;
    pw_stream *s = __atomic_load_n(&a->pw.stream, __ATOMIC_ACQUIRE);
    if (!s || !g_pw.stream_dequeue_buffer || !g_pw.stream_queue_buffer)
        return;
    pw_buffer *b = g_pw.stream_dequeue_buffer(s);
    if (!b)
        return;
    spa_buffer *sb = b->buffer;
    if (!sb || sb->n_datas == 0 || !sb->datas || !sb->datas[0].data || !sb->datas[0].chunk ||
        a->host.frame_bytes <= 0) {
        g_pw.stream_queue_buffer(s, b);
        return;
    }
    spa_data *d = &sb->datas[0];
    uint32_t capacity = d->maxsize / (uint32_t)a->host.frame_bytes;
    if (capacity == 0 || capacity > INT32_MAX) {
        g_pw.stream_queue_buffer(s, b);
        return;
    }
    // What the graph asks for this cycle when PipeWire says so; otherwise
    // the cap. Giving more than asked leaves the surplus waiting in the
    // stream's converter, which delays the sound behind the clock by up to
    // the cap.
    int n = (int)capacity;
    int quantum = au_get(a->pw.quantum);
    if (b->requested > 0 && b->requested < (uint64_t)n)
        n = (int)b->requested;
    else if (b->requested == 0 && quantum > 0 && quantum < n)
        n = quantum;

    mavo_au_ring_read(a, static_cast<uint8_t *>(d->data), n);
    mavo_au_pause_cycle(a);
    const spa_io_position *pos =
        static_cast<const spa_io_position *>(__atomic_load_n(&a->pw.position, __ATOMIC_ACQUIRE));
    if (pos && pos->clock.duration > 0 && pos->clock.duration <= INT32_MAX)
        au_set(a->rt.graph_quantum, (int32_t)pos->clock.duration);
    if (pos)
        count_late_cycles(a, pos);

    d->chunk->offset = 0;
    d->chunk->stride = a->host.frame_bytes;
    d->chunk->size = (uint32_t)n * (uint32_t)a->host.frame_bytes;
    b->size = (uint64_t)n;
    g_pw.stream_queue_buffer(s, b);
}


// Host thread. Takes ring_lock, then (separately) the loop lock.
static void ring_flush(mavo_instance *inst)
{
    mavo_audio *a = &inst->audio;
    if (a->rt.ring_lock_ok) {
        pthread_mutex_lock(&a->rt.ring_lock);
        a->rt.write_pos = 0;
        a->rt.read_pos = 0;
        a->rt.base_consumed = 0;
        a->rt.cycle_start = 0;
        a->rt.anchor_set = 0;
        a->rt.anchor_wanted = 0;
        a->rt.starved_cycles = 0;
        a->rt.wall_run = 0;
        pthread_mutex_unlock(&a->rt.ring_lock);
    }
    a->host.hold_ticks = 0;
    a->host.floor_set = 0;
    if (a->pw.stream && a->pw.loop && mavo_pw_ok()) {
        g_pw.thread_loop_lock(a->pw.loop);
        if (a->pw.stream && g_pw.stream_flush)
            g_pw.stream_flush(a->pw.stream, false);
        g_pw.thread_loop_unlock(a->pw.loop);
    }
    a->count.flushes++;
    a->host.started = 0;
    a->host.frames_written = 0;
    a->host.clock_ticks = 0;
    a->host.clock_from_pipewire = 0;
}

// Playback core's thread. Only the first plane is read.
int lb_audio_write(void *user, const uint8_t *const *planes, const int *bytes, int frames,
                   int64_t pts)
{
    mavo_instance *inst = mavo_from_user(user);
    if (!inst || !planes)
        return MAVO_EINVAL;
    const uint8_t *data = planes[0];
    if (frames <= 0 || !data)
        return MAVO_EINVAL;
    mavo_audio *a = &inst->audio;
    int64_t need = (int64_t)frames * a->host.frame_bytes;
    // A byte count shorter than the frames announced would make the copy
    // read past the caller's buffer.
    if (bytes && (*bytes < 0 || (int64_t)*bytes < need))
        return MAVO_EINVAL;
    if (a->host.iec_codec != 0) {
        int64_t len = bytes ? *bytes : need;
        if (mavo_au_is_iec_burst(data, len))
            a->count.iec_bursts++;
        else
            a->count.iec_bad++;
    }
    return ring_write(inst, data, frames, pts);
}

// Playback core's thread.
int lb_audio_flush(void *user)
{
    mavo_instance *inst = mavo_from_user(user);
    if (!inst)
        return MAVO_EINVAL;
    ring_flush(inst);
    return MAVO_OK;
}
