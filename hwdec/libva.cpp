// SPDX-License-Identifier: MIT
// libva's surface wait, opened at run time like the codec libraries. The
// DRM mapping of the codec library this is built against exports a surface
// without waiting for its decode, and the libva documentation asks for the
// wait before the memory is read: a driver that does not order the export
// behind the decode would otherwise show a half-decoded or stale picture.
#include "hwdec/libva.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>

#include "core/instance.h"
#include "core/loader.h"
#include "core/once.h"
#include "hwdec/seams.h"
#include "hwdec/codec_table.h"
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
using va_max_profiles_fn = int (*)(void *display);
using va_query_profiles_fn = int (*)(void *display, int *profiles, int *count);
using va_max_entrypoints_fn = int (*)(void *display);
using va_query_entrypoints_fn = int (*)(void *display, int profile, int *entrypoints,
                                        int *count);

static const char *const k_va[] = {"libva.so.2", nullptr};
static constinit mavo_seam<const char *const *> g_va{k_va};
static mavo_once g_va_once;
static va_sync_fn g_sync;
static va_max_profiles_fn g_max_profiles;
static va_query_profiles_fn g_query_profiles;
static va_max_entrypoints_fn g_max_entrypoints;
static va_query_entrypoints_fn g_query_entrypoints;
static char g_va_error[256];

int mavo_seam_va_libs(const char *const *names)
{
    return mavo_once_before(g_va_once, [&] { g_va.set(names); }) ? MAVO_OK : MAVO_ETOOLATE;
}

// Runs once per process: the copy the codec library already loaded is
// shared; otherwise the first candidate that opens.
static void load_va(void)
{
    void *h = nullptr;
    const char *const *names = g_va.get();
    for (int pass = 0; pass < 2 && !h; pass++)
        for (const char *const *n = names; *n && !h; n++)
            h = dlopen(*n, pass == 0 ? RTLD_NOW | RTLD_NOLOAD : RTLD_NOW);
    if (!h) {
        const char *e = dlerror();
        snprintf(g_va_error, sizeof g_va_error, "libva not loadable: %s", e ? e : "no candidate");
        return;
    }
    g_sync = reinterpret_cast<va_sync_fn>(mavo_sym(h, "vaSyncSurface"));
    g_max_profiles = reinterpret_cast<va_max_profiles_fn>(mavo_sym(h, "vaMaxNumProfiles"));
    g_query_profiles = reinterpret_cast<va_query_profiles_fn>(mavo_sym(h, "vaQueryConfigProfiles"));
    g_max_entrypoints =
        reinterpret_cast<va_max_entrypoints_fn>(mavo_sym(h, "vaMaxNumEntrypoints"));
    g_query_entrypoints =
        reinterpret_cast<va_query_entrypoints_fn>(mavo_sym(h, "vaQueryConfigEntrypoints"));
    if (!g_sync)
        snprintf(g_va_error, sizeof g_va_error, "libva has no vaSyncSurface");
}

// The VADisplay of a device context (AVHWDeviceContext of type VAAPI).
static void *display_of(const AVHWDeviceContext *dc)
{
    const vaapi_device_hwctx *dev = dc ? static_cast<const vaapi_device_hwctx *>(dc->hwctx)
                                       : nullptr;
    return dev ? dev->display : nullptr;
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
    void *display = pool ? display_of(pool->device_ctx) : nullptr;
    // A VAAPI frame carries its VASurfaceID in data[3].
    unsigned int surface = (unsigned int)(uintptr_t)src->data[3];
    if (!display || surface == 0xFFFFFFFFu) {
        mavo_hw_set_reason(inst, "vaapi frame without a device display or surface");
        return MAVO_EPLATFORM;
    }
    int st = g_sync(display, surface);
    if (st != 0) {
        mavo_hw_set_reason(inst, "vaSyncSurface(surface %u) = %d", surface, st);
        return MAVO_EPLATFORM;
    }
    return MAVO_OK;
}

// libva's profile for a codec's profile (libavcodec's numbers), as the codec
// library's VAAPI decoder maps them. -1: this codec profile has no VAAPI
// profile at all (H.264 High 10, 4:2:2, 4:4:4); -2: not in the table, nothing
// to tell.
struct profile_map {
    int codec_id, profile, va_profile;
};
static const profile_map k_profiles[] = {
    {AV_CODEC_ID_MPEG2VIDEO, 5, 0},  // Simple
    {AV_CODEC_ID_MPEG2VIDEO, 4, 1},  // Main
    {AV_CODEC_ID_H264, 578, 13},     // Constrained Baseline
    {AV_CODEC_ID_H264, 77, 6},       // Main
    {AV_CODEC_ID_H264, 100, 7},      // High
    {AV_CODEC_ID_H264, 110, -1},     // High 10
    {AV_CODEC_ID_H264, 122, -1},     // High 4:2:2
    {AV_CODEC_ID_H264, 244, -1},     // High 4:4:4 Predictive
    {AV_CODEC_ID_VC1, 0, 8},         // Simple
    {AV_CODEC_ID_VC1, 1, 9},         // Main
    {AV_CODEC_ID_VC1, 3, 10},        // Advanced
    {AV_CODEC_ID_HEVC, 1, 17},       // Main
    {AV_CODEC_ID_HEVC, 2, 18},       // Main 10
    {AV_CODEC_ID_HEVC, 3, 17},       // Main Still Picture
    {AV_CODEC_ID_VP9, 0, 19},
    {AV_CODEC_ID_VP9, 1, 20},
    {AV_CODEC_ID_VP9, 2, 21},
    {AV_CODEC_ID_VP9, 3, 22},
    {AV_CODEC_ID_AV1, 0, 32},        // Main
    {AV_CODEC_ID_AV1, 1, 33},        // High
};

static constexpr int k_entrypoint_vld = 1; // VAEntrypointVLD: decoding

static const char *profile_name(int codec_id, int profile)
{
    const char *n = g_codec.avcodec_profile_name
                        ? g_codec.avcodec_profile_name((AVCodecID)codec_id, profile)
                        : nullptr;
    return n ? n : "?";
}

// Whether the driver lists the profile with a decoding entry point.
static bool driver_decodes(void *display, int va_profile)
{
    int max = g_max_profiles(display);
    if (max <= 0 || max > 256)
        return true; // cannot tell
    int profiles[256], n = 0;
    if (g_query_profiles(display, profiles, &n) != 0 || n < 0 || n > max)
        return true;
    bool listed = false;
    for (int i = 0; i < n; i++)
        listed |= profiles[i] == va_profile;
    if (!listed)
        return false;
    int emax = g_max_entrypoints(display);
    if (emax <= 0 || emax > 64)
        return true;
    int entrypoints[64], m = 0;
    if (g_query_entrypoints(display, va_profile, entrypoints, &m) != 0 || m < 0 || m > emax)
        return true;
    for (int i = 0; i < m; i++)
        if (entrypoints[i] == k_entrypoint_vld)
            return true;
    return false; // an encoding-only profile
}

int mavo_hw_profile_supported(mavo_instance *inst, const char *codec, int codec_id, int profile)
{
    const profile_map *m = nullptr;
    for (const profile_map &p : k_profiles)
        if (p.codec_id == codec_id && p.profile == profile)
            m = &p;
    if (!m)
        return 1;
    if (m->va_profile < 0) {
        mavo_hw_set_reason(inst,
                           "VAAPI has no profile for %s profile %s (%d): decode it in software",
                           codec, profile_name(codec_id, profile), profile);
        return 0;
    }
    mavo_once_run(g_va_once, load_va);
    void *display = inst->hw.device
                        ? display_of(reinterpret_cast<const AVHWDeviceContext *>(
                              inst->hw.device->data))
                        : nullptr;
    if (!display || !g_max_profiles || !g_query_profiles || !g_max_entrypoints ||
        !g_query_entrypoints)
        return 1;
    if (driver_decodes(display, m->va_profile))
        return 1;
    mavo_hw_set_reason(inst,
                       "the VAAPI driver does not decode %s profile %s (%d, VAProfile %d): decode "
                       "it in software",
                       codec, profile_name(codec_id, profile), profile, m->va_profile);
    return 0;
}
