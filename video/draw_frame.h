// SPDX-License-Identifier: MIT
// Drawing one software frame into the render target, on the GL thread.
#pragma once

#include <cstdint>

#include "mavo/backend.h"

struct mavo_instance;

// Checks, uploads and draws a software frame. 0 drawn; -4 no frame, a size of
// 0 or less, or a plane the upload refuses; -5 no memory for a staging copy;
// -8 renderer not ready; -9 pixel format not drawn (counted in unsupported_fmt).
// -8 also when the renderer's context is not current here; -9 also for a
// picture beyond GL_MAX_TEXTURE_SIZE (a GL failure, with the reason); -12 when
// the target is incomplete or GL reported an error for the upload or draw
// (not counted as presented). The shell's GL state is kept (gl_guest.h).
int mavo_gl_draw(mavo_instance *inst, const lb_video_frame *frame, int64_t pts,
                 int64_t duration);
// The same; with follow_size an own off-screen target is first resized to the
// frame (direct presentation), after the frame has been checked and uploaded.
// Without upload the plane textures are drawn as they are: the caller knows
// they hold this frame (gl.tex_picture, a repeat of the pending picture).
int mavo_gl_draw_frame(mavo_instance *inst, const lb_video_frame *frame, int64_t pts,
                       int64_t duration, bool follow_size, bool upload);
