// SPDX-License-Identifier: MIT
// Surfaceless EGL for tests: Mesa's software GL on the surfaceless platform,
// no display server and no GPU. A test that needs GL calls egl_available()
// and skips (with the reason) only when no EGL library exists at all; a
// library that loads but gives no working display is a failure, not a skip.
// egl_shell plays the shell: its own display, context and pbuffer, current on
// the thread that opened it, handed to the library through the options of
// mavo_gl_init.
#pragma once

#include <gtest/gtest.h>

#include <string>

#ifndef EGL_EGL_PROTOTYPES
#define EGL_EGL_PROTOTYPES 0
#endif
#ifndef GL_GLES_PROTOTYPES
#define GL_GLES_PROTOTYPES 0
#endif
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>

// The EGL and GLES entry points the tests use, opened at run time.
struct egl_api {
    PFNEGLGETPROCADDRESSPROC GetProcAddress;
    PFNEGLINITIALIZEPROC Initialize;
    PFNEGLTERMINATEPROC Terminate;
    PFNEGLCHOOSECONFIGPROC ChooseConfig;
    PFNEGLCREATECONTEXTPROC CreateContext;
    PFNEGLDESTROYCONTEXTPROC DestroyContext;
    PFNEGLCREATEPBUFFERSURFACEPROC CreatePbufferSurface;
    PFNEGLDESTROYSURFACEPROC DestroySurface;
    PFNEGLMAKECURRENTPROC MakeCurrent;
    PFNEGLGETCURRENTCONTEXTPROC GetCurrentContext;
    PFNEGLGETERRORPROC GetError;
    PFNEGLBINDAPIPROC BindAPI;
    PFNEGLGETPLATFORMDISPLAYEXTPROC GetPlatformDisplay;
    PFNGLGETSTRINGPROC glGetString;
    PFNGLGETINTEGERVPROC glGetIntegerv;
    PFNGLGETERRORPROC glGetError;
    PFNGLVIEWPORTPROC glViewport;
    PFNGLGENFRAMEBUFFERSPROC glGenFramebuffers;
    PFNGLDELETEFRAMEBUFFERSPROC glDeleteFramebuffers;
    PFNGLBINDFRAMEBUFFERPROC glBindFramebuffer;
    PFNGLFRAMEBUFFERTEXTURE2DPROC glFramebufferTexture2D;
    PFNGLGENTEXTURESPROC glGenTextures;
    PFNGLDELETETEXTURESPROC glDeleteTextures;
    PFNGLBINDTEXTUREPROC glBindTexture;
    PFNGLTEXIMAGE2DPROC glTexImage2D;
    PFNGLTEXSUBIMAGE2DPROC glTexSubImage2D;
    PFNGLTEXPARAMETERIPROC glTexParameteri;
    PFNGLPIXELSTOREIPROC glPixelStorei;
    PFNGLREADPIXELSPROC glReadPixels;
    PFNGLCLEARCOLORPROC glClearColor;
    PFNGLCLEARPROC glClear;
    PFNGLFINISHPROC glFinish;
};

// The loaded entry points, or null (with *why) when no EGL library exists.
const egl_api *egl_load(std::string *why);

// True when EGL and GLES load and a surfaceless display initialises; false
// with *why otherwise. *missing_library tells whether the cause is that no
// EGL library exists (the one case a test may skip for).
bool egl_available(std::string *why, bool *missing_library);

// Skips the current test when no EGL library exists; fails it when EGL is
// there but unusable.
#define MAVO_REQUIRE_EGL()                                                                   \
    do {                                                                                     \
        std::string why_;                                                                    \
        bool missing_ = false;                                                               \
        if (!egl_available(&why_, &missing_)) {                                              \
            if (missing_)                                                                    \
                GTEST_SKIP() << "no EGL library on this machine: " << why_;                 \
            FAIL() << "EGL present but unusable: " << why_;                                  \
        }                                                                                    \
    } while (0)

// The shell's side: display, config, context and pbuffer of its own.
struct egl_shell {
    EGLDisplay dpy = EGL_NO_DISPLAY;
    EGLConfig cfg = nullptr;
    EGLContext ctx = EGL_NO_CONTEXT;
    EGLSurface surf = EGL_NO_SURFACE;
    const egl_api *api = nullptr;

    // Opens everything and makes it current on the calling thread. es is the
    // requested context version (2 or 3).
    bool open(int es, int width, int height, std::string *why);
    // The same as an assertion's result, the reason in its message:
    // ASSERT_TRUE(shell.start(3, w, h)).
    testing::AssertionResult start(int es, int width, int height);
    // Releases and destroys what open made (the display is left initialised:
    // other users in the process share it).
    void close();
    // The handles as option text for mavo_gl_init; extra is appended inside
    // the object (e.g. "\"framebuffer\":3").
    std::string options(bool display, bool context, bool surface,
                        const std::string &extra = "") const;
    ~egl_shell() { close(); }
};

// A colour texture of w x h and a framebuffer drawing into it, made in the
// context current on the calling thread (a shell's own render target); the
// framebuffer is left bound.
struct egl_target {
    GLuint tex = 0, fbo = 0;
};
egl_target egl_texture_target(const egl_api *a, int w, int h, GLint internal_format = GL_RGBA);
