// SPDX-License-Identifier: MIT
// The renderer on a desktop OpenGL context the shell hands over through
// "display" / "context", as toolkits give them: core and compatibility
// profiles, 3.0 and 3.1, on Mesa's software GL over surfaceless EGL; and on a
// context adopted as the one current on the thread ("current", with the
// shell's get_proc_address or through EGL), desktop and ES. Pictures
// are compared with RGB computed from the colour standards, on the shader
// path and the CPU path, and the shell's context holds no GL error afterwards.
// A context older than 3.0 is refused with a reason that says so.
// (MESA_GL_VERSION_OVERRIDE, in child processes, gives the older versions.)
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <string>
#include <vector>

#include "picture.h"
#include "tone_ref.h"
#include "video/gl_state.h"
#include "video/shaders.h"
#include "video_env.h"

namespace {

#ifndef EGL_CONTEXT_MAJOR_VERSION_KHR
#define EGL_CONTEXT_MAJOR_VERSION_KHR 0x3098
#endif
#ifndef EGL_CONTEXT_MINOR_VERSION_KHR
#define EGL_CONTEXT_MINOR_VERSION_KHR 0x30FB
#endif
#ifndef EGL_CONTEXT_OPENGL_PROFILE_MASK_KHR
#define EGL_CONTEXT_OPENGL_PROFILE_MASK_KHR 0x30FD
#endif

enum class profile { none, core, compat, es }; // es: an OpenGL ES context

struct gl_case {
    const char *name;
    int major, minor;
    profile prof;
    const char *api; // what the report names
};

// A desktop GL shell: its own context (no surface: it draws into a
// framebuffer object of its own, as a toolkit's GL widget does), current on
// this thread, with an RGBA texture framebuffer of W x H bound.
struct desktop_shell {
    const egl_api *a = nullptr;
    EGLDisplay dpy = EGL_NO_DISPLAY;
    EGLContext ctx = EGL_NO_CONTEXT;
    GLuint fbo = 0, tex = 0;
    bool es = false;

    // ifmt: the internal format of the framebuffer's texture.
    bool open(const gl_case &c, int w, int h, std::string *why, GLenum ifmt = GL_RGBA)
    {
        bool missing = false;
        if (!egl_available(why, &missing))
            return false;
        a = egl_load(why);
        dpy = a->GetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        a->Initialize(dpy, nullptr, nullptr);
        es = c.prof == profile::es;
        if (!a->BindAPI(es ? EGL_OPENGL_ES_API : EGL_OPENGL_API)) {
            *why = "eglBindAPI(EGL_OPENGL_API) failed";
            return false;
        }
        const EGLint attrs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, es ? EGL_OPENGL_ES3_BIT : EGL_OPENGL_BIT, EGL_RED_SIZE, 8,
                                EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_NONE};
        EGLConfig cfg = nullptr;
        EGLint n = 0;
        if (!a->ChooseConfig(dpy, attrs, &cfg, 1, &n) || n < 1) {
            *why = "no EGLConfig for desktop OpenGL";
            return false;
        }
        std::vector<EGLint> ca = {EGL_CONTEXT_MAJOR_VERSION_KHR, c.major,
                                  EGL_CONTEXT_MINOR_VERSION_KHR, c.minor};
        if (c.prof == profile::core || c.prof == profile::compat)
            ca.insert(ca.end(), {EGL_CONTEXT_OPENGL_PROFILE_MASK_KHR, c.prof == profile::core ? 1 : 2});
        ca.push_back(EGL_NONE);
        ctx = a->CreateContext(dpy, cfg, EGL_NO_CONTEXT, ca.data());
        if (ctx == EGL_NO_CONTEXT) {
            *why = "eglCreateContext for desktop OpenGL failed";
            return false;
        }
        if (!current()) {
            *why = "eglMakeCurrent failed";
            return false;
        }
        const egl_target t = egl_texture_target(a, w, h, (GLint)ifmt);
        tex = t.tex;
        fbo = t.fbo;
        a->glViewport(0, 0, w, h);
        return a->glGetError() == GL_NO_ERROR;
    }
    bool current() const
    {
        a->BindAPI(es ? EGL_OPENGL_ES_API : EGL_OPENGL_API);
        return a->MakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, ctx);
    }
    // The version text of the context, e.g. "4.5 (Core Profile) Mesa 22.3.6".
    std::string version() const
    {
        const char *v = reinterpret_cast<const char *>(a->glGetString(GL_VERSION));
        return v ? v : "";
    }
    // How the shell hands its context over: as an EGL context, or as the one
    // current on the thread (entry points from its get_proc_address, or from
    // the library's EGL).
    enum class adopt { context, current_gpa, current_egl };
    std::string options(int w, int h, adopt how = adopt::context) const
    {
        std::string handles =
            how == adopt::context
                ? "\"display\":" + std::to_string((int64_t)(intptr_t)dpy) +
                      ",\"context\":" + std::to_string((int64_t)(intptr_t)ctx)
                : "\"current\":true";
        if (how == adopt::current_gpa)
            handles += ",\"get_proc_address\":" +
                       std::to_string((int64_t)(intptr_t)a->GetProcAddress);
        return "{" + handles + ",\"framebuffer\":" + std::to_string(fbo) + ",\"width\":" + std::to_string(w) +
               ",\"height\":" + std::to_string(h) + "}";
    }
    ~desktop_shell()
    {
        if (!a || ctx == EGL_NO_CONTEXT)
            return;
        if (a->GetCurrentContext() == ctx) {
            a->glDeleteFramebuffers(1, &fbo);
            a->glDeleteTextures(1, &tex);
            a->MakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        }
        a->DestroyContext(dpy, ctx);
        a->BindAPI(EGL_OPENGL_ES_API);
    }
};

struct size_case {
    int w, h, pad;
    bool smooth;
};

// The formats that reach each texture layout: three 8-bit planes, a
// two-channel chroma plane, packed RGBA, 10-bit planes and 16-bit pairs.
const int k_formats[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NV12, AV_PIX_FMT_RGBA,
                         AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_P010LE};

using adopt = desktop_shell::adopt;

void run_case(const gl_case &c, bool cpu, adopt how = adopt::context)
{
    // Under a sanitizer the odd padded size (the staging and filtering
    // paths, which the ES runs cover there) is left out.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const size_case sizes[] = {{64, 48, 0, false}};
#else
    const size_case sizes[] = {{64, 48, 0, false}, {331, 187, 40, true}};
#endif
    const int W = 331, H = 187; // the shell's framebuffer: the larger size
    instance_ptr inst(test_config(false, cpu ? "\"convert\":\"cpu\"" : "\"convert\":\"gpu\""));
    ASSERT_EQ(inst->gl.ready, 1) << inst->gl.reason; // its own ES renderer, for now
    desktop_shell s;
    std::string why;
    ASSERT_TRUE(s.open(c, W, H, &why)) << why;
    std::string version = s.version();
    std::string want = std::to_string(c.major) + "." + std::to_string(c.minor);
    if (c.prof == profile::es)
        want = "OpenGL ES " + std::to_string(c.major);
    ASSERT_EQ(version.rfind(want, 0), 0u) << version;

    // The shell's own vertex array object stays bound around every call.
    auto gen_vao = reinterpret_cast<PFNGLGENVERTEXARRAYSPROC>(s.a->GetProcAddress("glGenVertexArrays"));
    auto bind_vao = reinterpret_cast<PFNGLBINDVERTEXARRAYPROC>(s.a->GetProcAddress("glBindVertexArray"));
    ASSERT_TRUE(gen_vao && bind_vao);
    GLuint vao = 0;
    gen_vao(1, &vao);
    bind_vao(vao);

    std::string opt = s.options(W, H, how);
    ASSERT_EQ(mavo_gl_init(inst, opt.c_str()), 0) << inst->gl.reason;
    EXPECT_EQ(inst->gl.bind.adopted_current, how == adopt::context ? 0 : 1);
    EXPECT_EQ(s.a->glGetError(), (GLenum)GL_NO_ERROR) << "after the start";
    EXPECT_EQ(inst->gl.cpu.active, cpu ? 1 : 0);
    // This Mesa also compiles GLSL ES 3.00 on desktop contexts; others do not.
    if (c.prof != profile::es)
        EXPECT_EQ(mavo_glsl(&inst->gl), c.major * 10 + c.minor >= 32 ? MAVO_GLSL_150 : MAVO_GLSL_130);
    nlohmann::json j = nlohmann::json::parse(mavo_gl_info_json(inst));
    EXPECT_EQ(j["api"], c.api) << version;
    EXPECT_EQ(j["version"], version);

    for (int fmt : k_formats) {
        const pic_format &f = *find_format(fmt);
        for (const size_case &z : sizes) {
            SCOPED_TRACE(std::string(f.name) + " " + std::to_string(z.w) + "x" +
                         std::to_string(z.h) + " on " + c.name + (cpu ? " (cpu)" : ""));
            // The target follows the picture; the shell sets its viewport.
            ASSERT_EQ(mavo_gl_resize(inst, z.w, z.h), 0) << inst->gl.reason;
            s.a->glBindFramebuffer(GL_FRAMEBUFFER, s.fbo);
            s.a->glViewport(0, 0, z.w, z.h);
            test_picture pic = make_picture(f, z.w, z.h, z.pad, z.smooth, (uint32_t)z.w);
            const std::vector<uint8_t> want =
                cpu ? expected_rgba_scaled_rgb(pic, z.w, z.h, ref_matrix::bt601)
                    : expected_rgba(pic, z.w, z.h, ref_matrix::bt601);
            EXPECT_TRUE(presents_as(inst, pic.frame(), want, z.w, z.h, 1, 1, 1));
            EXPECT_EQ(s.a->glGetError(), (GLenum)GL_NO_ERROR);
            GLint bound = 0;
            s.a->glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &bound);
            EXPECT_EQ(bound, (GLint)vao);
        }
    }
    if (!cpu) {
        // PQ colour bars tone-mapped by the desktop dialect's program.
        SCOPED_TRACE(std::string("PQ bars on ") + c.name);
        lb_hdr_metadata hdr;
        memset(&hdr, 0, sizeof hdr);
        hdr.has_color = 1;
        hdr.color_transfer = 16;
        hdr.color_primaries = 9;
        hdr.matrix = 9;
        ASSERT_EQ(lb_video_set_hdr(inst, &hdr), 0);
        tone_ref::coded cc = tone_ref::code_chart(tone_ref::colour_bars(tone_ref::trc::pq, 1000), 10);
        tone_ref::frame_buf fb = tone_ref::make_frame(cc);
        ASSERT_EQ(mavo_gl_resize(inst, fb.w, tone_ref::k_h), 0) << inst->gl.reason;
        s.a->glBindFramebuffer(GL_FRAMEBUFFER, s.fbo);
        s.a->glViewport(0, 0, fb.w, tone_ref::k_h);
        lb_video_frame fr = fb.frame();
        ASSERT_EQ(lb_video_present(inst, nullptr, &fr, 1, 1), 0) << inst->gl.reason;
        std::vector<uint8_t> got = read_back(inst);
        ASSERT_EQ(got.size(), (size_t)fb.w * tone_ref::k_h * 4);
        for (int x = 0; x < fb.w; x++) {
            tone_ref::rgb want = tone_ref::display(tone_ref::decode(cc, (size_t)x), tone_ref::trc::pq, 1000);
            const uint8_t *p = got.data() + (size_t)(tone_ref::k_h / 2 * fb.w + x) * 4;
            EXPECT_LE(std::fabs(p[0] - want.r), 2) << x;
            EXPECT_LE(std::fabs(p[1] - want.g), 2) << x;
            EXPECT_LE(std::fabs(p[2] - want.b), 2) << x;
        }
    }
    EXPECT_EQ(inst->stats.gl_failures, 0);
    mavo_gl_shutdown(inst);
    EXPECT_EQ(s.a->glGetError(), (GLenum)GL_NO_ERROR) << "after the stop";
    EXPECT_TRUE(s.current()) << "the shell's context after the stop";
}

const gl_case k_core = {"4.5 core", 4, 5, profile::core, "gl-core"};
// Mesa answers a request for 3.2 compatibility with its newest, 4.5.
const gl_case k_compat = {"4.5 compatibility", 4, 5, profile::compat, "gl-compat"};

} // namespace

TEST(DesktopGl, CoreProfile)
{
    MAVO_REQUIRE_EGL();
    run_case(k_core, false);
}

TEST(DesktopGl, CoreProfileConvertedOnTheCpu)
{
    MAVO_REQUIRE_EGL();
    run_case(k_core, true);
}

TEST(DesktopGl, CompatibilityProfile)
{
    MAVO_REQUIRE_EGL();
    run_case(k_compat, false);
}

TEST(DesktopGl, CoreProfileAdoptedAsCurrentWithTheShellsGetProcAddress)
{
    MAVO_REQUIRE_EGL();
    run_case(k_core, false, adopt::current_gpa);
}

TEST(DesktopGl, CompatibilityProfileAdoptedAsCurrentThroughEgl)
{
    MAVO_REQUIRE_EGL();
    run_case(k_compat, false, adopt::current_egl);
}

TEST(DesktopGl, EsContextAdoptedAsCurrent)
{
    MAVO_REQUIRE_EGL();
    run_case({"ES 3", 3, 0, profile::es, "gles"}, false, adopt::current_egl);
}

// State only desktop OpenGL has, left on by the shell, would wreck the
// picture: lines or points for polygons, sRGB encoding into an sRGB
// framebuffer, an inverting logic operation, polygon smoothing, swapped bytes
// for 16-bit samples, sampler objects (here one that makes every texture
// incomplete) on the units the renderer uses. Each is neutralised for the
// renderer's start and draws and is the shell's again afterwards.
namespace {

struct desktop_fns {
    void(GL_APIENTRYP PolygonMode)(GLenum, GLenum);
    void(GL_APIENTRYP LogicOp)(GLenum);
    PFNGLENABLEPROC Enable;
    PFNGLISENABLEDPROC IsEnabled;
    PFNGLACTIVETEXTUREPROC ActiveTexture;
    PFNGLGENSAMPLERSPROC GenSamplers;
    PFNGLBINDSAMPLERPROC BindSampler;
    PFNGLSAMPLERPARAMETERIPROC SamplerParameteri;
    PFNGLDELETESAMPLERSPROC DeleteSamplers;
};

constexpr GLenum kPolygonMode = 0x0B40, kLine = 0x1B01, kPoint = 0x1B00, kFront = 0x0404,
                 kBack = 0x0405, kFramebufferSrgb = 0x8DB9, kColorLogicOp = 0x0BF2,
                 kLogicOpMode = 0x0BF0, kInvert = 0x150A, kPolygonSmooth = 0x0B41,
                 kUnpackSwapBytes = 0x0CF0, kUnpackLsbFirst = 0x0CF1;

// What the shell set, as read back from its context.
struct desktop_state {
    GLint polygon[2], logic_op, swap, lsb, sampler[3], unit;
    GLboolean srgb, logic, smooth;
    bool operator==(const desktop_state &o) const
    {
        return memcmp(this, &o, sizeof *this) == 0;
    }
};

desktop_state read_state(const desktop_shell &s, const desktop_fns &d)
{
    desktop_state st;
    memset(&st, 0, sizeof st);
    s.a->glGetIntegerv(kPolygonMode, st.polygon);
    s.a->glGetIntegerv(kLogicOpMode, &st.logic_op);
    s.a->glGetIntegerv(kUnpackSwapBytes, &st.swap);
    s.a->glGetIntegerv(kUnpackLsbFirst, &st.lsb);
    s.a->glGetIntegerv(GL_ACTIVE_TEXTURE, &st.unit);
    for (int i = 0; i < 3; i++) {
        d.ActiveTexture(GL_TEXTURE0 + i);
        s.a->glGetIntegerv(GL_SAMPLER_BINDING, &st.sampler[i]);
    }
    d.ActiveTexture((GLenum)st.unit);
    st.srgb = d.IsEnabled(kFramebufferSrgb);
    st.logic = d.IsEnabled(kColorLogicOp);
    st.smooth = d.IsEnabled(kPolygonSmooth);
    return st;
}

} // namespace

TEST(DesktopGl, DesktopOnlyStateOfTheShellIsNeutralisedAndKept)
{
    MAVO_REQUIRE_EGL();
    const int W = 64, H = 48;
    for (const gl_case &c : {k_compat, k_core}) {
        SCOPED_TRACE(c.name);
        instance_ptr inst(test_config(false, "\"convert\":\"gpu\""));
        desktop_shell s;
        std::string why;
        ASSERT_TRUE(s.open(c, W, H, &why, GL_SRGB8_ALPHA8)) << why;
        desktop_fns d;
#define MAVO_RESOLVE(field, name) d.field = reinterpret_cast<decltype(d.field)>(s.a->GetProcAddress(name))
        MAVO_RESOLVE(PolygonMode, "glPolygonMode");
        MAVO_RESOLVE(LogicOp, "glLogicOp");
        MAVO_RESOLVE(Enable, "glEnable");
        MAVO_RESOLVE(IsEnabled, "glIsEnabled");
        MAVO_RESOLVE(ActiveTexture, "glActiveTexture");
        MAVO_RESOLVE(GenSamplers, "glGenSamplers");
        MAVO_RESOLVE(BindSampler, "glBindSampler");
        MAVO_RESOLVE(SamplerParameteri, "glSamplerParameteri");
        MAVO_RESOLVE(DeleteSamplers, "glDeleteSamplers");
#undef MAVO_RESOLVE
        // Mipmapped minification on textures without mipmaps: incomplete.
        GLuint sampler = 0;
        d.GenSamplers(1, &sampler);
        d.SamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        for (GLuint unit = 0; unit < 3; unit++)
            d.BindSampler(unit, sampler);
        d.ActiveTexture(GL_TEXTURE2);
        if (c.prof == profile::core) {
            d.PolygonMode(GL_FRONT_AND_BACK, kLine);
        } else {
            d.PolygonMode(kFront, kLine);
            d.PolygonMode(kBack, kPoint);
        }
        d.Enable(kFramebufferSrgb);
        d.Enable(kColorLogicOp);
        d.LogicOp(kInvert);
        d.Enable(kPolygonSmooth);
        s.a->glPixelStorei(kUnpackSwapBytes, 1);
        s.a->glPixelStorei(kUnpackLsbFirst, 1);
        ASSERT_EQ(s.a->glGetError(), (GLenum)GL_NO_ERROR) << "setting the shell's state";
        const desktop_state before = read_state(s, d);
        ASSERT_TRUE(before.srgb && before.logic && before.smooth && before.swap);

        ASSERT_EQ(mavo_gl_init(inst, s.options(W, H).c_str()), 0) << inst->gl.reason;
        EXPECT_TRUE(read_state(s, d) == before) << "after the start";
        for (int fmt : k_formats) {
            const pic_format &f = *find_format(fmt);
            SCOPED_TRACE(f.name);
            s.a->glBindFramebuffer(GL_FRAMEBUFFER, s.fbo);
            EXPECT_TRUE(
                presents_as(inst, make_picture(f, W, H, 0, false, 7), ref_matrix::bt601, 1, 1, 1));
            EXPECT_EQ(s.a->glGetError(), (GLenum)GL_NO_ERROR);
            EXPECT_TRUE(read_state(s, d) == before) << "after the present";
        }
        mavo_gl_shutdown(inst);
        EXPECT_TRUE(read_state(s, d) == before) << "after the stop";
        d.DeleteSamplers(1, &sampler);
    }
}

// "current" with no context current on the thread says so, with or without
// the shell's get_proc_address, and leaves nothing behind.
TEST(DesktopGl, CurrentWithNoContextSaysSo)
{
    MAVO_REQUIRE_EGL();
    desktop_shell s;
    std::string why;
    ASSERT_TRUE(s.open(k_core, 16, 16, &why)) << why;
    instance_ptr inst(test_config(true));
    ASSERT_TRUE(s.a->MakeCurrent(s.dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
    for (adopt how : {adopt::current_gpa, adopt::current_egl}) {
        EXPECT_EQ(mavo_gl_init(inst, s.options(16, 16, how).c_str()), MAVO_ENOTREADY);
        EXPECT_EQ(std::string(inst->gl.reason).rfind("no GL context is current on this thread", 0),
                  0u)
            << inst->gl.reason;
        EXPECT_EQ(inst->gl.ready, 0);
    }
    ASSERT_TRUE(s.current());
    EXPECT_EQ(s.a->glGetError(), (GLenum)GL_NO_ERROR);
}

// Mesa gives the newest version it has for any request; an older context
// takes its version override, which a process settles once: each runs in a
// child of its own.
TEST(DesktopGlChild, OlderVersion)
{
    CHILD_ONLY("MAVO_TEST_GL_VERSION_CHILD");
    MAVO_REQUIRE_EGL();
    const char *override_text = getenv("MESA_GL_VERSION_OVERRIDE");
    if (!override_text || strlen(override_text) < 3)
        GTEST_SKIP() << "needs MESA_GL_VERSION_OVERRIDE=<major>.<minor>";
    std::string v = override_text;
    gl_case c = {v.c_str(), v[0] - '0', v[2] - '0', profile::none, "gl-compat"};
    if (v == "3.1")
        c.api = "gl-core"; // 3.1 without GL_ARB_compatibility has no deprecated features
    if (v != "2.1") {
        run_case(c, false);
        return;
    }
    instance_ptr inst(test_config());
    desktop_shell s;
    std::string why;
    ASSERT_TRUE(s.open(c, 16, 16, &why)) << why;
    std::string version = s.version();
    ASSERT_EQ(version.rfind("2.1", 0), 0u) << version;
    EXPECT_EQ(mavo_gl_init(inst, s.options(16, 16).c_str()), MAVO_EPLATFORM);
    EXPECT_STREQ(inst->gl.reason, "desktop OpenGL 2.1 is too old: need 3.0 or ES 2.0");
    EXPECT_EQ(inst->gl.ready, 0);
    EXPECT_EQ(s.a->glGetError(), (GLenum)GL_NO_ERROR);
    EXPECT_TRUE(s.current()) << "the shell's context after the refusal";
}

TEST(DesktopGl, OpenGl30And31AndTooOld21)
{
    if (getenv("MAVO_TEST_GL_VERSION_CHILD"))
        GTEST_SKIP() << "this is the child";
    MAVO_REQUIRE_EGL();
    for (const char *v : {"3.0", "3.1", "2.1"})
        EXPECT_EQ(run_child("DesktopGlChild.*", {"MAVO_TEST_GL_VERSION_CHILD=1",
                                                 std::string("MESA_GL_VERSION_OVERRIDE=") + v}),
                  0)
            << "OpenGL " << v;
}
