// SPDX-License-Identifier: MIT
// Row converters of the CPU conversion: software pictures of every layout the
// renderer draws into RGBA rows, with the video program's sampling positions,
// range step and matrix. Built twice (baseline and AVX2) from cpu_rows.inc.
#pragma once

#include <cstddef>
#include <cstdint>

#include "video/tone.h"

// How a picture's rows are converted.
enum mavo_cpu_kind : int32_t {
    MAVO_CPU_YUV8 = 0,   // 8-bit Y, U, V planes
    MAVO_CPU_NV8 = 1,    // 8-bit Y plane, interleaved chroma pair
    MAVO_CPU_YUV16 = 2,  // 16-bit little-endian words, planar
    MAVO_CPU_NV16 = 3,   // 16-bit words, interleaved chroma pair
    MAVO_CPU_GRAY8 = 4,
    MAVO_CPU_GRAY16 = 5,
    MAVO_CPU_PACK24 = 6, // 3 bytes per pixel
    MAVO_CPU_PACK32 = 7, // 4 bytes per pixel
};

// Horizontal chroma positions of one output column: taps a and b (clamped to
// the plane) and the weight of b, in 1/4096 and as float.
struct mavo_cpu_col {
    int32_t a, b, w;
    float f;
};

// Chroma columns: same width, exactly half (weights 1/4 and 3/4), or by table.
enum { MAVO_HCOPY = 0, MAVO_HHALF = 1, MAVO_HTABLE = 2 };

struct mavo_cpu_job {
    int32_t kind;
    int32_t w, h;   // picture size
    int32_t pw, ph; // chroma plane size
    const uint8_t *p[3];
    int64_t s[3];
    int32_t swap;  // interleaved pair stored V first
    int32_t flip;  // output row 0 is the picture's bottom row
    int32_t pack;  // mavo_pack_order of packed layouts
    uint8_t *dst;
    int64_t dst_stride;
    int32_t hmode;
    const mavo_cpu_col *col; // w entries when hmode is MAVO_HTABLE
    // 8-bit fixed point: channel k = (ky[k] (Y - yoff) + ku[k] (U - coff) +
    // kv[k] (V - coff)) / 2^20, U and V carrying 8 fraction bits.
    int32_t yoff, coff;
    int32_t ky[3], ku[3], kv[3];
    uint32_t lut[256]; // gray 8-bit: code to RGBA
    // 16-bit, float: x' = code * a[c] - b[c]; channel k = rows[k] . (y', u', v').
    float a[3], b[3];
    float rows[3][3];
    // YUV layouts: tone and gamut mapping of the matrix's result through these
    // tables; null for none (8-bit rows are mapped from their RGBA codes).
    const mavo_tone_lut *tone;
    uint8_t *scratch; // per thread, scratch_stride bytes each
    size_t scratch_stride;
};

// Bytes of scratch one thread needs for a picture of width w, chroma width pw.
size_t mavo_cpu_scratch_bytes(int w, int pw);

// Converts output rows r0..r1-1 with the given thread's scratch.
typedef void (*mavo_cpu_rows_fn)(const mavo_cpu_job *job, int r0, int r1, uint8_t *scratch);

void mavo_cpu_rows_base(const mavo_cpu_job *job, int r0, int r1, uint8_t *scratch);
void mavo_cpu_rows_avx2(const mavo_cpu_job *job, int r0, int r1, uint8_t *scratch);
