// SPDX-License-Identifier: MIT
// Presenting software frames by converting them to RGBA on the CPU, for
// renderers whose GPU is a rasteriser in software: there the shader pass is
// the whole cost of a present, while the conversion runs at memory speed on a
// few threads. The picture then goes up as one RGBA texture, straight into
// the own render target when the sizes match, drawn (and scaled) otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mavo/backend.h"
#include "video/cpu_kernels.h"
#include "video/cpu_pool.h"
#include "video/formats.h"

struct mavo_instance;

struct mavo_cpu_state {
    int32_t active;   // software frames are converted on the CPU
    int32_t software; // the renderer names a software rasteriser
    int32_t threads;  // of the pool, once started (0 before)
    mavo_cpu_pool pool;
    mavo_cpu_rows_fn rows;
    // The converted picture (grows, freed by the renderer's stop).
    uint8_t *rgba;
    size_t rgba_cap;
    // Per-thread scratch rows (grows).
    uint8_t *scratch;
    size_t scratch_cap;
    // Chroma column table and the sizes it was made for.
    mavo_cpu_col *col;
    size_t col_cap;
    int32_t col_w, col_pw;
    mavo_cpu_job job;
    // The tone mapping tables (allocated on first use, rebuilt when the
    // mapping changes, freed by the renderer's stop).
    mavo_tone_lut *tone_lut;
    // What rgba holds: its size and row order (flipped for the own target).
    // valid is cleared whenever rgba may no longer hold a whole picture.
    int32_t held_w, held_h;
    bool held_flip, held_valid;
};

// Decides the path at a renderer start from the configuration's "convert"
// and the GL_RENDERER text (may be null). The GL thread.
void mavo_cpu_choose(mavo_instance *inst, const char *renderer);

// Converts, uploads and draws a checked software frame whose format record
// is *fi (mavo_gl_draw's steps after the format, readiness and size checks),
// with the CPU times taken at its start. follow_size: an own target takes the
// frame's size once its planes are known good. reuse: the frame is the one
// drawn last (a repeat), so the converted picture is uploaded again as it is.
// Results as mavo_gl_draw. The GL thread, inside the guest state bracket.
int mavo_cpu_draw(mavo_instance *inst, const lb_video_frame *frame, const mavo_format_info *fi,
                  int64_t pts, int64_t duration, bool follow_size, bool reuse, double cpu0_ms,
                  double pcpu0_ms);

// Ends the worker threads and frees the buffers (renderer stop). The GL thread.
void mavo_cpu_release(mavo_instance *inst);

// "cpu" or "gpu": how software frames are converted.
const char *mavo_cpu_path_name(const mavo_instance *inst);
