// SPDX-License-Identifier: MIT
// Binding the renderer's own context for the length of one call of the
// library, and putting back what the thread had current (gl_display.cpp).
#pragma once

#include "video/gl_entry.h"

struct mavo_instance;

// What was current on the calling thread before a call bound the renderer's
// own context: an EGL context with its display, surfaces and bound API, or a
// GLX context (released so that EGL can bind, since one thread cannot hold
// both), or nothing.
struct mavo_thread_binding {
    EGLenum api;
    EGLDisplay dpy;
    EGLSurface draw, read;
    EGLContext ctx;
    mavo_glx_binding glx;
};

// The renderer's own context (made by the library with its pbuffer) is
// current only for the length of one call of the library: the thread's
// current context is left as the call found it, since a host that makes its
// own context current later (GLX under a dispatching loader in particular)
// must not find one of the library's there. Every entry point that uses GL
// holds one of these for its length: it binds the own context unless it is
// current already, and puts back what was current when it ends. For every
// other renderer (a shell's context or surface, "current") it does nothing.
class mavo_own_scope {
  public:
    explicit mavo_own_scope(mavo_instance *inst);
    ~mavo_own_scope();
    mavo_own_scope(const mavo_own_scope &) = delete;
    mavo_own_scope &operator=(const mavo_own_scope &) = delete;
    // 0, or -8 when the own context could not be made current (the reason
    // says why; the thread's binding is back as it was).
    int result() const { return result_; }

  private:
    mavo_instance *inst_;
    mavo_thread_binding saved_;
    int bound_ = 0;
    int result_ = 0;
};
