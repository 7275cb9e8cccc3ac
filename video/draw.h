// SPDX-License-Identifier: MIT
// The draw tail: a picture's plane textures into the render target, on the
// GL thread.
#pragma once

#include <cstdint>

#include "mavo/backend.h"
#include "video/formats.h"

struct mavo_gl_state;
struct mavo_instance;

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
