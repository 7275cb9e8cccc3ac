// SPDX-License-Identifier: MIT
// Renderer start (gl_start.cpp), stop and resize (gl_context.cpp), in plain
// types so that the rest of the library calls them without seeing EGL or
// GLES.
#pragma once

#include <cstdint>

struct mavo_instance;
struct mavo_gl_state;
struct mavo_video_locs;

// Renderer start and stop; the caller's thread becomes the GL thread, except
// for a renderer of its own, which binds its context per call on any thread
// (own_scope.h) and leaves the thread's binding as the start found it. The
// start returns 0 (also when already ready), -9 with GL off in the
// configuration, -12 on every other failure (reason tells which).
int mavo_gl_start(mavo_instance *inst, const char *options);
struct mavo_opts;
int mavo_gl_start(mavo_instance *inst, const mavo_opts &options); // parsed once by the caller
void mavo_gl_stop(mavo_instance *inst);
// The start of a direct instance's own renderer, at mavo_create: it starts
// there unless a GL context that is not one of the library's own is current
// on the calling thread (a host's, EGL or GLX), which it must not replace.
// Then the start waits for the first GL call of the instance on a thread
// where no such context is current (mavo_gl_own_use). 0, or the start's
// result; -8 when it waits.
int mavo_gl_start_own(mavo_instance *inst);
// Every GL entry point of the instance calls it first: runs the start that
// waits, when one does. 0 when none waits or it succeeded.
int mavo_gl_own_use(mavo_instance *inst);
// The answer of a GL entry point that finds the renderer stopped: -8, with a
// reason saying how to start it when none tells why yet.
int mavo_gl_not_ready(mavo_instance *inst);
// Writes the reason for a draw target that glCheckFramebufferStatus called
// incomplete (status), saying what the shell has to bind or pass. The GL
// thread, with the target bound.
void mavo_gl_incomplete_reason(mavo_gl_state *g, unsigned status);
// Looks up the uniform locations of a video program (general or variant);
// gl_caps.cpp.
void mavo_video_locations(mavo_gl_state *g, uint32_t prog, mavo_video_locs *out);
// Resizes the render target (each side at least 16): 0 (also when nothing
// changes), -8 not ready or the renderer's context not current here, -9 beyond
// GL_MAX_TEXTURE_SIZE, -12 not allocated (the old size stays). The _in form
// runs inside a mavo_guest_enter / leave of the caller's.
int mavo_gl_set_size(mavo_instance *inst, int width, int height);
int mavo_gl_set_size_in(mavo_instance *inst, int width, int height);
// Allocates the target texture at the current size and attaches it to the own
// framebuffer, which is left bound: the start and the resize, on the GL thread.
void target_alloc(mavo_gl_state *g);

// Binds where every pass of a draw goes, the one rule for the video quad, the
// CPU path's upload into the own target and the overlay blend (g->target):
// when the shell owns the binding (leave_bound), its framebuffer stays bound
// and the passes fill the viewport the draw took at its start (vp_x, vp_y,
// width x height); otherwise the target's framebuffer (fbo) from (0, 0). The GL thread,
// with the renderer's context current.
void mavo_gl_bind_target(mavo_gl_state *g);

// 0 when a picture or target of this size fits the context's texture limit,
// else -9 with the reason written.
int mavo_gl_fits(mavo_instance *inst, int width, int height);
