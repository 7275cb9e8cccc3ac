// SPDX-License-Identifier: MIT
// The renderer as a guest on the shell's GL: a shell with a display, context,
// framebuffer, program, textures, vertex array object, attributes, raster and
// unpack state of its own presents through the library between its own draws
// (direct and deferred), and after every library call, and after stop and
// destroy, its state is as it left it and its own drawing gives the picture
// it gave before. The ES 2 cases run in the ES 2 child (es2_context_test.cpp).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "picture.h"
#include "support/timing.h"
#include "video/gl_entry.h"
#include "video/gl_state.h"
#include "video_env.h"

namespace {

// GL entry points of the shell beyond the fixture's, by eglGetProcAddress.
#define SHELL_GL(X)                                                                           \
    X(glCreateShader, PFNGLCREATESHADERPROC)                                                  \
    X(glShaderSource, PFNGLSHADERSOURCEPROC)                                                  \
    X(glCompileShader, PFNGLCOMPILESHADERPROC)                                                \
    X(glCreateProgram, PFNGLCREATEPROGRAMPROC)                                                \
    X(glAttachShader, PFNGLATTACHSHADERPROC)                                                  \
    X(glBindAttribLocation, PFNGLBINDATTRIBLOCATIONPROC)                                      \
    X(glLinkProgram, PFNGLLINKPROGRAMPROC)                                                    \
    X(glGetProgramiv, PFNGLGETPROGRAMIVPROC)                                                  \
    X(glUseProgram, PFNGLUSEPROGRAMPROC)                                                      \
    X(glDeleteProgram, PFNGLDELETEPROGRAMPROC)                                                \
    X(glGenBuffers, PFNGLGENBUFFERSPROC)                                                      \
    X(glBindBuffer, PFNGLBINDBUFFERPROC)                                                      \
    X(glBufferData, PFNGLBUFFERDATAPROC)                                                      \
    X(glDeleteBuffers, PFNGLDELETEBUFFERSPROC)                                                \
    X(glVertexAttribPointer, PFNGLVERTEXATTRIBPOINTERPROC)                                    \
    X(glEnableVertexAttribArray, PFNGLENABLEVERTEXATTRIBARRAYPROC)                            \
    X(glDisableVertexAttribArray, PFNGLDISABLEVERTEXATTRIBARRAYPROC)                          \
    X(glVertexAttrib4f, PFNGLVERTEXATTRIB4FPROC)                                              \
    X(glGetVertexAttribiv, PFNGLGETVERTEXATTRIBIVPROC)                                        \
    X(glGetVertexAttribfv, PFNGLGETVERTEXATTRIBFVPROC)                                        \
    X(glGetVertexAttribPointerv, PFNGLGETVERTEXATTRIBPOINTERVPROC)                            \
    X(glDrawArrays, PFNGLDRAWARRAYSPROC)                                                      \
    X(glEnable, PFNGLENABLEPROC)                                                              \
    X(glDisable, PFNGLDISABLEPROC)                                                            \
    X(glIsEnabled, PFNGLISENABLEDPROC)                                                        \
    X(glGetBooleanv, PFNGLGETBOOLEANVPROC)                                                    \
    X(glGetFloatv, PFNGLGETFLOATVPROC)                                                        \
    X(glScissor, PFNGLSCISSORPROC)                                                            \
    X(glFrontFace, PFNGLFRONTFACEPROC)                                                        \
    X(glColorMask, PFNGLCOLORMASKPROC)                                                        \
    X(glClearDepthf, PFNGLCLEARDEPTHFPROC)                                                    \
    X(glDepthFunc, PFNGLDEPTHFUNCPROC)                                                        \
    X(glStencilFunc, PFNGLSTENCILFUNCPROC)                                                    \
    X(glBlendFunc, PFNGLBLENDFUNCPROC)                                                        \
    X(glBlendEquation, PFNGLBLENDEQUATIONPROC)                                                \
    X(glActiveTexture, PFNGLACTIVETEXTUREPROC)                                                \
    X(glGenRenderbuffers, PFNGLGENRENDERBUFFERSPROC)                                          \
    X(glBindRenderbuffer, PFNGLBINDRENDERBUFFERPROC)                                          \
    X(glRenderbufferStorage, PFNGLRENDERBUFFERSTORAGEPROC)                                    \
    X(glFramebufferRenderbuffer, PFNGLFRAMEBUFFERRENDERBUFFERPROC)                            \
    X(glDeleteRenderbuffers, PFNGLDELETERENDERBUFFERSPROC)                                    \
    X(glGenVertexArrays, PFNGLGENVERTEXARRAYSPROC)                                            \
    X(glBindVertexArray, PFNGLBINDVERTEXARRAYPROC)                                            \
    X(glDeleteVertexArrays, PFNGLDELETEVERTEXARRAYSPROC)

struct shell_gl {
#define SHELL_FIELD(name, type) type name;
    SHELL_GL(SHELL_FIELD)
#undef SHELL_FIELD
};

const int W = 64, H = 48; // both framebuffers of the shell

const char *k_vs = "attribute vec2 a_pos;\n"
                   "attribute vec4 a_col;\n"
                   "varying vec4 v_col;\n"
                   "void main() { v_col = a_col; gl_Position = vec4(a_pos, 0.0, 1.0); }\n";
const char *k_fs = "precision mediump float;\n"
                   "varying vec4 v_col;\n"
                   "void main() { gl_FragColor = v_col; }\n";

// The shell: its own context (ES 2 or 3), a UI framebuffer it draws a green
// rectangle into (a quarter of it: attribute 0 from its buffer, attribute 1 a
// constant colour with its array disabled), a video framebuffer with depth
// and stencil the library draws into, textures on units 0 to 3.
struct shell {
    egl_shell egl;
    const egl_api *a = nullptr;
    shell_gl g{};
    int es = 3;
    GLuint prog = 0, buf = 0, vao = 0, rb = 0, pbo = 0;
    GLuint ui_fbo = 0, ui_tex = 0, video_fbo = 0, video_tex = 0, tex[4] = {};

    bool open(int version, std::string *why)
    {
        es = version;
        if (!egl.open(es, W, H, why))
            return false;
        a = egl.api;
#define SHELL_LOAD(name, type)                                                                \
    g.name = reinterpret_cast<type>(a->GetProcAddress(#name));                                \
    if (!g.name) {                                                                            \
        *why = "no " #name;                                                                   \
        return false;                                                                         \
    }
        SHELL_GL(SHELL_LOAD)
#undef SHELL_LOAD
        GLuint vs = shader(GL_VERTEX_SHADER, k_vs), fs = shader(GL_FRAGMENT_SHADER, k_fs);
        prog = g.glCreateProgram();
        g.glAttachShader(prog, vs);
        g.glAttachShader(prog, fs);
        g.glBindAttribLocation(prog, 0, "a_pos");
        g.glBindAttribLocation(prog, 1, "a_col");
        g.glLinkProgram(prog);
        GLint ok = 0;
        g.glGetProgramiv(prog, GL_LINK_STATUS, &ok);
        if (!ok) {
            *why = "shell program did not link";
            return false;
        }
        ui_fbo = framebuffer(&ui_tex, false);
        video_fbo = framebuffer(&video_tex, true);
        a->glGenTextures(4, tex);
        for (int i = 0; i < 4; i++) {
            g.glActiveTexture(GL_TEXTURE0 + i);
            a->glBindTexture(GL_TEXTURE_2D, tex[i]);
        }
        g.glActiveTexture(GL_TEXTURE3);
        // The left half of the lower half: 32 x 24 = 768 of 3072 pixels.
        const float rect[8] = {-1, -1, 0, -1, -1, 0, 0, 0};
        if (es >= 3) {
            g.glGenVertexArrays(1, &vao);
            g.glBindVertexArray(vao);
        }
        g.glGenBuffers(1, &buf);
        g.glBindBuffer(GL_ARRAY_BUFFER, buf);
        g.glBufferData(GL_ARRAY_BUFFER, sizeof rect, rect, GL_STATIC_DRAW);
        g.glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
        g.glEnableVertexAttribArray(0);
        g.glDisableVertexAttribArray(1);
        g.glVertexAttrib4f(1, 0.0f, 1.0f, 0.0f, 1.0f);
        g.glUseProgram(prog);
        if (es >= 3) {
            g.glGenBuffers(1, &pbo); // garbage for uploads that would read from it
            std::vector<uint8_t> junk(1 << 16, 0xa5);
            g.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, pbo);
            g.glBufferData(GL_PIXEL_UNPACK_BUFFER, (GLsizeiptr)junk.size(), junk.data(),
                           GL_STATIC_DRAW);
            g.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        }
        return a->glGetError() == GL_NO_ERROR || (*why = "GL error in the shell's set-up", false);
    }

    GLuint shader(GLenum type, const char *src)
    {
        GLuint s = g.glCreateShader(type);
        g.glShaderSource(s, 1, &src, nullptr);
        g.glCompileShader(s);
        return s;
    }

    GLuint framebuffer(GLuint *texture, bool depth)
    {
        GLuint fbo = 0;
        a->glGenTextures(1, texture);
        a->glBindTexture(GL_TEXTURE_2D, *texture);
        a->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, W, H, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        a->glGenFramebuffers(1, &fbo);
        a->glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        a->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, *texture,
                                  0);
        if (depth) {
            g.glGenRenderbuffers(1, &rb);
            g.glBindRenderbuffer(GL_RENDERBUFFER, rb);
            if (es >= 3) {
                g.glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, W, H);
                g.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT,
                                            GL_RENDERBUFFER, rb);
            } else {
                g.glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, W, H);
                g.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                                            rb);
            }
        }
        return fbo;
    }

    // Makes the shell's context current again (after a library call that
    // made its own current).
    // open as an assertion's result, the reason in its message.
    testing::AssertionResult start(int version)
    {
        std::string why;
        if (open(version, &why))
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << "the shell: " << why;
    }

    bool current() { return a->MakeCurrent(egl.dpy, egl.surf, egl.surf, egl.ctx); }
    // Lets go of the shell's context: an instance created then starts its own.
    bool release() { return a->MakeCurrent(egl.dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT); }

    // The shell's own frame: clear the UI framebuffer, draw the rectangle
    // with whatever state the shell has set, and read the pixels back with
    // its own pack state undone and redone.
    std::vector<uint8_t> draw_ui()
    {
        a->glBindFramebuffer(GL_FRAMEBUFFER, ui_fbo);
        a->glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        a->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        g.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        return read_own(ui_fbo);
    }

    std::vector<uint8_t> read_own(GLuint fbo)
    {
        std::vector<uint8_t> px((size_t)W * H * 4);
        a->glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        GLint align = 4, row = 0, pack_buf = 0;
        a->glGetIntegerv(GL_PACK_ALIGNMENT, &align);
        a->glPixelStorei(GL_PACK_ALIGNMENT, 4);
        if (es >= 3) {
            a->glGetIntegerv(GL_PACK_ROW_LENGTH, &row);
            a->glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pack_buf);
            a->glPixelStorei(GL_PACK_ROW_LENGTH, 0);
            g.glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        }
        a->glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        a->glPixelStorei(GL_PACK_ALIGNMENT, align);
        if (es >= 3) {
            a->glPixelStorei(GL_PACK_ROW_LENGTH, row);
            g.glBindBuffer(GL_PIXEL_PACK_BUFFER, (GLuint)pack_buf);
        }
        return px;
    }

    void close()
    {
        if (!a)
            return;
        current();
        g.glDeleteProgram(prog);
        g.glDeleteBuffers(1, &buf);
        if (pbo)
            g.glDeleteBuffers(1, &pbo);
        if (vao)
            g.glDeleteVertexArrays(1, &vao);
        g.glDeleteRenderbuffers(1, &rb);
        a->glDeleteFramebuffers(1, &ui_fbo);
        a->glDeleteFramebuffers(1, &video_fbo);
        a->glDeleteTextures(1, &ui_tex);
        a->glDeleteTextures(1, &video_tex);
        a->glDeleteTextures(4, tex);
        egl.close();
        a = nullptr;
    }
    ~shell() { close(); }
};

// Everything of the shell's state a present or read-back could touch, by
// name, except the framebuffer binding (the header says what is left there).
std::vector<std::pair<std::string, double>> snapshot(shell &s)
{
    std::vector<std::pair<std::string, double>> v;
    const egl_api *a = s.a;
    shell_gl &g = s.g;
    auto ints = [&](const char *name, GLenum e, int n) {
        GLint x[4] = {};
        a->glGetIntegerv(e, x);
        for (int i = 0; i < n; i++)
            v.emplace_back(std::string(name) + "[" + std::to_string(i) + "]", x[i]);
    };
    ints("program", GL_CURRENT_PROGRAM, 1);
    ints("array buffer", GL_ARRAY_BUFFER_BINDING, 1);
    ints("active unit", GL_ACTIVE_TEXTURE, 1);
    ints("viewport", GL_VIEWPORT, 4);
    ints("scissor box", GL_SCISSOR_BOX, 4);
    ints("unpack alignment", GL_UNPACK_ALIGNMENT, 1);
    ints("pack alignment", GL_PACK_ALIGNMENT, 1);
    ints("front face", GL_FRONT_FACE, 1);
    ints("depth func", GL_DEPTH_FUNC, 1);
    ints("blend src", GL_BLEND_SRC_RGB, 1);
    ints("blend dst", GL_BLEND_DST_RGB, 1);
    ints("blend equation", GL_BLEND_EQUATION_RGB, 1);
    if (s.es >= 3) {
        ints("vertex array", GL_VERTEX_ARRAY_BINDING, 1);
        ints("unpack row length", GL_UNPACK_ROW_LENGTH, 1);
        ints("unpack skip rows", GL_UNPACK_SKIP_ROWS, 1);
        ints("unpack skip pixels", GL_UNPACK_SKIP_PIXELS, 1);
        ints("unpack buffer", GL_PIXEL_UNPACK_BUFFER_BINDING, 1);
        ints("pack row length", GL_PACK_ROW_LENGTH, 1);
        ints("pack skip rows", GL_PACK_SKIP_ROWS, 1);
        ints("pack buffer", GL_PIXEL_PACK_BUFFER_BINDING, 1);
    }
    GLint unit = 0;
    a->glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    for (int i = 0; i < 4; i++) {
        g.glActiveTexture(GL_TEXTURE0 + i);
        ints(("texture of unit " + std::to_string(i)).c_str(), GL_TEXTURE_BINDING_2D, 1);
    }
    g.glActiveTexture((GLenum)unit);
    const std::pair<const char *, GLenum> caps[] = {
        {"blend", GL_BLEND},         {"scissor", GL_SCISSOR_TEST},   {"cull", GL_CULL_FACE},
        {"depth", GL_DEPTH_TEST},    {"stencil", GL_STENCIL_TEST},   {"dither", GL_DITHER},
    };
    for (auto &c : caps)
        v.emplace_back(c.first, g.glIsEnabled(c.second));
    if (s.es >= 3)
        v.emplace_back("rasterizer discard", g.glIsEnabled(GL_RASTERIZER_DISCARD));
    GLboolean mask[4] = {};
    g.glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    for (int i = 0; i < 4; i++)
        v.emplace_back("colour mask[" + std::to_string(i) + "]", mask[i]);
    GLfloat clear[4] = {};
    g.glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    for (int i = 0; i < 4; i++)
        v.emplace_back("clear colour[" + std::to_string(i) + "]", clear[i]);
    for (GLuint at = 0; at < 2; at++) {
        std::string p = "attribute " + std::to_string(at) + " ";
        const std::pair<const char *, GLenum> q[] = {
            {"enabled", GL_VERTEX_ATTRIB_ARRAY_ENABLED}, {"size", GL_VERTEX_ATTRIB_ARRAY_SIZE},
            {"stride", GL_VERTEX_ATTRIB_ARRAY_STRIDE},
            {"buffer", GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING}};
        for (auto &e : q) {
            GLint x = 0;
            g.glGetVertexAttribiv(at, e.second, &x);
            v.emplace_back(p + e.first, x);
        }
        void *ptr = nullptr;
        g.glGetVertexAttribPointerv(at, GL_VERTEX_ATTRIB_ARRAY_POINTER, &ptr);
        v.emplace_back(p + "pointer", (double)(uintptr_t)ptr);
        GLfloat cur[4] = {};
        g.glGetVertexAttribfv(at, GL_CURRENT_VERTEX_ATTRIB, cur);
        for (int i = 0; i < 4; i++)
            v.emplace_back(p + "value[" + std::to_string(i) + "]", cur[i]);
    }
    return v;
}

// Pixels in which two pictures of the shell's differ.
int differing(const std::vector<uint8_t> &x, const std::vector<uint8_t> &y)
{
    if (x.size() != y.size())
        return W * H;
    int n = 0;
    for (size_t i = 0; i < x.size(); i += 4)
        n += memcmp(&x[i], &y[i], 4) != 0;
    return n;
}

std::string diff(const std::vector<std::pair<std::string, double>> &before,
                 const std::vector<std::pair<std::string, double>> &after)
{
    std::string d;
    for (size_t i = 0; i < before.size() && i < after.size(); i++)
        if (before[i].second != after[i].second)
            d += before[i].first + ": " + std::to_string(before[i].second) + " -> " +
                 std::to_string(after[i].second) + "; ";
    return d;
}

// The picture presented: RGBA, every pixel its own (x, y) code, so a shifted,
// skewed or missing row shows. Drawn 1:1 into the 64 x 48 video framebuffer.
struct coded_picture {
    std::vector<uint8_t> px;
    lb_video_frame fr{};
    coded_picture() : px((size_t)W * H * 4)
    {
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                uint8_t *p = &px[((size_t)y * W + x) * 4];
                p[0] = (uint8_t)(x * 4);
                p[1] = (uint8_t)(y * 5);
                p[2] = (uint8_t)(255 - x - y);
                p[3] = 255;
            }
        fr = video_frame(AV_PIX_FMT_RGBA, W, H, {px.data()}, {W * 4});
    }
    // Read-back rows are bottom-up; the count of pixels that differ.
    int wrong(const std::vector<uint8_t> &rb) const
    {
        if (rb.size() != px.size())
            return W * H;
        int n = 0;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++)
                n += memcmp(&rb[((size_t)(H - 1 - y) * W + x) * 4], &px[((size_t)y * W + x) * 4],
                            4) != 0;
        return n;
    }
};

// A piece of state the shell leaves set when it hands over to the library.
struct state_case {
    const char *name;
    int min_es;
    std::function<void(shell &)> set;
};

std::vector<state_case> state_cases()
{
    return {
        {"nothing more", 2, [](shell &) {}},
        {"unpack alignment 8", 2, [](shell &s) { s.a->glPixelStorei(GL_UNPACK_ALIGNMENT, 8); }},
        {"unpack row length 7", 3, [](shell &s) { s.a->glPixelStorei(GL_UNPACK_ROW_LENGTH, 7); }},
        {"unpack skip rows 5", 3, [](shell &s) { s.a->glPixelStorei(GL_UNPACK_SKIP_ROWS, 5); }},
        {"unpack skip pixels 3", 3,
         [](shell &s) { s.a->glPixelStorei(GL_UNPACK_SKIP_PIXELS, 3); }},
        {"pixel unpack buffer bound", 3,
         [](shell &s) { s.g.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, s.pbo); }},
        {"scissor 16 x 12", 2,
         [](shell &s) {
             s.g.glScissor(0, 0, 16, 12);
             s.g.glEnable(GL_SCISSOR_TEST);
         }},
        {"cull with clockwise front faces", 2,
         [](shell &s) {
             s.g.glFrontFace(GL_CW);
             s.g.glEnable(GL_CULL_FACE);
         }},
        {"colour mask without green", 2,
         [](shell &s) { s.g.glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_TRUE); }},
        {"depth test against a cleared depth of 0", 2,
         [](shell &s) {
             s.a->glBindFramebuffer(GL_FRAMEBUFFER, s.video_fbo);
             s.g.glClearDepthf(0.0f);
             s.a->glClear(GL_DEPTH_BUFFER_BIT);
             s.g.glDepthFunc(GL_LESS);
             s.g.glEnable(GL_DEPTH_TEST);
         }},
        {"stencil test that never passes", 2,
         [](shell &s) {
             s.g.glStencilFunc(GL_NEVER, 0, 0xff);
             s.g.glEnable(GL_STENCIL_TEST);
         }},
        {"blending that keeps the destination", 2,
         [](shell &s) {
             s.g.glBlendFunc(GL_ZERO, GL_ONE);
             s.g.glBlendEquation(GL_FUNC_ADD);
             s.g.glEnable(GL_BLEND);
         }},
        {"rasterizer discard", 3, [](shell &s) { s.g.glEnable(GL_RASTERIZER_DISCARD); }},
        {"pack alignment 8, row length 80, pack buffer bound", 3,
         [](shell &s) {
             s.a->glPixelStorei(GL_PACK_ALIGNMENT, 8);
             s.a->glPixelStorei(GL_PACK_ROW_LENGTH, 80);
             s.g.glBindBuffer(GL_PIXEL_PACK_BUFFER, s.pbo);
         }},
    };
}

// The shell's state after the set-up, put back between cases.
void reset_state(shell &s)
{
    s.a->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    s.a->glPixelStorei(GL_PACK_ALIGNMENT, 4);
    if (s.es >= 3) {
        s.a->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        s.a->glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
        s.a->glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
        s.a->glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        s.g.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        s.g.glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        s.g.glDisable(GL_RASTERIZER_DISCARD);
    }
    for (GLenum c : {GL_SCISSOR_TEST, GL_CULL_FACE, GL_DEPTH_TEST, GL_STENCIL_TEST, GL_BLEND})
        s.g.glDisable(c);
    s.g.glFrontFace(GL_CCW);
    s.g.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    s.g.glBlendFunc(GL_ONE, GL_ZERO);
    s.a->glViewport(0, 0, W, H);
}

enum class setup { direct, deferred };

// One shell, one instance attached to its context, every state case in turn:
// present between two draws of the shell's own, check the picture, the
// shell's state and its drawing; then stop and destroy and check again.
void run_guest(int es, setup mode)
{
    shell s;
    ASSERT_TRUE(s.start(es));
    ASSERT_EQ(s.a->glGetError(), (GLenum)GL_NO_ERROR);
    reset_state(s);
    const std::vector<uint8_t> ui = s.draw_ui();
    int green = 0;
    for (size_t i = 0; i < ui.size(); i += 4)
        green += ui[i] == 0 && ui[i + 1] == 255 && ui[i + 2] == 0;
    ASSERT_EQ(green, W * H / 4) << "the shell's own rectangle";

    bool deferred = mode == setup::deferred;
    if (!deferred)
        ASSERT_TRUE(s.release());
    auto *inst = new instance_ptr(test_config(deferred));
    if (!deferred) {
        // A direct instance started its own renderer at creation (the shell
        // had let go of its context), on the same display; the shell takes its
        // context back and attaches the renderer.
        ASSERT_EQ((*inst)->gl.ready, 1) << (*inst)->gl.reason;
        ASSERT_TRUE(s.current());
    }
    std::string opt = s.egl.options(true, true, false,
                                    "\"framebuffer\":" + std::to_string(s.video_fbo));
    ASSERT_EQ(mavo_gl_init(*inst, opt.c_str()), 0) << (*inst)->gl.reason;
    ASSERT_EQ((*inst)->gl.target.leave_bound, 1);
    EXPECT_EQ(s.a->glGetError(), (GLenum)GL_NO_ERROR);
    coded_picture pic;

    for (const state_case &c : state_cases()) {
        if (c.min_es > es)
            continue;
        SCOPED_TRACE(c.name);
        reset_state(s);
        c.set(s);
        auto before = snapshot(s);
        ASSERT_EQ(differing(s.draw_ui(), s.draw_ui()), 0) << "the shell draws the same twice";
        std::vector<uint8_t> own = s.draw_ui();
        EXPECT_EQ(diff(before, snapshot(s)), "");

        // The shell binds the video framebuffer and its viewport, presents.
        s.a->glBindFramebuffer(GL_FRAMEBUFFER, s.video_fbo);
        s.a->glViewport(0, 0, W, H);
        before = snapshot(s);
        int rc = lb_video_present(*inst, nullptr, &pic.fr, 1, 1);
        EXPECT_EQ(rc, 0) << (*inst)->gl.reason;
        if (deferred) {
            s.a->glBindFramebuffer(GL_FRAMEBUFFER, s.video_fbo);
            EXPECT_EQ(diff(before, snapshot(s)), "") << "queueing";
            EXPECT_GT(mavo_gl_present_pending(*inst), 0) << (*inst)->gl.reason;
        }
        EXPECT_EQ(diff(before, snapshot(s)), "") << "after the present";
        EXPECT_EQ(pic.wrong(read_back(*inst)), 0) << "presented picture";
        EXPECT_EQ(diff(before, snapshot(s)), "") << "after the read-back";
        EXPECT_EQ(s.a->glGetError(), (GLenum)GL_NO_ERROR);
        EXPECT_EQ(differing(s.draw_ui(), own), 0) << "the shell's own drawing after the library's calls";
    }

    reset_state(s);
    auto before = snapshot(s);
    const std::vector<uint8_t> own = s.draw_ui();
    mavo_gl_shutdown(*inst);
    EXPECT_EQ(diff(before, snapshot(s)), "") << "after the stop";
    EXPECT_EQ(differing(s.draw_ui(), own), 0) << "after the stop";
    delete inst;
    ASSERT_TRUE(s.current()) << "the shell's display after destroy: 0x" << std::hex
                             << s.a->GetError();
    EXPECT_EQ(diff(before, snapshot(s)), "") << "after destroy";
    EXPECT_EQ(differing(s.draw_ui(), own), 0) << "after destroy";
    EXPECT_EQ(s.a->glGetError(), (GLenum)GL_NO_ERROR);
}

} // namespace

TEST(Guest, Es3Direct)
{
    MAVO_REQUIRE_EGL();
    run_guest(3, setup::direct);
}

TEST(Guest, Es3Deferred)
{
    MAVO_REQUIRE_EGL();
    run_guest(3, setup::deferred);
}

TEST(Es2Child, GuestDirect)
{
    CHILD_ONLY("MAVO_TEST_ES2_CHILD");
    MAVO_REQUIRE_EGL();
    run_guest(2, setup::direct);
}

TEST(Es2Child, GuestDeferred)
{
    CHILD_ONLY("MAVO_TEST_ES2_CHILD");
    MAVO_REQUIRE_EGL();
    run_guest(2, setup::deferred);
}

namespace {

// A shell with its baseline picture, for the checks after the library let go.
struct drawing_shell {
    shell s;
    std::vector<uint8_t> own;
    testing::AssertionResult start(int es)
    {
        testing::AssertionResult r = s.start(es);
        if (!r)
            return r;
        reset_state(s);
        own = s.draw_ui();
        return r;
    }
    // The shell's context can be made current and draws what it drew before.
    void still_draws(const char *when)
    {
        ASSERT_TRUE(s.current()) << when << ": eglMakeCurrent 0x" << std::hex << s.a->GetError();
        EXPECT_EQ(differing(s.draw_ui(), own), 0) << when;
        EXPECT_EQ(s.a->glGetError(), (GLenum)GL_NO_ERROR) << when;
    }
};

struct display_case {
    const char *name;
    bool deferred;    // no renderer at creation
    bool attach;      // attach to the shell's context afterwards
    bool display_opt; // name the shell's display too
};

} // namespace

// The three ways a renderer shares the shell's display: given only the
// shell's context; an instance with its own renderer on the same display;
// a direct instance (renderer at creation) then attached. After stop and
// destroy the shell's display and context still work and it draws.
TEST(GuestDisplay, ShellDisplaySurvivesEveryStop)
{
    MAVO_REQUIRE_EGL();
    const display_case cases[] = {
        {"the shell's context only", true, true, false},
        {"an own renderer on the same display", false, false, false},
        {"direct, then attached to the shell's display and context", false, true, true},
    };
    coded_picture pic;
    for (const display_case &c : cases) {
        SCOPED_TRACE(c.name);
        drawing_shell d;
        ASSERT_TRUE(d.start(3));
        if (!c.deferred)
            ASSERT_TRUE(d.s.release()); // else the own start would wait
        auto *inst = new instance_ptr(test_config(c.deferred));
        if (!c.deferred) {
            ASSERT_EQ((*inst)->gl.ready, 1) << (*inst)->gl.reason;
            EXPECT_EQ(lb_video_present(*inst, nullptr, &pic.fr, 1, 1), 0);
            EXPECT_EQ(pic.wrong(read_back(*inst)), 0);
        }
        if (c.attach) {
            ASSERT_TRUE(d.s.current());
            std::string opt = d.s.egl.options(c.display_opt, true, false,
                                              "\"framebuffer\":" + std::to_string(d.s.video_fbo));
            ASSERT_EQ(mavo_gl_init(*inst, opt.c_str()), 0) << (*inst)->gl.reason;
            d.s.a->glBindFramebuffer(GL_FRAMEBUFFER, d.s.video_fbo);
            d.s.a->glViewport(0, 0, W, H);
            EXPECT_EQ(lb_video_present(*inst, nullptr, &pic.fr, 1, 1), 0);
            if (c.deferred)
                EXPECT_EQ(mavo_gl_present_pending(*inst), 1) << (*inst)->gl.reason;
            EXPECT_EQ(pic.wrong(read_back(*inst)), 0);
            d.still_draws("attached");
            mavo_gl_shutdown(*inst);
            d.still_draws("after the stop");
        }
        delete inst;
        d.still_draws("after destroy");
        // A renderer started afterwards finds the display working too.
        ASSERT_TRUE(d.s.release());
        instance_ptr again(test_config());
        ASSERT_EQ(again->gl.ready, 1) << again->gl.reason;
        EXPECT_EQ(lb_video_present(again, nullptr, &pic.fr, 1, 1), 0);
        EXPECT_EQ(pic.wrong(read_back(again)), 0);
    }
}

// A renderer of its own binds its context for each call wherever it is
// called (nothing current, or the shell's context) and gives the thread's
// binding back: the picture is drawn and read, the shell's context stays
// current and its drawing intact. A renderer on the shell's context refuses
// with -8 where that is not current and says why: nothing is drawn into the
// wrong context, and a read-back that did not read returns no length and
// stores no checksum.
TEST(GuestContext, OwnContextBoundPerCallShellsContextRefusedWhereNotCurrent)
{
    MAVO_REQUIRE_EGL();
    drawing_shell d;
    ASSERT_TRUE(d.start(3));
    ASSERT_TRUE(d.s.release()); // the direct instance starts its own
    instance_ptr direct(test_config());
    ASSERT_EQ(direct->gl.ready, 1) << direct->gl.reason;
    coded_picture pic;
    const int w = direct->gl.target.width, h = direct->gl.target.height;

    instance_ptr deferred(test_config(true));
    ASSERT_TRUE(d.s.current());
    std::string opt = d.s.egl.options(true, true, false,
                                      "\"framebuffer\":" + std::to_string(d.s.video_fbo));
    ASSERT_EQ(mavo_gl_init(deferred, opt.c_str()), 0) << deferred->gl.reason;
    ASSERT_EQ(lb_video_present(deferred, nullptr, &pic.fr, 1, 1), 0);
    ASSERT_EQ(mavo_gl_present_pending(deferred), 1) << deferred->gl.reason;
    const uint32_t crc = mavo_gl_last_crc(deferred);

    const struct {
        const char *name;
        bool none; // nothing current, else the shell's context
    } currents[] = {{"no context current", true}, {"the shell's context current", false}};
    for (const auto &c : currents) {
        SCOPED_TRACE(c.name);
        if (c.none)
            ASSERT_TRUE(d.s.a->MakeCurrent(d.s.egl.dpy, EGL_NO_SURFACE, EGL_NO_SURFACE,
                                           EGL_NO_CONTEXT));
        else
            ASSERT_TRUE(d.s.current());
        const EGLContext want = c.none ? EGL_NO_CONTEXT : d.s.egl.ctx;
        auto kept = [&](const char *call) {
            EXPECT_EQ(d.s.a->GetCurrentContext(), want) << call;
            if (!c.none)
                EXPECT_EQ(g_egl.GetCurrentSurface(EGL_DRAW), d.s.egl.surf) << call;
        };
        EXPECT_EQ(lb_video_present(direct, nullptr, &pic.fr, 2, 1), 0) << direct->gl.reason;
        kept("present");
        EXPECT_EQ(pic.wrong(read_back(direct)), 0);
        kept("read-back");
        EXPECT_EQ(mavo_gl_resize(direct, 100, 100), 0) << direct->gl.reason;
        EXPECT_EQ(mavo_gl_resize(direct, w, h), 0) << direct->gl.reason;
        kept("resize");
        EXPECT_EQ(std::string(mavo_gl_info_json(direct)).find("\"renderer\":\"none\""),
                  std::string::npos);
        kept("report");
        if (!c.none)
            d.still_draws("the shell's context after the own renderer's calls");
        if (!c.none)
            continue;
        auto refused = [&](mavo_instance *inst, int rc, const char *call) {
            EXPECT_EQ(rc, MAVO_ENOTREADY) << call;
            EXPECT_NE(std::string(inst->gl.reason).find("not current"), std::string::npos)
                << call << ": " << inst->gl.reason;
            inst->gl.reason[0] = '\0';
        };
        refused(deferred, mavo_gl_present_pending(deferred), "present pending");
        const mavo_gl_target &t = deferred->gl.target;
        std::vector<uint8_t> buf((size_t)t.width * t.height * 4, 0x5a);
        int rw = -1;
        refused(deferred, mavo_gl_read_rgba(deferred, buf.data(), (int)buf.size(), &rw, nullptr),
                "read-back");
        EXPECT_EQ(rw, -1);
        EXPECT_EQ(buf, std::vector<uint8_t>(buf.size(), 0x5a));
        EXPECT_EQ(mavo_gl_last_crc(deferred), crc);
        refused(deferred, mavo_gl_resize(deferred, 100, 100), "resize");
    }

    // An adopted start where the shell's context is not current here.
    ASSERT_TRUE(d.s.a->MakeCurrent(d.s.egl.dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
    instance_ptr late(test_config(true));
    EXPECT_EQ(mavo_gl_init(late, opt.c_str()), MAVO_ENOTREADY);
    EXPECT_EQ(late->gl.ready, 0);
    EXPECT_NE(std::string(late->gl.reason).find("not current"), std::string::npos)
        << late->gl.reason;

    // Back on the shell's context, its renderer works.
    ASSERT_TRUE(d.s.current());
    d.still_draws("shell after the refusals");
    d.s.a->glBindFramebuffer(GL_FRAMEBUFFER, d.s.video_fbo);
    ASSERT_EQ(lb_video_present(deferred, nullptr, &pic.fr, 3, 1), 0);
    EXPECT_EQ(mavo_gl_present_pending(deferred), 1) << deferred->gl.reason;
    EXPECT_EQ(pic.wrong(read_back(deferred)), 0);
}

// A target GL cannot draw into fails the present (-12, a GL failure with
// its reason), and it is not counted as presented.
TEST(GuestContext, IncompleteFramebufferFailsThePresent)
{
    MAVO_REQUIRE_EGL();
    drawing_shell d;
    ASSERT_TRUE(d.start(3));
    instance_ptr inst(test_config(true));
    ASSERT_TRUE(d.s.current());
    ASSERT_EQ(mavo_gl_init(inst, d.s.egl.options(true, true, false).c_str()), 0)
        << inst->gl.reason;
    coded_picture pic;
    ASSERT_EQ(lb_video_present(inst, nullptr, &pic.fr, 1, 1), 0);
    GLuint empty = 0;
    d.s.a->glGenFramebuffers(1, &empty);
    d.s.a->glBindFramebuffer(GL_FRAMEBUFFER, empty); // no attachment
    int64_t failures = inst->stats.gl_failures;
    EXPECT_EQ(mavo_gl_present_pending(inst), MAVO_EPLATFORM);
    EXPECT_EQ(inst->stats.gl_failures, failures + 1);
    EXPECT_EQ(inst->stats.frames_presented, 0);
    EXPECT_NE(std::string(inst->gl.reason).find("incomplete"), std::string::npos)
        << inst->gl.reason;
    d.s.a->glBindFramebuffer(GL_FRAMEBUFFER, d.s.video_fbo);
    EXPECT_EQ(mavo_gl_present_pending(inst), 1) << inst->gl.reason;
    d.s.a->glDeleteFramebuffers(1, &empty);
    d.still_draws("after the failed present");
}

// Sizes beyond the context's texture limit are refused before anything is
// allocated or uploaded (-9, a GL failure with its reason): frames in direct
// and deferred mode, the own target's resize and mavo_gl_resize. A frame
// refused for another reason does not leave a resized target behind.
TEST(GuestLimits, SizesBeyondTheTextureLimitNeverReachTheDriver)
{
    MAVO_READY_RENDERER(inst, test_config());
    const int max = inst->gl.caps.max_tex;
    ASSERT_GE(max, 2048);
    coded_picture pic;
    ASSERT_EQ(lb_video_present(inst, nullptr, &pic.fr, 1, 1), 0);
    const int w = inst->gl.target.width, h = inst->gl.target.height;
    std::vector<uint8_t> small((size_t)(max + 1) * 4 * 2);
    const struct {
        const char *name;
        int width, height;
    } sizes[] = {{"one wider", max + 1, 2}, {"one taller", 2, max + 1}, {"absurd", 1073741823, 1}};
    for (const auto &c : sizes) {
        SCOPED_TRACE(c.name);
        // The plane is never read: the size is refused first.
        const lb_video_frame fr = video_frame(AV_PIX_FMT_RGBA, c.width, c.height, {small.data()},
                                              {c.width <= max + 1 ? c.width * 4 : 4});
        int64_t failures = inst->stats.gl_failures;
        int64_t presented = inst->stats.frames_presented;
        inst->gl.reason[0] = '\0';
        EXPECT_EQ(lb_video_present(inst, nullptr, &fr, 2, 1), MAVO_EUNSUPPORTED);
        EXPECT_EQ(inst->stats.gl_failures, failures + 1);
        EXPECT_EQ(inst->stats.frames_presented, presented);
        EXPECT_NE(std::string(inst->gl.reason).find("GL_MAX_TEXTURE_SIZE"), std::string::npos)
            << inst->gl.reason;
        EXPECT_EQ(inst->gl.target.width, w);
        EXPECT_EQ(inst->gl.target.height, h);
        EXPECT_EQ(mavo_gl_resize(inst, c.width, c.height), MAVO_EUNSUPPORTED);
        EXPECT_EQ(inst->gl.target.width, w);
    }
    // Within the limit but refused by the upload (no plane): no resize.
    const lb_video_frame none = video_frame(AV_PIX_FMT_RGBA, max, max, {});
    EXPECT_EQ(lb_video_present(inst, nullptr, &none, 3, 1), MAVO_EINVAL);
    EXPECT_EQ(inst->gl.target.width, w);
    EXPECT_EQ(inst->gl.target.height, h);
    EXPECT_EQ(pic.wrong(read_back(inst)), 0) << "the last picture stays";

    instance_ptr def(test_config(true));
    ASSERT_EQ(mavo_gl_init(def, nullptr), 0) << def->gl.reason;
    const lb_video_frame wide =
        video_frame(AV_PIX_FMT_RGBA, max + 1, 2, {small.data()}, {(max + 1) * 4});
    // Refused before it is copied: nothing is queued, nothing to draw.
    EXPECT_EQ(lb_video_present(def, nullptr, &wide, 1, 1), MAVO_EUNSUPPORTED);
    EXPECT_EQ(mavo_pending_serial(def), 0u);
    EXPECT_EQ(mavo_gl_present_pending(def), 0);
    EXPECT_EQ(def->stats.frames_presented, 0);
}

// Every start that fails says why: a table of the failures this machine can
// provoke, each with the reason's beginning.
TEST(GuestStart, EveryFailedStartGivesAReason)
{
    MAVO_REQUIRE_EGL();
    drawing_shell d;
    ASSERT_TRUE(d.start(3));
    const std::string dpy = std::to_string((unsigned long long)(uintptr_t)d.s.egl.dpy);
    const std::string ctx = std::to_string((unsigned long long)(uintptr_t)d.s.egl.ctx);
    const struct {
        const char *name;
        std::string options;
        int rc;
        const char *reason;
    } cases[] = {
        {"a display that is none", "{\"display\":4096}", MAVO_EPLATFORM, "eglInitialize failed"},
        {"a surface that is none", "{\"display\":" + dpy + ",\"context\":" + ctx +
                                       ",\"surface\":4096}",
         MAVO_EPLATFORM, "eglMakeCurrent failed"},
        {"the shell's context not current", "{\"display\":" + dpy + ",\"context\":" + ctx + "}",
         MAVO_ENOTREADY, "the shell's EGLContext is not current"},
        {"a target beyond the texture limit", "{\"width\":1073741823}", MAVO_EPLATFORM, "render target"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(d.s.a->MakeCurrent(d.s.egl.dpy, EGL_NO_SURFACE, EGL_NO_SURFACE,
                                       EGL_NO_CONTEXT));
        instance_ptr inst(test_config(true));
        EXPECT_EQ(mavo_gl_init(inst, c.options.c_str()), c.rc);
        EXPECT_EQ(inst->gl.ready, 0);
        EXPECT_NE(inst->gl.reason[0], '\0');
        EXPECT_EQ(std::string(inst->gl.reason).rfind(c.reason, 0), 0u) << inst->gl.reason;
    }
    d.still_draws("after the failed starts");
}

namespace {

PFNEGLINITIALIZEPROC g_real_initialize;
PFNEGLTERMINATEPROC g_real_terminate;
std::atomic<bool> g_delay_next{false}, g_in_initialize{false};
std::atomic<int> g_terminations{0};

// eglInitialize that, once armed, holds its caller just past the real call.
EGLBoolean delayed_initialize(EGLDisplay dpy, EGLint *major, EGLint *minor)
{
    EGLBoolean r = g_real_initialize(dpy, major, minor);
    if (g_delay_next.exchange(false)) {
        g_in_initialize = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    return r;
}

EGLBoolean counted_terminate(EGLDisplay dpy)
{
    g_terminations++;
    return g_real_terminate(dpy);
}

} // namespace

// Run in a fresh process, where nobody but the library initialises the
// display: instance A runs its own renderer, B starts its own on another
// thread, and A stops while B is just past eglInitialize. B's start must
// succeed and draw, the display must not end while B uses it, and it ends
// exactly once, with the last use.
TEST(GuestChild, StartAndStopOfTwoInstancesDoNotRace)
{
    CHILD_ONLY("MAVO_TEST_GUEST_RACE_CHILD");
    auto *a = new instance_ptr(test_config());
    ASSERT_EQ((*a)->gl.ready, 1) << (*a)->gl.reason;
    g_real_initialize = g_egl.Initialize;
    g_real_terminate = g_egl.Terminate;
    ASSERT_NE(g_real_terminate, nullptr);
    g_egl.Initialize = delayed_initialize;
    g_egl.Terminate = counted_terminate;
    g_delay_next = true;

    std::string b_reason;
    int b_ready = 0, b_wrong = -1, b_present = -1, terms_while_b = -1;
    std::atomic<bool> a_gone{false};
    std::thread b([&] {
        instance_ptr inst(test_config());
        b_ready = inst->gl.ready;
        b_reason = inst->gl.reason;
        while (!a_gone)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        coded_picture pic;
        b_present = lb_video_present(inst, nullptr, &pic.fr, 1, 1);
        b_wrong = pic.wrong(read_back(inst));
        terms_while_b = g_terminations;
    });
    while (!g_in_initialize)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    delete a; // its context is current here
    a_gone = true;
    b.join();
    EXPECT_EQ(b_ready, 1) << b_reason;
    EXPECT_EQ(b_present, 0);
    EXPECT_EQ(b_wrong, 0);
    EXPECT_EQ(terms_while_b, 0) << "the display ended under B";
    EXPECT_EQ(g_terminations, 1) << "ended once, with the last use";
    g_egl.Initialize = g_real_initialize;
    g_egl.Terminate = g_real_terminate;
}

TEST(GuestDisplay, StartsAndStopsOfSeveralInstancesDoNotRace)
{
    if (getenv("MAVO_TEST_GUEST_RACE_CHILD"))
        GTEST_SKIP() << "this is the child";
    MAVO_REQUIRE_EGL();
    EXPECT_EQ(run_child("GuestChild.*", {"MAVO_TEST_GUEST_RACE_CHILD=1"}), 0);
}

namespace {

// A flat YUV420P picture of luma y: read back as one grey.
struct flat_yuv {
    std::vector<uint8_t> buf;
    lb_video_frame fr{};
    flat_yuv(int w, int h, uint8_t y) : buf((size_t)w * h * 3 / 2, 128)
    {
        memset(buf.data(), y, (size_t)w * h);
        const uint8_t *u = buf.data() + (size_t)w * h, *v = u + (size_t)w * h / 4;
        fr = video_frame(AV_PIX_FMT_YUV420P, w, h, {buf.data(), u, v}, {w, w / 2, w / 2});
    }
};

double now_ms()
{
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// A repeat draws the textures the last draw left: changing the slot's copy
// behind the library's back does not show until a new picture is queued.
TEST(GuestDeferred, RepeatDrawsWithoutUploading)
{
    MAVO_REQUIRE_EGL();
    instance_ptr inst(test_config(true));
    ASSERT_EQ(mavo_gl_init(inst, "{\"width\":64,\"height\":48}"), 0) << inst->gl.reason;
    flat_yuv a(64, 48, 16), b(64, 48, 235);
    ASSERT_EQ(lb_video_present(inst, nullptr, &a.fr, 1, 1), 0);
    ASSERT_EQ(mavo_gl_present_pending(inst), 1);
    std::vector<uint8_t> first = read_back(inst);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first[0], 0); // black
    memset(inst->pending.slot[inst->pending.front].buf, 235, 64 * 48); // the copy, not the textures
    ASSERT_EQ(mavo_gl_present_pending(inst), 2);
    EXPECT_EQ(read_back(inst), first);
    ASSERT_EQ(lb_video_present(inst, nullptr, &b.fr, 2, 1), 0);
    ASSERT_EQ(mavo_gl_present_pending(inst), 1);
    std::vector<uint8_t> second = read_back(inst);
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(second[0], 255); // white
    // A restart forgets the textures: the repeat uploads again.
    mavo_gl_shutdown(inst);
    ASSERT_EQ(mavo_gl_init(inst, "{\"width\":64,\"height\":48}"), 0) << inst->gl.reason;
    ASSERT_EQ(mavo_gl_present_pending(inst), 2);
    EXPECT_EQ(read_back(inst), second);
}

// A shell that repaints back to back on its GL thread while the core queues
// 1080p pictures: every present waits at most about one draw in progress
// (bound from the draws measured in this run), and the pictures get through.
TEST(GuestDeferred, RepaintingShellDoesNotStarveThePresents)
{
    MAVO_REQUIRE_EGL();
    const int w = 1920, h = 1080, n = timing_reliable() ? 30 : 8;
    instance_ptr inst(test_config(true));
    flat_yuv pic(w, h, 100);
    double copy_ms = 1e9; // a present with nobody drawing: the copy alone
    for (int i = 0; i < 3; i++) {
        double t0 = now_ms();
        ASSERT_EQ(lb_video_present(inst, nullptr, &pic.fr, i, 1), 0);
        copy_ms = std::min(copy_ms, now_ms() - t0);
    }
    std::atomic<bool> stop{false}, started{false}, drew{false};
    std::atomic<int> init_rc{-1};
    double draw_max = 0;
    int64_t draws = 0;
    std::thread shell_thread([&] {
        init_rc = mavo_gl_init(inst, "{\"width\":1920,\"height\":1080}");
        started = true;
        while (init_rc == 0 && !stop) {
            double t0 = now_ms();
            int r = mavo_gl_present_pending(inst);
            double dt = now_ms() - t0;
            if (r > 0) {
                draws++;
                draw_max = std::max(draw_max, dt);
                drew = true;
            }
        }
        mavo_gl_shutdown(inst);
    });
    while (!started)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(init_rc, 0);
    while (!drew)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Paced like a player (every 10 ms), so presents meet the draws at every
    // phase of the shell's loop.
    double wait_max = 0, t_all = now_ms();
    for (int i = 0; i < n; i++) {
        double t0 = now_ms();
        EXPECT_EQ(lb_video_present(inst, nullptr, &pic.fr, 10 + i, 1), 0);
        wait_max = std::max(wait_max, now_ms() - t0);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    t_all = now_ms() - t_all;
    stop = true;
    shell_thread.join();
    EXPECT_EQ(mavo_pending_serial(inst), (uint64_t)(3 + n));
    EXPECT_GT(draws, 0);
    RecordProperty("present_wait_max_ms", std::to_string(wait_max));
    RecordProperty("draw_max_ms", std::to_string(draw_max));
    if (!timing_reliable())
        GTEST_SKIP() << "wait bound not held under a sanitizer (max wait " << wait_max
                     << " ms, longest draw " << draw_max << " ms)";
    // One draw in progress, the copy itself, and scheduling slack of a few
    // copies: far below the many draws a starved present waits for.
    EXPECT_LE(wait_max, 1.5 * draw_max + 4 * copy_ms + 5.0)
        << "longest draw " << draw_max << " ms, copy " << copy_ms << " ms, all presents "
        << t_all << " ms";
}
