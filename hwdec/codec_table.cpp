// SPDX-License-Identifier: MIT
// Opening libavcodec and libavutil at run time and resolving the entry points
// of the process-wide table, once per process.
#include "hwdec/codec_table.h"

#include <dlfcn.h>
#include <cstdio>

#include "core/loader.h"
#include "core/once.h"
#include "hwdec/seams.h"

mavo_codec_lib g_codec;

static const char *const k_avc[] = {MAVO_AVCODEC_SONAME, "libavcodec.so", nullptr};
static const char *const k_avu[] = {MAVO_AVUTIL_SONAME, "libavutil.so", nullptr};

static constinit mavo_seam<const char *const *> g_avc{k_avc};
static constinit mavo_seam<const char *const *> g_avu{k_avu};
static mavo_once g_load_once;

int mavo_seam_codec_libs(const char *const *avcodec, const char *const *avutil)
{
    int before = mavo_once_before(g_load_once, [&] {
        g_avc.set(avcodec);
        g_avu.set(avutil);
    });
    return before ? MAVO_OK : MAVO_ETOOLATE;
}

// What a candidate must be: the record layouts and enumeration values compiled
// in here are those of one major version, so another major is never bound.
struct lib_kind {
    const char *label;      // for messages
    const char *version_fn; // unsigned fn(void): major << 16 | minor << 8 | micro
    unsigned major;
};

static const lib_kind k_avcodec = {"libavcodec", "avcodec_version", LIBAVCODEC_VERSION_MAJOR};
static const lib_kind k_avutil = {"libavutil", "avutil_version", LIBAVUTIL_VERSION_MAJOR};

// 1 when the opened library is of the major this build expects; otherwise 0
// with the cause in err.
static int major_matches(void *h, const char *name, const lib_kind &kind, char *err,
                         size_t err_size)
{
    auto version = reinterpret_cast<unsigned (*)(void)>(mavo_sym(h, kind.version_fn));
    if (!version) {
        snprintf(err, err_size, "%s has no %s", name, kind.version_fn);
        return 0;
    }
    unsigned major = version() >> 16;
    if (major != kind.major) {
        snprintf(err, err_size, "%s is %s %u, this build needs %u", name, kind.label, major,
                 kind.major);
        return 0;
    }
    return 1;
}

// Opens the first library of the list, preferring one the process has already
// loaded so that a host's copy is shared rather than loaded twice; a library
// of another major is passed over. On failure err holds the loader's text (or
// the version mismatch) for the last name tried.
static void *open_loaded(const char *const *names, const lib_kind &kind, char *err,
                         size_t err_size)
{
    snprintf(err, err_size, "no candidate names");
    if (!names || !names[0])
        return nullptr;
    for (int pass = 0; pass < 2; pass++) {
        int flags = pass == 0 ? RTLD_NOW | RTLD_NOLOAD : RTLD_NOW;
        for (const char *const *n = names; *n; n++) {
            (void)dlerror();
            void *h = dlopen(*n, flags);
            if (!h) {
                // Not being loaded yet is no failure worth reporting.
                const char *e = dlerror();
                if (pass == 1)
                    snprintf(err, err_size, "%s", e ? e : *n);
                continue;
            }
            if (major_matches(h, *n, kind, err, err_size))
                return h;
            dlclose(h);
        }
    }
    return nullptr;
}

// Whether one of the names is already loaded in the process.
static bool in_process(const char *const *names)
{
    for (const char *const *n = names; n && *n; n++) {
        void *h = dlopen(*n, RTLD_NOW | RTLD_NOLOAD);
        if (h) {
            dlclose(h);
            return true;
        }
    }
    return false;
}

// Runs once per process inside the guard.
static void load_tables(void)
{
    g_codec.attempted = 1;
    char err[400];
    // Asked before anything is opened: libavcodec pulls in its libavutil.
    const char *const *avc_names = g_avc.get();
    const char *const *avu_names = g_avu.get();
    bool avu_there = in_process(avu_names);
    void *avc = open_loaded(avc_names, k_avcodec, err, sizeof err);
    void *avu = avc ? open_loaded(avu_names, k_avutil, err, sizeof err) : nullptr;
    if (!avc || !avu) {
        snprintf(g_codec.error_text, sizeof g_codec.error_text, "libavcodec/libavutil not loadable: %s", err);
        return;
    }
    // Resolve in table order and stop at the first missing name.
#define MAVO_CODEC_RESOLVE(name, lib)                                                            \
    g_codec.name = reinterpret_cast<decltype(g_codec.name)>(mavo_sym((lib) ? avu : avc, #name));             \
    if (!g_codec.name) {                                                                               \
        snprintf(g_codec.error_text, sizeof g_codec.error_text, "missing %s", #name);                        \
        return;                                                                                  \
    }
    MAVO_CODEC_ENTRIES(MAVO_CODEC_RESOLVE)
#undef MAVO_CODEC_RESOLVE
#define MAVO_CODEC_RESOLVE_OPTIONAL(name, lib)                                                   \
    g_codec.name = reinterpret_cast<decltype(g_codec.name)>(mavo_sym((lib) ? avu : avc, #name));
    MAVO_CODEC_OPTIONAL(MAVO_CODEC_RESOLVE_OPTIONAL)
#undef MAVO_CODEC_RESOLVE_OPTIONAL
    g_codec.error_text[0] = '\0';
    g_codec.avutil_ours = avu_there ? 0 : 1;
    g_codec.loaded = 1;
}

int mavo_codec_load(void)
{
    mavo_once_run(g_load_once, load_tables);
    return g_codec.loaded;
}
