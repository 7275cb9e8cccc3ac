// SPDX-License-Identifier: MIT
// Loading the EGL library into the process-wide table and resolving the GLES
// entry points of a renderer.
#include "video/gl_entry.h"

#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "core/loader.h"
#include "core/once.h"
#include "video/seams.h"

// Fills function-pointer tables at run time, so that nothing has to link EGL, GLES or GLX. An EGL
// load opens the first library found in a candidate list, fills g_egl and publishes it through
// g_egl_ok; GLX has its own one-time load with two pointers. mavo_gles_resolve then builds a
// renderer's GLES table from a library handle, with eglGetProcAddress as fallback, or solely from
// a lookup function the caller passes. The EGL and GLX state is shared by the whole process, while
// each GLES table belongs to its caller.
mavo_egl_table g_egl;
int g_egl_ok;

static mavo_once g_egl_once;
static void *g_egl_lib;
// Why the last load attempt failed (under g_egl_once.lock).
static char g_egl_why[512];

static const char *const k_egl_names[] = {"libEGL.so.1", "libEGL.so.0", "libEGL.so", nullptr};
static const char *const k_gles_names[] = {"libGLESv2.so.2", "libGLESv2.so.1", "libGLESv2.so",
                                           nullptr};
static constinit mavo_seam<const char *const *> g_egl_names{k_egl_names};
static constinit mavo_seam<const char *const *> g_gles_names{k_gles_names};

// Under the load's lock, so that a list is either the one a load read or
// refused because a load succeeded.
int mavo_seam_egl_libs(const char *const *names)
{
    pthread_mutex_lock(&g_egl_once.lock);
    int ok = !g_egl_ok;
    if (ok)
        g_egl_names.set(names);
    pthread_mutex_unlock(&g_egl_once.lock);
    return ok ? MAVO_OK : MAVO_ETOOLATE;
}

int mavo_seam_gles_libs(const char *const *names)
{
    g_gles_names.set(names);
    return MAVO_OK;
}

const char *const *mavo_gles_names(void)
{
    return g_gles_names.get();
}

// T is deduced from the slot, so each pointer gets its own type without a cast at the call.
template <typename T> static void sym(T &slot, const char *name)
{
    slot = reinterpret_cast<T>(mavo_sym(g_egl_lib, name));
}

static void egl_fill()
{
    char tried[512] = "";
    if (!mavo_dl(&g_egl_lib, g_egl_names.get(), tried, sizeof tried)) {
        snprintf(g_egl_why, sizeof g_egl_why, "libEGL not found: %s", tried);
        return;
    }
    memset(&g_egl, 0, sizeof g_egl);
    sym(g_egl.GetProcAddress, "eglGetProcAddress");
    sym(g_egl.GetDisplay, "eglGetDisplay");
    sym(g_egl.Initialize, "eglInitialize");
    sym(g_egl.QueryString, "eglQueryString");
    sym(g_egl.GetError, "eglGetError");
    sym(g_egl.ChooseConfig, "eglChooseConfig");
    sym(g_egl.CreateContext, "eglCreateContext");
    sym(g_egl.MakeCurrent, "eglMakeCurrent");
    sym(g_egl.DestroyContext, "eglDestroyContext");
    sym(g_egl.CreatePbufferSurface, "eglCreatePbufferSurface");
    sym(g_egl.DestroySurface, "eglDestroySurface");
    sym(g_egl.Terminate, "eglTerminate");
    sym(g_egl.SwapBuffers, "eglSwapBuffers");
    sym(g_egl.SwapInterval, "eglSwapInterval");
    sym(g_egl.BindAPI, "eglBindAPI");
    sym(g_egl.QueryContext, "eglQueryContext");
    sym(g_egl.QueryAPI, "eglQueryAPI");
    sym(g_egl.GetCurrentDisplay, "eglGetCurrentDisplay");
    sym(g_egl.GetCurrentSurface, "eglGetCurrentSurface");
    if (g_egl.GetProcAddress) {
        auto p = g_egl.GetProcAddress("eglGetPlatformDisplayEXT");
        if (!p)
            p = g_egl.GetProcAddress("eglGetPlatformDisplay");
        g_egl.GetPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(p);
    }
    bool ok = g_egl.GetProcAddress && g_egl.GetDisplay && g_egl.Initialize &&
              g_egl.ChooseConfig && g_egl.CreateContext && g_egl.MakeCurrent;
    if (!ok) {
        snprintf(g_egl_why, sizeof g_egl_why, "libEGL loaded but core entry points missing");
        // The next attempt opens the candidates afresh.
        dlclose(g_egl_lib);
        g_egl_lib = nullptr;
        memset(&g_egl, 0, sizeof g_egl);
        return;
    }
    __atomic_store_n(&g_egl_ok, 1, __ATOMIC_RELEASE);
}

// Any thread; concurrent callers wait for the one loading. A load that
// failed is tried again at the next call (the library may have been
// installed since); one that succeeded is kept for the process.
int mavo_egl_load(char *why, size_t size)
{
    if (__atomic_load_n(&g_egl_ok, __ATOMIC_ACQUIRE))
        return 1;
    pthread_mutex_lock(&g_egl_once.lock);
    // Asked again under the lock: if two threads both read 0 above, the second waits here, then
    // finds 1 and skips the fill.
    if (!g_egl_ok)
        egl_fill();
    int ok = g_egl_ok;
    // Copied before unlocking, since another thread's retry may rewrite g_egl_why.
    if (!ok && why && size)
        snprintf(why, size, "%s", g_egl_why);
    pthread_mutex_unlock(&g_egl_once.lock);
    return ok;
}

unsigned mavo_egl_error(void)
{
    // A real eglGetError answers EGL_SUCCESS (0x3000) when all is well, so 0 can only mean that
    // the entry point is absent.
    return g_egl.GetError ? (unsigned)g_egl.GetError() : 0u;
}

// eglGetCurrentContext / eglGetCurrentSurface, looked up once (every GL entry
// point asks): null when the library has neither.
static void *current_fn(std::atomic<void *> &slot, std::atomic<int> &tried, const char *name)
{
    // A separate flag is needed because null is also an answer worth keeping. The acquire pairs
    // with the release store below, so the slot itself can be read relaxed.
    if (tried.load(std::memory_order_acquire))
        return slot.load(std::memory_order_relaxed);
    void *p = mavo_sym(g_egl_lib, name);
    if (!p && g_egl.GetProcAddress)
        p = reinterpret_cast<void *>(g_egl.GetProcAddress(name));
    slot.store(p, std::memory_order_relaxed);
    // Set after the slot; the other way round, a second thread could take a null that was not yet
    // the answer.
    tried.store(1, std::memory_order_release);
    return p;
}

static std::atomic<void *> g_cur_ctx, g_cur_surf;
static std::atomic<int> g_cur_ctx_tried, g_cur_surf_tried;

EGLContext mavo_egl_current_context(int *known)
{
    using get_current_fn = EGLContext (*)(void);
    void *p = current_fn(g_cur_ctx, g_cur_ctx_tried, "eglGetCurrentContext");
    *known = p != nullptr;
    // EGL_NO_CONTEXT with *known 1 means that nothing is current; with *known 0 it means that EGL
    // could not be asked.
    return p ? reinterpret_cast<get_current_fn>(p)() : EGL_NO_CONTEXT;
}

EGLSurface mavo_egl_current_draw_surface(int *known)
{
    using get_surface_fn = EGLSurface (*)(EGLint);
    void *p = current_fn(g_cur_surf, g_cur_surf_tried, "eglGetCurrentSurface");
    *known = p != nullptr;
    return p ? reinterpret_cast<get_surface_fn>(p)(EGL_DRAW) : EGL_NO_SURFACE;
}

static mavo_once g_glx_once;
static void *g_glx_lib;
static char g_glx_why[512];
static void *(*g_glx_get_proc)(const unsigned char *name);
static void *(*g_glx_current)(void);
// The calls that save, release and restore a binding (GLX 1.3, all in
// libGLX); any may be null on an older library.
static struct {
    void *(*GetCurrentDisplay)(void);
    unsigned long (*GetCurrentDrawable)(void);
    unsigned long (*GetCurrentReadDrawable)(void);
    int (*MakeContextCurrent)(void *, unsigned long, unsigned long, void *);
    int (*MakeCurrent)(void *, unsigned long, void *);
} g_glx_bind;
// Set once a GLX library was found loaded in the process; it is never
// unloaded, so later calls skip asking the dynamic loader.
static std::atomic<int> g_glx_seen;
// The dynamic loader's count of objects loaded into the process when the
// last look found no GLX library (0: never looked, or the loader does not
// count). Asking the loader for a library by name searches the library path
// on disk when it is not loaded, which cost every call that binds the
// renderer's own context about 70 us; the answer "not loaded" holds for as
// long as nothing new is loaded.
static std::atomic<unsigned long long> g_glx_absent_at;
static const char *const k_glx_names[] = {"libGLX.so.0", "libGL.so.1", nullptr};

static void glx_fill()
{
    char tried[512] = "";
    if (!mavo_dl(&g_glx_lib, k_glx_names, tried, sizeof tried)) {
        snprintf(g_glx_why, sizeof g_glx_why, "libGLX not found: %s", tried);
        return;
    }
    g_glx_get_proc = reinterpret_cast<void *(*)(const unsigned char *)>(
        mavo_sym(g_glx_lib, "glXGetProcAddressARB"));
    g_glx_current = reinterpret_cast<void *(*)(void)>(mavo_sym(g_glx_lib, "glXGetCurrentContext"));
    g_glx_bind.GetCurrentDisplay =
        reinterpret_cast<void *(*)(void)>(mavo_sym(g_glx_lib, "glXGetCurrentDisplay"));
    g_glx_bind.GetCurrentDrawable =
        reinterpret_cast<unsigned long (*)(void)>(mavo_sym(g_glx_lib, "glXGetCurrentDrawable"));
    g_glx_bind.GetCurrentReadDrawable = reinterpret_cast<unsigned long (*)(void)>(
        mavo_sym(g_glx_lib, "glXGetCurrentReadDrawable"));
    g_glx_bind.MakeContextCurrent =
        reinterpret_cast<int (*)(void *, unsigned long, unsigned long, void *)>(
            mavo_sym(g_glx_lib, "glXMakeContextCurrent"));
    g_glx_bind.MakeCurrent = reinterpret_cast<int (*)(void *, unsigned long, void *)>(
        mavo_sym(g_glx_lib, "glXMakeCurrent"));
    if (!g_glx_get_proc || !g_glx_current) {
        g_glx_get_proc = nullptr;
        g_glx_current = nullptr;
        snprintf(g_glx_why, sizeof g_glx_why,
                 "libGLX lacks glXGetProcAddressARB or glXGetCurrentContext");
    }
}

// Any thread; the first caller loads, concurrent callers wait for it.
int mavo_glx_load(char *why, size_t size)
{
    mavo_once_run(g_glx_once, glx_fill);
    bool ok = g_glx_get_proc != nullptr;
    if (!ok && why && size)
        snprintf(why, size, "%s", g_glx_why);
    return ok;
}

void *mavo_glx_current_context(void)
{
    return g_glx_current ? g_glx_current() : nullptr;
}

// The loader's count of objects loaded so far (it only grows; unloads are
// counted apart), read from the first object it reports; 0 when it does not
// say.
static int first_object_adds(dl_phdr_info *info, size_t size, void *out)
{
    if (size >= offsetof(dl_phdr_info, dlpi_adds) + sizeof info->dlpi_adds)
        *static_cast<unsigned long long *>(out) = info->dlpi_adds;
    return 1; // the first object is enough
}

static unsigned long long objects_loaded(void)
{
    unsigned long long adds = 0;
    (void)dl_iterate_phdr(first_object_adds, &adds);
    return adds;
}

void *mavo_glx_current_if_loaded(void)
{
    bool loaded = g_glx_seen.load(std::memory_order_relaxed) != 0;
    if (!loaded) {
        // Counted before the look: a load during it counts as new next time.
        const unsigned long long adds = objects_loaded();
        if (adds != 0 && adds == g_glx_absent_at.load(std::memory_order_relaxed))
            return nullptr;
        for (int i = 0; k_glx_names[i] && !loaded; i++) {
            void *h = dlopen(k_glx_names[i], RTLD_NOW | RTLD_NOLOAD);
            if (h) {
                loaded = true;
                dlclose(h); // only the reference NOLOAD added
            }
        }
        if (!loaded) {
            g_glx_absent_at.store(adds, std::memory_order_relaxed);
            return nullptr;
        }
    }
    if (!mavo_glx_load(nullptr, 0))
        return nullptr;
    g_glx_seen.store(1, std::memory_order_relaxed);
    return mavo_glx_current_context();
}

bool mavo_glx_release_current(mavo_glx_binding *b)
{
    *b = mavo_glx_binding{};
    void *ctx = mavo_glx_current_if_loaded();
    if (!ctx || !g_glx_bind.GetCurrentDisplay || !g_glx_bind.GetCurrentDrawable)
        return false;
    void *dpy = g_glx_bind.GetCurrentDisplay();
    unsigned long draw = g_glx_bind.GetCurrentDrawable();
    unsigned long read = g_glx_bind.GetCurrentReadDrawable ? g_glx_bind.GetCurrentReadDrawable()
                                                           : draw;
    // glXMakeCurrent(dpy, None, NULL) releases on every GLX version.
    bool released = g_glx_bind.MakeContextCurrent
                        ? g_glx_bind.MakeContextCurrent(dpy, 0, 0, nullptr)
                        : g_glx_bind.MakeCurrent && g_glx_bind.MakeCurrent(dpy, 0, nullptr);
    if (!released)
        return false;
    *b = mavo_glx_binding{dpy, ctx, draw, read};
    return true;
}

bool mavo_glx_restore(const mavo_glx_binding *b)
{
    if (!b->ctx)
        return true;
    if (g_glx_bind.MakeContextCurrent)
        return g_glx_bind.MakeContextCurrent(b->dpy, b->draw, b->read, b->ctx) != 0;
    return g_glx_bind.MakeCurrent && g_glx_bind.MakeCurrent(b->dpy, b->draw, b->ctx) != 0;
}

void *mavo_glx_get_proc(const char *name)
{
    return g_glx_get_proc ? g_glx_get_proc(reinterpret_cast<const unsigned char *>(name))
                          : nullptr;
}

// A do-nothing stand-in for an optional entry point the library lacks; returns
// 0 (or null) where the entry point returns something.
template <typename F> struct gl_absent;
// Splits a function pointer type into result and arguments, so call has the same signature as the
// slot it fills: for glCreateShader it takes a GLenum and returns 0.
template <typename R, typename... A> struct gl_absent<R (*)(A...)> {
    static R call(A...)
    {
        if constexpr (!std::is_void_v<R>)
            return R{};
    }
};

static void *lookup(void *lib, const char *name, mavo_get_proc_fn gpa)
{
    // A null from gpa is final; lib and EGL are not tried, so the table never mixes two sources.
    if (gpa)
        return gpa(name);
    // The library's own export first: eglGetProcAddress answers a stub for
    // names no driver implements, so only the export says what is really there.
    void *p = mavo_sym(lib, name);
    if (!p && g_egl_ok && g_egl.GetProcAddress)
        p = reinterpret_cast<void *>(g_egl.GetProcAddress(name));
    return p;
}

// The GL thread, during the start.
int mavo_gles_resolve(mavo_gles *f, void *lib, const char **first_missing, mavo_get_proc_fn gpa)
{
    int missing_required = 0;
    *first_missing = nullptr;
#define MAVO_GLES_RESOLVE(name, type, req)                                                    \
    {                                                                                         \
        void *p = lookup(lib, #name, gpa);                                                         \
        f->has[MAVO_GLE_##name] = p != nullptr;                                               \
        f->name = p ? reinterpret_cast<type>(p) : &gl_absent<type>::call;                     \
        if (!p && !*first_missing)                                                            \
            *first_missing = #name;                                                           \
        if (!p && (req))                                                                      \
            missing_required++;                                                               \
    }
    MAVO_GLES_ENTRIES(MAVO_GLES_RESOLVE)
#undef MAVO_GLES_RESOLVE
    return missing_required;
}
