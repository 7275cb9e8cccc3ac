// SPDX-License-Identifier: MIT
// "current" on a GLX context (an X11 toolkit's default), with no entry points
// given: the renderer takes them from GLX, draws the picture into the
// drawable's framebuffer, notices when its context is no longer current, and
// stops cleanly. On Xvfb with Mesa's GLX; the X and GLX libraries are opened
// here at run time, as the library opens GLX.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <optional>
#include <string>
#include <vector>

#include "picture.h"
#include "support/xvfb.h"
#include "video_env.h"

namespace {

// The few X and GLX calls the shell needs, opaque handles throughout.
struct glx_api {
    void *(*XOpenDisplay)(const char *);
    int (*XCloseDisplay)(void *);
    int (*XFree)(void *);
    void **(*ChooseFBConfig)(void *, int, const int *, int *);
    void *(*CreateNewContext)(void *, void *, int, void *, int);
    unsigned long (*CreatePbuffer)(void *, void *, const int *);
    int (*MakeContextCurrent)(void *, unsigned long, unsigned long, void *);
    void (*DestroyContext)(void *, void *);
    void (*DestroyPbuffer)(void *, unsigned long);
    void *(*GetProcAddress)(const unsigned char *);
    void *(*GetCurrentContext)();
    int (*(*XSetErrorHandler)(int (*)(void *, void *)))(void *, void *);
    int (*XSync)(void *, int);
};

// GLX constants (GL/glx.h).
constexpr int kDrawableType = 0x8010, kRenderType = 0x8011, kPbufferBit = 0x4, kRgbaBit = 0x1,
              kRgbaType = 0x8014, kPbufferWidth = 0x8041, kPbufferHeight = 0x8040,
              kRedSize = 8, kGreenSize = 9, kBlueSize = 10;

bool load(glx_api *a, std::string *why)
{
    void *x11 = dlopen("libX11.so.6", RTLD_NOW);
    void *glx = dlopen("libGLX.so.0", RTLD_NOW);
    if (!glx)
        glx = dlopen("libGL.so.1", RTLD_NOW);
    if (!x11 || !glx) {
        *why = "libX11.so.6 or libGLX.so.0 is not installed";
        return false;
    }
#define MAVO_SYM(lib, field, name) a->field = reinterpret_cast<decltype(a->field)>(dlsym(lib, name))
    MAVO_SYM(x11, XOpenDisplay, "XOpenDisplay");
    MAVO_SYM(x11, XCloseDisplay, "XCloseDisplay");
    MAVO_SYM(x11, XFree, "XFree");
    MAVO_SYM(x11, XSetErrorHandler, "XSetErrorHandler");
    MAVO_SYM(x11, XSync, "XSync");
    MAVO_SYM(glx, ChooseFBConfig, "glXChooseFBConfig");
    MAVO_SYM(glx, CreateNewContext, "glXCreateNewContext");
    MAVO_SYM(glx, CreatePbuffer, "glXCreatePbuffer");
    MAVO_SYM(glx, MakeContextCurrent, "glXMakeContextCurrent");
    MAVO_SYM(glx, DestroyContext, "glXDestroyContext");
    MAVO_SYM(glx, DestroyPbuffer, "glXDestroyPbuffer");
    MAVO_SYM(glx, GetProcAddress, "glXGetProcAddressARB");
    MAVO_SYM(glx, GetCurrentContext, "glXGetCurrentContext");
#undef MAVO_SYM
    if (!a->XOpenDisplay || !a->ChooseFBConfig || !a->CreateNewContext || !a->CreatePbuffer ||
        !a->MakeContextCurrent || !a->GetProcAddress || !a->GetCurrentContext) {
        *why = "the GLX library lacks the calls this test needs";
        return false;
    }
    return true;
}

// A GLX pbuffer context on the Xvfb display: the X11 toolkit's side.
struct glx_shell {
    glx_api *a = nullptr;
    void *dpy = nullptr;
    void *config = nullptr;
    void **configs = nullptr;
    unsigned long pbuffer = 0;

    enum class opened { yes, no_display, no_config, no_pbuffer };
    opened open(glx_api *api, const std::string &display, int w, int h)
    {
        a = api;
        dpy = a->XOpenDisplay(display.c_str());
        if (!dpy)
            return opened::no_display;
        const int fb_attrs[] = {kDrawableType, kPbufferBit, kRenderType, kRgbaBit, kRedSize, 8,
                                kGreenSize, 8, kBlueSize, 8, 0};
        int n = 0;
        configs = a->ChooseFBConfig(dpy, 0, fb_attrs, &n);
        if (!configs || n < 1)
            return opened::no_config;
        config = configs[0];
        const int pb_attrs[] = {kPbufferWidth, w, kPbufferHeight, h, 0};
        pbuffer = a->CreatePbuffer(dpy, config, pb_attrs);
        return pbuffer != 0 ? opened::yes : opened::no_pbuffer;
    }
    // A new context, made current on the pbuffer.
    void *context()
    {
        void *ctx = a->CreateNewContext(dpy, config, kRgbaType, nullptr, 1);
        if (ctx && !a->MakeContextCurrent(dpy, pbuffer, pbuffer, ctx)) {
            a->DestroyContext(dpy, ctx);
            return nullptr;
        }
        return ctx;
    }
    template <typename F> F fn(const char *name) const
    {
        return reinterpret_cast<F>(a->GetProcAddress(reinterpret_cast<const unsigned char *>(name)));
    }
    ~glx_shell()
    {
        if (!dpy)
            return;
        a->MakeContextCurrent(dpy, 0, 0, nullptr);
        if (pbuffer)
            a->DestroyPbuffer(dpy, pbuffer);
        if (configs)
            a->XFree(configs);
        a->XCloseDisplay(dpy);
    }
};

// Every case: Mesa's software GL, the X and GLX libraries, an X server of its
// own, and the toolkit's shell on it, opened when the case says.
class GlxCurrent : public testing::Test {
protected:
    static constexpr int W = 64, H = 48;
    glx_api a{};
    std::optional<Xvfb> x;
    glx_shell shell; // closed before the server ends
    void *ctx = nullptr; // the shell's first context, when opened with one
    PFNGLGETERRORPROC get_error = nullptr;
    PFNGLVIEWPORTPROC viewport = nullptr;

    void SetUp() override
    {
        MAVO_REQUIRE_EGL(); // Mesa's software GL
        std::string why;
        if (!load(&a, &why))
            GTEST_SKIP() << why;
        x.emplace(320, 240);
        if (!x->up())
            GTEST_SKIP() << "Xvfb is not installed or did not start";
    }

    // The shell's display and W x H pbuffer, with a context current on it
    // (its viewport the whole pbuffer) when with_context is set. A server that
    // offers no pbuffer config skips the case; one that runs but cannot be
    // opened, or refuses the pbuffer or the context, fails it.
    // A host that makes its GLX context after the instance (see below).
    void glx_context_after_create(instance_ptr &inst);

    void open_shell(bool with_context)
    {
        switch (shell.open(&a, x->display(), W, H)) {
        case glx_shell::opened::yes:
            get_error = shell.fn<PFNGLGETERRORPROC>("glGetError");
            viewport = shell.fn<PFNGLVIEWPORTPROC>("glViewport");
            ASSERT_TRUE(get_error && viewport);
            if (!with_context)
                return;
            ctx = shell.context();
            ASSERT_NE(ctx, nullptr) << "the shell's GLX context";
            viewport(0, 0, W, H);
            return;
        case glx_shell::opened::no_config:
            GTEST_SKIP() << "the X server offers no GLX pbuffer config";
        case glx_shell::opened::no_display:
            FAIL() << "XOpenDisplay failed on " << x->display();
        case glx_shell::opened::no_pbuffer:
            FAIL() << "glXCreatePbuffer failed";
        }
    }
};

} // namespace

TEST_F(GlxCurrent, DrawsOnTheGlxContextAndNoticesWhenItIsNotCurrent)
{
    open_shell(true);
    if (IsSkipped() || HasFatalFailure())
        return;
    {
        instance_ptr inst(test_config(false, "\"convert\":\"gpu\""));
        ASSERT_EQ(mavo_gl_init(inst, "{\"current\":true,\"width\":64,\"height\":48}"), 0)
            << inst->gl.reason;
        EXPECT_NE(inst->gl.bind.glx_context, nullptr);
        EXPECT_EQ(get_error(), (GLenum)GL_NO_ERROR) << "after the start";

        test_picture pic = make_picture(*find_format(AV_PIX_FMT_NV12), W, H, 0, false, 5);
        ASSERT_TRUE(presents_as(inst, pic, ref_matrix::bt601, 1, 1, 1));
        EXPECT_EQ(get_error(), (GLenum)GL_NO_ERROR) << "after the present";

        // Without its context current, every GL call of the renderer refuses.
        const lb_video_frame fr = pic.frame();
        ASSERT_TRUE(a.MakeContextCurrent(shell.dpy, 0, 0, nullptr));
        EXPECT_EQ(lb_video_present(inst, nullptr, &fr, 2, 1), MAVO_ENOTREADY);
        EXPECT_STREQ(inst->gl.reason,
                     "the renderer's GLX context is not current on this thread (none is)");
        ASSERT_TRUE(a.MakeContextCurrent(shell.dpy, shell.pbuffer, shell.pbuffer, ctx));
        mavo_gl_shutdown(inst);
        EXPECT_EQ(get_error(), (GLenum)GL_NO_ERROR) << "after the stop";
    }
    a.MakeContextCurrent(shell.dpy, 0, 0, nullptr);
    a.DestroyContext(shell.dpy, ctx);
}

// The X11 toolkit's default set-up: its GLX context is current when the
// instance is made, stays current, and a "current" start afterwards leaves no
// failure behind. When the toolkit destroys that context and makes a new one
// current, a "current" init starts the renderer again there, deleting none of
// the new context's objects.
TEST_F(GlxCurrent, CreateKeepsTheGlxContextAndALostOneIsReplaced)
{
    open_shell(true);
    if (IsSkipped() || HasFatalFailure())
        return;
    void *first = ctx;
    auto gen_textures = shell.fn<PFNGLGENTEXTURESPROC>("glGenTextures");
    auto bind_texture = shell.fn<PFNGLBINDTEXTUREPROC>("glBindTexture");
    auto is_texture = shell.fn<GLboolean (*)(GLuint)>("glIsTexture");
    const test_picture pic = make_picture(*find_format(AV_PIX_FMT_NV12), W, H, 0, false, 9);
    {
        instance_ptr inst(test_config(false, "\"convert\":\"gpu\""));
        EXPECT_EQ(a.GetCurrentContext(), first) << "creating the instance replaced it";
        EXPECT_EQ(get_error(), (GLenum)GL_NO_ERROR);
        ASSERT_EQ(mavo_gl_init(inst, "{\"current\":true}"), 0) << inst->gl.reason;
        EXPECT_STREQ(inst->gl.reason, "");
        EXPECT_NE(std::string(mavo_gl_info_json(inst)).find("\"reason\":\"\""), std::string::npos)
            << mavo_gl_info_json(inst);
        EXPECT_TRUE(presents_as(inst, pic, ref_matrix::bt601, 1, 1, 1));

        void *second = shell.context();
        ASSERT_NE(second, nullptr);
        a.DestroyContext(shell.dpy, first);
        std::vector<GLuint> tex(24);
        gen_textures((GLsizei)tex.size(), tex.data());
        for (GLuint t : tex)
            bind_texture(GL_TEXTURE_2D, t); // a name is a texture once bound
        bind_texture(GL_TEXTURE_2D, 0);
        viewport(0, 0, W, H);
        ASSERT_EQ(mavo_gl_init(inst, "{\"current\":true}"), 0) << inst->gl.reason;
        EXPECT_EQ(inst->gl.bind.glx_context, second);
        EXPECT_TRUE(presents_as(inst, pic, ref_matrix::bt601, 1, 2, 1));
        for (GLuint t : tex)
            EXPECT_TRUE(is_texture(t)) << "texture " << t << " of the new context was deleted";
        EXPECT_EQ(get_error(), (GLenum)GL_NO_ERROR);
        mavo_gl_shutdown(inst);
        a.MakeContextCurrent(shell.dpy, 0, 0, nullptr);
        a.DestroyContext(shell.dpy, second);
    }
}

namespace {

// X errors seen while the handler below is installed (the default one ends
// the process, as a toolkit's does).
int g_x_errors = 0;
int count_x_error(void *, void *)
{
    g_x_errors++;
    return 0;
}

} // namespace

// A host that creates the instance first, with nothing current, and its GLX
// context afterwards (an SDL window on X11): the instance leaves no EGL
// context current behind, so the GLX one can be made current (a dispatching
// GL loader refuses it with BadAccess on a thread that holds an EGL context).
// The renderer's calls on that thread then bind its own context for their
// length and give the GLX binding back, drawing untouched.
void GlxCurrent::glx_context_after_create(instance_ptr &inst)
{
    if (!a.XSetErrorHandler || !a.XSync)
        GTEST_SKIP() << "libX11 lacks XSetErrorHandler or XSync";
    ASSERT_EQ(inst->gl.ready, 1) << inst->gl.reason;
    int known = 0;
    EXPECT_EQ(mavo_egl_current_context(&known), EGL_NO_CONTEXT)
        << "the renderer's own context stayed current after mavo_create";

    open_shell(false);
    if (IsSkipped() || HasFatalFailure())
        return;
    g_x_errors = 0;
    auto old_handler = a.XSetErrorHandler(count_x_error);
    ctx = shell.context();
    a.XSync(shell.dpy, 0);
    EXPECT_EQ(g_x_errors, 0) << "X error on making the GLX context current";
    ASSERT_NE(ctx, nullptr) << "glXMakeContextCurrent failed after mavo_create";
    ASSERT_EQ(a.GetCurrentContext(), ctx);

    // The host's drawing in its GLX context.
    auto clear_colour = shell.fn<PFNGLCLEARCOLORPROC>("glClearColor");
    auto clear = shell.fn<PFNGLCLEARPROC>("glClear");
    auto read_pixels = shell.fn<PFNGLREADPIXELSPROC>("glReadPixels");
    viewport(0, 0, W, H);
    clear_colour(0.0f, 1.0f, 0.0f, 1.0f);
    clear(GL_COLOR_BUFFER_BIT);

    const test_picture pic = make_picture(*find_format(AV_PIX_FMT_NV12), W, H, 0, false, 11);
    const lb_video_frame fr = pic.frame();
    ASSERT_EQ(lb_video_present(inst, nullptr, &fr, 1, 1), 0) << inst->gl.reason;
    EXPECT_EQ(a.GetCurrentContext(), ctx) << "the present left the GLX context released";
    int rw = 0, rh = 0;
    std::vector<uint8_t> got = read_back(inst, &rw, &rh);
    ASSERT_EQ(rw * rh, W * H);
    rgba_diff d = compare_rgba(got, expected_rgba(pic, W, H, ref_matrix::bt601), W, 1);
    EXPECT_EQ(d.over, 0) << "max difference " << d.max;
    EXPECT_EQ(mavo_gl_resize(inst, 2 * W, 2 * H), 0) << inst->gl.reason;
    EXPECT_EQ(std::string(mavo_gl_info_json(inst)).find("\"renderer\":\"none\""),
              std::string::npos)
        << mavo_gl_info_json(inst);
    EXPECT_EQ(a.GetCurrentContext(), ctx);
    uint8_t px[4] = {};
    read_pixels(1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    EXPECT_TRUE(px[0] == 0 && px[1] == 255 && px[2] == 0)
        << "the host's pixel " << (int)px[0] << "," << (int)px[1] << "," << (int)px[2];
    EXPECT_EQ(get_error(), (GLenum)GL_NO_ERROR);

    mavo_destroy(inst.p);
    inst.p = nullptr;
    EXPECT_EQ(a.GetCurrentContext(), ctx) << "the destroy took the GLX context";
    a.XSync(shell.dpy, 0);
    EXPECT_EQ(g_x_errors, 0);
    a.XSetErrorHandler(old_handler);
    a.MakeContextCurrent(shell.dpy, 0, 0, nullptr);
    a.DestroyContext(shell.dpy, ctx);
}

TEST_F(GlxCurrent, GlxContextMadeAfterCreateBecomesCurrentAndStays)
{
    instance_ptr inst(test_config(false, "\"convert\":\"gpu\""));
    glx_context_after_create(inst);
}

namespace {

// The process has no GLX library yet when the instance is made and presents;
// the host loads GLX only afterwards (the library remembers that none was
// loaded, and must notice the load).
class GlxChild : public GlxCurrent {
protected:
    instance_ptr inst;
    void SetUp() override
    {
        CHILD_ONLY("MAVO_TEST_GLX_LATER_CHILD");
        MAVO_REQUIRE_EGL();
        for (const char *lib : {"libGLX.so.0", "libGL.so.1"})
            if (void *h = dlopen(lib, RTLD_NOW | RTLD_NOLOAD)) {
                dlclose(h);
                GTEST_SKIP() << lib << " is loaded already: nothing to learn here";
            }
        inst.p = mavo_create(test_config(false, "\"convert\":\"gpu\"").c_str());
        ASSERT_EQ(inst->gl.ready, 1) << inst->gl.reason;
        const test_picture early = make_picture(*find_format(AV_PIX_FMT_NV12), W, H, 0, false, 5);
        const lb_video_frame fr = early.frame();
        ASSERT_EQ(lb_video_present(inst, nullptr, &fr, 0, 1), 0) << inst->gl.reason;
        GlxCurrent::SetUp();
    }
};

} // namespace

// In a process of its own, so that no GLX library is loaded before the case.
TEST(GlxLater, GlxLoadedAfterThePresentsIsNoticed)
{
    MAVO_REQUIRE_EGL();
    EXPECT_EQ(run_child("GlxChild.GlxLoadedLater", {"MAVO_TEST_GLX_LATER_CHILD=1"}), 0);
}

TEST_F(GlxChild, GlxLoadedLater)
{
    glx_context_after_create(inst);
}
