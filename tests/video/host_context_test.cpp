// SPDX-License-Identifier: MIT
// The host's EGL context on the thread that embeds the library: creating an
// instance leaves it current, a "current" start after a lost context starts
// again on the new one without touching its objects, and every refusal on
// the way says what the host has to do (a success clears that); a renderer
// of its own binds its context per call, leaving the thread's as it was, so
// its calls may come from any thread. Mesa's
// surfaceless EGL; the GLX side is in glx_current_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "picture.h"
#include "video_env.h"

namespace {

constexpr int W = 64, H = 48;

// The NV12 picture every case draws, and what read-back must give for it (the
// height rule picks BT.601 for 48 rows).
struct nv12_case {
    test_picture pic = make_picture(*find_format(AV_PIX_FMT_NV12), W, H, 0, false, 7);
    lb_video_frame fr = pic.frame();
    std::vector<uint8_t> want = expected_rgba(pic, W, H, ref_matrix::bt601);
};

// Draws the case and compares what the target holds with the reference.
void expect_drawn(mavo_instance *inst, nv12_case &c, int64_t pts)
{
    EXPECT_TRUE(presents_as(inst, c.fr, c.want, W, H, 1, pts, 1));
}

bool has(const char *reason, const char *part)
{
    return std::string(reason).find(part) != std::string::npos;
}

} // namespace

// A direct instance created while the host's context is current leaves it
// current and usable; its own start waits for a thread without one (or the
// host draws with it through "current").
TEST(HostContext, CreateLeavesTheHostsEglContextCurrent)
{
    MAVO_REQUIRE_EGL();
    egl_shell shell;
    ASSERT_TRUE(shell.start(3, W, H));
    const egl_api *gl = shell.api;
    gl->glViewport(0, 0, W, H);
    nv12_case c;

    instance_ptr inst(test_config());
    EXPECT_EQ(gl->GetCurrentContext(), shell.ctx);
    EXPECT_EQ(inst->gl.ready, 0);
    EXPECT_TRUE(has(inst->gl.reason, "\"current\": true")) << inst->gl.reason;
    // The host's GL still lands where it should.
    gl->glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    gl->glClear(GL_COLOR_BUFFER_BIT);
    uint8_t px[4] = {};
    gl->glReadPixels(1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    EXPECT_TRUE(px[0] == 0 && px[1] == 255 && px[2] == 0) << (int)px[0] << "," << (int)px[1];
    EXPECT_EQ(gl->glGetError(), (GLenum)GL_NO_ERROR);

    // A present on the host's thread does not take the context either.
    EXPECT_EQ(lb_video_present(inst, nullptr, &c.fr, 1, 1), MAVO_ENOTREADY);
    EXPECT_EQ(gl->GetCurrentContext(), shell.ctx);
    EXPECT_TRUE(has(inst->gl.reason, "\"current\": true")) << inst->gl.reason;

    ASSERT_EQ(mavo_gl_init(inst, "{\"current\":true}"), 0) << inst->gl.reason;
    EXPECT_STREQ(inst->gl.reason, "");
    expect_drawn(inst, c, 2);
    EXPECT_STREQ(inst->gl.reason, "");

    // With the host's context let go, a waiting instance starts its own at
    // the first present.
    instance_ptr later(test_config());
    EXPECT_EQ(later->gl.ready, 0);
    mavo_gl_shutdown(inst);
    ASSERT_TRUE(gl->MakeCurrent(shell.dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
    expect_drawn(later, c, 3);
    EXPECT_EQ(later->gl.bind.own_context, 1);
    EXPECT_EQ(gl->GetCurrentContext(), EGL_NO_CONTEXT) << "the own context stayed current";
    EXPECT_STREQ(later->gl.reason, "");

    // Once started, the own renderer draws on a thread where the host's
    // context is current, binding its own for the call and giving the host's
    // back with its surface.
    ASSERT_TRUE(gl->MakeCurrent(shell.dpy, shell.surf, shell.surf, shell.ctx));
    expect_drawn(later, c, 4);
    EXPECT_EQ(gl->GetCurrentContext(), shell.ctx);
    EXPECT_EQ(g_egl.GetCurrentSurface(EGL_DRAW), shell.surf);
    EXPECT_EQ(g_egl.GetCurrentSurface(EGL_READ), shell.surf);
    gl->glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
    gl->glClear(GL_COLOR_BUFFER_BIT);
    gl->glReadPixels(1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    EXPECT_TRUE(px[0] == 0 && px[1] == 0 && px[2] == 255) << (int)px[0] << "," << (int)px[2];
}

// A toolkit that destroyed its context and made a new one current starts the
// renderer again there with "current": the new context's objects stay, the
// picture is drawn.
TEST(HostContext, CurrentInitAfterALostContextStartsAgain)
{
    MAVO_REQUIRE_EGL();
    nv12_case c;
    instance_ptr inst(test_config(true));
    auto *first = new egl_shell;
    ASSERT_TRUE(first->start(3, W, H));
    const egl_api *gl = first->api;
    gl->glViewport(0, 0, W, H);
    ASSERT_EQ(mavo_gl_init(inst, "{\"current\":true}"), 0) << inst->gl.reason;
    ASSERT_EQ(lb_video_present(inst, nullptr, &c.fr, 1, 1), 0);
    ASSERT_EQ(mavo_gl_present_pending(inst), 1) << inst->gl.reason;

    egl_shell second;
    ASSERT_TRUE(second.start(3, W, H));
    delete first; // gone while the renderer still holds its objects' names
    // The new context's own objects, under the names the renderer had in the
    // old one.
    std::vector<GLuint> tex(24);
    gl->glGenTextures((GLsizei)tex.size(), tex.data());
    for (GLuint t : tex) {
        gl->glBindTexture(GL_TEXTURE_2D, t);
        gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    }
    gl->glBindTexture(GL_TEXTURE_2D, 0);
    gl->glViewport(0, 0, W, H);

    ASSERT_EQ(mavo_gl_init(inst, "{\"current\":true}"), 0) << inst->gl.reason;
    EXPECT_EQ(inst->gl.bind.context, second.ctx);
    ASSERT_EQ(mavo_gl_present_pending(inst), 2) << inst->gl.reason;
    int rw = 0, rh = 0;
    std::vector<uint8_t> got = read_back(inst, &rw, &rh);
    ASSERT_EQ(rw * rh, W * H);
    rgba_diff d = compare_rgba(got, c.want, W, 1);
    EXPECT_EQ(d.over, 0) << "max difference " << d.max;
    auto is_texture = reinterpret_cast<GLboolean (*)(GLuint)>(gl->GetProcAddress("glIsTexture"));
    ASSERT_NE(is_texture, nullptr);
    for (GLuint t : tex)
        EXPECT_TRUE(is_texture(t)) << "texture " << t << " of the new context was deleted";
    EXPECT_EQ(gl->glGetError(), (GLenum)GL_NO_ERROR);
    // A second "current" init on the same context keeps the renderer.
    const uint32_t prog = inst->gl.obj.prog_video;
    ASSERT_EQ(mavo_gl_init(inst, "{\"current\":true}"), 0);
    EXPECT_EQ(inst->gl.obj.prog_video, prog);
    mavo_gl_shutdown(inst);
}

// Each refusal of a deferred instance on the host's context says what to do,
// and the next success clears it. The host's context is current without a
// surface, as a toolkit rendering into its own framebuffers has it.
TEST(HostContext, RefusalsSayWhatToDo)
{
    MAVO_REQUIRE_EGL();
    egl_shell shell;
    ASSERT_TRUE(shell.start(3, W, H));
    const egl_api *gl = shell.api;
    ASSERT_TRUE(gl->MakeCurrent(shell.dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, shell.ctx));
    const egl_target target = egl_texture_target(gl, W, H);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);

    nv12_case c;
    instance_ptr inst(test_config(true));
    ASSERT_EQ(lb_video_present(inst, nullptr, &c.fr, 1, 1), 0);
    const std::string context_only = shell.options(true, true, false);
    struct step {
        const char *what;
        void (*before)(const egl_api *, GLuint fbo);
        const char *init; // options of a mavo_gl_init before the draw, or null
        int result;       // of mavo_gl_present_pending
        const char *reason_part; // "" for an empty reason
    };
    const step steps[] = {
        {"never started", nullptr, nullptr, MAVO_ENOTREADY, "call mavo_gl_init"},
        {"surfaceless framebuffer 0", nullptr, "", MAVO_EPLATFORM, "\"framebuffer\""},
        {"empty viewport",
         [](const egl_api *a, GLuint f) {
             a->glBindFramebuffer(GL_FRAMEBUFFER, f);
             a->glViewport(0, 0, 0, 0);
         },
         nullptr, MAVO_ENOTREADY, "glViewport"},
        {"drawn",
         [](const egl_api *a, GLuint f) {
             a->glBindFramebuffer(GL_FRAMEBUFFER, f);
             a->glViewport(0, 0, W, H);
         },
         nullptr, 1, ""},
        {"shut down",
         [](const egl_api *a, GLuint) { a->glViewport(0, 0, W, H); }, "shutdown",
         MAVO_ENOTREADY, "mavo_gl_shutdown"},
    };
    for (const step &s : steps) {
        SCOPED_TRACE(s.what);
        if (s.before)
            s.before(gl, target.fbo);
        if (s.init && std::string(s.init) == "shutdown")
            mavo_gl_shutdown(inst);
        else if (s.init)
            ASSERT_EQ(mavo_gl_init(inst, context_only.c_str()), 0) << inst->gl.reason;
        int64_t presented = inst->stats.frames_presented;
        EXPECT_EQ(mavo_gl_present_pending(inst), s.result);
        if (*s.reason_part)
            EXPECT_TRUE(has(inst->gl.reason, s.reason_part)) << inst->gl.reason;
        else
            EXPECT_STREQ(inst->gl.reason, "");
        EXPECT_EQ(inst->stats.frames_presented - presented, s.result > 0 ? 1 : 0);
    }
    gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl->glDeleteFramebuffers(1, &target.fbo);
    gl->glDeleteTextures(1, &target.tex);
}

// Where the shell sets the viewport, read-back reads the viewport's area of
// the last draw: a letterboxed picture, not the corner of the drawable.
TEST(HostContext, ReadBackReadsTheViewportsArea)
{
    MAVO_REQUIRE_EGL();
    egl_shell shell;
    ASSERT_TRUE(shell.start(3, W, H));
    const egl_api *gl = shell.api;
    // One colour everywhere: Y 81, Cb 90, Cr 240, and its BT.601 RGB from the
    // standard's Kr = 0.299, Kb = 0.114.
    std::vector<uint8_t> luma((size_t)W * H, 81), chroma((size_t)W * H / 2);
    for (size_t i = 0; i < chroma.size(); i += 2) {
        chroma[i] = 90;
        chroma[i + 1] = 240;
    }
    const lb_video_frame fr =
        video_frame(AV_PIX_FMT_NV12, W, H, {luma.data(), chroma.data()}, {W, W});
    const double y = (81 - 16) / 219.0, pb = (90 - 128) / 224.0, pr = (240 - 128) / 224.0;
    const double r = y + 2 * (1 - 0.299) * pr, b = y + 2 * (1 - 0.114) * pb;
    const double g = (y - 0.299 * r - 0.114 * b) / (1 - 0.299 - 0.114);
    auto code = [](double v) { return (int)std::lround(std::min(std::max(v, 0.0), 1.0) * 255); };
    const int want[3] = {code(r), code(g), code(b)};

    instance_ptr inst(test_config(true));
    ASSERT_EQ(mavo_gl_init(inst, "{\"current\":true}"), 0) << inst->gl.reason;
    ASSERT_EQ(lb_video_present(inst, nullptr, &fr, 1, 1), 0);
    gl->glViewport(0, 0, W, H);
    gl->glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    gl->glClear(GL_COLOR_BUFFER_BIT);
    gl->glViewport(8, 4, W - 16, H - 8);
    ASSERT_EQ(mavo_gl_present_pending(inst), 1) << inst->gl.reason;
    int rw = 0, rh = 0;
    std::vector<uint8_t> got = read_back(inst, &rw, &rh);
    ASSERT_EQ(rw, W - 16);
    ASSERT_EQ(rh, H - 8);
    long off = 0;
    for (size_t i = 0; i < got.size(); i += 4)
        for (int c = 0; c < 3; c++)
            off += std::abs(got[i + c] - want[c]) > 1;
    EXPECT_EQ(off, 0) << "components off the picture's colour (the green outside it read)";
    mavo_gl_shutdown(inst);
}

// The own renderer's context is current nowhere between calls, so the calls
// may come from one thread and then another: a present on a thread of its
// own, the read-back and a second present back on the creating thread (EGL
// refuses to bind a context that is still current on another thread).
TEST(HostContext, OwnContextServesCallsFromAnotherThread)
{
    MAVO_REQUIRE_EGL();
    nv12_case c;
    instance_ptr inst(test_config());
    ASSERT_EQ(inst->gl.ready, 1) << inst->gl.reason;
    int rc = -1;
    std::thread other([&] {
        rc = lb_video_present(inst, nullptr, &c.fr, 1, 1);
        int known = 0;
        if (mavo_egl_current_context(&known) != EGL_NO_CONTEXT)
            rc = 1000; // left current on the presenting thread
    });
    other.join();
    ASSERT_EQ(rc, 0) << inst->gl.reason;
    int rw = 0, rh = 0;
    std::vector<uint8_t> got = read_back(inst, &rw, &rh);
    ASSERT_EQ(rw * rh, W * H) << inst->gl.reason;
    EXPECT_EQ(compare_rgba(got, c.want, W, 1).over, 0);
    expect_drawn(inst, c, 2);
}
