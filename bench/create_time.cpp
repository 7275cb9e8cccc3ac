// SPDX-License-Identifier: MIT
// Benchmark of mavo_create against a floor measured in the same run: an
// instance without a renderer ("gl":"off"). Next to it a direct instance,
// whose own off-screen context starts inside mavo_create; a deferred one,
// whose renderer waits for the shell's GL thread; and one created while a
// context of the host's is current on the creating thread, whose own start
// waits for the first GL call on a thread without it (the lazy start). For
// the direct and the lazy instance the first mavo_gl_resize is timed too, so
// that the moved cost shows where it lands. Audio is off in every row.
//
// Cold: each sample in a fresh process (the GL driver not loaded yet, as for
// a host's first instance; the host's own context, where there is one, is
// made before the clock starts). Warm: in this process after one instance
// of each kind was made and destroyed. Medians of alternated samples.
//
// Usage: create_time [rounds]   (default 15)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <dlfcn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "mavo/mavo.h"

namespace {

double now_ms()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// A host's GLES context on a surfaceless pbuffer, current on this thread.
struct host_gl {
    PFNEGLMAKECURRENTPROC make_current = nullptr;
    EGLDisplay dpy = EGL_NO_DISPLAY;
    EGLSurface surface = EGL_NO_SURFACE;
    EGLContext ctx = EGL_NO_CONTEXT;
};

template <typename F> bool sym(void *lib, F &out, const char *name)
{
    out = reinterpret_cast<F>(dlsym(lib, name));
    return out != nullptr;
}

bool host_start(host_gl &h)
{
    void *lib = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
    PFNEGLGETPLATFORMDISPLAYPROC platform = nullptr;
    PFNEGLINITIALIZEPROC init = nullptr;
    PFNEGLBINDAPIPROC bind = nullptr;
    PFNEGLCHOOSECONFIGPROC choose = nullptr;
    PFNEGLCREATECONTEXTPROC create = nullptr;
    PFNEGLCREATEPBUFFERSURFACEPROC pbuffer = nullptr;
    if (!lib || !sym(lib, platform, "eglGetPlatformDisplay") || !sym(lib, init, "eglInitialize") ||
        !sym(lib, bind, "eglBindAPI") || !sym(lib, choose, "eglChooseConfig") ||
        !sym(lib, create, "eglCreateContext") || !sym(lib, pbuffer, "eglCreatePbufferSurface") ||
        !sym(lib, h.make_current, "eglMakeCurrent"))
        return false;
    h.dpy = platform(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (h.dpy == EGL_NO_DISPLAY || !init(h.dpy, nullptr, nullptr))
        return false;
    bind(EGL_OPENGL_ES_API);
    const EGLint want[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
                           EGL_OPENGL_ES2_BIT, EGL_NONE};
    EGLConfig cfg{};
    EGLint n = 0;
    if (!choose(h.dpy, want, &cfg, 1, &n) || n < 1)
        return false;
    const EGLint ctx_attrs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    const EGLint pb_attrs[] = {EGL_WIDTH, 64, EGL_HEIGHT, 64, EGL_NONE};
    h.ctx = create(h.dpy, cfg, EGL_NO_CONTEXT, ctx_attrs);
    h.surface = pbuffer(h.dpy, cfg, pb_attrs);
    return h.ctx != EGL_NO_CONTEXT && h.surface != EGL_NO_SURFACE &&
           h.make_current(h.dpy, h.surface, h.surface, h.ctx);
}

host_gl g_host;

enum kind { k_floor, k_direct, k_deferred, k_lazy, k_kinds };

const char *const k_names[k_kinds] = {"gl off (floor)", "direct", "deferred",
                                      "host context current"};
const char *const k_configs[k_kinds] = {
    "{\"gl\":\"off\",\"audio\":\"off\",\"log\":\"quiet\"}",
    "{\"audio\":\"off\",\"log\":\"quiet\"}",
    "{\"present\":\"deferred\",\"audio\":\"off\",\"log\":\"quiet\"}",
    "{\"audio\":\"off\",\"log\":\"quiet\"}",
};

struct timing {
    double create_ms = -1, first_gl_ms = -1; // first_gl_ms: -1 when not measured
};

// One instance of the kind: mavo_create timed, then the first GL call for
// the kinds whose renderer starts on this thread (the lazy one after the
// host's context is released, as its doc asks).
timing sample(kind k)
{
    timing t;
    if (k == k_lazy && !g_host.make_current(g_host.dpy, g_host.surface, g_host.surface,
                                            g_host.ctx))
        return t;
    double t0 = now_ms();
    mavo_instance *inst = mavo_create(k_configs[k]);
    t.create_ms = now_ms() - t0;
    if (k == k_lazy)
        g_host.make_current(g_host.dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (k == k_direct || k == k_lazy) {
        t0 = now_ms();
        int rc = mavo_gl_resize(inst, 1920, 1080);
        t.first_gl_ms = rc == 0 ? now_ms() - t0 : -1;
    }
    mavo_destroy(inst);
    return t;
}

// The same in a fresh process, the host's context made there first.
timing cold_sample(kind k)
{
    int fds[2];
    timing t;
    if (pipe(fds) != 0)
        return t;
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (k == k_lazy && !host_start(g_host))
            _exit(1);
        timing c = sample(k);
        ssize_t n = write(fds[1], &c, sizeof c);
        _exit(n == (ssize_t)sizeof c ? 0 : 1);
    }
    close(fds[1]);
    if (pid > 0) {
        if (read(fds[0], &t, sizeof t) != (ssize_t)sizeof t)
            t = timing{};
        waitpid(pid, nullptr, 0);
    }
    close(fds[0]);
    return t;
}

struct row {
    std::vector<double> create, first_gl;
    bool failed = false;
};

void add(row &r, const timing &t)
{
    r.failed = r.failed || t.create_ms < 0;
    if (t.create_ms >= 0)
        r.create.push_back(t.create_ms);
    if (t.first_gl_ms >= 0)
        r.first_gl.push_back(t.first_gl_ms);
}

void print(const char *title, row (&rows)[k_kinds], int kinds)
{
    double floor = median(rows[k_floor].create);
    printf("%s\n%-24s %10s %8s %14s %10s\n", title, "instance", "create-ms", "/floor",
           "first-resize-ms", "sum-ms");
    for (int k = 0; k < kinds; k++) {
        const row &r = rows[k];
        double c = median(r.create);
        if (r.first_gl.empty())
            printf("%-24s %10.3f %8.1f %14s %10.3f%s\n", k_names[k], c, c / floor, "-", c,
                   r.failed ? "  (a sample failed)" : "");
        else
            printf("%-24s %10.3f %8.1f %14.3f %10.3f%s\n", k_names[k], c, c / floor,
                   median(r.first_gl), c + median(r.first_gl),
                   r.failed ? "  (a sample failed)" : "");
    }
    printf("\n");
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 15;
    if (rounds < 1)
        rounds = 1;
    // The lazy row needs a host context; without EGL it is left out.
    bool host_ok = true;
    {
        fflush(stdout);
        pid_t pid = fork();
        if (pid == 0)
            _exit(host_start(g_host) ? 0 : 1);
        int status = 1;
        waitpid(pid, &status, 0);
        host_ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    int kinds = host_ok ? k_kinds : k_lazy;
    printf("%d alternated samples per row, medians; audio off. first-resize: the first\n"
           "mavo_gl_resize(1920x1080), which starts a renderer that creation left waiting.%s\n\n",
           rounds, host_ok ? "" : "\nno GLES on a surfaceless EGL pbuffer: the host-context row is left out.");
    row cold[k_kinds], warm[k_kinds];
    for (int r = 0; r < rounds; r++)
        for (int k = 0; k < kinds; k++)
            add(cold[k], cold_sample((kind)k));
    print("cold: each instance the first of a fresh process", cold, kinds);

    // The host's context is current only while the lazy instance is made.
    if (host_ok && host_start(g_host))
        g_host.make_current(g_host.dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    else
        kinds = k_lazy;
    for (int k = 0; k < kinds; k++)
        (void)sample((kind)k);
    for (int r = 0; r < rounds; r++)
        for (int k = 0; k < kinds; k++)
            add(warm[k], sample((kind)k));
    print("warm: in one process, after one instance of each kind", warm, kinds);
    return 0;
}
