// SPDX-License-Identifier: MIT
// The deferred-present slot: the presenting thread copies each picture in, the
// shell's GL thread draws the latest one from it.
#include "video/gl_state.h"
#include "video/pending.h"

#include <sched.h>
#include <time.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/instance.h"
#include "video/draw.h"
#include "video/formats.h"
#include "video/own_scope.h"

// mavo_create's thread, or the first deferred present (not guarded: an
// instance that defers says so in its configuration and gets it at creation).
void mavo_pending_init(mavo_instance *inst)
{
    if (inst->pending_lock.inited)
        return;
    pthread_mutex_init(&inst->pending_lock.mutex, nullptr);
    inst->pending_lock.inited = 1;
}

// Any thread.
bool mavo_deferred_lock(mavo_instance *inst)
{
    if (!inst->pending_lock.inited)
        return false;
    pthread_mutex_lock(&inst->pending_lock.mutex);
    return true;
}

void mavo_deferred_unlock(mavo_instance *inst, bool locked)
{
    if (locked)
        pthread_mutex_unlock(&inst->pending_lock.mutex);
}

// mavo_destroy's thread, after every other call has returned.
void mavo_pending_release(mavo_instance *inst)
{
    if (inst->pending_lock.inited)
        pthread_mutex_destroy(&inst->pending_lock.mutex);
    inst->pending_lock.inited = 0;
    free(inst->pending.buf);
    inst->pending.buf = nullptr;
    inst->pending.cap = 0;
}

// Bytes of each plane the slot copies: stride x rows, the stride being the
// format's own row size, or the caller's when that is shorter (the draw then
// refuses it as it would the caller's own frame). Padding past the row is
// never copied, so a hostile stride costs no memory. In 64 bits: stride x
// rows overflows 32 bits for large pictures. -4 for a row size beyond an int,
// 0 when nothing is to be copied, else 1.
static int plane_sizes(const lb_video_frame *sw, const mavo_format_info *fi, int64_t size[4],
                       int64_t stride[4], uint64_t *total)
{
    const int n = mavo_plane_count(fi);
    *total = 0;
    for (int i = 0; i < n; i++) {
        if (!sw->data[i])
            continue;
        int64_t row = mavo_plane_row_bytes(fi, (unsigned)i, sw->width);
        stride[i] = sw->stride[i] > 0 && sw->stride[i] < row ? sw->stride[i] : row;
        if (stride[i] > INT_MAX)
            return MAVO_EINVAL;
        size[i] = stride[i] * mavo_plane_rows(fi, (unsigned)i, sw->height);
        *total += (uint64_t)size[i];
    }
    return *total ? 1 : 0;
}

// One plane into the slot at its compact stride: one copy when the caller's
// rows are contiguous already, else row by row.
static void copy_plane(uint8_t *dst, const uint8_t *src, int64_t src_stride, int64_t stride,
                       int64_t size)
{
    if (src_stride <= 0 || src_stride == stride) {
        memcpy(dst, src, (size_t)size);
        return;
    }
    for (int64_t off = 0; off < size; off += stride, src += src_stride)
        memcpy(dst + off, src, (size_t)stride);
}

// Takes the pending mutex on the presenting thread, announced to the shell's
// GL thread (see mavo_gl_present_pending).
static void lock_for_present(mavo_instance *inst)
{
    __atomic_fetch_add(&inst->pending.core_waiting, 1, __ATOMIC_SEQ_CST);
    pthread_mutex_lock(&inst->pending_lock.mutex);
    __atomic_fetch_sub(&inst->pending.core_waiting, 1, __ATOMIC_SEQ_CST);
}

// A picture the shell's renderer could not draw is refused before it is
// copied: the copy of a 16384 x 16385 RGBA picture alone is a gigabyte. The
// limit is the renderer's GL_MAX_TEXTURE_SIZE once it has started, until then
// MAVO_MAX_FRAME_SIZE.
static bool beyond_limit(mavo_instance *inst, const lb_video_frame *sw)
{
    int32_t max = __atomic_load_n(&inst->gl.caps.max_tex, __ATOMIC_RELAXED);
    if (max <= 0)
        max = MAVO_MAX_FRAME_SIZE;
    if (sw->width <= max && sw->height <= max)
        return false;
    inst->stats.gl_failures++;
    mavo_note(inst, "deferred present: %d x %d is beyond the texture limit %d, not queued",
              sw->width, sw->height, max);
    return true;
}

int mavo_pending_queue(mavo_instance *inst, const lb_video_frame *sw,
                       const mavo_pic_colour *colour, int64_t pts, int64_t duration)
{
    mavo_pending_init(inst);
    const mavo_format_info *fi = mavo_fmt_find(sw->pix_fmt);
    int64_t size[4] = {0, 0, 0, 0};
    int64_t stride[4] = {0, 0, 0, 0};
    uint64_t total = 0;
    int r = MAVO_OK;
    if (!fi || beyond_limit(inst, sw))
        r = MAVO_EUNSUPPORTED;
    else if (plane_sizes(sw, fi, size, stride, &total) <= 0)
        r = MAVO_EINVAL;
    else if (total > (uint64_t)PTRDIFF_MAX)
        r = MAVO_ENOMEM;

    // One lock for the log entry and the copy: the shell's GL thread attaches
    // read-back checksums to the newest entry, and each wait for the mutex
    // may last one draw.
    lock_for_present(inst);
    mavo_flog_frame(inst, sw, pts, duration, false);
    if (r != MAVO_OK) {
        pthread_mutex_unlock(&inst->pending_lock.mutex);
        return r;
    }
    mavo_pending_frame *p = &inst->pending;
    if (p->cap < total) {
        // The old contents are replaced whole: no need to carry them over.
        uint8_t *grown = static_cast<uint8_t *>(malloc((size_t)total));
        if (!grown) {
            pthread_mutex_unlock(&inst->pending_lock.mutex);
            return MAVO_ENOMEM;
        }
        free(p->buf);
        p->buf = grown;
        p->cap = (size_t)total;
    }
    size_t off = 0;
    for (int i = 0; i < 4; i++) {
        if (size[i] > 0) {
            copy_plane(p->buf + off, sw->data[i], sw->stride[i], stride[i], size[i]);
            p->frame.data[i] = p->buf + off;
            p->frame.stride[i] = (int32_t)stride[i];
            off += (size_t)size[i];
        } else {
            p->frame.data[i] = nullptr;
            p->frame.stride[i] = 0;
        }
    }
    p->frame.width = sw->width;
    p->frame.height = sw->height;
    p->frame.pix_fmt = sw->pix_fmt;
    p->frame.reserved = 0;
    p->colour = *colour;
    p->pts = pts;
    p->duration = duration;
    if (p->valid && p->drawn_serial != p->serial)
        p->replaced++;
    p->queued++;
    p->serial++;
    p->valid = 1;
    pthread_mutex_unlock(&inst->pending_lock.mutex);
    return MAVO_OK;
}

// The shell's GL thread with the renderer's context current; takes the
// pending mutex and draws under it. 0 nothing queued yet, 1 a new picture,
// 2 the same picture again, or the draw's negative result. A repeat draws the
// plane textures as the last draw left them, without uploading again; and
// every call first lets a waiting present have the slot, so that however
// often the shell repaints, a present waits at most for one draw.
extern "C" MAVO_API int mavo_gl_present_pending(mavo_instance *inst)
{
    if (!inst)
        return MAVO_EINVAL;
    if (!inst->pending_lock.inited)
        return 0;
    mavo_pending_frame *p = &inst->pending;
    for (int spins = 0; __atomic_load_n(&p->core_waiting, __ATOMIC_SEQ_CST) > 0; spins++) {
        // The present takes the mutex as soon as nobody holds it; this only
        // waits for it to get there.
        if (spins < 64) {
            sched_yield();
        } else {
            struct timespec ts = {0, 50000};
            nanosleep(&ts, nullptr);
        }
    }
    pthread_mutex_lock(&inst->pending_lock.mutex);
    if (!p->valid) {
        pthread_mutex_unlock(&inst->pending_lock.mutex);
        return 0;
    }
    mavo_gl_state *g = &inst->gl;
    // A renderer of its own (mavo_gl_init with neither context nor surface
    // given) is bound for this draw only.
    mavo_own_scope bind(inst);
    if (bind.result()) {
        pthread_mutex_unlock(&inst->pending_lock.mutex);
        return bind.result();
    }
    bool repeat = p->serial == p->drawn_serial;
    bool uploaded = repeat && g->texc.tex_picture != 0 && g->texc.tex_picture == p->serial;
    g->pic = p->colour;
    int r = mavo_gl_draw_frame(inst, &p->frame, p->pts, p->duration, false, !uploaded);
    g->pic = mavo_pic_colour{};
    if (r < 0) {
        pthread_mutex_unlock(&inst->pending_lock.mutex);
        return r;
    }
    g->texc.tex_picture = p->serial; // the plane textures hold this picture now
    g->reason[0] = '\0';         // a failure before this draw no longer holds
    int result = 1;
    if (repeat) {
        p->redrawn++;
        result = 2;
    } else {
        p->drawn_serial = p->serial;
        p->drawn++;
    }
    pthread_mutex_unlock(&inst->pending_lock.mutex);
    return result;
}

// Any thread; takes the pending mutex.
extern "C" MAVO_API uint64_t mavo_pending_serial(mavo_instance *inst)
{
    if (!inst || !inst->pending_lock.inited)
        return 0;
    pthread_mutex_lock(&inst->pending_lock.mutex);
    uint64_t s = inst->pending.serial;
    pthread_mutex_unlock(&inst->pending_lock.mutex);
    return s;
}

// Any thread; takes the pending mutex when it exists so the figures are of
// one moment.
extern "C" MAVO_API const char *mavo_pending_info_json(mavo_instance *inst)
{
    if (!inst)
        return "{}";
    bool locked = mavo_deferred_lock(inst);
    mavo_pending_frame p = inst->pending;
    mavo_deferred_unlock(inst, locked);
    return mavo_json_out(inst,
                         "{\"deferred\":%d,\"queued\":%lld,\"drawn\":%lld,\"redrawn\":%lld,"
                         "\"replaced\":%lld,\"serial\":%llu,\"drawn_serial\":%llu,"
                         "\"pts_ticks\":%lld,\"w\":%d,\"h\":%d,\"pix_fmt\":%d}",
                         inst->cfg.present, (long long)p.queued, (long long)p.drawn,
                         (long long)p.redrawn, (long long)p.replaced,
                         (unsigned long long)p.serial, (unsigned long long)p.drawn_serial,
                         (long long)p.pts, p.frame.width, p.frame.height, p.frame.pix_fmt);
}
