// Opening libavcodec and libavutil at run time and resolving the entry points
// of the process-wide table, once per process.
#include "hwdec/codec_table.h"

#include <dlfcn.h>
#include <cstdio>

#include "core/loader.h"
#include "core/once.h"

mavo_codec_lib L;

static const char *const k_avc[] = {MAVO_AVCODEC_SONAME, "libavcodec.so", nullptr};
static const char *const k_avu[] = {MAVO_AVUTIL_SONAME, "libavutil.so", nullptr};

static const char *const *g_avc = k_avc;
static const char *const *g_avu = k_avu;
static mavo_once g_load_once;

void mavo_hw_set_candidates(const char *const *avc, const char *const *avu)
{
    g_avc = avc ? avc : k_avc;
    g_avu = avu ? avu : k_avu;
}

// Opens the first library of the list, preferring one the process has already
// loaded so that a host's copy is shared rather than loaded twice. On failure
// err holds the loader's text for the last name tried.
static void *open_loaded(const char *const *names, char *err, size_t err_size)
{
    snprintf(err, err_size, "no candidate names");
    if (!names || !names[0])
        return nullptr;
    for (const char *const *n = names; *n; n++) {
        void *h = dlopen(*n, RTLD_NOW | RTLD_NOLOAD);
        if (h)
            return h;
    }
    (void)dlerror();
    for (const char *const *n = names; *n; n++) {
        void *h = dlopen(*n, RTLD_NOW);
        if (h)
            return h;
        const char *e = dlerror();
        snprintf(err, err_size, "%s", e ? e : *n);
    }
    return nullptr;
}

// Runs once per process inside the guard.
static void load_tables(void)
{
    L.attempted = 1;
    char err[400];
    void *avc = open_loaded(g_avc, err, sizeof err);
    void *avu = avc ? open_loaded(g_avu, err, sizeof err) : nullptr;
    if (!avc || !avu) {
        snprintf(L.error_text, sizeof L.error_text, "libavcodec/libavutil not loadable: %s", err);
        return;
    }
    // Resolve in table order and stop at the first missing name.
#define MAVO_CODEC_RESOLVE(name, lib)                                                            \
    L.name = reinterpret_cast<decltype(L.name)>(mavo_sym((lib) ? avu : avc, #name));             \
    if (!L.name) {                                                                               \
        snprintf(L.error_text, sizeof L.error_text, "missing %s", #name);                        \
        return;                                                                                  \
    }
    MAVO_CODEC_ENTRIES(MAVO_CODEC_RESOLVE)
#undef MAVO_CODEC_RESOLVE
    L.error_text[0] = '\0';
    L.loaded = 1;
}

int mavo_codec_load(void)
{
    mavo_once_run(g_load_once, load_tables);
    return L.loaded;
}
