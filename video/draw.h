// SPDX-License-Identifier: MIT
// Drawing one picture into the render target, on the GL thread.
#pragma once

#include <cstdint>

#include "mavo/backend.h"
#include "video/formats.h"

struct mavo_gl_state;
struct mavo_instance;

// The colour a picture carries itself, apart from its pixel format: a decoded
// frame's range and matrix. Zero-filled, it says nothing, and the format (its
// range) and the stream's colour description or the picture height (its
// matrix) decide, as for a host's software frame.
struct mavo_pic_colour {
    int32_t has_range;
    int32_t full_range;
    int32_t has_matrix;
    int32_t matrix; // ITU-T H.273 matrix coefficients
};

// Puts the picture's own range into *fi for the YUV layouts (RGB and gray
// formats keep theirs). The GL thread, while gl.pic holds the picture's colour.
void mavo_apply_pic_colour(const mavo_instance *inst, mavo_format_info *fi);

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

// A picture ready for the draw tail: its textures, layout and size, the time
// it is counted at, and the CPU times taken when its GL work began.
struct mavo_tail_pic {
    // The planes: the plane texture slots (gl.tex) after an upload, or the
    // caller's own (the zero-copy import's EGL-image textures), which leave
    // the slots and their allocation records as the upload left them.
    const uint32_t *tex;        // three textures
    const mavo_format_info *fi; // only mode, swap_uv, pack, full_range, scale, split, bytes read
    int width, height;
    int64_t pts;
    double cpu0_ms, pcpu0_ms; // mavo_thread_cpu_ms / mavo_proc_cpu_ms at the start
};

// Draws the picture with the video program, composites the overlay, swaps or
// finishes, and counts the completed draw. 0 drawn; -12 (counted in
// gl_failures, reason written, not counted as presented) for an incomplete
// target or a GL error. Runs inside a mavo_guest_enter / leave.
int mavo_gl_draw_tail(mavo_instance *inst, const mavo_tail_pic &p);

// The renderer's YUV to RGB matrices, numbered as the reports and the video
// program's variants number them.
enum mavo_matrix : int32_t {
    MAVO_MATRIX_BT601 = 0,
    MAVO_MATRIX_BT709 = 1,
    MAVO_MATRIX_BT2020 = 2, // non-constant luminance
    MAVO_MATRIX_COUNT
};

// The colour step the video program applies to a picture of this format and
// height: the range step (sample * scale - off) * gain and the matrix rows
// for red, green and blue; returns the matrix. Shared with the CPU conversion so both paths give the same colours.
mavo_matrix mavo_draw_colour(const mavo_instance *inst, const mavo_format_info *fi, int height,
                             float off[3], float gain[3], float rows[3][3]);
