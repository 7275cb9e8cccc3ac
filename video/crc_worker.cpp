// SPDX-License-Identifier: MIT
// The frame log's checksum beside the present: handed to one helper of the
// renderer's pool before the frame is converted or uploaded, so the checksum
// costs no time of its own on the present path and shares the machine's
// threads with the conversion instead of competing with it.
#include "video/crc_worker.h"

#include "core/instance.h"
#include "video/gl_state.h"

static void log_frame(void *ctx, int part, int thread)
{
    mavo_crc_worker *w = static_cast<mavo_crc_worker *>(ctx);
    w->entry = mavo_flog_frame(w->inst, w->frame, w->pts, w->duration, true);
}

// The presenting thread.
int mavo_crc_begin(mavo_instance *inst, const lb_video_frame *frame, int64_t pts,
                   int64_t duration)
{
    mavo_crc_worker *w = &inst->gl.crc;
    mavo_cpu_pool *pool = &inst->gl.cpu.pool;
    // One helper is enough for the checksum; the conversion adds the rest.
    if (mavo_pool_start(pool, 2) < 2)
        return 0;
    w->inst = inst;
    w->frame = frame;
    w->pts = pts;
    w->duration = duration;
    w->entry = 0;
    w->busy = mavo_pool_side_begin(pool, log_frame, w);
    return w->busy;
}

// The presenting thread.
int64_t mavo_crc_wait(mavo_instance *inst)
{
    mavo_crc_worker *w = &inst->gl.crc;
    if (!w->busy)
        return 0;
    mavo_pool_side_wait(&inst->gl.cpu.pool);
    w->busy = 0;
    return w->entry;
}

// The thread that stops the renderer.
void mavo_crc_stop(mavo_instance *inst)
{
    (void)mavo_crc_wait(inst);
}
