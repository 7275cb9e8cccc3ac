// SPDX-License-Identifier: MIT
// The frame log: one entry per presented frame, the last 256 readable by index.
#include <climits>
#include <cstring>

#include "core/fnv1a.h"
#include "diag/frame_log.h"

#include "core/instance.h"
#include "video/formats.h"
#include "video/video.h"

// The presenting thread (or the checksum helper beside it) writes the log while
// the shell reads it and attaches read-back checksums from its own threads, in
// either presentation mode: every access takes the log's lock, for as long as
// an entry takes to copy. The frame's checksum is computed before, unlocked.

void mavo_flog_init(mavo_instance *inst)
{
    mavo_frame_log *log = &inst->flog;
    log->lock_inited = pthread_mutex_init(&log->lock, nullptr) == 0;
    log->enabled = 1;
}

void mavo_flog_release(mavo_instance *inst)
{
    mavo_frame_log *log = &inst->flog;
    if (log->lock_inited)
        pthread_mutex_destroy(&log->lock);
    log->lock_inited = 0;
}

// A lock that could not be created (never on Linux) leaves the log unguarded,
// as a single-threaded host needs it.
static void log_lock(mavo_frame_log *log)
{
    if (log->lock_inited)
        pthread_mutex_lock(&log->lock);
}

static void log_unlock(mavo_frame_log *log)
{
    if (log->lock_inited)
        pthread_mutex_unlock(&log->lock);
}

bool mavo_flog_enabled(const mavo_instance *inst)
{
    return __atomic_load_n(&inst->flog.enabled, __ATOMIC_RELAXED) != 0;
}

int64_t mavo_flog_count(mavo_instance *inst)
{
    log_lock(&inst->flog);
    int64_t n = inst->flog.count;
    log_unlock(&inst->flog);
    return n;
}

void mavo_flog_reset(mavo_instance *inst)
{
    log_lock(&inst->flog);
    inst->flog.before_reset += inst->flog.count;
    inst->flog.count = 0;
    memset(inst->flog.entries, 0, sizeof inst->flog.entries);
    log_unlock(&inst->flog);
}

static mavo_frame_entry *entry_at(mavo_frame_log *log, int64_t index)
{
    return &log->entries[(uint64_t)index % MAVO_FLOG_ENTRIES];
}

// The frame log's own rule, fixed because stored logs and other back ends
// compare against it: plane 0 over height rows, planes 1 and 2 over half the
// height rounded up, in every format, each over stride x rows bytes. A plane
// with a stride of 0 or less holds no bytes here: the hash goes on over
// nothing (unchanged), so a frame whose planes all have such strides gives
// the hash of nothing, the offset basis. Only a frame with no plane at all
// gives 0.
uint32_t mavo_flog_src_crc(const lb_video_frame *f)
{
    uint32_t crc = 0;
    bool started = false;
    const int height = f->height > 0 ? f->height : 0;
    const size_t half = (size_t)mavo_half_up(height);
    for (int i = 0; i < 3; i++) {
        if (!f->data[i])
            continue;
        if (!started)
            crc = mavo_fnv1a(nullptr, 0, 0); // the chain starts here
        started = true;
        if (f->stride[i] <= 0)
            continue;
        size_t rows = i == 0 ? (size_t)height : half;
        crc = mavo_fnv1a(f->data[i], (size_t)f->stride[i] * rows, crc);
    }
    return crc;
}

// The presenting thread, or the checksum helper while it waits.
int64_t mavo_flog_frame(mavo_instance *inst, const lb_video_frame *frame, int64_t pts,
                        int64_t duration, bool with_crc)
{
    mavo_frame_log *log = &inst->flog;
    const uint32_t crc = with_crc && mavo_flog_enabled(inst) ? mavo_flog_src_crc(frame) : 0;
    log_lock(log);
    if (log->enabled) {
        mavo_frame_entry *e = entry_at(log, log->count);
        memset(e, 0, sizeof *e);
        e->pts_ticks = pts;
        e->dur_ticks = duration;
        e->w = frame->width;
        e->h = frame->height;
        e->src_crc = crc;
    }
    log->count++;
    const int64_t id = log->before_reset + log->count;
    log_unlock(log);
    return id;
}

// Any thread; takes the log's lock.
extern "C" MAVO_API int mavo_frame_count(mavo_instance *inst)
{
    if (!inst)
        return 0;
    int64_t n = mavo_flog_count(inst);
    return n > INT_MAX ? INT_MAX : (int)n;
}

// Any thread; takes the log's lock for the copy of the entry.
extern "C" MAVO_API const char *mavo_frame_json(mavo_instance *inst, int index)
{
    if (!inst)
        return "{}";
    mavo_frame_log *log = &inst->flog;
    log_lock(log);
    int64_t lo = (log->count > MAVO_FLOG_ENTRIES ? log->count : MAVO_FLOG_ENTRIES) -
                 MAVO_FLOG_ENTRIES;
    if (index < 0 || index < lo || index >= log->count) {
        log_unlock(log);
        return "{}";
    }
    const mavo_frame_entry e = log->entries[(uint64_t)index % MAVO_FLOG_ENTRIES];
    log_unlock(log);
    return mavo_json_out(inst,
                         "{\"pts_ticks\":%lld,\"dur_ticks\":%lld,\"w\":%d,\"h\":%d,"
                         "\"src_crc\":%u,\"gl_crc\":%u}",
                         (long long)e.pts_ticks, (long long)e.dur_ticks, e.w, e.h,
                         e.src_crc, e.gl_crc);
}

// Any thread; takes the log's lock.
extern "C" MAVO_API void mavo_flog_set(mavo_instance *inst, int enabled)
{
    if (!inst)
        return;
    log_lock(&inst->flog);
    __atomic_store_n(&inst->flog.enabled, enabled != 0 ? 1 : 0, __ATOMIC_RELAXED);
    log_unlock(&inst->flog);
}

// The thread that read the picture back (the GL thread); takes the log's lock.
// The checksum goes to the entry of the picture that was in the target when it
// was read: the newest entry may be a picture presented since (deferred: the
// core does not wait for the shell's draw) or one whose draw failed (direct).
// An entry reset or rotated out of the kept window since gets nothing: its
// position holds a newer entry by now.
extern "C" MAVO_API void mavo_flog_attach_gl(mavo_instance *inst)
{
    if (!inst)
        return;
    const uint32_t crc = mavo_gl_readback_crc(inst);
    const int64_t id = mavo_gl_readback_entry(inst);
    mavo_frame_log *log = &inst->flog;
    log_lock(log);
    const int64_t index = id - 1 - log->before_reset;
    if (id > 0 && index >= 0 && index < log->count && index >= log->count - MAVO_FLOG_ENTRIES)
        entry_at(log, index)->gl_crc = crc;
    log_unlock(log);
}
