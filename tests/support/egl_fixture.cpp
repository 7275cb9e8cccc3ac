// SPDX-License-Identifier: MIT
// Surfaceless EGL for tests (see egl_fixture.h).
#include "egl_fixture.h"

#include <dlfcn.h>
#include <link.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

// Process-wide state written once by load() under g_once and only read afterwards. g_loaded
// becomes true as the last step, so a g_api that is only partly filled is never handed out; g_why
// holds the reason when it stays false. Every egl_shell points at this one table.
static egl_api g_api;
static bool g_loaded;
static std::string g_why;
static std::once_flag g_once;

// Looks up one symbol and stores it with the slot's own function type. The result lets load()
// chain lookups with &&, which stops at the first missing name.
template <typename T> static bool sym(void *lib, T &slot, const char *name)
{
    slot = reinterpret_cast<T>(dlsym(lib, name));
    return slot != nullptr;
}

// Runs once per process, so a failure is remembered and not retried. The library handles are never
// closed, because the pointers in g_api must stay valid until exit.
static void load()
{
    void *egl = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!egl) {
        // dlerror() may return null, and building a std::string from null is undefined, hence the
        // fallback text.
        const char *e = dlerror();
        g_why = e ? e : "libEGL.so.1 not loadable";
        return;
    }
    void *gles = dlopen("libGLESv2.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!gles) {
        const char *e = dlerror();
        g_why = e ? e : "libGLESv2.so.2 not loadable";
        return;
    }
    bool ok = sym(egl, g_api.GetProcAddress, "eglGetProcAddress") &&
              sym(egl, g_api.Initialize, "eglInitialize") &&
              sym(egl, g_api.Terminate, "eglTerminate") &&
              sym(egl, g_api.ChooseConfig, "eglChooseConfig") &&
              sym(egl, g_api.CreateContext, "eglCreateContext") &&
              sym(egl, g_api.DestroyContext, "eglDestroyContext") &&
              sym(egl, g_api.CreatePbufferSurface, "eglCreatePbufferSurface") &&
              sym(egl, g_api.DestroySurface, "eglDestroySurface") &&
              sym(egl, g_api.MakeCurrent, "eglMakeCurrent") &&
              sym(egl, g_api.GetCurrentContext, "eglGetCurrentContext") &&
              sym(egl, g_api.GetError, "eglGetError") && sym(egl, g_api.BindAPI, "eglBindAPI");
    ok = ok && sym(gles, g_api.glGetString, "glGetString") &&
         sym(gles, g_api.glGetIntegerv, "glGetIntegerv") &&
         sym(gles, g_api.glGetError, "glGetError") &&
         sym(gles, g_api.glViewport, "glViewport") &&
         sym(gles, g_api.glGenFramebuffers, "glGenFramebuffers") &&
         sym(gles, g_api.glDeleteFramebuffers, "glDeleteFramebuffers") &&
         sym(gles, g_api.glBindFramebuffer, "glBindFramebuffer") &&
         sym(gles, g_api.glFramebufferTexture2D, "glFramebufferTexture2D") &&
         sym(gles, g_api.glGenTextures, "glGenTextures") &&
         sym(gles, g_api.glDeleteTextures, "glDeleteTextures") &&
         sym(gles, g_api.glBindTexture, "glBindTexture") &&
         sym(gles, g_api.glTexImage2D, "glTexImage2D") &&
         sym(gles, g_api.glTexSubImage2D, "glTexSubImage2D") &&
         sym(gles, g_api.glTexParameteri, "glTexParameteri") &&
         sym(gles, g_api.glPixelStorei, "glPixelStorei") &&
         sym(gles, g_api.glReadPixels, "glReadPixels") &&
         sym(gles, g_api.glClearColor, "glClearColor") && sym(gles, g_api.glClear, "glClear") &&
         sym(gles, g_api.glFinish, "glFinish");
    if (!ok) {
        g_why = "EGL or GLES entry points missing";
        return;
    }
    // This is an extension function, so it is fetched through eglGetProcAddress and may be null
    // without failing the load; surfaceless_display() checks for that.
    g_api.GetPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        g_api.GetProcAddress("eglGetPlatformDisplayEXT"));
    g_loaded = true;
}

// Callers on several threads may race here: call_once makes the others wait until load() has
// finished. why may be null, and is left alone on success.
const egl_api *egl_load(std::string *why)
{
    std::call_once(g_once, load);
    if (!g_loaded && why)
        *why = g_why;
    return g_loaded ? &g_api : nullptr;
}

// EGL returns the same display for the same platform and arguments, so each call yields one shared
// handle, not a new display.
static EGLDisplay surfaceless_display(const egl_api *a)
{
    if (!a->GetPlatformDisplay)
        return EGL_NO_DISPLAY;
    return a->GetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
}

// Keeps the GL driver loaded to the end of the process. Terminating the last
// display unloads it, and leak reports at exit then cannot name the driver's
// own allocations (which the sanitizer suppressions refer to by library).
static int pin_driver(struct dl_phdr_info *info, size_t, void *)
{
    // RTLD_NOLOAD opens nothing new: it only finds the driver already mapped, and RTLD_NODELETE
    // then marks it to stay.
    if (info->dlpi_name && strstr(info->dlpi_name, "_dri.so"))
        (void)dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    // Zero tells dl_iterate_phdr to go on to the next loaded object.
    return 0;
}

static std::once_flag g_pin_once;

// Both pointers must be non-null. The display is left initialised on success, and initialising it
// again on a later call is harmless.
bool egl_available(std::string *why, bool *missing_library)
{
    *missing_library = false;
    const egl_api *a = egl_load(why);
    if (!a) {
        *missing_library = true;
        return false;
    }
    EGLDisplay d = surfaceless_display(a);
    if (d == EGL_NO_DISPLAY) {
        *why = "no surfaceless EGL display";
        return false;
    }
    if (!a->Initialize(d, nullptr, nullptr)) {
        // The text needs at most 34 bytes with eight hex digits and the terminator, so it fits.
        char buf[64];
        snprintf(buf, sizeof buf, "eglInitialize failed (0x%x)", (unsigned)a->GetError());
        *why = buf;
        return false;
    }
    // Must follow a successful eglInitialize, since the driver is mapped only by then. A failed
    // attempt returns earlier and does not use up the once flag.
    std::call_once(g_pin_once, [] { dl_iterate_phdr(pin_driver, nullptr); });
    return true;
}

// Members are filled in step by step, and a failure returns without undoing the earlier steps.
// Because api is set first, close() or the destructor can still release whatever was made.
bool egl_shell::open(int es, int width, int height, std::string *why)
{
    bool missing = false;
    if (!egl_available(why, &missing))
        return false;
    api = &g_api;
    dpy = surfaceless_display(api);
    api->Initialize(dpy, nullptr, nullptr);
    // The bound API is per-thread state and decides what kind of context eglCreateContext makes,
    // so it has to be set before that call.
    api->BindAPI(EGL_OPENGL_ES_API);
    // The colour sizes are minimums, not exact matches, and EGL_NONE ends the list.
    const EGLint attrs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
                            es >= 3 ? EGL_OPENGL_ES3_BIT : EGL_OPENGL_ES2_BIT,
                            EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8,
                            EGL_ALPHA_SIZE, 8, EGL_NONE};
    EGLint n = 0;
    // eglChooseConfig succeeds even when nothing matches, so n must be checked as well as the
    // result.
    if (!api->ChooseConfig(dpy, attrs, &cfg, 1, &n) || n < 1) {
        *why = "no EGLConfig";
        return false;
    }
    const EGLint ctx_attrs[] = {EGL_CONTEXT_CLIENT_VERSION, es, EGL_NONE};
    ctx = api->CreateContext(dpy, cfg, EGL_NO_CONTEXT, ctx_attrs);
    if (ctx == EGL_NO_CONTEXT) {
        *why = "eglCreateContext failed";
        return false;
    }
    const EGLint surf_attrs[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    surf = api->CreatePbufferSurface(dpy, cfg, surf_attrs);
    if (surf == EGL_NO_SURFACE) {
        *why = "eglCreatePbufferSurface failed";
        return false;
    }
    if (!api->MakeCurrent(dpy, surf, surf, ctx)) {
        *why = "eglMakeCurrent failed";
        return false;
    }
    return true;
}

testing::AssertionResult egl_shell::start(int es, int width, int height)
{
    std::string why;
    if (open(es, width, height, &why))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the shell's EGL context: " << why;
}

// The caller owns both names and deletes them with the same context current. The texture stays
// bound too, not just the framebuffer.
egl_target egl_texture_target(const egl_api *a, int w, int h, GLint internal_format)
{
    egl_target t;
    a->glGenTextures(1, &t.tex);
    a->glBindTexture(GL_TEXTURE_2D, t.tex);
    // The null pointer reserves storage without uploading, so the contents are undefined until
    // something is drawn. internal_format must be one that GLES accepts with GL_RGBA and
    // GL_UNSIGNED_BYTE.
    a->glTexImage2D(GL_TEXTURE_2D, 0, internal_format, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    a->glGenFramebuffers(1, &t.fbo);
    a->glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    a->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.tex, 0);
    return t;
}

// May be called repeatedly, and the destructor calls it again: a null api means nothing is open.
// It also cleans up after an open() that stopped halfway, as handles never made still hold their
// "no" values.
void egl_shell::close()
{
    if (!api)
        return;
    // EGL puts off destroying a context or surface while it is current, so it is released first.
    // Only the calling thread's binding can be undone here; if another context is current, it is
    // left in place.
    if (api->GetCurrentContext() == ctx)
        api->MakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (surf != EGL_NO_SURFACE)
        api->DestroySurface(dpy, surf);
    if (ctx != EGL_NO_CONTEXT)
        api->DestroyContext(dpy, ctx);
    surf = EGL_NO_SURFACE;
    ctx = EGL_NO_CONTEXT;
    api = nullptr;
}

// Writes each chosen handle as a decimal number. With display 0x1000 and extra "framebuffer":3,
// the result is {"display":4096,"framebuffer":3}. A handle that was never made is written as 0,
// and extra goes in unescaped, so it must already be valid member text.
std::string egl_shell::options(bool display, bool context, bool surface,
                               const std::string &extra) const
{
    std::string s = "{";
    auto add = [&s](const char *key, const void *v) {
        // A length above 1 means something already follows the opening brace, so a comma is due.
        if (s.size() > 1)
            s += ",";
        s += "\"";
        s += key;
        s += "\":";
        s += std::to_string((unsigned long long)(uintptr_t)v);
    };
    if (display)
        add("display", dpy);
    if (context)
        add("context", ctx);
    if (surface)
        add("surface", surf);
    if (!extra.empty()) {
        if (s.size() > 1)
            s += ",";
        s += extra;
    }
    return s + "}";
}
