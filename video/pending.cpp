// SPDX-License-Identifier: MIT
// The deferred-present slots: the presenting thread copies each picture in, the
// shell's GL thread draws the latest one from them (the hand-over is described
// in pending.h).
#include "video/gl_state.h"
#include "video/pending.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/instance.h"
#include "video/draw_frame.h"
#include "video/formats.h"
#include "video/own_scope.h"

static void lock_init(mavo_lock *l)
{
    if (l->inited)
        return;
    pthread_mutex_init(&l->mutex, nullptr);
    l->inited = 1;
}

static void lock_release(mavo_lock *l)
{
    if (l->inited)
        pthread_mutex_destroy(&l->mutex);
    l->inited = 0;
}

// mavo_create's thread, or the first deferred present (not guarded: an
// instance that defers says so in its configuration and gets it at creation).
void mavo_pending_init(mavo_instance *inst)
{
    if (inst->pending_lock.inited)
        return;
    lock_init(&inst->present_lock);
    mavo_pending_frame *p = &inst->pending;
    p->back = 0;
    p->ready = 1;
    p->front = 2;
    lock_init(&inst->pending_lock); // last: the presence of both is told by this one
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

static void present_lock(mavo_instance *inst)
{
    pthread_mutex_lock(&inst->present_lock.mutex);
}

static void present_unlock(mavo_instance *inst)
{
    pthread_mutex_unlock(&inst->present_lock.mutex);
}

// mavo_destroy's thread, after every other call has returned.
void mavo_pending_release(mavo_instance *inst)
{
    lock_release(&inst->pending_lock);
    lock_release(&inst->present_lock);
    for (mavo_pending_slot &s : inst->pending.slot) {
        free(s.buf);
        s.buf = nullptr;
        s.cap = 0;
    }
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

// The slot's buffer holds at least total bytes; its old contents are replaced
// whole, so they are not carried over. False when there is no memory.
static bool slot_fit(mavo_pending_slot *s, uint64_t total)
{
    if (s->cap >= total)
        return true;
    uint8_t *grown = static_cast<uint8_t *>(malloc((size_t)total));
    if (!grown)
        return false;
    free(s->buf);
    s->buf = grown;
    s->cap = (size_t)total;
    return true;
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
    mavo_pending_frame *p = &inst->pending;
    mavo_pending_slot *s = &p->slot[p->back];
    if (r == MAVO_OK && !slot_fit(s, total))
        r = MAVO_ENOMEM; // the slots are untouched: the previous picture stays
    if (r != MAVO_OK) {
        mavo_flog_frame(inst, sw, pts, duration, false);
        return r;
    }

    // The back slot is this thread's alone: the copy takes no lock.
    size_t off = 0;
    for (int i = 0; i < 4; i++) {
        if (size[i] > 0) {
            copy_plane(s->buf + off, sw->data[i], sw->stride[i], stride[i], size[i]);
            s->frame.data[i] = s->buf + off;
            s->frame.stride[i] = (int32_t)stride[i];
            off += (size_t)size[i];
        } else {
            s->frame.data[i] = nullptr;
            s->frame.stride[i] = 0;
        }
    }
    s->frame.width = sw->width;
    s->frame.height = sw->height;
    s->frame.pix_fmt = sw->pix_fmt;
    s->frame.reserved = 0;
    s->colour = *colour;
    s->pts = pts;
    s->duration = duration;
    // The slot keeps the picture's log entry: the shell may read back a
    // picture after newer ones were logged, and its checksum goes to this one.
    s->entry = mavo_flog_frame(inst, sw, pts, duration, false);

    present_lock(inst);
    // The picture it replaces was never drawn: the shell had not picked it
    // up, or its last draw failed (one in progress counts itself).
    if (p->valid && (p->fresh || p->failed_draw))
        p->replaced++;
    p->failed_draw = 0;
    p->queued++;
    p->serial++;
    s->serial = p->serial;
    p->pts = pts;
    p->width = sw->width;
    p->height = sw->height;
    p->pix_fmt = sw->pix_fmt;
    int32_t was_ready = p->ready;
    p->ready = p->back;
    p->back = was_ready;
    p->fresh = 1;
    p->valid = 1;
    present_unlock(inst);

    // The slot just got back is readied for the next picture of this size,
    // so that the next present allocates nothing; when there is no memory
    // now, that present tries again and says so.
    (void)slot_fit(&p->slot[p->back], total);
    return MAVO_OK;
}

// The shell's GL thread with the renderer's context current. Picks up the
// newest picture under the present lock, then draws its own front slot under
// the shared mutex (overlay store, colour description), never holding the
// present lock for longer than the trade. 0 nothing queued yet, 1 a new
// picture, 2 the same picture again, or the draw's negative result. A repeat
// draws the plane textures as the last draw left them, without uploading
// again.
extern "C" MAVO_API int mavo_gl_present_pending(mavo_instance *inst)
{
    if (!inst)
        return MAVO_EINVAL;
    if (!inst->pending_lock.inited)
        return 0;
    mavo_pending_frame *p = &inst->pending;
    present_lock(inst);
    if (!p->valid) {
        present_unlock(inst);
        return 0;
    }
    if (p->fresh) {
        int32_t was_front = p->front;
        p->front = p->ready;
        p->ready = was_front;
        p->fresh = 0;
    }
    p->failed_draw = 0; // a draw is under way: it counts its own failure
    uint64_t drawn_serial = p->drawn_serial;
    present_unlock(inst);

    // The front slot is this thread's alone until its next pick-up.
    const mavo_pending_slot *s = &p->slot[p->front];
    bool repeat = s->serial == drawn_serial;
    mavo_gl_state *g = &inst->gl;
    int r;
    {
        pthread_mutex_lock(&inst->pending_lock.mutex);
        // A renderer of its own (mavo_gl_init with neither context nor
        // surface given) is bound for this draw only.
        mavo_own_scope bind(inst);
        r = bind.result();
        if (!r) {
            bool uploaded = repeat && g->texc.tex_picture != 0 && g->texc.tex_picture == s->serial;
            g->pic = s->colour;
            r = mavo_gl_draw_frame(inst, &s->frame, s->pts, s->duration, false, !uploaded);
            g->pic = mavo_pic_colour{};
            if (r >= 0) {
                g->texc.tex_picture = s->serial; // the plane textures hold this picture now
                g->logged.drawn = s->entry;
                g->reason[0] = '\0';        // a failure before this draw no longer holds
            }
        }
        pthread_mutex_unlock(&inst->pending_lock.mutex);
    }

    present_lock(inst);
    int result = 1;
    if (r < 0) {
        // A picture that failed its first draw and is replaced already was
        // never drawn; else the next present counts it when it replaces it.
        if (!repeat) {
            if (p->serial != s->serial)
                p->replaced++;
            else
                p->failed_draw = 1;
        }
        result = r;
    } else if (repeat) {
        p->redrawn++;
        result = 2;
    } else {
        p->drawn_serial = s->serial;
        p->drawn++;
    }
    present_unlock(inst);
    return result;
}

// Any thread; takes the present lock.
extern "C" MAVO_API uint64_t mavo_pending_serial(mavo_instance *inst)
{
    if (!inst || !inst->pending_lock.inited)
        return 0;
    present_lock(inst);
    uint64_t s = inst->pending.serial;
    present_unlock(inst);
    return s;
}

// Any thread; takes the present lock when it exists so the figures are of
// one moment.
extern "C" MAVO_API const char *mavo_pending_info_json(mavo_instance *inst)
{
    if (!inst)
        return "{}";
    // The scalars only: the slots' contents belong to the two threads.
    struct {
        int64_t queued, drawn, redrawn, replaced, pts;
        uint64_t serial, drawn_serial;
        int32_t width, height, pix_fmt;
    } p{};
    if (inst->pending_lock.inited) {
        const mavo_pending_frame &q = inst->pending;
        present_lock(inst);
        p = {q.queued, q.drawn,  q.redrawn, q.replaced, q.pts,
             q.serial, q.drawn_serial, q.width, q.height, q.pix_fmt};
        present_unlock(inst);
    }
    return mavo_json_out(inst,
                         "{\"deferred\":%d,\"queued\":%lld,\"drawn\":%lld,\"redrawn\":%lld,"
                         "\"replaced\":%lld,\"serial\":%llu,\"drawn_serial\":%llu,"
                         "\"pts_ticks\":%lld,\"w\":%d,\"h\":%d,\"pix_fmt\":%d}",
                         inst->cfg.present, (long long)p.queued, (long long)p.drawn,
                         (long long)p.redrawn, (long long)p.replaced,
                         (unsigned long long)p.serial, (unsigned long long)p.drawn_serial,
                         (long long)p.pts, p.width, p.height, p.pix_fmt);
}
