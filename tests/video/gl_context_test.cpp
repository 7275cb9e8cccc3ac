// SPDX-License-Identifier: MIT
// Renderer start, attach, resize, stop and report on Mesa's surfaceless EGL:
// its own pbuffer context, and the shell's display, context, surface or
// framebuffer in each set-up, with the failure texts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>

#include "json_members.h"
#include "picture.h"
#include "video/draw.h"
#include "video/gl_entry.h"
#include "video/seams.h"
#include "video/shaders.h"
#include "video_env.h"

using nlohmann::json;

namespace {

json info(mavo_instance *inst)
{
    return json::parse(mavo_gl_info_json(inst));
}

// A 64 x 48 YUV444P picture of one colour: (Y, U, V) = (81, 90, 240) is about
// pure red in BT.601 limited range.
struct solid_picture {
    std::vector<uint8_t> y, u, v;
    lb_video_frame fr;
    solid_picture(int w, int h, uint8_t Y = 81, uint8_t U = 90, uint8_t V = 240)
        : y((size_t)w * h, Y), u((size_t)w * h, U), v((size_t)w * h, V),
          fr(video_frame(AV_PIX_FMT_YUV444P, w, h, {y.data(), u.data(), v.data()}))
    {
    }
};

bool is_red(const uint8_t *px)
{
    return px[0] > 240 && px[1] < 16 && px[2] < 16;
}

} // namespace

TEST(GlContext, OwnPbufferContextAtCreation)
{
    MAVO_REQUIRE_EGL();
    instance_ptr inst(test_config(false, "\"video_w\":640,\"video_h\":360"));
    json j = info(inst);
    ASSERT_EQ(j["ready"], 1) << j.dump();
    EXPECT_TRUE(has_members(j, {{"es_version", 3}, {"context_version", 3}, {"own_context", 1},
                                {"own_surface", 1}, {"leave_bound", 0}, {"width", 640},
                                {"height", 360}, {"plane_mode", "planar-yuv"}, {"reason", ""}}));
    EXPECT_NE(j["version"].get<std::string>().find("OpenGL ES 3"), std::string::npos);
    EXPECT_EQ(inst->gl.target.own, 1);
    EXPECT_EQ(inst->gl.target.fbo, (int)inst->gl.obj.own_fbo);

    // A second start changes nothing.
    EGLContext ctx = inst->gl.bind.context;
    EXPECT_EQ(mavo_gl_start(inst, "{\"width\":100}"), 0);
    EXPECT_EQ(inst->gl.bind.context, ctx);
    EXPECT_EQ(inst->gl.target.width, 640);

    const char *keys[] = {"ready", "es_version", "context_version", "renderer", "version",
                          "vendor", "glsl", "width", "height", "api", "own_context", "own_surface",
                          "leave_bound", "plane_mode", "matrix", "full_range", "transfer",
                          "primaries", "tone_mapping", "hdr_peak", "hdr_peak_source", "convert",
                          "frames_presented", "unsupported_fmt", "gl_failures", "reason"};
    size_t i = 0;
    for (auto it = j.begin(); it != j.end(); ++it) {
        (void)it;
        i++;
    }
    ASSERT_EQ(i, sizeof keys / sizeof keys[0]);
    std::string text = mavo_gl_info_json(inst);
    size_t at = 0;
    for (const char *k : keys) {
        size_t p = text.find(std::string("\"") + k + "\":");
        ASSERT_NE(p, std::string::npos) << k;
        EXPECT_GT(p + 1, at) << k << " out of order";
        at = p;
    }
}

TEST(GlContext, SizesResizeAndRestart)
{
    MAVO_READY_RENDERER(inst, test_config());
    mavo_gl_shutdown(inst);
    EXPECT_EQ(inst->gl.ready, 0);
    EXPECT_EQ(mavo_gl_resize(inst, 100, 100), MAVO_ENOTREADY);
    ASSERT_EQ(mavo_gl_init(inst, "{\"width\":8,\"height\":8}"), 0) << inst->gl.reason;
    EXPECT_EQ(inst->gl.target.width, 16);
    EXPECT_EQ(inst->gl.target.height, 16);
    EXPECT_EQ(mavo_gl_resize(inst, 10, 4000), 0);
    EXPECT_EQ(inst->gl.target.width, 16);
    EXPECT_EQ(inst->gl.target.height, 4000);
    EXPECT_EQ(mavo_gl_resize(nullptr, 10, 10), MAVO_EINVAL);

    // Width and height alone resize a ready renderer in place.
    EGLContext ctx = inst->gl.bind.context;
    EXPECT_EQ(mavo_gl_init(inst, "{\"width\":320,\"height\":200}"), 0);
    EXPECT_EQ(inst->gl.bind.context, ctx);
    EXPECT_EQ(inst->gl.target.width, 320);
    EXPECT_EQ(inst->gl.target.height, 200);
    EXPECT_EQ(mavo_gl_init(inst, "{\"width\":15,\"height\":300}"), 0);
    EXPECT_EQ(inst->gl.target.width, 320);
    EXPECT_EQ(inst->gl.target.height, 200);
    // The resized target is what gets drawn and read.
    solid_picture pic(64, 48);
    ASSERT_EQ(draw_bound(inst, &pic.fr), 0);
    int w = 0, h = 0;
    std::vector<uint8_t> rgba = read_back(inst, &w, &h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 200);
    ASSERT_EQ(rgba.size(), 320u * 200 * 4);
    EXPECT_TRUE(is_red(&rgba[0]) && is_red(&rgba[rgba.size() - 4]));

    // "shader_es" 2 restarts with GLSL ES 1.00 on the same kind of context.
    ASSERT_EQ(mavo_gl_init(inst, "{\"shader_es\":2}"), 0) << inst->gl.reason;
    EXPECT_EQ(inst->gl.caps.es_version, 2);
    EXPECT_EQ(inst->gl.caps.context_version, 3);
    ASSERT_EQ(draw_bound(inst, &pic.fr), 0);
    rgba = read_back(inst);
    ASSERT_FALSE(rgba.empty());
    EXPECT_TRUE(is_red(&rgba[0]));
    // And 3 goes back up.
    ASSERT_EQ(mavo_gl_init(inst, "{\"shader_es\":3}"), 0) << inst->gl.reason;
    EXPECT_EQ(inst->gl.caps.es_version, 3);
}

TEST(GlContext, GlOffInConfiguration)
{
    instance_ptr inst("{\"audio\":\"off\",\"log\":\"quiet\",\"gl\":\"off\"}");
    EXPECT_EQ(inst->gl.ready, 0);
    EXPECT_EQ(mavo_gl_init(inst, nullptr), MAVO_EUNSUPPORTED);
    json j = info(inst);
    EXPECT_EQ(j["ready"], 0);
    EXPECT_EQ(j["reason"], "gl=off in config");
    EXPECT_EQ(j["renderer"], "none");
    solid_picture pic(16, 16);
    EXPECT_EQ(lb_video_present(inst, nullptr, &pic.fr, 0, 0), MAVO_ENOTREADY);
    EXPECT_EQ(inst->stats.gl_failures, 1);
}

// Failures of the start keep their text in the report until a later
// successful start clears it.
TEST(GlContext, FailureTextsAndRecovery)
{
    MAVO_REQUIRE_EGL();
    instance_ptr inst(test_config(true)); // deferred: nothing started at creation
    ASSERT_EQ(inst->gl.ready, 0);

    EXPECT_EQ(mavo_gl_init(inst, "{\"display\":4660}"), MAVO_EPLATFORM);
    EXPECT_STREQ(inst->gl.reason, "eglInitialize failed (0x3008)");
    json j = info(inst);
    EXPECT_EQ(j["ready"], 0);
    EXPECT_EQ(j["reason"], "eglInitialize failed (0x3008)");

    EXPECT_EQ(mavo_gl_init(inst, "{\"surface\":4660}"), MAVO_EPLATFORM);
    EXPECT_EQ(std::string(inst->gl.reason).rfind("eglMakeCurrent failed (0x", 0), 0u)
        << inst->gl.reason;
    EXPECT_EQ(inst->gl.ready, 0);

    static const char *const no_gles[] = {"libGLESv2-absent.so.9", nullptr};
    {
        instance_ptr fresh(test_config(true));
        ASSERT_EQ(mavo_seam_gles_libs(no_gles), MAVO_OK);
        EXPECT_EQ(mavo_gl_init(fresh, nullptr), MAVO_EPLATFORM);
        mavo_seam_gles_libs(nullptr);
        EXPECT_EQ(std::string(fresh->gl.reason).rfind("libGLESv2 not found: libGLESv2-absent.so.9:", 0),
                  0u)
            << fresh->gl.reason;
        EXPECT_EQ(fresh->gl.ready, 0);
    }

    ASSERT_EQ(mavo_gl_init(inst, nullptr), 0) << inst->gl.reason;
    j = info(inst);
    EXPECT_EQ(j["ready"], 1);
    EXPECT_EQ(j["reason"], "");
}

// A compile failure names the program and stage; the driver's log, quotes and
// line breaks included, stays valid JSON in the report.
TEST(GlContext, ShaderFailureMessageEscaped)
{
    MAVO_READY_RENDERER(inst, test_config());
    mavo_gl_state *g = &inst->gl;
    const char *bad = "#version 300 es\nprecision highp float;\nout vec4 o;\n"
                      "void main() { o = \"quoted\"; }\n";
    EXPECT_EQ(mavo_gl_program(g, mavo_vertex_src(MAVO_GLSL_ES300), bad, "video"), 0u);
    std::string reason = g->reason;
    EXPECT_EQ(reason.rfind("video fragment shader: ", 0), 0u) << reason;
    EXPECT_GT(reason.size(), strlen("video fragment shader: "));
    EXPECT_EQ(mavo_gl_shader(g, GL_VERTEX_SHADER, "not glsl at all\n\"", "overlay"), 0u);
    EXPECT_EQ(std::string(g->reason).rfind("overlay vertex shader: ", 0), 0u) << g->reason;
    // Force a quote and a line break into the reason the report escapes.
    snprintf(g->reason, sizeof g->reason, "video link: error \"x\"\nline 2\t\\");
    json j = info(inst);
    EXPECT_EQ(j["reason"], "video link: error \"x\"\nline 2\t\\");
    EXPECT_EQ(j["ready"], 1);
}

// The shell's context, current on its thread, adopted as it is: nothing
// bound, nothing cleared, the shell's viewport taken as the target.
TEST(GlContext, AdoptsShellContextAndViewport)
{
    MAVO_REQUIRE_EGL();
    instance_ptr inst("{\"audio\":\"off\",\"present\":\"deferred\"}"); // notes on
    egl_shell shell;
    ASSERT_TRUE(shell.start(3, 1024, 768));
    testing::internal::CaptureStderr();
    int r = mavo_gl_init(inst, shell.options(true, true, false).c_str());
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(r, 0) << inst->gl.reason;
    EXPECT_NE(err.find("[mavo] adopted the shell's EGLContext; its drawable is left alone\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(inst->gl.bind.own_context, 0);
    EXPECT_EQ(inst->gl.bind.own_surface, 0);
    EXPECT_EQ(inst->gl.target.leave_bound, 1);
    EXPECT_EQ(inst->gl.target.own, 0);
    EXPECT_EQ(inst->gl.bind.context, shell.ctx);

    const egl_api *gl = shell.api;
    gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl->glViewport(0, 0, 1024, 768);
    gl->glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
    gl->glClear(GL_COLOR_BUFFER_BIT);
    gl->glViewport(10, 20, 800, 600);
    solid_picture pic(64, 48);
    ASSERT_EQ(draw_bound(inst, &pic.fr), 0);
    json j = info(inst);
    EXPECT_EQ(j["width"], 800);
    EXPECT_EQ(j["height"], 600);
    EXPECT_EQ(inst->gl.target.vp_x, 10);
    EXPECT_EQ(inst->gl.target.vp_y, 20);
    uint8_t px[4];
    gl->glReadPixels(5, 5, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px); // outside: shell's blue
    EXPECT_TRUE(px[0] == 0 && px[1] == 0 && px[2] == 255) << (int)px[0] << "," << (int)px[2];
    gl->glReadPixels(15, 25, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    EXPECT_TRUE(is_red(px));
    gl->glReadPixels(809, 619, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    EXPECT_TRUE(is_red(px));

    // The stop leaves the shell's context alone and current.
    mavo_gl_shutdown(inst);
    EXPECT_EQ(gl->GetCurrentContext(), shell.ctx);
    // A restart without shell objects is a renderer of its own again.
    ASSERT_EQ(mavo_gl_init(inst, nullptr), 0) << inst->gl.reason;
    EXPECT_EQ(inst->gl.target.leave_bound, 0);
    EXPECT_EQ(inst->gl.target.own, 1);
    ASSERT_EQ(draw_bound(inst, &pic.fr), 0);
    std::vector<uint8_t> rgba = read_back(inst);
    ASSERT_FALSE(rgba.empty());
    EXPECT_TRUE(is_red(&rgba[0]));
    mavo_gl_shutdown(inst);
}

// The shell's surface: drawn into its framebuffer 0 (never swapped by the
// renderer when not its own), or into whatever the shell binds when a
// framebuffer is named too.
TEST(GlContext, ShellSurfaceSetUps)
{
    MAVO_REQUIRE_EGL();
    egl_shell shell;
    ASSERT_TRUE(shell.start(3, 256, 128));
    solid_picture pic(64, 48);
    {
        instance_ptr inst(test_config(true));
        ASSERT_EQ(mavo_gl_init(inst, shell.options(true, true, true,
                                                   "\"width\":256,\"height\":128").c_str()),
                  0)
            << inst->gl.reason;
        EXPECT_EQ(inst->gl.target.own, 0);
        EXPECT_EQ(inst->gl.target.leave_bound, 0);
        EXPECT_EQ(inst->gl.target.fbo, 0);
        ASSERT_EQ(draw_bound(inst, &pic.fr), 0);
        std::vector<uint8_t> rgba = read_back(inst);
        ASSERT_EQ(rgba.size(), 256u * 128 * 4);
        EXPECT_TRUE(is_red(&rgba[0]) && is_red(&rgba[rgba.size() - 4]));
        mavo_gl_shutdown(inst);
    }
    {
        instance_ptr inst(test_config(true));
        ASSERT_EQ(mavo_gl_init(inst, shell.options(true, true, true, "\"framebuffer\":5").c_str()),
                  0)
            << inst->gl.reason;
        EXPECT_EQ(inst->gl.target.leave_bound, 1);
        EXPECT_EQ(inst->gl.target.fbo, 0);
        EXPECT_EQ(inst->gl.target.own, 0);
        shell.api->glBindFramebuffer(GL_FRAMEBUFFER, 0);
        shell.api->glViewport(0, 0, 256, 128);
        ASSERT_EQ(draw_bound(inst, &pic.fr), 0);
        std::vector<uint8_t> rgba = read_back(inst);
        ASSERT_EQ(rgba.size(), 256u * 128 * 4);
        EXPECT_TRUE(is_red(&rgba[0]));
        mavo_gl_shutdown(inst);
    }
    // The renderer's own context on the shell's surface.
    {
        instance_ptr inst(test_config(true));
        ASSERT_EQ(mavo_gl_init(inst, shell.options(true, false, true).c_str()), 0)
            << inst->gl.reason;
        EXPECT_EQ(inst->gl.bind.own_context, 1);
        EXPECT_EQ(inst->gl.bind.own_surface, 0);
        EXPECT_EQ(inst->gl.target.own, 0);
        mavo_gl_shutdown(inst);
    }
}

// A framebuffer of the shell's in the renderer's own context: the shell binds
// it before each present and the read-back reads it.
TEST(GlContext, FramebufferOnlyOnOwnContext)
{
    MAVO_READY_RENDERER(inst, test_config(false, "\"video_w\":64,\"video_h\":48"));
    // Names the framebuffer the shell creates in the new context right after
    // the renderer's own one (GL hands out names in order).
    ASSERT_EQ(mavo_gl_init(inst, "{\"framebuffer\":2,\"width\":64,\"height\":48}"), 0)
        << inst->gl.reason;
    // Restarted (it was on its own target): the new start's choice shows. The
    // context's address says nothing: the display now outlives the stop, and
    // the new context may take the freed one's memory.
    EXPECT_EQ(inst->gl.target.leave_bound, 1);
    EXPECT_EQ(inst->gl.target.own, 0);
    EXPECT_EQ(inst->gl.target.fbo, 2);
    const egl_api *gl = egl_load(nullptr);
    const egl_target target = egl_texture_target(gl, 64, 48);
    ASSERT_EQ(target.fbo, 2u);
    gl->glViewport(0, 0, 64, 48);
    solid_picture pic(64, 48);
    ASSERT_EQ(lb_video_present(inst, nullptr, &pic.fr, 0, 0), 0);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, 0); // the read-back binds the shell's one itself
    std::vector<uint8_t> rgba = read_back(inst);
    ASSERT_EQ(rgba.size(), 64u * 48 * 4);
    EXPECT_TRUE(is_red(&rgba[0]) && is_red(&rgba[rgba.size() - 4]));
    gl->glDeleteFramebuffers(1, &target.fbo);
    gl->glDeleteTextures(1, &target.tex);
}

// Two renderers with displays of their own share the platform's one display,
// and GL names are per context: stopping one must neither end the other's
// display nor delete the other's objects.
TEST(GlContext, TwoInstancesStayApart)
{
    MAVO_REQUIRE_EGL();
    solid_picture pic(64, 48);
    auto *a = new instance_ptr(test_config());
    ASSERT_EQ((*a)->gl.ready, 1) << (*a)->gl.reason;
    instance_ptr b(test_config()); // b's context is current from here on
    ASSERT_EQ(b->gl.ready, 1) << b->gl.reason;
    EXPECT_EQ((*a)->gl.bind.display, b->gl.bind.display);
    ASSERT_EQ(lb_video_present(b, nullptr, &pic.fr, 0, 0), 0);
    delete a; // stopped while b's context is current here
    ASSERT_EQ(lb_video_present(b, nullptr, &pic.fr, 0, 0), 0);
    std::vector<uint8_t> rgba = read_back(b);
    ASSERT_FALSE(rgba.empty());
    EXPECT_TRUE(is_red(&rgba[0]) && is_red(&rgba[rgba.size() - 4]));

    instance_ptr c(test_config());
    ASSERT_EQ(c->gl.ready, 1) << c->gl.reason;
    mavo_gl_shutdown(c); // its own context was current: released
    // b's display is still initialised: its context can be made current again.
    ASSERT_TRUE(g_egl.MakeCurrent(b->gl.bind.display, b->gl.bind.surface, b->gl.bind.surface, b->gl.bind.context));
    ASSERT_EQ(lb_video_present(b, nullptr, &pic.fr, 0, 0), 0);
    rgba = read_back(b);
    ASSERT_FALSE(rgba.empty());
    EXPECT_TRUE(is_red(&rgba[0]));
    mavo_gl_shutdown(b);
    // Restartable after every renderer has let the display go.
    ASSERT_EQ(mavo_gl_init(c, nullptr), 0) << c->gl.reason;
}

TEST(GlContextChild, NoEglLibrary)
{
    CHILD_ONLY("MAVO_TEST_NOEGL_CHILD");
    static const char *const none[] = {"libEGL-absent.so.7", nullptr};
    ASSERT_EQ(mavo_seam_egl_libs(none), MAVO_OK);
    instance_ptr inst(test_config());
    EXPECT_EQ(inst->gl.ready, 0);
    EXPECT_EQ(std::string(inst->gl.reason).rfind("libEGL not found: libEGL-absent.so.7:", 0), 0u)
        << inst->gl.reason;
    EXPECT_EQ(mavo_gl_init(inst, nullptr), MAVO_EPLATFORM);
    EXPECT_EQ(std::string(inst->gl.reason).rfind("libEGL not found:", 0), 0u);
    // A failed load is tried again at the next start: once the library is
    // there, the renderer starts.
    ASSERT_EQ(mavo_seam_egl_libs(nullptr), MAVO_OK);
    EXPECT_EQ(mavo_gl_init(inst, nullptr), 0) << inst->gl.reason;
    // A load that succeeded is kept for the process: its list is final.
    EXPECT_EQ(mavo_seam_egl_libs(none), MAVO_ETOOLATE);
    EXPECT_EQ(mavo_seam_egl_libs(nullptr), MAVO_ETOOLATE);
}

TEST(GlContextChild, EglWithoutCoreEntryPoints)
{
    CHILD_ONLY("MAVO_TEST_BADEGL_CHILD");
    static const char *const not_egl[] = {"libm.so.6", nullptr};
    ASSERT_EQ(mavo_seam_egl_libs(not_egl), MAVO_OK);
    instance_ptr inst(test_config());
    EXPECT_EQ(inst->gl.ready, 0);
    EXPECT_STREQ(inst->gl.reason, "libEGL loaded but core entry points missing");
    EXPECT_EQ(mavo_gl_init(inst, nullptr), MAVO_EPLATFORM);
}

// A loaded EGL library is kept for the process: each failure runs in a fresh one.
TEST(GlContext, EglLoadFailures)
{
    if (getenv("MAVO_TEST_NOEGL_CHILD") || getenv("MAVO_TEST_BADEGL_CHILD"))
        GTEST_SKIP() << "this is a child";
    EXPECT_EQ(run_child("GlContextChild.NoEglLibrary", {"MAVO_TEST_NOEGL_CHILD=1"}), 0);
    EXPECT_EQ(run_child("GlContextChild.EglWithoutCoreEntryPoints", {"MAVO_TEST_BADEGL_CHILD=1"}),
              0);
}
