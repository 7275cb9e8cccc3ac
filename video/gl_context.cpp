// SPDX-License-Identifier: MIT
// Bringing the renderer up and down: EGL display, config, context and surface
// (its own off-screen ones or the shell's), the GLES entry points, the two
// programs and the GL objects the draw uses; resize, attach and the report.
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
static bool dpy_acquire(EGLDisplay dpy, bool handed_over, unsigned *err)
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
static void dpy_release(EGLDisplay dpy)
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

static void own_count(EGLContext ctx, bool add)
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
static bool host_context_current(void)
{
    int known = 0;
    EGLContext cur = g_egl_ok ? mavo_egl_current_context(&known) : EGL_NO_CONTEXT;
    if (cur != EGL_NO_CONTEXT)
        return !own_counted(cur);
    return mavo_glx_current_if_loaded() != nullptr;
}

// Saves what is current on the calling thread. A GLX context is released
// on the way: EGL cannot bind on a thread that holds one.
static void binding_save(mavo_thread_binding *b)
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
static void binding_restore(const mavo_thread_binding *b)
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
    if (!g->ready || !g->self_bound || !g_egl_ok)
        return;
    int known = 0;
    EGLContext cur = mavo_egl_current_context(&known);
    if (!known || cur == g->context)
        return; // current already (or EGL cannot say): nothing to put back
    binding_save(&saved_);
    if (g_egl.BindAPI && saved_.api != EGL_OPENGL_ES_API)
        (void)g_egl.BindAPI(EGL_OPENGL_ES_API);
    if (!g_egl.MakeCurrent(g->display, g->surface, g->surface, g->context)) {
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

static const char *gl_text(mavo_gl_state *g, GLenum name)
{
    return reinterpret_cast<const char *>(g->f.glGetString(name));
}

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
    if (g_egl.ChooseConfig(g->display, first, &g->config, 1, &n) && n > 0)
        return true;
    n = 0;
    return g_egl.ChooseConfig(g->display, fallback, &g->config, 1, &n) && n > 0;
}

static bool create_context(mavo_gl_state *g, int es)
{
    int versions[2] = {es > 2 ? 3 : 2, 2};
    for (int i = 0; i < (versions[0] == 2 ? 1 : 2); i++) {
        const EGLint attrs[] = {EGL_CONTEXT_CLIENT_VERSION, versions[i], EGL_NONE};
        g->context = g_egl.CreateContext(g->display, g->config, EGL_NO_CONTEXT, attrs);
        if (g->context != EGL_NO_CONTEXT) {
            g->es_version = versions[i];
            own_count(g->context, true);
            return true;
        }
    }
    return false;
}

// Allocates the target texture at the current size and attaches it to the own
// framebuffer, which is left bound.
static void target_alloc(mavo_gl_state *g)
{
    mavo_gles &f = g->f;
    f.glActiveTexture(GL_TEXTURE0);
    mavo_gl_tex_setup(g, g->target_tex);
    f.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, g->width, g->height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                   nullptr);
    f.glBindFramebuffer(GL_FRAMEBUFFER, g->own_fbo);
    f.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, g->target_tex,
                             0);
}

void mavo_video_locations(mavo_gl_state *g, uint32_t p, mavo_video_locs *out)
{
    mavo_gles &f = g->f;
    mavo_video_locs &l = *out;
    // Without glGetUniformLocation the absent stand-in answers 0 for every
    // name; -1 keeps the draw from setting uniforms it cannot address.
    if (!f.has[MAVO_GLE_glGetUniformLocation]) {
        memset(&l, 0xff, sizeof l);
        return;
    }
    l.tex[0] = f.glGetUniformLocation(p, "u_tex0");
    l.tex[1] = f.glGetUniformLocation(p, "u_tex1");
    l.tex[2] = f.glGetUniformLocation(p, "u_tex2");
    l.mode = f.glGetUniformLocation(p, "u_mode");
    l.full = f.glGetUniformLocation(p, "u_full");
    l.swapuv = f.glGetUniformLocation(p, "u_swapuv");
    l.pack = f.glGetUniformLocation(p, "u_pack");
    l.split = f.glGetUniformLocation(p, "u_split");
    l.mul = f.glGetUniformLocation(p, "u_mul");
    l.off = f.glGetUniformLocation(p, "u_off");
    l.gain = f.glGetUniformLocation(p, "u_gain");
    l.ry = f.glGetUniformLocation(p, "u_ry");
    l.gu = f.glGetUniformLocation(p, "u_gu");
    l.bu = f.glGetUniformLocation(p, "u_bu");
    l.size0 = f.glGetUniformLocation(p, "u_size0");
    l.size1 = f.glGetUniformLocation(p, "u_size1");
    l.filt0 = f.glGetUniformLocation(p, "u_filt0");
    l.filt1 = f.glGetUniformLocation(p, "u_filt1");
    l.tf = f.glGetUniformLocation(p, "u_tf");
    l.tclip = f.glGetUniformLocation(p, "u_tclip");
    l.luma = f.glGetUniformLocation(p, "u_luma");
    l.g0 = f.glGetUniformLocation(p, "u_g0");
    l.g1 = f.glGetUniformLocation(p, "u_g1");
    l.g2 = f.glGetUniformLocation(p, "u_g2");
    l.eetf = f.glGetUniformLocation(p, "u_eetf");
}

static void find_locations(mavo_gl_state *g)
{
    mavo_video_locations(g, g->prog_video, &g->vloc);
    g->overlay_u_tex0 = g->f.has[MAVO_GLE_glGetUniformLocation]
                            ? g->f.glGetUniformLocation(g->prog_overlay, "u_tex0")
                            : -1;
}

#ifndef GL_CONTEXT_PROFILE_MASK
#define GL_CONTEXT_PROFILE_MASK 0x9126
#endif
#ifndef GL_CONTEXT_CORE_PROFILE_BIT
#define GL_CONTEXT_CORE_PROFILE_BIT 0x1
#endif

// Whether the context offers an extension. A desktop core profile has no
// GL_EXTENSIONS string (asking leaves GL_INVALID_ENUM in the shell's context):
// there, and on every desktop context of 3.0 and later, the names are counted.
static bool gl_has_ext(mavo_gl_state *g, const char *name)
{
    mavo_gles &f = g->f;
    if (!g->desktop_gl)
        return mavo_list_has(gl_text(g, GL_EXTENSIONS), name, " ");
    if (!f.has[MAVO_GLE_glGetStringi])
        return false;
    GLint n = 0;
    f.glGetIntegerv(GL_NUM_EXTENSIONS, &n);
    for (GLint i = 0; i < n; i++) {
        const char *e = reinterpret_cast<const char *>(f.glGetStringi(GL_EXTENSIONS, (GLuint)i));
        if (e && strcmp(e, name) == 0)
            return true;
    }
    return false;
}

// Picks the shader generation from the context's version text and the
// "shader_es" option, and learns the texture formats the driver offers. A
// desktop OpenGL context (the version text does not start "OpenGL ES") draws
// with desktop GLSL and the ES 3 texture formats, all of which it has; GLSL ES
// 1.00 sources do not compile there, so "shader_es" does not apply. 0, or -12
// for a desktop context older than 3.0.
static int choose_generation(mavo_gl_state *g, int shader_es)
{
    const char *version = gl_text(g, GL_VERSION);
    g->desktop_gl = g->core_profile = 0;
    if (version && strncmp(version, "OpenGL ES", 9) != 0) {
        int major = 0, minor = 0;
        if (sscanf(version, "%d.%d", &major, &minor) < 1) {
            snprintf(g->reason, sizeof g->reason, "unknown GL version text \"%.200s\"", version);
            return MAVO_EPLATFORM;
        }
        if (major < 3) {
            snprintf(g->reason, sizeof g->reason,
                     "desktop OpenGL %d.%d is too old: need 3.0 or ES 2.0", major, minor);
            return MAVO_EPLATFORM;
        }
        g->desktop_gl = major * 10 + (minor < 10 ? minor : 9);
        if (g->desktop_gl >= 32) {
            GLint mask = 0;
            g->f.glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
            g->core_profile = (mask & GL_CONTEXT_CORE_PROFILE_BIT) != 0;
        } else if (g->desktop_gl == 31) {
            g->core_profile = !gl_has_ext(g, "GL_ARB_compatibility");
        }
        g->es_version = g->context_version = 3;
        g->norm16 = 1; // GL_R16 and GL_RG16 are core since 3.0
        g->unpack_subimage = 1;
        g->npot_wrap = 1;
        return MAVO_OK;
    }
    if (version) {
        g->es_version = g->context_version = strstr(version, "ES 3") ? 3 : 2;
        if (shader_es == 2)
            g->es_version = 2;
    } else if (shader_es == 2) {
        g->es_version = 2;
    }
    g->norm16 = gl_has_ext(g, "GL_EXT_texture_norm16");
    g->unpack_subimage = g->context_version == 3 || gl_has_ext(g, "GL_EXT_unpack_subimage");
    g->npot_wrap = g->context_version == 3 || gl_has_ext(g, "GL_OES_texture_npot");
    return MAVO_OK;
}

static void create_objects(mavo_gl_state *g)
{
    mavo_gles &f = g->f;
    f.glGenBuffers(1, &g->quad_buf);
    f.glBindBuffer(GL_ARRAY_BUFFER, g->quad_buf);
    f.glBufferData(GL_ARRAY_BUFFER, sizeof mavo_quad, mavo_quad, GL_STATIC_DRAW);
    f.glGenBuffers(1, &g->overlay_quad_buf);
    f.glGenTextures(3, g->tex);
    f.glGenTextures(1, &g->overlay_tex);
    f.glGenFramebuffers(1, &g->own_fbo);
    f.glGenTextures(1, &g->target_tex);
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
    g->prog_video = mavo_gl_program(g, mavo_vertex_src(gen), mavo_video_frag_src(gen), "video");
    if (g->prog_video)
        g->prog_overlay =
            mavo_gl_program(g, mavo_vertex_src(gen), mavo_overlay_frag_src(gen), "overlay");
    if (!g->prog_video || !g->prog_overlay) {
        mavo_gl_stop(inst);
        return MAVO_EPLATFORM;
    }
    find_locations(g);
    GLint max_tex = 0;
    g->f.glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_tex);
    // Deferred presents read the limit on the core's thread (mavo_pending_queue).
    __atomic_store_n(&g->max_tex, (int32_t)max_tex, __ATOMIC_RELAXED);
    if (g->max_tex > 0 && (g->width > g->max_tex || g->height > g->max_tex)) {
        snprintf(g->reason, sizeof g->reason,
                 "render target %d x %d is beyond GL_MAX_TEXTURE_SIZE %d", g->width, g->height,
                 g->max_tex);
        mavo_gl_stop(inst);
        return MAVO_EPLATFORM;
    }
    // On the shell's context the objects are made without changing its state.
    mavo_guest_state saved;
    mavo_guest_enter(g, &saved);
    create_objects(g);
    mavo_guest_leave(g, &saved);

    if ((g->surface == EGL_NO_SURFACE || g->own_surface) && !g->leave_bound) {
        g->own_target = 1;
        g->target_fbo = (int32_t)g->own_fbo;
    }
    if (g->own_context)
        g->f.glDisable(GL_BLEND); // every draw sets its own blending anyway
    g->ready = 1;
    g->reason[0] = '\0'; // what failed before this start no longer holds

    const char *renderer = gl_text(g, GL_RENDERER);
    const char *version = gl_text(g, GL_VERSION);
    const char *egl_version =
        g_egl.QueryString ? g_egl.QueryString(g->display, EGL_VERSION) : nullptr;
    if (g->desktop_gl)
        mavo_note(inst, "GL up: shader GLSL %d (desktop OpenGL %d.%d %s) %s | %s | EGL %s",
                  mavo_glsl(g), g->desktop_gl / 10, g->desktop_gl % 10,
                  g->core_profile ? "core" : "compatibility", renderer ? renderer : "?",
                  version ? version : "?", egl_version ? egl_version : "?");
    else
        mavo_note(inst, "GL up: shader GLSL-ES%d (context ES%d) %s | %s | EGL %s", g->es_version,
                  g->context_version, renderer ? renderer : "?", version ? version : "?",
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
    g->adopted_current = 1;
    g->display = EGL_NO_DISPLAY;
    g->context = EGL_NO_CONTEXT;
    g->surface = EGL_NO_SURFACE;
    g->glx_context = nullptr;
    g->own_display = g->own_context = g->own_surface = 0;
    g->dpy_used = 0;
    g->leave_bound = 1;
    g->target_fbo = framebuffer >= 0 ? framebuffer : 0;
    g->width = width > 16 ? width : 16;
    g->height = height > 16 ? height : 16;
    int64_t gpa_value = mavo_json_i64(opt, "get_proc_address", 0);
    mavo_get_proc_fn gpa = reinterpret_cast<mavo_get_proc_fn>((intptr_t)gpa_value);
    char egl_why[512] = "";
    bool egl = mavo_egl_load(egl_why, sizeof egl_why) != 0;
    int known = 0;
    EGLContext cur = egl ? mavo_egl_current_context(&known) : EGL_NO_CONTEXT;
    if (known && cur != EGL_NO_CONTEXT)
        g->context = cur;
    if (!gpa && g->context != EGL_NO_CONTEXT) {
        gpa = egl_get_proc;
    } else if (!gpa) {
        // EGL has no context here: the one current may be GLX's (a toolkit
        // on X11 gives those by default).
        char glx_why[512] = "";
        bool glx = mavo_glx_load(glx_why, sizeof glx_why) != 0;
        g->glx_context = glx ? mavo_glx_current_context() : nullptr;
        if (!egl && !glx) {
            snprintf(g->reason, sizeof g->reason,
                     "\"current\" without \"get_proc_address\" needs EGL or GLX: %.200s; %.200s",
                     egl_why, glx_why);
            return MAVO_EPLATFORM;
        }
        if (!g->glx_context) {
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
              g->glx_context ? "GLX" : g->context != EGL_NO_CONTEXT ? "EGL" : "GL");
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
        g->display = reinterpret_cast<EGLDisplay>(o.display);
        g->own_display = mavo_json_bool(opt, "own_display", 0);
    } else {
        g->display = open_display();
        g->own_display = 1;
    }
    if (g->display == EGL_NO_DISPLAY) {
        g->own_display = 0;
        snprintf(g->reason, sizeof g->reason, "no EGLDisplay");
        return MAVO_EPLATFORM;
    }
    unsigned init_err = 0;
    if (!dpy_acquire(g->display, o.display && g->own_display, &init_err)) {
        g->dpy_used = 0; // not counted: nothing to release
        mavo_gl_stop(inst);
        return fail(g, "eglInitialize failed (0x%x)", init_err);
    }
    g->dpy_used = 1;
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
        if (g_egl.QueryContext(g->display, reinterpret_cast<EGLContext>(context),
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
        g->context = reinterpret_cast<EGLContext>(o.context);
        g->own_context = mavo_json_bool(opt, "own_context", 0);
        g->es_version = o.es > 2 ? o.es : 2;
        return MAVO_OK;
    }
    g->own_context = 1;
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
    g->surface = EGL_NO_SURFACE;
    g->own_surface = 0;
    g->leave_bound = 1;
    int known = 0;
    EGLContext cur = mavo_egl_current_context(&known);
    if (known && cur != g->context) {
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
        g->surface = reinterpret_cast<EGLSurface>(o.surface);
        g->own_surface = mavo_json_bool(opt, "own_surface", 0);
        g->own_target = 0;
        g->target_fbo = 0;
    } else {
        const EGLint attrs[] = {EGL_WIDTH, g->width, EGL_HEIGHT, g->height, EGL_NONE};
        g->surface = g_egl.CreatePbufferSurface
                         ? g_egl.CreatePbufferSurface(g->display, g->config, attrs)
                         : EGL_NO_SURFACE;
        g->own_surface = 1;
    }
    if (g->surface == EGL_NO_SURFACE) {
        unsigned err = mavo_egl_error();
        g->own_surface = 0;
        mavo_gl_stop(inst);
        return fail(g, "no EGLSurface (pbuffer 0x%x)", err);
    }
    if (!g_egl.MakeCurrent(g->display, g->surface, g->surface, g->context)) {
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
        g_egl.SwapInterval(g->display, 1);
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
    // Each start decides the target from its own options; what an earlier
    // attachment left would otherwise steer a renderer on its own context.
    g->own_target = 0;
    g->target_fbo = 0;
    g->leave_bound = 0;
    g->adopted_current = 0;
    g->self_bound = 0;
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
    g->self_bound = r == MAVO_OK;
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
    g->width = o.width > 16 ? o.width : 16;
    g->height = o.height > 16 ? o.height : 16;
    if (o.framebuffer >= 0) {
        g->leave_bound = 1;
        g->target_fbo = o.framebuffer;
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

static void delete_texture(mavo_gles &f, uint32_t *tex)
{
    if (*tex)
        f.glDeleteTextures(1, tex);
    *tex = 0;
}

static void release_egl(mavo_gl_state *g)
{
    // A context of the renderer's own is let go of before it is destroyed,
    // also on the shell's surface: destroyed while current, it would stay
    // current on this thread, a context nobody owns that the next start would
    // take for the host's. Only ours: another's may be current here.
    if (g->own_context && g->display) {
        int known = 0;
        EGLContext cur = mavo_egl_current_context(&known);
        if (!known || cur == g->context)
            g_egl.MakeCurrent(g->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    if (g->own_surface && g->surface && g->display && g_egl.DestroySurface)
        g_egl.DestroySurface(g->display, g->surface);
    if (g->own_context && g->context && g->display && g_egl.DestroyContext)
        g_egl.DestroyContext(g->display, g->context);
    if (g->own_context && g->context)
        own_count(g->context, false); // not counted when the shell handed it over

    // Whether the display ends is the use count's decision (see dpy_acquire).
    if (g->dpy_used && g->display)
        dpy_release(g->display);
    g->dpy_used = 0;
}

// The GL thread (deletes on whatever context is current here); no lock. Any
// instance, ready or not; null does nothing.
void mavo_gl_stop(mavo_instance *inst)
{
    if (!inst)
        return;
    mavo_gl_state *g = &inst->gl;
    mavo_crc_stop(inst);
    mavo_cpu_release(inst);
    // GL names are per context: deleting ours while another context is
    // current here would delete that context's objects. A context of our own
    // takes its objects with it when it is destroyed below.
    int known = 0;
    EGLContext cur = g_egl_ok ? mavo_egl_current_context(&known) : EGL_NO_CONTEXT;
    bool ours_current = !known || (g->context && cur == g->context) ||
                        (g->adopted_current && !g->context); // a context EGL cannot name
    if (g->glx_context)
        ours_current = mavo_glx_current_context() == g->glx_context;
    if (g->loaded && ours_current) {
        mavo_gles &f = g->f;
        for (uint32_t &t : g->tex)
            delete_texture(f, &t);
        delete_texture(f, &g->overlay_tex);
        delete_texture(f, &g->target_tex);
        // The import's textures, made at its probe: a shell context that
        // outlives this renderer would otherwise keep them.
        for (uint32_t &t : g->zc.dmabuf_tex)
            delete_texture(f, &t);
        if (g->prog_video)
            f.glDeleteProgram(g->prog_video);
        if (g->prog_overlay)
            f.glDeleteProgram(g->prog_overlay);
        g->prog_video = g->prog_overlay = 0;
        for (mavo_video_variant &v : g->variant)
            if (v.prog)
                f.glDeleteProgram(v.prog);
        if (g->own_fbo)
            f.glDeleteFramebuffers(1, &g->own_fbo);
        mavo_guest_release(g);
    }
    g->vao = 0;
    memset(g->tex, 0, sizeof g->tex);
    g->overlay_tex = g->target_tex = g->own_fbo = 0;
    g->prog_video = g->prog_overlay = 0;
    memset(g->variant, 0, sizeof g->variant);
    g->variant_next = 0;
    memset(g->tex_w, 0, sizeof g->tex_w);
    g->tex_picture = 0;
    memset(g->tex_h, 0, sizeof g->tex_h);
    memset(g->tex_ifmt, 0, sizeof g->tex_ifmt);
    free(g->staging);
    g->staging = nullptr;
    g->staging_cap = 0;

    if (g_egl_ok)
        release_egl(g);
    g->surface = EGL_NO_SURFACE;
    g->own_display = g->own_context = g->own_surface = 0;
    g->ready = 0;
    g->desktop_gl = g->core_profile = 0;
    g->adopted_current = 0;
    g->self_bound = 0;
    g->glx_context = nullptr;
    g->zc.probed = 0;
    memset(g->zc.dmabuf_tex, 0, sizeof g->zc.dmabuf_tex);
    g->display = EGL_NO_DISPLAY;
    g->context = EGL_NO_CONTEXT;
}

// The GL thread, inside a mavo_guest_enter / leave.
int mavo_gl_set_size_in(mavo_instance *inst, int width, int height)
{
    mavo_gl_state *g = &inst->gl;
    int w = width > 16 ? width : 16;
    int h = height > 16 ? height : 16;
    if (w == g->width && h == g->height)
        return MAVO_OK;
    int r = mavo_gl_fits(inst, w, h);
    if (r)
        return r;
    // The shell's framebuffer binding is put back afterwards.
    GLint bound = 0;
    if (g->leave_bound)
        g->f.glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    int old_w = g->width, old_h = g->height;
    g->width = w;
    g->height = h;
    target_alloc(g);
    // Within the limit the allocation can still fail (memory): keep the old
    // size then, so the target and the recorded size agree.
    GLenum err = g->f.glGetError();
    if (err != GL_NO_ERROR) {
        snprintf(g->reason, sizeof g->reason, "render target %d x %d not allocated (GL error 0x%x)",
                 w, h, err);
        g->width = old_w;
        g->height = old_h;
        target_alloc(g);
        r = MAVO_EPLATFORM;
    }
    if (g->leave_bound) {
        g->f.glBindFramebuffer(GL_FRAMEBUFFER, (GLuint)bound);
        return r;
    }
    g->f.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (g->own_target)
        g->target_fbo = (int32_t)g->own_fbo;
    return r;
}

// The GL thread. 0, -8 (not ready, or the renderer's context not current
// here), -9 beyond the context's texture limit, -12 allocation failed.
int mavo_gl_set_size(mavo_instance *inst, int width, int height)
{
    if (!inst || !inst->gl.ready)
        return MAVO_ENOTREADY;
    mavo_gl_state *g = &inst->gl;
    int r = mavo_gl_check_current(g);
    if (r)
        return r;
    mavo_guest_state saved;
    mavo_guest_enter(g, &saved);
    r = mavo_gl_set_size_in(inst, width, height);
    mavo_guest_leave(g, &saved);
    return r;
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

int mavo_gl_not_ready(mavo_instance *inst)
{
    mavo_gl_state *g = &inst->gl;
    if (!g->reason[0])
        snprintf(g->reason, sizeof g->reason,
                 "the renderer is not running: call mavo_gl_init on the thread that draws");
    return MAVO_ENOTREADY;
}

#ifndef GL_FRAMEBUFFER_UNDEFINED
#define GL_FRAMEBUFFER_UNDEFINED 0x8219
#endif

void mavo_gl_incomplete_reason(mavo_gl_state *g, unsigned status)
{
    GLint bound = 0;
    g->f.glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    // Framebuffer 0 of a context made current without a surface: the case
    // of a "context" given alone on a surfaceless display.
    if (status == GL_FRAMEBUFFER_UNDEFINED && bound == 0) {
        snprintf(g->reason, sizeof g->reason,
                 "the draw target is framebuffer 0 and the context has no surface "
                 "(GL_FRAMEBUFFER_UNDEFINED 0x%x): bind a framebuffer object before "
                 "presenting, or give mavo_gl_init \"framebuffer\" (its name) or \"surface\"",
                 status);
        return;
    }
    snprintf(g->reason, sizeof g->reason,
             "the draw target framebuffer %d is incomplete (0x%x): %s", (int)bound, status,
             g->leave_bound ? "bind a complete framebuffer (an RGBA colour attachment) before "
                              "presenting"
                            : "the renderer's own target could not be set up; give a size "
                              "within the context's limits");
}

// The GL thread (the shell's, in deferred mode); no lock.
extern "C" MAVO_API int mavo_gl_init(mavo_instance *inst, const char *options)
{
    if (!inst)
        return MAVO_EINVAL;
    mavo_opts opt; // one parse for the check and every read below
    if (mavo_opts_check(inst, "mavo_gl_init", options, mavo_gl_option_keys, &opt) != MAVO_OK)
        return MAVO_EINVAL; // nothing started or changed
    mavo_gl_state *g = &inst->gl;
    g->own_pending = 0; // the host starts the renderer itself now
    int width = mavo_json_int(opt, "width", inst->cfg.video_w);
    int height = mavo_json_int(opt, "height", inst->cfg.video_h);
    int shader_es = mavo_json_int(opt, "shader_es", 0);
    bool shell = mavo_json_i64(opt, "display", 0) || mavo_json_i64(opt, "context", 0) ||
                 mavo_json_i64(opt, "surface", 0) || mavo_json_int(opt, "framebuffer", -1) >= 0 ||
                 mavo_json_bool(opt, "current", 0);
    if (!g->ready)
        return mavo_gl_start(inst, opt);
    // A toolkit that lost its context (Qt on a reparent) makes a new one and
    // starts the renderer again there. The renderer's objects lived in the old
    // context: the stop deletes nothing, since that one is not current, and
    // what is current now is not the renderer's to delete from.
    bool current = mavo_json_bool(opt, "current", 0);
    if (current && !mavo_gl_is_current(g)) {
        mavo_note(inst, "the renderer's context is no longer current: starting again on the "
                        "one current now");
        mavo_gl_stop(inst);
        return mavo_gl_start(inst, opt);
    }
    if (shell && (g->own_target || g->own_context || g->own_surface)) {
        mavo_gl_stop(inst);
        return mavo_gl_start(inst, opt);
    }
    // A desktop context has one shader generation only.
    if (shader_es && shader_es != g->es_version && !g->desktop_gl) {
        mavo_gl_stop(inst);
        return mavo_gl_start(inst, opt);
    }
    // On the same context a "current" init keeps the renderer: it takes a
    // new read-back framebuffer and size.
    if (current && mavo_json_int(opt, "framebuffer", -1) >= 0)
        g->target_fbo = mavo_json_int(opt, "framebuffer", -1);
    if (width >= 16 && height >= 16 && (width != g->width || height != g->height)) {
        mavo_own_scope bind(inst);
        return bind.result() ? bind.result() : mavo_gl_set_size(inst, width, height);
    }
    return MAVO_OK;
}

// The GL thread.
extern "C" MAVO_API void mavo_gl_shutdown(mavo_instance *inst)
{
    if (!inst)
        return;
    mavo_gl_stop(inst);
    inst->gl.own_pending = 0;
    snprintf(inst->gl.reason, sizeof inst->gl.reason,
             "the renderer was stopped by mavo_gl_shutdown: mavo_gl_init starts it again");
}

// The GL thread.
extern "C" MAVO_API int mavo_gl_resize(mavo_instance *inst, int width, int height)
{
    if (!inst)
        return MAVO_EINVAL;
    (void)mavo_gl_own_use(inst);
    if (!inst->gl.ready)
        return mavo_gl_not_ready(inst);
    // The target's own limit, the configuration's as well: a larger one would
    // cost a gigabyte and more than a second per call to allocate.
    if (width > MAVO_MAX_TARGET_SIZE || height > MAVO_MAX_TARGET_SIZE) {
        snprintf(inst->gl.reason, sizeof inst->gl.reason,
                 "mavo_gl_resize %d x %d is beyond MAVO_MAX_TARGET_SIZE %d", width, height,
                 MAVO_MAX_TARGET_SIZE);
        inst->stats.gl_failures++;
        return MAVO_EUNSUPPORTED;
    }
    mavo_own_scope bind(inst);
    if (bind.result())
        return bind.result();
    int r = mavo_gl_set_size(inst, width, height);
    if (r == MAVO_OK)
        inst->gl.reason[0] = '\0';
    return r;
}

static const char *matrix_name(int m)
{
    return m == 0 ? "bt601" : m == 2 ? "bt2020" : "bt709";
}

// The GL thread when ready (it asks GL for its texts), any thread otherwise.
extern "C" MAVO_API const char *mavo_gl_info_json(mavo_instance *inst)
{
    if (!inst)
        return "{}";
    mavo_gl_state *g = &inst->gl;
    const char *text[4] = {"none", "none", "none", "none"};
    // GL answers for the context current here, which must be the renderer's.
    mavo_own_scope bind(inst);
    if (g->ready && g->f.has[MAVO_GLE_glGetString] && mavo_gl_is_current(g)) {
        const GLenum names[4] = {GL_RENDERER, GL_VERSION, GL_VENDOR, GL_SHADING_LANGUAGE_VERSION};
        for (int i = 0; i < 4; i++) {
            const char *t = gl_text(g, names[i]);
            text[i] = t ? t : "?";
        }
    }
    char esc[4][MAVO_ESC_CAP(256)];
    for (int i = 0; i < 4; i++) {
        char cut[257];
        snprintf(cut, sizeof cut, "%s", text[i]);
        mavo_json_esc(esc[i], sizeof esc[i], cut);
    }
    char reason[MAVO_ESC_CAP(sizeof g->reason)];
    mavo_json_esc(reason, sizeof reason, g->reason);
    const mavo_stats *s = &inst->stats;
    return mavo_json_out(
        inst,
        "{\"ready\":%d,\"es_version\":%d,\"context_version\":%d,\"renderer\":\"%s\","
        "\"version\":\"%s\",\"vendor\":\"%s\",\"glsl\":\"%s\",\"width\":%d,\"height\":%d,"
        "\"api\":\"%s\",\"own_context\":%d,\"own_surface\":%d,\"leave_bound\":%d,"
        "\"plane_mode\":\"%s\","
        "\"matrix\":\"%s\",\"full_range\":%d,\"transfer\":\"%s\",\"primaries\":\"%s\","
        "\"tone_mapping\":\"%s\",\"hdr_peak\":%d,\"hdr_peak_source\":\"%s\","
        "\"convert\":\"%s\",\"frames_presented\":%lld,"
        "\"unsupported_fmt\":%lld,\"gl_failures\":%lld,\"reason\":\"%s\"}",
        g->ready, g->es_version, g->context_version, esc[0], esc[1], esc[2], esc[3], g->width,
        g->height, !g->desktop_gl ? "gles" : g->core_profile ? "gl-core" : "gl-compat",
        g->own_context, g->own_surface, g->leave_bound,
        mavo_gl_mode_name(g->last_plane_mode), matrix_name(g->last_matrix), g->last_full,
        mavo_tone_transfer_name(g->last_tone), mavo_tone_primaries_name(g->last_tone),
        mavo_tone_mapping_name(g->last_tone), mavo_tone_peak_shown(g->last_tone),
        mavo_tone_peak_source_name(g->last_tone), mavo_cpu_path_name(inst),
        (long long)s->frames_presented, (long long)s->unsupported_fmt,
        (long long)s->gl_failures, reason);
}
