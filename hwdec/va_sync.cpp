// SPDX-License-Identifier: MIT
// libva's surface wait, opened at run time like the codec libraries. The
// DRM mapping of the codec library this is built against exports a surface
// without waiting for its decode, and the libva documentation asks for the
// wait before the memory is read: a driver that does not order the export
// behind the decode would otherwise show a half-decoded or stale picture.
#include "hwdec/va_sync.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>

#include "core/instance.h"
#include "core/loader.h"
#include "core/once.h"
#include "hwdec/vaapi_device.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
}

// The leading fields of libavutil's AVVAAPIDeviceContext (the device's
// hwctx), whose header needs libva's headers: the VADisplay comes first.
struct vaapi_device_hwctx {
    void *display;
    unsigned int driver_quirks;
};

using va_sync_fn = int (*)(void *display, unsigned int surface);

static const char *const k_va[] = {"libva.so.2", nullptr};
static const char *const *g_va = k_va;
static mavo_once g_va_once;
static va_sync_fn g_sync;
static char g_va_error[256];

void mavo_hw_set_va_candidates(const char *const *names)
{
    g_va = names ? names : k_va;
}

// Runs once per process: the copy the codec library already loaded is
// shared; otherwise the first candidate that opens.
static void load_va(void)
{
    void *h = nullptr;
    for (int pass = 0; pass < 2 && !h; pass++)
        for (const char *const *n = g_va; *n && !h; n++)
            h = dlopen(*n, pass == 0 ? RTLD_NOW | RTLD_NOLOAD : RTLD_NOW);
    if (!h) {
        const char *e = dlerror();
        snprintf(g_va_error, sizeof g_va_error, "libva not loadable: %s", e ? e : "no candidate");
        return;
    }
    g_sync = reinterpret_cast<va_sync_fn>(mavo_sym(h, "vaSyncSurface"));
    if (!g_sync)
        snprintf(g_va_error, sizeof g_va_error, "libva has no vaSyncSurface");
}

int mavo_hw_sync_surface(mavo_instance *inst, const AVFrame *src)
{
    mavo_once_run(g_va_once, load_va);
    if (!g_sync) {
        mavo_hw_set_reason(inst, "%s: surfaces are not exported without waiting for the decode",
                           g_va_error);
        return MAVO_EPLATFORM;
    }
    const AVHWFramesContext *pool =
        src->hw_frames_ctx ? reinterpret_cast<const AVHWFramesContext *>(src->hw_frames_ctx->data)
                           : nullptr;
    const vaapi_device_hwctx *dev =
        pool && pool->device_ctx
            ? static_cast<const vaapi_device_hwctx *>(pool->device_ctx->hwctx)
            : nullptr;
    // A VAAPI frame carries its VASurfaceID in data[3].
    unsigned int surface = (unsigned int)(uintptr_t)src->data[3];
    if (!dev || !dev->display || surface == 0xFFFFFFFFu) {
        mavo_hw_set_reason(inst, "vaapi frame without a device display or surface");
        return MAVO_EPLATFORM;
    }
    int st = g_sync(dev->display, surface);
    if (st != 0) {
        mavo_hw_set_reason(inst, "vaSyncSurface(surface %u) = %d", surface, st);
        return MAVO_EPLATFORM;
    }
    return MAVO_OK;
}
