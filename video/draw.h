// Drawing one picture into the render target, on the GL thread.
#pragma once

#include <cstdint>

#include "mavo/backend.h"
#include "video/formats.h"

struct mavo_instance;

// Checks, uploads and draws a software frame. 0 drawn; -4 no frame, a size of
// 0 or less, or a plane the upload refuses; -5 no memory for a staging copy;
// -8 renderer not ready; -9 pixel format not drawn (counted in unsupported_fmt).
int mavo_gl_draw(mavo_instance *inst, const lb_video_frame *frame, int64_t pts,
                 int64_t duration);

// Draws the picture held in the plane texture slots (gl.tex[0..2]) with the
// video program, composites the overlay, swaps or finishes, and counts the
// completed draw with the CPU times taken when the GL work began. Reads only
// mode, swap_uv, pack, full_range, scale, split and bytes of *fi.
void draw_tail(mavo_instance *inst, const mavo_format_info *fi, int width, int height,
               int64_t pts, int64_t duration, double cpu0_ms, double pcpu0_ms);

// The same with textures of the caller's (the zero-copy import's EGL-image
// textures), so the plane texture slots and their allocation records stay as
// the upload left them.
void draw_tail_with(mavo_instance *inst, const uint32_t tex[3], const mavo_format_info *fi,
                    int width, int height, int64_t pts, int64_t duration, double cpu0_ms,
                    double pcpu0_ms);

// The colour step the video program applies to a picture of this format and
// height: the range step (sample * scale - off) * gain and the matrix rows
// for red, green and blue; returns the matrix number (0 bt601, 1 bt709, 2
// bt2020). Shared with the CPU conversion so both paths give the same colours.
int mavo_draw_colour(const mavo_instance *inst, const mavo_format_info *fi, int height,
                     float off[3], float gain[3], float rows[3][3]);
