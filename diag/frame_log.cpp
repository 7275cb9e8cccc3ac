// SPDX-License-Identifier: MIT
// The frame log: one entry per presented frame, the last 256 readable by index.
#include <climits>
#include <cstring>

#include "core/fnv1a.h"
#include "diag/frame_log.h"

#include "core/instance.h"
#include "video/formats.h"
#include "video/video.h"

// In deferred presentation the playback thread writes the log under the
// pending mutex while the shell's thread reads it and attaches checksums, so
// the shell-side calls take the mutex too (mavo_deferred_lock); in direct mode
// one thread does all.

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

// The presenting thread.
void mavo_flog_frame(mavo_instance *inst, const lb_video_frame *frame, int64_t pts,
                     int64_t duration, bool with_crc)
{
    mavo_frame_log *log = &inst->flog;
    if (log->enabled) {
        mavo_frame_entry *e = entry_at(log, log->count);
        memset(e, 0, sizeof *e);
        e->pts_ticks = pts;
        e->dur_ticks = duration;
        e->w = frame->width;
        e->h = frame->height;
        if (with_crc)
            e->src_crc = mavo_flog_src_crc(frame);
    }
    log->count++;
}

// Any thread; takes the pending mutex when it exists.
extern "C" MAVO_API int mavo_frame_count(mavo_instance *inst)
{
    if (!inst)
        return 0;
    bool locked = mavo_deferred_lock(inst);
    int64_t n = inst->flog.count;
    mavo_deferred_unlock(inst, locked);
    return n > INT_MAX ? INT_MAX : (int)n;
}

extern "C" MAVO_API const char *mavo_frame_json(mavo_instance *inst, int index)
{
    if (!inst)
        return "{}";
    bool locked = mavo_deferred_lock(inst);
    const mavo_frame_log *log = &inst->flog;
    int64_t lo = (log->count > MAVO_FLOG_ENTRIES ? log->count : MAVO_FLOG_ENTRIES) -
                 MAVO_FLOG_ENTRIES;
    if (index < 0 || index < lo || index >= log->count) {
        mavo_deferred_unlock(inst, locked);
        return "{}";
    }
    const mavo_frame_entry e = log->entries[(uint64_t)index % MAVO_FLOG_ENTRIES];
    mavo_deferred_unlock(inst, locked);
    return mavo_json_out(inst,
                         "{\"pts_ticks\":%lld,\"dur_ticks\":%lld,\"w\":%d,\"h\":%d,"
                         "\"src_crc\":%u,\"gl_crc\":%u}",
                         (long long)e.pts_ticks, (long long)e.dur_ticks, e.w, e.h,
                         e.src_crc, e.gl_crc);
}

// Any thread; takes the pending mutex when it exists.
extern "C" MAVO_API void mavo_flog_set(mavo_instance *inst, int enabled)
{
    if (!inst)
        return;
    bool locked = mavo_deferred_lock(inst);
    inst->flog.enabled = enabled != 0;
    mavo_deferred_unlock(inst, locked);
}

// The thread that read the picture back (the GL thread); takes the pending
// mutex when it exists.
extern "C" MAVO_API void mavo_flog_attach_gl(mavo_instance *inst)
{
    if (!inst)
        return;
    bool locked = mavo_deferred_lock(inst);
    if (inst->flog.count > 0)
        entry_at(&inst->flog, inst->flog.count - 1)->gl_crc = mavo_gl_last_crc(inst);
    mavo_deferred_unlock(inst, locked);
}
