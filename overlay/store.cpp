// SPDX-License-Identifier: MIT
// The overlay store: push and clear from the playback core, copy-back to the
// shell, and the lock that the store shares with deferred presentation.
#include <pthread.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/fnv1a.h"
#include "core/instance.h"
#include "core/ops.h"
#include "overlay/seams.h"

// Largest byte count the store holds or reads for one push.
static const uint64_t max_bitmap = INT32_MAX;

static constinit mavo_seam<mavo_overlay_realloc_fn> g_grow{realloc};

int mavo_seam_overlay_realloc(mavo_overlay_realloc_fn fn)
{
    g_grow.set(fn);
    return MAVO_OK;
}

bool mavo_overlay_lock(mavo_instance *inst)
{
    return mavo_deferred_lock(inst);
}

void mavo_overlay_unlock(mavo_instance *inst, bool locked)
{
    mavo_deferred_unlock(inst, locked);
}

void mavo_overlay_release(mavo_instance *inst)
{
    free(inst->overlay.rgba);
    inst->overlay.rgba = nullptr;
    inst->overlay.capacity = 0;
}

// Grows the buffer to exactly size bytes when it is smaller; on failure the
// old buffer and its contents stay.
static bool ensure_capacity(mavo_overlay *ov, uint64_t size)
{
    if (ov->capacity >= size)
        return true;
    void *grown = g_grow.get()(ov->rgba, (size_t)size);
    if (!grown)
        return false;
    ov->rgba = static_cast<uint8_t *>(grown);
    ov->capacity = size;
    return true;
}

// The playback core's thread (in direct presentation the thread that presents,
// since the draw reads the store unlocked). Deferred: any thread; takes the
// deferred mutex around the store update.
int lb_subtitle_overlay(void *user, const uint8_t *rgba, int w, int h, int stride, int x, int y,
                        int64_t pts, int64_t duration)
{
    mavo_instance *inst = mavo_from_user(user);
    if (!inst || !rgba || w <= 0 || h <= 0)
        return MAVO_EINVAL;

    // Every size in 64 bits, checked before anything is allocated or read.
    // The stored bitmap must fit an int32 byte count (the copy-back answers
    // with one, into an int32 capacity), and so must the source extent the
    // push reads: a larger rectangle is refused, not attempted.
    const uint64_t row = (uint64_t)w * 4;
    if (row > INT32_MAX)
        return MAVO_EINVAL;
    const uint64_t src_stride = stride > 0 ? (uint64_t)stride : row;
    const uint64_t size = row * (uint64_t)h;
    const uint64_t extent = (uint64_t)(h - 1) * src_stride + row;
    if (size > max_bitmap || extent > max_bitmap)
        return MAVO_EINVAL;

    bool locked = mavo_overlay_lock(inst);
    mavo_overlay *ov = &inst->overlay;
    if (!ensure_capacity(ov, size)) {
        mavo_overlay_unlock(inst, locked);
        return MAVO_ENOMEM;
    }
    if (src_stride == row) {
        memcpy(ov->rgba, rgba, (size_t)size);
    } else {
        for (uint64_t i = 0; i < (uint64_t)h; i++)
            memcpy(ov->rgba + i * row, rgba + i * src_stride, (size_t)row);
    }
    ov->w = w;
    ov->h = h;
    ov->stride = (int32_t)row;
    ov->x = x;
    ov->y = y;
    ov->pts = pts;
    ov->dur = duration;
    ov->crc = mavo_fnv1a(ov->rgba, (size_t)size, 0);
    ov->visible = 1;
    ov->generation++;
    ov->pushes++;
    mavo_overlay_unlock(inst, locked);
    return MAVO_OK;
}

// Same thread rules and lock as lb_subtitle_overlay. Only visibility changes:
// the bitmap stays for copy-back and the next push reuses its buffer.
int lb_subtitle_clear(void *user)
{
    mavo_instance *inst = mavo_from_user(user);
    if (!inst)
        return MAVO_EINVAL;
    bool locked = mavo_overlay_lock(inst);
    mavo_overlay *ov = &inst->overlay;
    ov->generation++;
    ov->clears++;
    ov->visible = 0;
    mavo_overlay_unlock(inst, locked);
    return MAVO_OK;
}

// The shell's thread. Deferred: takes the deferred mutex, so a push from
// the core cannot change the bitmap halfway through the copy. Direct: must not
// overlap a push or clear. Ignores visibility: a cleared bitmap still copies.
extern "C" MAVO_API int mavo_overlay_copy_rgba(mavo_instance *inst, uint8_t *dst, int capacity,
                                               int *w, int *h, int *x, int *y)
{
    if (!inst || !dst)
        return MAVO_EINVAL;
    bool locked = mavo_overlay_lock(inst);
    const mavo_overlay *ov = &inst->overlay;
    int result;
    // A bitmap above INT32_MAX bytes can never fit an int32 capacity.
    const uint64_t len = ov->w > 0 && ov->h > 0 ? (uint64_t)ov->w * (uint64_t)ov->h * 4 : 0;
    if (len == 0 || !ov->rgba || len > ov->capacity) {
        result = MAVO_ENOTREADY;
    } else {
        if (capacity < 0 || (uint64_t)capacity < len) {
            result = MAVO_EINVAL;
        } else {
            memcpy(dst, ov->rgba, (size_t)len);
            if (w)
                *w = ov->w;
            if (h)
                *h = ov->h;
            if (x)
                *x = ov->x;
            if (y)
                *y = ov->y;
            result = (int)len;
        }
    }
    mavo_overlay_unlock(inst, locked);
    return result;
}
