// SPDX-License-Identifier: MIT
// Entry-point tables of the run-time EGL and GLES libraries. Their headers give
// only types and constants here: nothing links either library.
#pragma once

#include <cstddef>
#include <cstdint>

#ifndef EGL_EGL_PROTOTYPES
#define EGL_EGL_PROTOTYPES 0
#endif
#ifndef GL_GLES_PROTOTYPES
#define GL_GLES_PROTOTYPES 0
#endif
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>

// GLES constants this renderer uses that the ES 3.0 header lacks.
#ifndef GL_R16_EXT
#define GL_R16_EXT 0x822A
#endif
#ifndef GL_RG16_EXT
#define GL_RG16_EXT 0x822C
#endif
#ifndef GL_LUMINANCE
#define GL_LUMINANCE 0x1909
#endif
#ifndef GL_LUMINANCE_ALPHA
#define GL_LUMINANCE_ALPHA 0x190A
#endif

// Desktop OpenGL only (no ES header declares it).
typedef void(GL_APIENTRYP mavo_pfn_polygon_mode)(GLenum face, GLenum mode);

// The process-wide EGL table, filled once by the first start that needs it
// (under a once-only guard) and never cleared.
struct mavo_egl_table {
    PFNEGLGETPROCADDRESSPROC GetProcAddress;
    PFNEGLGETDISPLAYPROC GetDisplay;
    PFNEGLINITIALIZEPROC Initialize;
    PFNEGLQUERYSTRINGPROC QueryString;
    PFNEGLGETERRORPROC GetError;
    PFNEGLCHOOSECONFIGPROC ChooseConfig;
    PFNEGLCREATECONTEXTPROC CreateContext;
    PFNEGLMAKECURRENTPROC MakeCurrent;
    PFNEGLDESTROYCONTEXTPROC DestroyContext;
    PFNEGLCREATEPBUFFERSURFACEPROC CreatePbufferSurface;
    PFNEGLDESTROYSURFACEPROC DestroySurface;
    PFNEGLTERMINATEPROC Terminate;
    PFNEGLSWAPBUFFERSPROC SwapBuffers;
    PFNEGLSWAPINTERVALPROC SwapInterval;
    PFNEGLBINDAPIPROC BindAPI;
    PFNEGLQUERYCONTEXTPROC QueryContext; // tells an adopted context's client API
    // What is current on the thread, saved around a call on the renderer's
    // own context and put back afterwards.
    PFNEGLQUERYAPIPROC QueryAPI;
    PFNEGLGETCURRENTDISPLAYPROC GetCurrentDisplay;
    PFNEGLGETCURRENTSURFACEPROC GetCurrentSurface;
    // eglGetPlatformDisplayEXT, or eglGetPlatformDisplay (same call shape for
    // the null attribute list used here).
    PFNEGLGETPLATFORMDISPLAYEXTPROC GetPlatformDisplay;
};

extern mavo_egl_table g_egl;
extern int g_egl_ok; // the six entry points needed to create a context are present

// Loads the EGL library and fills g_egl unless an earlier call did; a failed
// load is tried again. Returns g_egl_ok;
// when 0, why (when given) receives the failure text.
int mavo_egl_load(char *why, size_t size);

// The GLES library candidates of the next renderer start (the built-in list
// unless its seam in video/seams.h replaced it).
const char *const *mavo_gles_names(void);

// eglGetError() when present, else 0.
unsigned mavo_egl_error(void);

// The context current on the calling thread; *known is 0 (and the result null)
// when eglGetCurrentContext cannot be resolved.
EGLContext mavo_egl_current_context(int *known);
// The draw surface current on the calling thread, the same way.
EGLSurface mavo_egl_current_draw_surface(int *known);

// GLX, for a context adopted as current that EGL does not name: the process's
// GLX library (libGLX.so.0, else libGL.so.1) opened on the first start that
// needs it, under a once-only guard, and never closed. 1 when
// glXGetProcAddressARB and glXGetCurrentContext were found; when 0, why (when
// given) receives the failure text.
int mavo_glx_load(char *why, size_t size);
// glXGetCurrentContext() of the calling thread; null when GLX is not loaded
// or no GLX context is current.
void *mavo_glx_current_context(void);
// glXGetProcAddressARB(name); null when GLX is not loaded.
void *mavo_glx_get_proc(const char *name);
// The GLX context current on the calling thread, asked only when the process
// has a GLX library loaded already (nothing else can have made one current):
// a process without one is not made to load it. Null when none is.
void *mavo_glx_current_if_loaded(void);

// A GLX binding of the calling thread, as opaque handles: display, context,
// draw and read drawables.
struct mavo_glx_binding {
    void *dpy, *ctx;
    unsigned long draw, read;
};
// When the process has GLX loaded and a GLX context is current here: saves it
// into *b and releases it (an EGL context cannot be made current on a thread
// that holds a GLX one). False, with *b cleared, when none was current or it
// could not be released.
bool mavo_glx_release_current(mavo_glx_binding *b);
// Makes the binding saved by mavo_glx_release_current current again; nothing
// for a cleared one. False when GLX refused.
bool mavo_glx_restore(const mavo_glx_binding *b);

// The GLES entry table, in resolution order: name, pointer type, required.
// glUniform2f (plane sizes for the shader's own filtering) comes after the
// entry points every renderer of this kind needs, then those that keep the
// shell's state as it was around each call (gl_guest.h) and check the draw.
#define MAVO_GLES_ENTRIES(X)                                                                  \
    X(glGetString, PFNGLGETSTRINGPROC, 0)                                                     \
    X(glGetError, PFNGLGETERRORPROC, 0)                                                       \
    X(glGetIntegerv, PFNGLGETINTEGERVPROC, 0)                                                 \
    X(glCreateShader, PFNGLCREATESHADERPROC, 1)                                               \
    X(glShaderSource, PFNGLSHADERSOURCEPROC, 1)                                               \
    X(glCompileShader, PFNGLCOMPILESHADERPROC, 1)                                             \
    X(glGetShaderiv, PFNGLGETSHADERIVPROC, 0)                                                 \
    X(glGetShaderInfoLog, PFNGLGETSHADERINFOLOGPROC, 0)                                       \
    X(glDeleteShader, PFNGLDELETESHADERPROC, 0)                                               \
    X(glCreateProgram, PFNGLCREATEPROGRAMPROC, 1)                                             \
    X(glAttachShader, PFNGLATTACHSHADERPROC, 0)                                               \
    X(glBindAttribLocation, PFNGLBINDATTRIBLOCATIONPROC, 0)                                   \
    X(glLinkProgram, PFNGLLINKPROGRAMPROC, 1)                                                 \
    X(glGetProgramiv, PFNGLGETPROGRAMIVPROC, 0)                                               \
    X(glGetProgramInfoLog, PFNGLGETPROGRAMINFOLOGPROC, 0)                                     \
    X(glDeleteProgram, PFNGLDELETEPROGRAMPROC, 0)                                             \
    X(glUseProgram, PFNGLUSEPROGRAMPROC, 1)                                                   \
    X(glGetUniformLocation, PFNGLGETUNIFORMLOCATIONPROC, 0)                                   \
    X(glUniform1i, PFNGLUNIFORM1IPROC, 0)                                                     \
    X(glUniform1f, PFNGLUNIFORM1FPROC, 0)                                                     \
    X(glUniform3f, PFNGLUNIFORM3FPROC, 0)                                                     \
    X(glGenTextures, PFNGLGENTEXTURESPROC, 1)                                                 \
    X(glBindTexture, PFNGLBINDTEXTUREPROC, 0)                                                 \
    X(glTexImage2D, PFNGLTEXIMAGE2DPROC, 1)                                                   \
    X(glTexSubImage2D, PFNGLTEXSUBIMAGE2DPROC, 1)                                             \
    X(glTexParameteri, PFNGLTEXPARAMETERIPROC, 0)                                             \
    X(glDeleteTextures, PFNGLDELETETEXTURESPROC, 0)                                           \
    X(glActiveTexture, PFNGLACTIVETEXTUREPROC, 0)                                             \
    X(glGenFramebuffers, PFNGLGENFRAMEBUFFERSPROC, 1)                                         \
    X(glBindFramebuffer, PFNGLBINDFRAMEBUFFERPROC, 1)                                         \
    X(glFramebufferTexture2D, PFNGLFRAMEBUFFERTEXTURE2DPROC, 1)                               \
    X(glDeleteFramebuffers, PFNGLDELETEFRAMEBUFFERSPROC, 0)                                   \
    X(glGenBuffers, PFNGLGENBUFFERSPROC, 1)                                                   \
    X(glBindBuffer, PFNGLBINDBUFFERPROC, 0)                                                   \
    X(glBufferData, PFNGLBUFFERDATAPROC, 0)                                                   \
    X(glEnableVertexAttribArray, PFNGLENABLEVERTEXATTRIBARRAYPROC, 0)                         \
    X(glVertexAttribPointer, PFNGLVERTEXATTRIBPOINTERPROC, 0)                                 \
    X(glDrawArrays, PFNGLDRAWARRAYSPROC, 1)                                                   \
    X(glViewport, PFNGLVIEWPORTPROC, 1)                                                       \
    X(glClearColor, PFNGLCLEARCOLORPROC, 0)                                                   \
    X(glClear, PFNGLCLEARPROC, 0)                                                             \
    X(glReadPixels, PFNGLREADPIXELSPROC, 1)                                                   \
    X(glPixelStorei, PFNGLPIXELSTOREIPROC, 0)                                                 \
    X(glFinish, PFNGLFINISHPROC, 0)                                                           \
    X(glDisable, PFNGLDISABLEPROC, 0)                                                         \
    X(glEnable, PFNGLENABLEPROC, 0)                                                           \
    X(glBlendFunc, PFNGLBLENDFUNCPROC, 0)                                                     \
    X(glUniform2f, PFNGLUNIFORM2FPROC, 0)                                                     \
    X(glIsEnabled, PFNGLISENABLEDPROC, 0)                                                     \
    X(glGetBooleanv, PFNGLGETBOOLEANVPROC, 0)                                                 \
    X(glGetFloatv, PFNGLGETFLOATVPROC, 0)                                                     \
    X(glGetVertexAttribiv, PFNGLGETVERTEXATTRIBIVPROC, 0)                                     \
    X(glGetVertexAttribPointerv, PFNGLGETVERTEXATTRIBPOINTERVPROC, 0)                         \
    X(glDisableVertexAttribArray, PFNGLDISABLEVERTEXATTRIBARRAYPROC, 0)                       \
    X(glColorMask, PFNGLCOLORMASKPROC, 0)                                                     \
    X(glBlendFuncSeparate, PFNGLBLENDFUNCSEPARATEPROC, 0)                                     \
    X(glBlendEquationSeparate, PFNGLBLENDEQUATIONSEPARATEPROC, 0)                             \
    X(glCheckFramebufferStatus, PFNGLCHECKFRAMEBUFFERSTATUSPROC, 0)                           \
    X(glGenVertexArrays, PFNGLGENVERTEXARRAYSPROC, 0)                                         \
    X(glBindVertexArray, PFNGLBINDVERTEXARRAYPROC, 0)                                         \
    X(glDeleteVertexArrays, PFNGLDELETEVERTEXARRAYSPROC, 0)                                   \
    X(glGetStringi, PFNGLGETSTRINGIPROC, 0)                                                   \
    X(glBindSampler, PFNGLBINDSAMPLERPROC, 0)                                                 \
    X(glPolygonMode, mavo_pfn_polygon_mode, 0)

enum mavo_gles_index {
#define MAVO_GLES_INDEX(name, type, req) MAVO_GLE_##name,
    MAVO_GLES_ENTRIES(MAVO_GLES_INDEX)
#undef MAVO_GLES_INDEX
    MAVO_GLES_COUNT
};

// Every pointer is callable once the table is resolved: an optional entry point
// the library lacks is replaced by a call that does nothing and returns 0, so
// call sites need no checks. has[] tells which ones are real (code that needs
// an optional entry point to do its work, like the overlay, checks it there).
struct mavo_gles {
#define MAVO_GLES_FIELD(name, type, req) type name;
    MAVO_GLES_ENTRIES(MAVO_GLES_FIELD)
#undef MAVO_GLES_FIELD
    uint8_t has[MAVO_GLES_COUNT];
};

// Resolves the table from the GLES library handle (dlsym) and, for names the
// library does not export, eglGetProcAddress. Returns the number of required
// entry points missing; *first_missing is the first name (table order) found
// nowhere, or null.
// With gpa given (the shell's own get_proc_address) only gpa is asked.
typedef void *(*mavo_get_proc_fn)(const char *name);
int mavo_gles_resolve(mavo_gles *f, void *gles_lib, const char **first_missing,
                      mavo_get_proc_fn gpa = nullptr);
