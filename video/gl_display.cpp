// SPDX-License-Identifier: MIT
// What the renderers of this process share: the use count of every EGL
// display, the list of the contexts they made for themselves, and saving and
// putting back what a thread has current (mavo_own_scope). Any thread: the
// start and stop of a renderer (its GL thread) and every entry point that
// binds a context of the renderer's own; the two lists take their own locks.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/instance.h"
#include "core/json_opts.h"
#include "core/keys.h"
#include "core/loader.h"
#include "core/name_list.h"
#include "video/draw.h"
#include "video/formats.h"
#include "video/gl_display.h"
#include "video/gl_guest.h"
#include "video/gl_state.h"
#include "video/own_scope.h"
#include "video/shaders.h"

// Every use this library makes of an EGL display, counted over all instances,
// with eglInitialize and eglTerminate under the same lock. The platform hands
// every caller of one native display the same EGLDisplay (the shell's
// included), and EGL does not count initialisations: terminating it ends it
// for everybody in the process. So a display is terminated only when the last
// use of this library ends, and only when this library initialised it (or a
// shell handed it over with "own_display"): one that was already initialised
// when the library first took it belongs to someone else, who may still be
// drawing on it.
enum { MAVO_DPY_SLOTS = 8 };
static pthread_mutex_t g_dpy_lock = PTHREAD_MUTEX_INITIALIZER;
static struct {
    EGLDisplay dpy;
    int refs;
    int terminate; // the library may end it when the last use goes
} g_dpy[MAVO_DPY_SLOTS];

// Whether the display is initialised now: eglQueryString answers only on an
// initialised display.
static bool dpy_initialised(EGLDisplay dpy)
{
    if (!g_egl.QueryString)
        return true; // cannot tell: never end it
    bool up = g_egl.QueryString(dpy, EGL_VERSION) != nullptr;
    if (!up)
        (void)mavo_egl_error(); // the failed query's EGL_NOT_INITIALIZED is ours
    return up;
}

// Initialises the display for one more use. handed_over: the shell gave it
// with "own_display" set. False (with *err) when eglInitialize fails; the use
// is not counted then.
bool dpy_acquire(EGLDisplay dpy, bool handed_over, unsigned *err)
{
    pthread_mutex_lock(&g_dpy_lock);
    int slot = -1, free_slot = -1;
    for (int i = 0; i < MAVO_DPY_SLOTS; i++) {
        if (g_dpy[i].dpy == dpy && g_dpy[i].refs > 0)
            slot = i;
        else if (!g_dpy[i].dpy && free_slot < 0)
            free_slot = i;
    }
    bool before = slot < 0 && dpy_initialised(dpy);
    if (!g_egl.Initialize(dpy, nullptr, nullptr)) {
        *err = mavo_egl_error();
        pthread_mutex_unlock(&g_dpy_lock);
        return false;
    }
    if (slot < 0 && free_slot >= 0) {
        slot = free_slot;
        g_dpy[slot].dpy = dpy;
        g_dpy[slot].refs = 0;
        g_dpy[slot].terminate = !before;
    }
    // Without a free slot the use is not counted and the display never ended.
    if (slot >= 0) {
        g_dpy[slot].refs++;
        if (handed_over)
            g_dpy[slot].terminate = 1;
    }
    pthread_mutex_unlock(&g_dpy_lock);
    return true;
}

// Ends one use; the last one terminates the display when the library may.
void dpy_release(EGLDisplay dpy)
{
    pthread_mutex_lock(&g_dpy_lock);
    for (int i = 0; i < MAVO_DPY_SLOTS; i++) {
        if (g_dpy[i].dpy != dpy || g_dpy[i].refs <= 0)
            continue;
        if (--g_dpy[i].refs == 0) {
            if (g_dpy[i].terminate && g_egl.Terminate)
                g_egl.Terminate(dpy);
            g_dpy[i].dpy = nullptr;
            g_dpy[i].terminate = 0;
        }
        break;
    }
    pthread_mutex_unlock(&g_dpy_lock);
}

// The contexts renderers of this library created for themselves, over all
// instances. Another instance's own context current at a creation is the
// library's to replace; any other context is the host's. A context that
// finds no free slot is not counted, so it only counts as the host's (the
// safe side: the start waits instead of replacing it).
enum { MAVO_OWN_SLOTS = 32 };
static pthread_mutex_t g_own_lock = PTHREAD_MUTEX_INITIALIZER;
static EGLContext g_own_ctx[MAVO_OWN_SLOTS];

void own_count(EGLContext ctx, bool add)
{
    pthread_mutex_lock(&g_own_lock);
    for (EGLContext &slot : g_own_ctx) {
        if (add ? slot == EGL_NO_CONTEXT : slot == ctx) {
            slot = add ? ctx : EGL_NO_CONTEXT;
            break;
        }
    }
    pthread_mutex_unlock(&g_own_lock);
}

static bool own_counted(EGLContext ctx)
{
    bool found = false;
    pthread_mutex_lock(&g_own_lock);
    for (EGLContext slot : g_own_ctx)
        found = found || slot == ctx;
    pthread_mutex_unlock(&g_own_lock);
    return found;
}

// Whether a GL context that is not a renderer's own of this library is
// current on the calling thread: the host's, EGL or GLX.
bool host_context_current(void)
{
    int known = 0;
    EGLContext cur = g_egl_ok ? mavo_egl_current_context(&known) : EGL_NO_CONTEXT;
    if (cur != EGL_NO_CONTEXT)
        return !own_counted(cur);
    return mavo_glx_current_if_loaded() != nullptr;
}

// Saves what is current on the calling thread. A GLX context is released
// on the way: EGL cannot bind on a thread that holds one.
void binding_save(mavo_thread_binding *b)
{
    b->api = g_egl.QueryAPI ? g_egl.QueryAPI() : EGL_OPENGL_ES_API;
    int known = 0;
    b->ctx = mavo_egl_current_context(&known);
    b->dpy = EGL_NO_DISPLAY;
    b->draw = b->read = EGL_NO_SURFACE;
    b->glx = mavo_glx_binding{};
    if (b->ctx != EGL_NO_CONTEXT) {
        b->dpy = g_egl.GetCurrentDisplay ? g_egl.GetCurrentDisplay() : EGL_NO_DISPLAY;
        b->draw = g_egl.GetCurrentSurface ? g_egl.GetCurrentSurface(EGL_DRAW) : EGL_NO_SURFACE;
        b->read = g_egl.GetCurrentSurface ? g_egl.GetCurrentSurface(EGL_READ) : EGL_NO_SURFACE;
        return;
    }
    (void)mavo_glx_release_current(&b->glx);
}

// Puts back what binding_save found: the EGL context that was current (when
// another one is now), or none, then the bound API and the GLX context.
void binding_restore(const mavo_thread_binding *b)
{
    int known = 0;
    EGLContext cur = mavo_egl_current_context(&known);
    if (b->ctx != EGL_NO_CONTEXT && b->dpy != EGL_NO_DISPLAY) {
        if (cur != b->ctx)
            (void)g_egl.MakeCurrent(b->dpy, b->draw, b->read, b->ctx);
    } else if (cur != EGL_NO_CONTEXT && g_egl.GetCurrentDisplay) {
        (void)g_egl.MakeCurrent(g_egl.GetCurrentDisplay(), EGL_NO_SURFACE, EGL_NO_SURFACE,
                                EGL_NO_CONTEXT);
    }
    if (g_egl.BindAPI && g_egl.QueryAPI && g_egl.QueryAPI() != b->api)
        (void)g_egl.BindAPI(b->api);
    (void)mavo_glx_restore(&b->glx);
}

mavo_own_scope::mavo_own_scope(mavo_instance *inst) : inst_(inst), saved_{}
{
    mavo_gl_state *g = &inst->gl;
    if (!g->ready || !g->bind.self_bound || !g_egl_ok)
        return;
    int known = 0;
    EGLContext cur = mavo_egl_current_context(&known);
    if (!known || cur == g->bind.context)
        return; // current already (or EGL cannot say): nothing to put back
    binding_save(&saved_);
    if (g_egl.BindAPI && saved_.api != EGL_OPENGL_ES_API)
        (void)g_egl.BindAPI(EGL_OPENGL_ES_API);
    if (!g_egl.MakeCurrent(g->bind.display, g->bind.surface, g->bind.surface, g->bind.context)) {
        unsigned err = mavo_egl_error();
        binding_restore(&saved_);
        snprintf(g->reason, sizeof g->reason,
                 "the renderer's own context could not be made current on this thread "
                 "(eglMakeCurrent 0x%x)",
                 err);
        result_ = MAVO_ENOTREADY;
        return;
    }
    bound_ = 1;
}

mavo_own_scope::~mavo_own_scope()
{
    if (bound_)
        binding_restore(&saved_);
}
