// Placeholder renderer: answers as a renderer that is not running. Replaced by
// the real renderer files; delete this file when they land.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/instance.h"
#include "core/ops.h"
#include "video/hw_present.h"

// Answers the renderer's entry points without drawing: start records a reason and fails, while
// resize and read-back report not ready. A frame passed to lb_video_present is still checked,
// logged and counted as a failure before the same answer. State lives in the instance, where the
// JSON functions read it back.
int mavo_gl_start(mavo_instance *inst, const char *)
{
    // With GL switched off in the configuration, the stored reason stays untouched and the code
    // differs from a platform failure.
    if (!inst->cfg.gl)
        return MAVO_EUNSUPPORTED;
    snprintf(inst->gl.reason, sizeof inst->gl.reason, "renderer not available");
    return MAVO_EPLATFORM;
}

void mavo_gl_stop(mavo_instance *inst)
{
    if (inst)
        inst->gl.ready = 0;
}

void mavo_pending_init(mavo_instance *inst)
{
    // Initialising a live mutex again is undefined, so the flag makes repeated calls harmless.
    if (inst->pending_lock.inited)
        return;
    pthread_mutex_init(&inst->pending_lock.mutex, nullptr);
    inst->pending_lock.inited = 1;
}

void mavo_pending_release(mavo_instance *inst)
{
    // Clearing the flag afterwards lets a second release skip the destroy and a later init build
    // the mutex again.
    if (inst->pending_lock.inited)
        pthread_mutex_destroy(&inst->pending_lock.mutex);
    inst->pending_lock.inited = 0;
    // Pointer and capacity are reset together, so a repeated release only frees null.
    free(inst->pending.buf);
    inst->pending.buf = nullptr;
    inst->pending.cap = 0;
}

int lb_video_present(void *user, const lb_hw_frame *hw, const lb_video_frame *sw, int64_t pts,
                     int64_t duration)
{
    mavo_instance *inst = mavo_from_user(user);
    if (!inst)
        return MAVO_EINVAL;
    lb_video_frame local;
    // A hardware frame takes precedence over sw. A zero return means the branch has settled the
    // call and result holds the answer; otherwise local stands in for sw.
    if (hw) {
        int result;
        if (!mavo_hw_present_branch(inst, hw, pts, duration, &local, &result))
            return result;
        sw = &local;
    }
    // Catches a call with neither frame as well as empty dimensions; such calls are neither logged
    // nor counted.
    if (!sw || sw->width <= 0 || sw->height <= 0)
        return MAVO_EINVAL;
    mavo_flog_frame(inst, sw, pts, duration, !inst->cfg.present);
    inst->stats.gl_failures++;
    return MAVO_ENOTREADY;
}

int lb_video_set_hdr(void *user, const lb_hdr_metadata *hdr)
{
    mavo_instance *inst = mavo_from_user(user);
    if (!inst)
        return MAVO_EINVAL;
    // Null keeps the previous metadata, yet the call still counts.
    if (hdr)
        memcpy(&inst->hdr.meta, hdr, sizeof *hdr);
    inst->hdr.calls++;
    return MAVO_OK;
}

extern "C" MAVO_API int mavo_gl_init(mavo_instance *inst, const char *options)
{
    return inst ? mavo_gl_start(inst, options) : MAVO_EINVAL;
}

extern "C" MAVO_API void mavo_gl_shutdown(mavo_instance *inst)
{
    mavo_gl_stop(inst);
}

extern "C" MAVO_API int mavo_gl_resize(mavo_instance *inst, int, int)
{
    return inst ? MAVO_ENOTREADY : MAVO_EINVAL;
}

extern "C" MAVO_API const char *mavo_gl_info_json(mavo_instance *inst)
{
    if (!inst)
        return "{}";
    // Escaping can lengthen the text, so the buffer is sized from the reason's full capacity.
    char reason[MAVO_ESC_CAP(sizeof inst->gl.reason)];
    return mavo_json_out(inst, "{\"ready\":0,\"reason\":\"%s\"}",
                         mavo_json_esc(reason, sizeof reason, inst->gl.reason));
}

extern "C" MAVO_API int mavo_gl_read_rgba(mavo_instance *inst, uint8_t *, int, int *, int *)
{
    return inst ? MAVO_ENOTREADY : MAVO_EINVAL;
}

extern "C" MAVO_API uint32_t mavo_gl_last_crc(mavo_instance *inst)
{
    return inst ? inst->gl.last_crc : 0;
}

extern "C" MAVO_API int mavo_gl_present_pending(mavo_instance *inst)
{
    return inst ? 0 : MAVO_EINVAL;
}

extern "C" MAVO_API uint64_t mavo_pending_serial(mavo_instance *inst)
{
    return inst ? inst->pending.serial : 0;
}

extern "C" MAVO_API const char *mavo_pending_info_json(mavo_instance *inst)
{
    if (!inst)
        return "{}";
    const mavo_pending_frame *p = &inst->pending;
    // Variadic arguments are not converted to match the format, hence the explicit 64-bit casts.
    return mavo_json_out(inst,
                         "{\"deferred\":%d,\"queued\":%lld,\"drawn\":%lld,\"redrawn\":%lld,"
                         "\"replaced\":%lld,\"serial\":%llu,\"drawn_serial\":%llu,"
                         "\"pts_ticks\":%lld,\"w\":%d,\"h\":%d,\"pix_fmt\":%d}",
                         inst->cfg.present, (long long)p->queued, (long long)p->drawn,
                         (long long)p->redrawn, (long long)p->replaced,
                         (unsigned long long)p->serial, (unsigned long long)p->drawn_serial,
                         (long long)p->pts, p->frame.width, p->frame.height, p->frame.pix_fmt);
}
