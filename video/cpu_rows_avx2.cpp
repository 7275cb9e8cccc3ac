// SPDX-License-Identifier: MIT
// The row converters built for AVX2 (chosen at run time where the processor
// has it): eight 32-bit lanes for the fixed-point and float loops.
#include <cstring>

#include "video/cpu_kernels.h"
#include "video/formats.h"

#if defined(__x86_64__) || defined(__i386__)
// GCC's target pragma covers what follows it; clang takes the attribute
// pushed over the rows' own functions (all of them local to this file).
#if defined(__clang__)
#include <immintrin.h>
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC target("avx2")
#include <immintrin.h>
#endif
#define MAVO_ROWS_AVX2 1 // the gathers are written out
#define MAVO_ROWS_FN mavo_cpu_rows_avx2
#include "video/cpu_rows.inc"
#if defined(__clang__)
#pragma clang attribute pop
#endif
#else
void mavo_cpu_rows_avx2(const mavo_cpu_job *job, int r0, int r1, uint8_t *scratch)
{
    mavo_cpu_rows_base(job, r0, r1, scratch);
}
#endif
