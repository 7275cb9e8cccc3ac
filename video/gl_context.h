// SPDX-License-Identifier: MIT
// Renderer start, stop and resize (gl_context.cpp), in plain types so that
// the rest of the library calls them without seeing EGL or GLES.
#pragma once

#include <cstdint>

struct mavo_instance;
struct mavo_gl_state;
struct mavo_video_locs;

// Renderer start and stop; the caller's thread becomes the GL thread. The
// start returns 0 (also when already ready), -9 with GL off in the
// configuration, -12 on every other failure (reason tells which).
int mavo_gl_start(mavo_instance *inst, const char *options);
void mavo_gl_stop(mavo_instance *inst);
// Looks up the uniform locations of a video program (general or variant).
void mavo_video_locations(mavo_gl_state *g, uint32_t prog, mavo_video_locs *out);
// Resizes the render target (each side at least 16): 0 (also when nothing
// changes), -8 not ready or the renderer's context not current here, -9 beyond
// GL_MAX_TEXTURE_SIZE, -12 not allocated (the old size stays). The _in form
// runs inside a mavo_guest_enter / leave of the caller's.
int mavo_gl_set_size(mavo_instance *inst, int width, int height);
int mavo_gl_set_size_in(mavo_instance *inst, int width, int height);
