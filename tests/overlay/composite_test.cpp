// SPDX-License-Identifier: MIT
// Compositing on the real renderer: pixels read back after drawing a known
// picture with an overlay, in direct mode, on a shell viewport and in deferred
// mode with a real shell thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <memory>
#include <string>
#include <thread>

#include "gl_support.h"
#include "overlay/overlay.h"
#include "support/alloc_count.h"
#include "support/egl_fixture.h"
#include "video/gl_state.h"
#include "video/overlay_draw.h"

namespace {

using ovt::Image;
using ovt::Instance;
using ovt::Picture;

const int W = 64, H = 48;

int present(const Instance &in, const Picture &pic, int64_t pts = 0)
{
    lb_backend *t = mavo_backend_ptr(in);
    return t->video_present(t->user, nullptr, &pic.frame, pts, 400000);
}

// Skips when this machine has no EGL at all; any other start failure fails.
#define REQUIRE_RENDERER(inst)                                                              \
    do {                                                                                    \
        if (!(inst)->gl.ready) {                                                            \
            std::string why = (inst)->gl.reason;                                            \
            if (why.find("libEGL not found") != std::string::npos)                          \
                GTEST_SKIP() << why;                                                        \
            FAIL() << "renderer did not start: " << why;                                    \
        }                                                                                   \
    } while (0)

class Compositing : public testing::TestWithParam<const char *> {
  protected:
    // Each test runs once per shader generation: the parameter is the
    // renderer's restart option ("" keeps the context's own generation).
    void SetUp() override
    {
        in = std::make_unique<Instance>(ovt::gl_config(W, H).c_str());
        REQUIRE_RENDERER(in->inst);
        if (*GetParam()) {
            ASSERT_EQ(mavo_gl_init(*in, GetParam()), MAVO_OK) << in->inst->gl.reason;
            ASSERT_EQ(in->inst->gl.caps.es_version, 2);
        }
        ASSERT_EQ(present(*in, pic), MAVO_OK);
        base = ovt::read_target(*in);
        ASSERT_EQ(base.w, W);
    }

    Image draw()
    {
        EXPECT_EQ(present(*in, pic), MAVO_OK);
        return ovt::read_target(*in);
    }

    // Each placement of a w x h alpha bitmap draws as the reference blend of
    // it over the base picture, clipped to the target.
    struct placement {
        int x, y, w, h;
    };
    void expect_composited(std::initializer_list<placement> cases)
    {
        for (const placement &c : cases) {
            SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " at " << c.x << "," << c.y);
            const std::vector<uint8_t> bmp = ovt::alpha_bitmap(c.w, c.h);
            ASSERT_EQ(in->push(bmp, c.w, c.h, c.x, c.y), MAVO_OK);
            EXPECT_TRUE(ovt::images_match(ovt::composite(base, bmp, c.w, c.h, c.x, c.y), draw()));
        }
    }

    std::unique_ptr<Instance> in;
    Picture pic{W, H};
    Image base;
};

INSTANTIATE_TEST_SUITE_P(Shaders, Compositing, testing::Values("", R"({"shader_es":2})"),
                         [](const auto &info) { return *info.param ? "glsl100" : "native"; });

TEST_P(Compositing, BlendsStraightAlphaAtTheGivenPlace)
{
    // Opaque, half, quarter, mostly and fully transparent pixels; then a
    // second bitmap of another size, to see the texture re-uploaded.
    expect_composited({{7, 5, 20, 10}, {40, 20, 13, 17}, {0, 0, 1, 1}, {W - 1, H - 1, 1, 1}});
}

TEST_P(Compositing, ClipsWhatLiesOutsideTheTarget)
{
    expect_composited({
        {-5, -3, 12, 8},           // over the top-left corner
        {W - 6, H - 4, 12, 8},     // over the bottom-right corner
        {-30, 10, 40, 5},          // mostly left of the target
        {W, 0, 8, 8},              // just right of it: nothing drawn
        {0, -8, 8, 8},             // just above it
        {-10, -10, W + 20, H + 20}, // larger than the target on every side
        {INT_MAX - 3, 4, 8, 8},    // far edge beyond int32
        {3, INT_MAX, 8, 8},
        {INT_MIN, INT_MIN, 8, 8},
    });
}

TEST_P(Compositing, TargetSizedOverlayCoversItExactly)
{
    std::vector<uint8_t> bmp = ovt::pattern(W, H, 3);
    for (size_t i = 3; i < bmp.size(); i += 4)
        bmp[i] = 255;
    ASSERT_EQ(in->push(bmp, W, H, 0, 0), MAVO_OK);
    Image want{W, H, bmp};
    EXPECT_TRUE(ovt::images_match(want, draw(), 0));
}

// Counting wrappers around GL calls only the compositing makes per frame.
PFNGLBLENDFUNCPROC g_blend_func;
PFNGLBUFFERDATAPROC g_buffer_data;
PFNGLTEXIMAGE2DPROC g_tex_image;
PFNGLGETINTEGERVPROC g_get_integer;
int g_blend_calls, g_buffer_calls, g_overlay_uploads;
GLuint g_overlay_tex;

void GL_APIENTRY count_blend(GLenum s, GLenum d)
{
    g_blend_calls++;
    g_blend_func(s, d);
}
void GL_APIENTRY count_buffer(GLenum t, GLsizeiptr n, const void *p, GLenum u)
{
    g_buffer_calls++;
    g_buffer_data(t, n, p, u);
}
void GL_APIENTRY count_tex_image(GLenum t, GLint l, GLint ifmt, GLsizei w, GLsizei h, GLint b,
                                 GLenum f, GLenum ty, const void *p)
{
    GLint bound = 0;
    g_get_integer(GL_TEXTURE_BINDING_2D, &bound);
    if ((GLuint)bound == g_overlay_tex)
        g_overlay_uploads++;
    g_tex_image(t, l, ifmt, w, h, b, f, ty, p);
}

TEST_P(Compositing, ClearedOverlayIsNeitherDrawnNorTouched)
{
    mavo_gles &f = in->inst->gl.f;
    ASSERT_TRUE(f.has[MAVO_GLE_glGetIntegerv]);
    g_blend_func = f.glBlendFunc;
    g_buffer_data = f.glBufferData;
    g_tex_image = f.glTexImage2D;
    g_get_integer = f.glGetIntegerv;
    g_overlay_tex = in->inst->gl.obj.overlay_tex;
    f.glBlendFunc = count_blend;
    f.glBufferData = count_buffer;
    f.glTexImage2D = count_tex_image;
    auto calls = [] {
        int n = g_blend_calls + g_buffer_calls + g_overlay_uploads;
        g_blend_calls = g_buffer_calls = g_overlay_uploads = 0;
        return n;
    };
    calls();

    // Nothing pushed yet.
    EXPECT_TRUE(ovt::images_match(base, draw(), 0));
    EXPECT_EQ(calls(), 0);

    const std::vector<uint8_t> bmp = ovt::alpha_bitmap(10, 6);
    ASSERT_EQ(in->push(bmp, 10, 6, 3, 4), MAVO_OK);
    const Image shown = ovt::composite(base, bmp, 10, 6, 3, 4);
    for (int frame = 0; frame < 2; frame++) {
        EXPECT_TRUE(ovt::images_match(shown, draw()));
        EXPECT_EQ(g_overlay_uploads, 1) << "uploaded on every frame it is shown";
        EXPECT_EQ(g_blend_calls, 1);
        EXPECT_EQ(g_buffer_calls, 1);
        calls();
    }

    ASSERT_EQ(in->clear(), MAVO_OK);
    EXPECT_TRUE(ovt::images_match(base, draw(), 0));
    EXPECT_EQ(calls(), 0);

    ASSERT_EQ(in->push(bmp, 10, 6, 3, 4), MAVO_OK);
    EXPECT_TRUE(ovt::images_match(shown, draw()));
    f.glBlendFunc = g_blend_func;
    f.glBufferData = g_buffer_data;
    f.glTexImage2D = g_tex_image;
}

TEST_P(Compositing, RestartedRendererUploadsAgain)
{
    const std::vector<uint8_t> bmp = ovt::alpha_bitmap(9, 9);
    ASSERT_EQ(in->push(bmp, 9, 9, 30, 30), MAVO_OK);
    const Image shown = ovt::composite(base, bmp, 9, 9, 30, 30);
    EXPECT_TRUE(ovt::images_match(shown, draw()));
    mavo_gl_shutdown(*in);
    EXPECT_EQ(present(*in, pic), MAVO_ENOTREADY);
    ASSERT_EQ(mavo_gl_init(*in, *GetParam() ? GetParam() : nullptr), MAVO_OK);
    EXPECT_TRUE(ovt::images_match(shown, draw()));
}

// A store whose rows are not packed (no push makes one) is repacked for the
// upload and draws the same; one whose fields claim more than its buffer holds
// is skipped instead of read out of bounds.
TEST_P(Compositing, UnpackedStoreDrawsTheSameAndBadOnesAreSkipped)
{
    const int bw = 7, bh = 5, pad = 12;
    const std::vector<uint8_t> bmp = ovt::alpha_bitmap(bw, bh);
    mavo_overlay &ov = in->inst->overlay;
    const size_t stride = bw * 4 + pad;
    ov.capacity = stride * (bh - 1) + bw * 4;
    ov.rgba = static_cast<uint8_t *>(malloc(ov.capacity));
    for (int r = 0; r < bh; r++)
        memcpy(ov.rgba + r * stride, &bmp[(size_t)r * bw * 4], bw * 4);
    ov.w = bw;
    ov.h = bh;
    ov.x = 11;
    ov.y = 13;
    ov.stride = (int)stride;
    ov.visible = 1;
    EXPECT_TRUE(ovt::images_match(ovt::composite(base, bmp, bw, bh, 11, 13), draw()));

    ov.capacity -= 1;
    EXPECT_EQ(mavo_gl_overlay(*in), 0);
    ov.stride = bw * 4;
    ov.h = (int)(ov.capacity / (bw * 4)) + 1;
    EXPECT_EQ(mavo_gl_overlay(*in), 0);
}

TEST_P(Compositing, ResultCodes)
{
    EXPECT_EQ(mavo_gl_overlay(*in), 0) << "nothing pushed";
    const std::vector<uint8_t> bmp = ovt::alpha_bitmap(4, 4);
    ASSERT_EQ(in->push(bmp, 4, 4, 1, 1), MAVO_OK);
    EXPECT_EQ(mavo_gl_overlay(*in), 1);
    ASSERT_EQ(in->clear(), MAVO_OK);
    EXPECT_EQ(mavo_gl_overlay(*in), 0);

    // No overlay program: the frame still draws, without the overlay.
    ASSERT_EQ(in->push(bmp, 4, 4, 1, 1), MAVO_OK);
    const uint32_t prog = in->inst->gl.obj.prog_overlay;
    in->inst->gl.obj.prog_overlay = 0;
    EXPECT_EQ(mavo_gl_overlay(*in), -1);
    EXPECT_TRUE(ovt::images_match(base, draw(), 0));
    in->inst->gl.obj.prog_overlay = prog;

    // Without an entry point the rectangle needs, the overlay is skipped too.
    mavo_gles &f = in->inst->gl.f;
    for (int e : {MAVO_GLE_glBlendFunc, MAVO_GLE_glVertexAttribPointer, MAVO_GLE_glDisable}) {
        SCOPED_TRACE(e);
        f.has[e] = 0;
        EXPECT_EQ(mavo_gl_overlay(*in), -1);
        EXPECT_TRUE(ovt::images_match(base, draw(), 0));
        f.has[e] = 1;
    }
    EXPECT_EQ(mavo_gl_overlay(*in), 1);

    mavo_gl_shutdown(*in);
    EXPECT_EQ(mavo_gl_overlay(*in), -1);
}

// GL calls that do nothing, standing in for the driver while allocations are
// counted: the software driver allocates inside its own upload and draw calls,
// and only the compositing's own work is under test.
namespace nogl {
void GL_APIENTRY u(GLenum) {}
void GL_APIENTRY uu(GLenum, GLuint) {}
void GL_APIENTRY tex_param(GLenum, GLenum, GLint) {}
void GL_APIENTRY pixel_store(GLenum, GLint) {}
void GL_APIENTRY tex_image(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum,
                           const void *) {}
void GL_APIENTRY buffer_data(GLenum, GLsizeiptr, const void *, GLenum) {}
void GL_APIENTRY use(GLuint) {}
GLint GL_APIENTRY uniform_loc(GLuint, const GLchar *) { return 0; }
void GL_APIENTRY uniform1i(GLint, GLint) {}
void GL_APIENTRY blend(GLenum, GLenum) {}
void GL_APIENTRY attrib_ptr(GLuint, GLint, GLenum, GLboolean, GLsizei, const void *) {}
void GL_APIENTRY draw(GLenum, GLint, GLsizei) {}
void GL_APIENTRY viewport(GLint, GLint, GLsizei, GLsizei) {}
} // namespace nogl

TEST_P(Compositing, WarmFramesAllocateNothing)
{
    if (!alloc_count_supported())
        GTEST_SKIP() << "allocation counting is unavailable under a sanitizer";
    const std::vector<uint8_t> bmp = ovt::alpha_bitmap(32, 8);
    ASSERT_EQ(in->push(bmp, 32, 8, 4, 30), MAVO_OK);
    draw();

    mavo_gles &f = in->inst->gl.f;
    const mavo_gles real = f;
    f.glActiveTexture = nogl::u;
    f.glBindTexture = nogl::uu;
    f.glTexParameteri = nogl::tex_param;
    f.glPixelStorei = nogl::pixel_store;
    f.glTexImage2D = nogl::tex_image;
    f.glBindBuffer = nogl::uu;
    f.glBufferData = nogl::buffer_data;
    f.glUseProgram = nogl::use;
    f.glGetUniformLocation = nogl::uniform_loc;
    f.glUniform1i = nogl::uniform1i;
    f.glEnable = nogl::u;
    f.glDisable = nogl::u;
    f.glBlendFunc = nogl::blend;
    f.glEnableVertexAttribArray = nogl::use;
    f.glVertexAttribPointer = nogl::attrib_ptr;
    f.glDrawArrays = nogl::draw;
    f.glBindFramebuffer = nogl::uu;
    f.glViewport = nogl::viewport;
    alloc_count_begin();
    int drawn = 0;
    for (int i = 0; i < 10; i++)
        drawn += mavo_gl_overlay(*in) == 1;
    const uint64_t allocs = alloc_count_end();
    f = real;
    EXPECT_EQ(drawn, 10);
    EXPECT_EQ(allocs, 0u);
}

// The shell keeps the framebuffer binding and the viewport: the overlay is
// placed from the viewport's top-left corner and clipped to the viewport. Two
// shells: one that names framebuffer 0 of the renderer's own pbuffer, and one
// whose own context the renderer adopts, drawing into the shell's framebuffer.
struct ShellTarget {
    const char *name;
    bool adopt;
};

class CompositingShellViewport : public testing::TestWithParam<ShellTarget> {};

INSTANTIATE_TEST_SUITE_P(Shells, CompositingShellViewport,
                         testing::Values(ShellTarget{"pbuffer", false},
                                         ShellTarget{"adopted", true}),
                         [](const auto &info) { return info.param.name; });

TEST_P(CompositingShellViewport, PlacesFromTheViewportCorner)
{
    MAVO_REQUIRE_EGL();
    Instance in(ovt::gl_config(W, H).c_str());
    REQUIRE_RENDERER(in.inst);
    egl_shell shell;
    egl_target target; // framebuffer 0 of the own pbuffer unless adopted
    if (GetParam().adopt) {
        ASSERT_TRUE(shell.start(3, W, H));
        ASSERT_EQ(mavo_gl_init(in, shell.options(true, true, false).c_str()), MAVO_OK)
            << in.inst->gl.reason;
        target = egl_texture_target(shell.api, W, H);
    } else {
        ASSERT_EQ(mavo_gl_init(in, R"({"framebuffer":0,"width":64,"height":48})"), MAVO_OK)
            << in.inst->gl.reason;
    }
    ASSERT_EQ(in.inst->gl.target.leave_bound, 1);
    const mavo_gles &f = in.inst->gl.f;
    const int vx = 8, vy = 6, vw = 40, vh = 30;
    const Picture pic(vw, vh, 5);

    // The whole 64 x 48 framebuffer around the viewport, cleared by the shell
    // before each frame.
    auto draw = [&] {
        f.glBindFramebuffer(GL_FRAMEBUFFER, target.fbo);
        f.glViewport(vx, vy, vw, vh);
        f.glClearColor(0.2f, 0.4f, 0.6f, 1.0f);
        f.glClear(GL_COLOR_BUFFER_BIT);
        EXPECT_EQ(present(in, pic), MAVO_OK);
        std::vector<uint8_t> rows((size_t)W * H * 4);
        f.glBindFramebuffer(GL_FRAMEBUFFER, target.fbo);
        f.glPixelStorei(GL_PACK_ALIGNMENT, 1);
        f.glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
        return ovt::from_bottom_up(rows.data(), W, H);
    };
    const Image base = draw();
    ASSERT_EQ(in.inst->gl.target.width, vw);
    ASSERT_EQ(in.inst->gl.target.vp_x, vx);

    const struct {
        int x, y, w, h;
    } cases[] = {{2, 3, 12, 9}, {-3, -2, 10, 6}, {vw - 5, vh - 4, 10, 10}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " at " << c.x << "," << c.y);
        const std::vector<uint8_t> bmp = ovt::alpha_bitmap(c.w, c.h);
        ASSERT_EQ(in.push(bmp, c.w, c.h, c.x, c.y), MAVO_OK);
        // The viewport's top row is framebuffer row H - (vy + vh) from the top.
        Image view{vw, vh, {}};
        view.px.resize((size_t)vw * vh * 4);
        const int top = H - (vy + vh);
        for (int r = 0; r < vh; r++)
            memcpy(view.at(0, r), base.at(vx, top + r), (size_t)vw * 4);
        view = ovt::composite(view, bmp, c.w, c.h, c.x, c.y);
        Image want = base;
        for (int r = 0; r < vh; r++)
            memcpy(want.at(vx, top + r), view.at(0, r), (size_t)vw * 4);
        EXPECT_TRUE(ovt::images_match(want, draw()));
    }
    if (GetParam().adopt) {
        shell.api->glDeleteFramebuffers(1, &target.fbo);
        shell.api->glDeleteTextures(1, &target.tex);
        mavo_gl_shutdown(in);
    }
}

// Deferred presentation: the core pushes, clears and presents on its thread
// while the shell draws the pending picture and reads it back on its GL
// thread. Every read-back shows either no overlay or one whole bitmap.
TEST(CompositingDeferred, ShellThreadDrawsWhileTheCorePushes)
{
    Instance in(ovt::gl_config(W, H, ",\"present\":\"deferred\"").c_str());
    const Picture pic(W, H, 9);
    const int ox = 10, oy = 12, ow = 16, oh = 8, n = 150;
    auto colour = [](int k) {
        return ovt::solid(ow, oh, (uint8_t)(k * 37), (uint8_t)(255 - k), (uint8_t)(k * 5), 255);
    };
    const std::vector<uint8_t> last = ovt::alpha_bitmap(ow, oh);

    std::mutex m;
    std::condition_variable cv;
    // 1 renderer up, 2 base read, 3 core loop done, 4 shell loop left, 5 last pushed
    int stage = 0;
    std::string gl_failure;
    auto wait_for = [&](int s) {
        std::unique_lock<std::mutex> lk(m);
        cv.wait(lk, [&] { return stage >= s || !gl_failure.empty(); });
    };
    auto advance = [&](int s) {
        std::lock_guard<std::mutex> lk(m);
        stage = s;
        cv.notify_all();
    };

    std::atomic<int> overlays_seen{0};
    std::thread shell([&] {
        if (mavo_gl_init(in, R"({"width":64,"height":48})") != MAVO_OK) {
            std::lock_guard<std::mutex> lk(m);
            gl_failure = in.inst->gl.reason;
            if (gl_failure.empty())
                gl_failure = "?";
            cv.notify_all();
            return;
        }
        advance(1);
        // Guard against a hang only: the core queues its picture right away.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (mavo_gl_present_pending(in) == 0) {
            if (std::chrono::steady_clock::now() > give_up) {
                ADD_FAILURE() << "no picture was ever queued";
                break;
            }
            std::this_thread::yield();
        }
        const Image base = ovt::read_target(in);
        advance(2);

        for (;;) {
            bool done;
            {
                std::lock_guard<std::mutex> lk(m);
                done = stage >= 3;
            }
            if (done)
                break;
            const int r = mavo_gl_present_pending(in);
            EXPECT_TRUE(r == 1 || r == 2) << r;
            const Image got = ovt::read_target(in);
            // Outside the overlay: the picture. Inside: the picture, or one
            // solid colour over the whole rectangle.
            const uint8_t *first = got.at(ox, oy);
            const bool shown = memcmp(first, base.at(ox, oy), 4) != 0;
            for (int y = 0; y < H; y++)
                for (int x = 0; x < W; x++) {
                    const bool inside = x >= ox && x < ox + ow && y >= oy && y < oy + oh;
                    const uint8_t *want = inside && shown ? first : base.at(x, y);
                    if (memcmp(got.at(x, y), want, 4) != 0) {
                        ADD_FAILURE() << "torn or misplaced pixel at " << x << "," << y;
                        x = W, y = H;
                    }
                }
            overlays_seen += shown;
        }
        advance(4);
        wait_for(5);
        // The last push is shown, also on a redraw of the same pending picture.
        const int r = mavo_gl_present_pending(in);
        EXPECT_TRUE(r == 1 || r == 2) << r;
        EXPECT_EQ(mavo_gl_present_pending(in), 2);
        EXPECT_TRUE(ovt::images_match(ovt::composite(base, last, ow, oh, ox, oy),
                                      ovt::read_target(in)));
        mavo_gl_shutdown(in);
    });

    wait_for(1);
    if (!gl_failure.empty()) {
        shell.join();
        if (gl_failure.find("libEGL not found") != std::string::npos)
            GTEST_SKIP() << gl_failure;
        FAIL() << "renderer did not start on the shell thread: " << gl_failure;
    }
    EXPECT_EQ(present(in, pic), MAVO_OK);
    wait_for(2);
    for (int k = 0; k < n; k++) {
        if (k % 7 == 6)
            EXPECT_EQ(in.clear(), MAVO_OK);
        else
            EXPECT_EQ(in.push(colour(k), ow, oh, ox, oy), MAVO_OK);
        if (k % 10 == 0)
            EXPECT_EQ(present(in, pic, k), MAVO_OK);
        std::this_thread::yield();
    }
    advance(3);
    wait_for(4);
    EXPECT_EQ(in.push(last, ow, oh, ox, oy), MAVO_OK);
    advance(5);
    shell.join();
    RecordProperty("overlays_seen", overlays_seen.load());
}

} // namespace
