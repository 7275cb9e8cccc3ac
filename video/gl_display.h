// SPDX-License-Identifier: MIT
// What the renderers of this process share (gl_display.cpp): the use count
// of every EGL display, the list of the contexts they made for themselves,
// and saving what a thread has current. Any thread; each list takes its own
// lock. For the start and stop in video/ only.
#pragma once

#include "video/gl_entry.h"

struct mavo_thread_binding;

// Initialises the display for one more use. handed_over: the shell gave it
// with "own_display" set. False (with *err) when eglInitialize fails; the use
// is not counted then.
bool dpy_acquire(EGLDisplay dpy, bool handed_over, unsigned *err);
// Ends one use; the last one terminates the display when the library may.
void dpy_release(EGLDisplay dpy);
// Adds a context a renderer made for itself to the list, or drops it.
void own_count(EGLContext ctx, bool add);
// Whether a GL context that is not a renderer's own of this library is
// current on the calling thread: the host's, EGL or GLX.
bool host_context_current(void);
// Saves what is current on the calling thread (releasing a GLX context on
// the way), and puts it back.
void binding_save(mavo_thread_binding *b);
void binding_restore(const mavo_thread_binding *b);
