// SPDX-License-Identifier: MIT
// The per-instance VAAPI device: created on first need, released at destroy.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/instance.h"
#include "hwdec/codec_table.h"
#include "hwdec/ffmpeg_log.h"
#include "hwdec/vaapi_device.h"
#include "video/video.h"

void mavo_hw_set_reason(mavo_instance *inst, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(inst->hw.reason, sizeof inst->hw.reason, fmt, ap);
    va_end(ap);
    // FFmpeg's own words for what just failed, when it said something.
    if (const char *said = mavo_hw_log_said(inst)) {
        size_t n = strlen(inst->hw.reason);
        snprintf(inst->hw.reason + n, sizeof inst->hw.reason - n, " (%s)", said);
    }
}

// The thread that drives the instance's decoding slots.
int mavo_hw_device_get(mavo_instance *inst)
{
    mavo_hw_state *hw = &inst->hw;
    if (hw->device)
        return 1;
    if (hw->device_failed)
        return 0;
    mavo_hw_log_scope log_scope(inst);

    // A failed load is final for the process: every instance reports the
    // first attempt's text instead of trying again.
    if (!mavo_codec_load()) {
        mavo_hw_set_reason(inst, "%s", g_codec.error_text);
        hw->device_failed = 1;
        return 0;
    }
    mavo_hw_log_install(inst);

    // The configured device first; else the GPU of the renderer's EGL
    // display, whose surfaces it can import; else the library's default (the
    // first render node), also when the display's node does not open.
    const char *path = inst->cfg.hw_device;
    bool named = path[0] != '\0';
    AVBufferRef *dev = nullptr;
    int r = -1;
    char node[128];
    if (!named && mavo_gl_render_node(inst, node, sizeof node)) {
        r = g_codec.av_hwdevice_ctx_create(&dev, AV_HWDEVICE_TYPE_VAAPI, node, nullptr, 0);
        if (r >= 0 && dev) {
            hw->device = dev;
            mavo_hw_set_reason(inst, "vaapi device ready on %s (the EGL display's GPU)", node);
            return 1;
        }
        dev = nullptr;
    }
    r = g_codec.av_hwdevice_ctx_create(&dev, AV_HWDEVICE_TYPE_VAAPI, named ? path : nullptr, nullptr,
                                 0);
    if (r < 0 || !dev) {
        mavo_hw_set_reason(inst,
                           "av_hwdevice_ctx_create(vaapi%s%s) = %d — this FFmpeg has no VAAPI "
                           "(the plain dist tree) or no driver/render node",
                           named ? ", " : "", named ? path : "", r);
        hw->device_failed = 1;
        return 0;
    }
    hw->device = dev;
    mavo_hw_set_reason(inst, "vaapi device ready%s%s", named ? " on " : "", named ? path : "");
    return 1;
}

// mavo_destroy's thread, after every other call on the instance has returned.
void mavo_hw_shutdown(mavo_instance *inst)
{
    if (!inst)
        return;
    if (inst->hw.device && g_codec.loaded)
        g_codec.av_buffer_unref(&inst->hw.device);
    inst->hw.device = nullptr;
}
