// SPDX-License-Identifier: MIT
// Bringing the renderer up: its own display, context and pbuffer, the
// shell's display, context, surface or framebuffer, or the context current
// on the thread ("current"); then the GLES entry points, the two programs
// and the GL objects the draw uses. Also the start of a direct instance's
// own renderer that waits for a thread without a host's context. The thread
// that is to own the context (the caller of mavo_create, or the shell's GL
// thread); no lock.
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
#include "video/gl_caps.h"
#include "video/gl_display.h"
#include "video/gl_guest.h"
#include "video/gl_state.h"
#include "video/own_scope.h"
#include "video/shaders.h"

static int fail(mavo_gl_state *g, const char *fmt, unsigned code)
{
    snprintf(g->reason, sizeof g->reason, fmt, code);
    return MAVO_EPLATFORM;
}

static EGLDisplay open_display(void)
{
    EGLDisplay d = EGL_NO_DISPLAY;
    // Without a display server only the surfaceless platform gives a display.
    const char *client = g_egl.QueryString ? g_egl.QueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS)
                                           : nullptr;
    bool surfaceless = !client || mavo_list_has(client, "EGL_MESA_platform_surfaceless", " ");
    if (g_egl.GetPlatformDisplay && surfaceless)
        d = g_egl.GetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY,
                                     nullptr);
    if (d == EGL_NO_DISPLAY)
        d = g_egl.GetDisplay(EGL_DEFAULT_DISPLAY);
    return d;
}

static bool choose_config(mavo_gl_state *g, int es)
{
    EGLint renderable = es >= 3 ? (EGL_OPENGL_ES2_BIT | EGL_OPENGL_ES3_BIT) : EGL_OPENGL_ES2_BIT;
    const EGLint first[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, renderable,
                            EGL_RED_SIZE,     8,               EGL_GREEN_SIZE,      8,
                            EGL_BLUE_SIZE,    8,               EGL_ALPHA_SIZE,      8,
                            EGL_NONE};
    const EGLint fallback[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_RED_SIZE, 8,
                               EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_NONE};
    EGLint n = 0;
    if (g_egl.ChooseConfig(g->bind.display, first, &g->bind.config, 1, &n) && n > 0)
        return true;
    n = 0;
    return g_egl.ChooseConfig(g->bind.display, fallback, &g->bind.config, 1, &n) && n > 0;
}

static bool create_context(mavo_gl_state *g, int es)
{
    int versions[2] = {es > 2 ? 3 : 2, 2};
    for (int i = 0; i < (versions[0] == 2 ? 1 : 2); i++) {
        const EGLint attrs[] = {EGL_CONTEXT_CLIENT_VERSION, versions[i], EGL_NONE};
        g->bind.context = g_egl.CreateContext(g->bind.display, g->bind.config, EGL_NO_CONTEXT, attrs);
        if (g->bind.context != EGL_NO_CONTEXT) {
            g->caps.es_version = versions[i];
            own_count(g->bind.context, true);
            return true;
        }
    }
    return false;
}

static void create_objects(mavo_gl_state *g)
{
    mavo_gles &f = g->f;
    f.glGenBuffers(1, &g->obj.quad_buf);
    f.glBindBuffer(GL_ARRAY_BUFFER, g->obj.quad_buf);
    f.glBufferData(GL_ARRAY_BUFFER, sizeof mavo_quad, mavo_quad, GL_STATIC_DRAW);
    f.glGenBuffers(1, &g->obj.overlay_quad_buf);
    f.glGenTextures(3, g->obj.tex);
    f.glGenTextures(1, &g->obj.overlay_tex);
    f.glGenFramebuffers(1, &g->obj.own_fbo);
    f.glGenTextures(1, &g->obj.target_tex);
    target_alloc(g);
    f.glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// The thread that is to own the context (the caller of mavo_create, or the
// shell's GL thread); no lock. See the header for the results.
// The rest of every start, once the GL entry points are resolved on the
// context current here: shader generation, programs, limits and objects.
static int start_finish(mavo_instance *inst, int shader_es)
{
    mavo_gl_state *g = &inst->gl;
    g->loaded = 1;
    if (choose_generation(g, shader_es) != MAVO_OK) {
        mavo_gl_stop(inst);
        return MAVO_EPLATFORM;
    }
    mavo_cpu_choose(inst, gl_text(g, GL_RENDERER));

    int gen = mavo_glsl(g);
    g->obj.prog_video = mavo_gl_program(g, mavo_vertex_src(gen), mavo_video_frag_src(gen), "video");
    if (g->obj.prog_video)
        g->obj.prog_overlay =
            mavo_gl_program(g, mavo_vertex_src(gen), mavo_overlay_frag_src(gen), "overlay");
    if (!g->obj.prog_video || !g->obj.prog_overlay) {
        mavo_gl_stop(inst);
        return MAVO_EPLATFORM;
    }
    find_locations(g);
    GLint max_tex = 0;
    g->f.glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_tex);
    // Deferred presents read the limit on the core's thread (mavo_pending_queue).
    __atomic_store_n(&g->caps.max_tex, (int32_t)max_tex, __ATOMIC_RELAXED);
    const mavo_gl_target &t = g->target;
    if (g->caps.max_tex > 0 && (t.width > g->caps.max_tex || t.height > g->caps.max_tex)) {
        snprintf(g->reason, sizeof g->reason,
                 "render target %d x %d is beyond GL_MAX_TEXTURE_SIZE %d", t.width, t.height,
                 g->caps.max_tex);
        mavo_gl_stop(inst);
        return MAVO_EPLATFORM;
    }
    // On the shell's context the objects are made without changing its state.
    mavo_guest_state saved;
    mavo_guest_enter(g, &saved);
    create_objects(g);
    mavo_guest_leave(g, &saved);

    if ((g->bind.surface == EGL_NO_SURFACE || g->bind.own_surface) && !g->target.leave_bound) {
        g->target.own = 1;
        g->target.fbo = (int32_t)g->obj.own_fbo;
    }
    if (g->bind.own_context)
        g->f.glDisable(GL_BLEND); // every draw sets its own blending anyway
    g->ready = 1;
    g->reason[0] = '\0'; // what failed before this start no longer holds

    const char *renderer = gl_text(g, GL_RENDERER);
    const char *version = gl_text(g, GL_VERSION);
    const char *egl_version =
        g_egl.QueryString ? g_egl.QueryString(g->bind.display, EGL_VERSION) : nullptr;
    if (g->caps.desktop_gl)
        mavo_note(inst, "GL up: shader GLSL %d (desktop OpenGL %d.%d %s) %s | %s | EGL %s",
                  mavo_glsl(g), g->caps.desktop_gl / 10, g->caps.desktop_gl % 10,
                  g->caps.core_profile ? "core" : "compatibility", renderer ? renderer : "?",
                  version ? version : "?", egl_version ? egl_version : "?");
    else
        mavo_note(inst, "GL up: shader GLSL-ES%d (context ES%d) %s | %s | EGL %s", g->caps.es_version,
                  g->caps.context_version, renderer ? renderer : "?", version ? version : "?",
                  egl_version ? egl_version : "?");
    return MAVO_OK;
}

static void *egl_get_proc(const char *name)
{
    return reinterpret_cast<void *>(g_egl.GetProcAddress(name));
}

// The GL thread. Takes the context's entry points from the library or
// through the platform's lookup; a start without one it needs stops here,
// naming the first that is missing (api says which kind of context).
static int resolve_entry_points(mavo_instance *inst, void *lib, mavo_get_proc_fn gpa,
                                const char *api)
{
    mavo_gl_state *g = &inst->gl;
    g->loaded = 0;
    int missing = mavo_gles_resolve(&g->f, lib, &g->missing, gpa);
    if (g->missing)
        mavo_note(inst, "missing GL entry point: %s", g->missing);
    if (!missing)
        return MAVO_OK;
    mavo_gl_stop(inst);
    snprintf(g->reason, sizeof g->reason, "%s entry points missing (first: %s)", api,
             g->missing ? g->missing : "?");
    return MAVO_EPLATFORM;
}

// "current": adopts whatever GL context is current on this thread, EGL or
// not, without any EGL call on it. The entry points come from the shell's
// "get_proc_address", or from the platform whose context is current: EGL's
// eglGetProcAddress, else GLX's glXGetProcAddressARB. Draws go into the
// framebuffer bound when they run ("framebuffer", default 0, is what
// read-back binds). Where EGL or GLX names the current context, every later
// call checks it is still current; with only the shell's get_proc_address
// and no EGL context that cannot be asked.
static int start_current(mavo_instance *inst, const mavo_opts &opt, int width, int height,
                         int framebuffer, int shader_es)
{
    mavo_gl_state *g = &inst->gl;
    g->bind.adopted_current = 1;
    g->bind.display = EGL_NO_DISPLAY;
    g->bind.context = EGL_NO_CONTEXT;
    g->bind.surface = EGL_NO_SURFACE;
    g->bind.glx_context = nullptr;
    g->bind.own_display = g->bind.own_context = g->bind.own_surface = 0;
    g->bind.dpy_used = 0;
    g->target.leave_bound = 1;
    g->target.fbo = framebuffer >= 0 ? framebuffer : 0;
    g->target.width = width > 16 ? width : 16;
    g->target.height = height > 16 ? height : 16;
    int64_t gpa_value = mavo_json_i64(opt, "get_proc_address", 0);
    mavo_get_proc_fn gpa = reinterpret_cast<mavo_get_proc_fn>((intptr_t)gpa_value);
    char egl_why[512] = "";
    bool egl = mavo_egl_load(egl_why, sizeof egl_why) != 0;
    int known = 0;
    EGLContext cur = egl ? mavo_egl_current_context(&known) : EGL_NO_CONTEXT;
    if (known && cur != EGL_NO_CONTEXT)
        g->bind.context = cur;
    if (!gpa && g->bind.context != EGL_NO_CONTEXT) {
        gpa = egl_get_proc;
    } else if (!gpa) {
        // EGL has no context here: the one current may be GLX's (a toolkit
        // on X11 gives those by default).
        char glx_why[512] = "";
        bool glx = mavo_glx_load(glx_why, sizeof glx_why) != 0;
        g->bind.glx_context = glx ? mavo_glx_current_context() : nullptr;
        if (!egl && !glx) {
            snprintf(g->reason, sizeof g->reason,
                     "\"current\" without \"get_proc_address\" needs EGL or GLX: %.200s; %.200s",
                     egl_why, glx_why);
            return MAVO_EPLATFORM;
        }
        if (!g->bind.glx_context) {
            snprintf(g->reason, sizeof g->reason,
                     "no GL context is current on this thread (neither EGL nor GLX has one; "
                     "for another platform's context give \"get_proc_address\")");
            return MAVO_ENOTREADY;
        }
        gpa = mavo_glx_get_proc;
    }
    int r = resolve_entry_points(inst, nullptr, gpa, "GL");
    if (r)
        return r;
    if (!g->f.has[MAVO_GLE_glGetString] || !g->f.glGetString(GL_VERSION)) {
        g->loaded = 0;
        mavo_gl_stop(inst);
        snprintf(g->reason, sizeof g->reason, "no GL context is current on this thread");
        return MAVO_ENOTREADY;
    }
    mavo_note(inst, "adopted the %s context current on this thread",
              g->bind.glx_context ? "GLX" : g->bind.context != EGL_NO_CONTEXT ? "EGL" : "GL");
    return start_finish(inst, shader_es);
}

// The start's options on the EGL path, read once.
struct start_opts {
    int width, height;
    int64_t display, context, surface;
    int es, vsync, framebuffer, shader_es;
};

// The display: the shell's ("display") or one the renderer opens, counted as
// one more use. 0, or -12 with the reason.
static int take_display(mavo_instance *inst, const mavo_opts &opt, const start_opts &o)
{
    mavo_gl_state *g = &inst->gl;
    if (o.display) {
        g->bind.display = reinterpret_cast<EGLDisplay>(o.display);
        g->bind.own_display = mavo_json_bool(opt, "own_display", 0);
    } else {
        g->bind.display = open_display();
        g->bind.own_display = 1;
    }
    if (g->bind.display == EGL_NO_DISPLAY) {
        g->bind.own_display = 0;
        snprintf(g->reason, sizeof g->reason, "no EGLDisplay");
        return MAVO_EPLATFORM;
    }
    unsigned init_err = 0;
    if (!dpy_acquire(g->bind.display, o.display && g->bind.own_display, &init_err)) {
        g->bind.dpy_used = 0; // not counted: nothing to release
        mavo_gl_stop(inst);
        return fail(g, "eglInitialize failed (0x%x)", init_err);
    }
    g->bind.dpy_used = 1;
    return MAVO_OK;
}

// The bound API is the thread's, and the shell's: bind the one of the
// shell's context (which the shell has bound already when it drew with it)
// so that current-context queries answer for it, ES for our own.
static void bind_api(mavo_gl_state *g, int64_t context)
{
    EGLenum api = EGL_OPENGL_ES_API;
    if (context && g_egl.QueryContext) {
        EGLint type = 0;
        if (g_egl.QueryContext(g->bind.display, reinterpret_cast<EGLContext>(context),
                               EGL_CONTEXT_CLIENT_TYPE, &type) &&
            type == EGL_OPENGL_API)
            api = EGL_OPENGL_API;
        else
            (void)mavo_egl_error(); // a failed query's error is ours, not the shell's
    }
    if (g_egl.BindAPI)
        g_egl.BindAPI(api);
}

// The GLES library, a config, and the context: the shell's ("context") or
// one the renderer creates. 0, or -12 with the reason.
static int take_context(mavo_instance *inst, const mavo_opts &opt, const start_opts &o)
{
    mavo_gl_state *g = &inst->gl;
    char tried[256] = "";
    if (!mavo_dl(&g->gles_lib, mavo_gles_names(), tried, sizeof tried)) {
        mavo_gl_stop(inst);
        snprintf(g->reason, sizeof g->reason, "libGLESv2 not found: %s", tried);
        return MAVO_EPLATFORM;
    }
    if (!choose_config(g, o.es)) {
        unsigned err = mavo_egl_error();
        mavo_gl_stop(inst);
        return fail(g, "no EGLConfig for GLES (0x%x)", err);
    }
    if (o.context) {
        g->bind.context = reinterpret_cast<EGLContext>(o.context);
        g->bind.own_context = mavo_json_bool(opt, "own_context", 0);
        g->caps.es_version = o.es > 2 ? o.es : 2;
        return MAVO_OK;
    }
    g->bind.own_context = 1;
    if (!create_context(g, o.es)) {
        unsigned err = mavo_egl_error();
        mavo_gl_stop(inst);
        return fail(g, "eglCreateContext failed (0x%x)", err);
    }
    return MAVO_OK;
}

// A shell context given without a surface must already be current on this
// thread: the objects made later would otherwise land in whatever context
// is. 0, or -8 with the reason.
static int adopt_current_context(mavo_instance *inst)
{
    mavo_gl_state *g = &inst->gl;
    g->bind.surface = EGL_NO_SURFACE;
    g->bind.own_surface = 0;
    g->target.leave_bound = 1;
    int known = 0;
    EGLContext cur = mavo_egl_current_context(&known);
    if (known && cur != g->bind.context) {
        mavo_gl_stop(inst);
        snprintf(g->reason, sizeof g->reason,
                 "the shell's EGLContext is not current on this thread (%s is)",
                 cur == EGL_NO_CONTEXT ? "none" : "another");
        return MAVO_ENOTREADY;
    }
    mavo_note(inst, "adopted the shell's EGLContext; its drawable is left alone");
    return MAVO_OK;
}

// The surface (the shell's "surface" or a pbuffer of the renderer's own),
// made current with the context. 0, or -12 with the reason.
static int make_surface_current(mavo_instance *inst, const mavo_opts &opt, const start_opts &o)
{
    mavo_gl_state *g = &inst->gl;
    if (o.surface) {
        g->bind.surface = reinterpret_cast<EGLSurface>(o.surface);
        g->bind.own_surface = mavo_json_bool(opt, "own_surface", 0);
        g->target.own = 0;
        g->target.fbo = 0;
    } else {
        const EGLint attrs[] = {EGL_WIDTH, g->target.width, EGL_HEIGHT, g->target.height,
                                EGL_NONE};
        g->bind.surface = g_egl.CreatePbufferSurface
                         ? g_egl.CreatePbufferSurface(g->bind.display, g->bind.config, attrs)
                         : EGL_NO_SURFACE;
        g->bind.own_surface = 1;
    }
    if (g->bind.surface == EGL_NO_SURFACE) {
        unsigned err = mavo_egl_error();
        g->bind.own_surface = 0;
        mavo_gl_stop(inst);
        return fail(g, "no EGLSurface (pbuffer 0x%x)", err);
    }
    if (!g_egl.MakeCurrent(g->bind.display, g->bind.surface, g->bind.surface, g->bind.context)) {
        unsigned err = mavo_egl_error();
        mavo_gl_stop(inst);
        // A shell that gave its framebuffer but not its context meant its
        // own GL, most likely: say which option was missing.
        if (!o.context && o.framebuffer >= 0)
            return fail(g,
                        "eglMakeCurrent failed (0x%x) on the renderer's own context: no "
                        "\"context\" was given with \"framebuffer\"; to draw with the "
                        "shell's GL context, give it, or \"current\": true",
                        err);
        return fail(g, "eglMakeCurrent failed (0x%x)", err);
    }
    if (o.vsync && g_egl.SwapInterval)
        g_egl.SwapInterval(g->bind.display, 1);
    return MAVO_OK;
}

static int start_egl(mavo_instance *inst, const mavo_opts &opt, const start_opts &o);

int mavo_gl_start(mavo_instance *inst, const char *options)
{
    mavo_opts opt;
    mavo_opts_parse(options, &opt);
    return mavo_gl_start(inst, opt);
}

int mavo_gl_start(mavo_instance *inst, const mavo_opts &opt)
{
    mavo_gl_state *g = &inst->gl;
    if (g->ready)
        return MAVO_OK;
    if (!inst->cfg.gl) {
        snprintf(g->reason, sizeof g->reason, "gl=off in config");
        return MAVO_EUNSUPPORTED;
    }
    bool current = mavo_json_bool(opt, "current", 0);
    if (!current && !mavo_egl_load(g->reason, sizeof g->reason))
        return MAVO_EPLATFORM;

    // The zero-copy import checks its capability again on this start.
    g->zc.probed = 0;
    memset(g->zc.dmabuf_tex, 0, sizeof g->zc.dmabuf_tex);
    start_opts o;
    o.width = mavo_json_int(opt, "width", inst->cfg.video_w);
    o.height = mavo_json_int(opt, "height", inst->cfg.video_h);
    o.display = mavo_json_i64(opt, "display", 0);
    o.context = mavo_json_i64(opt, "context", 0);
    o.surface = mavo_json_i64(opt, "surface", 0);
    o.es = mavo_json_int(opt, "es", 3);
    o.vsync = mavo_json_int(opt, "vsync", 0);
    o.framebuffer = mavo_json_int(opt, "framebuffer", -1);
    o.shader_es = mavo_json_int(opt, "shader_es", 0);
    // Each start decides where the draws go from its own options; what an
    // earlier attachment left would otherwise steer a renderer on its own
    // context. The size stays until the start sets it (a start failing
    // before that leaves the last one in the report).
    g->target.own = 0;
    g->target.fbo = 0;
    g->target.leave_bound = 0;
    g->bind.adopted_current = 0;
    g->bind.self_bound = 0;
    if (current)
        return start_current(inst, opt, o.width, o.height, o.framebuffer, o.shader_es);
    // A shell's context or surface is the shell's to keep current; a
    // framebuffer of the shell's in the renderer's own context needs that
    // context current between the calls, for the shell to bind it.
    if (o.context || o.surface || o.framebuffer >= 0)
        return start_egl(inst, opt, o);
    // The renderer's own context and pbuffer: current only while the start
    // runs, then the thread has again what it had.
    mavo_thread_binding before;
    binding_save(&before);
    int r = start_egl(inst, opt, o);
    g->bind.self_bound = r == MAVO_OK;
    binding_restore(&before);
    return r;
}

// The start on EGL: the display, the context and the surface, the shell's or
// the renderer's own, made current here.
static int start_egl(mavo_instance *inst, const mavo_opts &opt, const start_opts &o)
{
    mavo_gl_state *g = &inst->gl;
    int r = take_display(inst, opt, o);
    if (r)
        return r;
    bind_api(g, o.context);
    r = take_context(inst, opt, o);
    if (r)
        return r;
    g->target.width = o.width > 16 ? o.width : 16;
    g->target.height = o.height > 16 ? o.height : 16;
    if (o.framebuffer >= 0) {
        g->target.leave_bound = 1;
        g->target.fbo = o.framebuffer;
    }
    r = o.context && !o.surface ? adopt_current_context(inst)
                                : make_surface_current(inst, opt, o);
    if (r)
        return r;

    r = resolve_entry_points(inst, g->gles_lib, nullptr, "GLES");
    if (r)
        return r;
    return start_finish(inst, o.shader_es);
}

// The creating thread; no lock.
int mavo_gl_start_own(mavo_instance *inst)
{
    inst->gl.own_pending = 1;
    return mavo_gl_own_use(inst);
}

// The thread of a GL entry point; no lock.
int mavo_gl_own_use(mavo_instance *inst)
{
    mavo_gl_state *g = &inst->gl;
    if (!g->own_pending)
        return MAVO_OK;
    if (!mavo_egl_load(g->reason, sizeof g->reason)) {
        g->own_pending = 0; // as a start would: tried once, the reason says why
        return MAVO_EPLATFORM;
    }
    // A thread holds one context at a time: making the renderer's own
    // current would take the host's away from it (and GLX's from it for good,
    // since EGL and GLX do not share a thread).
    if (host_context_current()) {
        snprintf(g->reason, sizeof g->reason,
                 "the renderer's own context is not started: a GL context of the host's is "
                 "current on this thread and stays so; present from a thread without one, or "
                 "call mavo_gl_init with \"current\": true to draw in that context");
        return MAVO_ENOTREADY;
    }
    g->own_pending = 0;
    return mavo_gl_start(inst, nullptr);
}
