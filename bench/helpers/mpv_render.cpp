// SPDX-License-Identifier: MIT
// A host of libmpv's render API, for the end-to-end benchmark: it opens the
// same kind of GL the renderer gets without a display server (Mesa's
// surfaceless EGL platform, a GLES 3 context on a pbuffer of the picture's
// size), lets libmpv decode the file in software with no audio and no
// timing, and renders every picture it is handed into the pbuffer, swapping
// and finishing each one as the renderer does. libmpv and libEGL are opened
// at run time, so this program builds without them; the few declarations of
// libmpv's C API it needs are copied below (they are stable across its
// client API 1.x and 2.x: the GL init record's third field, gone in 2.x, is
// passed as null).
//
// Usage: mpv_render FILE WIDTHxHEIGHT
// Prints "frames N" and ends with 0 when the file played to its end, 1 when
// it did not, 3 when libmpv or EGL cannot be had here.
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <dlfcn.h>

namespace {

// ---- libmpv's C API, the part used here ----------------------------------

struct mpv_handle;
struct mpv_render_context;

struct mpv_render_param {
    int type;
    void *data;
};

struct mpv_opengl_init_params {
    void *(*get_proc_address)(void *ctx, const char *name);
    void *get_proc_address_ctx;
    const char *extra_exts; // client API 1.x only; read as absent by 2.x
};

struct mpv_opengl_fbo {
    int fbo, w, h, internal_format;
};

struct mpv_event {
    int event_id, error;
    uint64_t reply_userdata;
    void *data;
};

struct mpv_event_end_file {
    int reason, error;
};

enum : int {
    k_param_end = 0,
    k_param_api_type = 1,
    k_param_gl_init = 2,
    k_param_gl_fbo = 3,
    k_param_flip_y = 4,
    k_param_block_for_target_time = 12,
    k_event_none = 0,
    k_event_shutdown = 1,
    k_event_end_file = 7,
    k_end_file_eof = 0,
};
constexpr uint64_t k_update_frame = 1;

struct mpv_api {
    mpv_handle *(*create)();
    int (*initialize)(mpv_handle *);
    void (*terminate_destroy)(mpv_handle *);
    int (*set_option_string)(mpv_handle *, const char *, const char *);
    int (*command)(mpv_handle *, const char **);
    mpv_event *(*wait_event)(mpv_handle *, double);
    void (*set_wakeup_callback)(mpv_handle *, void (*)(void *), void *);
    int (*render_create)(mpv_render_context **, mpv_handle *, mpv_render_param *);
    void (*render_set_update_callback)(mpv_render_context *, void (*)(void *), void *);
    uint64_t (*render_update)(mpv_render_context *);
    int (*render_render)(mpv_render_context *, mpv_render_param *);
    void (*render_report_swap)(mpv_render_context *);
    void (*render_free)(mpv_render_context *);
};

template <typename F> bool sym(void *lib, F &out, const char *name)
{
    out = reinterpret_cast<F>(dlsym(lib, name));
    return out != nullptr;
}

bool load_mpv(mpv_api &m)
{
    void *lib = nullptr;
    for (const char *name : {"libmpv.so.2", "libmpv.so.1", "libmpv.so"})
        if ((lib = dlopen(name, RTLD_NOW | RTLD_LOCAL)))
            break;
    if (!lib)
        return false;
    return sym(lib, m.create, "mpv_create") && sym(lib, m.initialize, "mpv_initialize") &&
           sym(lib, m.terminate_destroy, "mpv_terminate_destroy") &&
           sym(lib, m.set_option_string, "mpv_set_option_string") &&
           sym(lib, m.command, "mpv_command") && sym(lib, m.wait_event, "mpv_wait_event") &&
           sym(lib, m.set_wakeup_callback, "mpv_set_wakeup_callback") &&
           sym(lib, m.render_create, "mpv_render_context_create") &&
           sym(lib, m.render_set_update_callback, "mpv_render_context_set_update_callback") &&
           sym(lib, m.render_update, "mpv_render_context_update") &&
           sym(lib, m.render_render, "mpv_render_context_render") &&
           sym(lib, m.render_report_swap, "mpv_render_context_report_swap") &&
           sym(lib, m.render_free, "mpv_render_context_free");
}

// ---- EGL, as the renderer sets it up without a display server ------------

struct egl_api {
    PFNEGLGETPROCADDRESSPROC get_proc;
    PFNEGLGETPLATFORMDISPLAYPROC platform_display;
    PFNEGLGETDISPLAYPROC get_display;
    PFNEGLINITIALIZEPROC initialize;
    PFNEGLBINDAPIPROC bind_api;
    PFNEGLCHOOSECONFIGPROC choose_config;
    PFNEGLCREATECONTEXTPROC create_context;
    PFNEGLCREATEPBUFFERSURFACEPROC create_pbuffer;
    PFNEGLMAKECURRENTPROC make_current;
    PFNEGLSWAPBUFFERSPROC swap;
    PFNEGLTERMINATEPROC terminate;
    void (*finish)();
    EGLDisplay dpy = EGL_NO_DISPLAY;
    EGLSurface surface = EGL_NO_SURFACE;
};

bool load_egl(egl_api &e)
{
    void *lib = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        return false;
    sym(lib, e.platform_display, "eglGetPlatformDisplay");
    return sym(lib, e.get_proc, "eglGetProcAddress") &&
           sym(lib, e.get_display, "eglGetDisplay") && sym(lib, e.initialize, "eglInitialize") &&
           sym(lib, e.bind_api, "eglBindAPI") && sym(lib, e.choose_config, "eglChooseConfig") &&
           sym(lib, e.create_context, "eglCreateContext") &&
           sym(lib, e.create_pbuffer, "eglCreatePbufferSurface") &&
           sym(lib, e.make_current, "eglMakeCurrent") && sym(lib, e.swap, "eglSwapBuffers") &&
           sym(lib, e.terminate, "eglTerminate");
}

// A GLES 3 context current on a pbuffer of w x h; false with the step that failed.
bool start_gl(egl_api &e, int w, int h, const char *&failed)
{
    if (e.platform_display)
        e.dpy = e.platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (e.dpy == EGL_NO_DISPLAY)
        e.dpy = e.get_display(EGL_DEFAULT_DISPLAY);
    EGLint major = 0, minor = 0;
    if (e.dpy == EGL_NO_DISPLAY || !e.initialize(e.dpy, &major, &minor))
        return failed = "eglInitialize", false;
    e.bind_api(EGL_OPENGL_ES_API);
    const EGLint want[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
                           EGL_OPENGL_ES3_BIT, EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8,
                           EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8, EGL_NONE};
    EGLConfig cfg{};
    EGLint n = 0;
    if (!e.choose_config(e.dpy, want, &cfg, 1, &n) || n < 1)
        return failed = "eglChooseConfig", false;
    const EGLint ctx_attrs[] = {EGL_CONTEXT_CLIENT_VERSION, 3, EGL_NONE};
    EGLContext ctx = e.create_context(e.dpy, cfg, EGL_NO_CONTEXT, ctx_attrs);
    if (ctx == EGL_NO_CONTEXT)
        return failed = "eglCreateContext", false;
    const EGLint pb_attrs[] = {EGL_WIDTH, w, EGL_HEIGHT, h, EGL_NONE};
    e.surface = e.create_pbuffer(e.dpy, cfg, pb_attrs);
    if (e.surface == EGL_NO_SURFACE)
        return failed = "eglCreatePbufferSurface", false;
    if (!e.make_current(e.dpy, e.surface, e.surface, ctx))
        return failed = "eglMakeCurrent", false;
    e.finish = reinterpret_cast<void (*)()>(e.get_proc("glFinish"));
    if (!e.finish)
        return failed = "glFinish", false;
    return true;
}

egl_api g_egl;

void *gl_proc(void *, const char *name)
{
    return reinterpret_cast<void *>(g_egl.get_proc(name));
}

// What libmpv's two callbacks (from its own threads) tell the render loop.
struct wake_state {
    std::mutex lock; // guards the two flags
    std::condition_variable cv;
    bool events = false, redraw = false;
};

void on_wakeup(void *d)
{
    auto *w = static_cast<wake_state *>(d);
    std::lock_guard<std::mutex> hold(w->lock);
    w->events = true;
    w->cv.notify_one();
}

void on_update(void *d)
{
    auto *w = static_cast<wake_state *>(d);
    std::lock_guard<std::mutex> hold(w->lock);
    w->redraw = true;
    w->cv.notify_one();
}

// Software decoding, no audio, no clock, no frame dropped: every decoded
// picture reaches the render loop as fast as it can take it. No scripts and
// no hardware interop probes: a bare renderer host.
const char *const k_options[][2] = {
    {"vo", "libmpv"},
    {"hwdec", "no"},
    {"gpu-hwdec-interop", "no"},
    {"audio", "no"},
    {"untimed", "yes"},
    {"framedrop", "no"},
    {"video-sync", "audio"},
    {"osd-level", "0"},
    {"load-scripts", "no"},
    {"terminal", "no"},
    {"idle", "no"},
    {"keep-open", "no"},
};

} // namespace

int main(int argc, char **argv)
{
    int w = 0, h = 0;
    if (argc != 3 || sscanf(argv[2], "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0) {
        fprintf(stderr, "usage: mpv_render FILE WIDTHxHEIGHT\n");
        return 2;
    }
    mpv_api m{};
    if (!load_mpv(m)) {
        fprintf(stderr, "mpv_render: libmpv not found\n");
        return 3;
    }
    const char *failed = "";
    if (!load_egl(g_egl) || !start_gl(g_egl, w, h, failed)) {
        fprintf(stderr, "mpv_render: no GLES 3 on a pbuffer (%s)\n", failed);
        return 3;
    }
    mpv_handle *mpv = m.create();
    if (!mpv) {
        fprintf(stderr, "mpv_render: mpv_create failed\n");
        return 3;
    }
    for (const auto &o : k_options)
        if (m.set_option_string(mpv, o[0], o[1]) < 0)
            fprintf(stderr, "mpv_render: option %s=%s refused\n", o[0], o[1]);
    if (m.initialize(mpv) < 0) {
        fprintf(stderr, "mpv_render: mpv_initialize failed\n");
        return 3;
    }
    mpv_opengl_init_params gl_init{gl_proc, nullptr, nullptr};
    char api_type[] = "opengl";
    mpv_render_param create_params[] = {{k_param_api_type, api_type},
                                        {k_param_gl_init, &gl_init},
                                        {k_param_end, nullptr}};
    mpv_render_context *rc = nullptr;
    if (m.render_create(&rc, mpv, create_params) < 0) {
        fprintf(stderr, "mpv_render: mpv_render_context_create failed\n");
        m.terminate_destroy(mpv);
        return 3;
    }
    wake_state wake;
    m.set_wakeup_callback(mpv, on_wakeup, &wake);
    m.render_set_update_callback(rc, on_update, &wake);
    const char *load[] = {"loadfile", argv[1], nullptr};
    if (m.command(mpv, load) < 0) {
        fprintf(stderr, "mpv_render: loadfile refused\n");
        return 1;
    }

    mpv_opengl_fbo fbo{0, w, h, 0};
    int flip = 1, block = 0;
    mpv_render_param render_params[] = {{k_param_gl_fbo, &fbo},
                                        {k_param_flip_y, &flip},
                                        {k_param_block_for_target_time, &block},
                                        {k_param_end, nullptr}};
    long frames = 0;
    bool ended = false, eof = false;
    while (!ended) {
        bool events = false, redraw = false;
        {
            std::unique_lock<std::mutex> hold(wake.lock);
            wake.cv.wait(hold, [&] { return wake.events || wake.redraw; });
            events = wake.events;
            redraw = wake.redraw;
            wake.events = wake.redraw = false;
        }
        if (redraw && (m.render_update(rc) & k_update_frame)) {
            m.render_render(rc, render_params);
            g_egl.swap(g_egl.dpy, g_egl.surface);
            g_egl.finish();
            m.render_report_swap(rc);
            frames++;
        }
        for (mpv_event *ev = events ? m.wait_event(mpv, 0) : nullptr;
             ev && ev->event_id != k_event_none; ev = m.wait_event(mpv, 0)) {
            if (ev->event_id == k_event_end_file) {
                auto *end = static_cast<mpv_event_end_file *>(ev->data);
                eof = end && end->reason == k_end_file_eof;
                ended = true;
            } else if (ev->event_id == k_event_shutdown) {
                ended = true;
            }
        }
    }
    // The render context goes before the core it renders for.
    m.render_free(rc);
    m.terminate_destroy(mpv);
    g_egl.terminate(g_egl.dpy);
    printf("frames %ld\n", frames);
    return eof && frames > 0 ? 0 : 1;
}
