// SPDX-License-Identifier: MIT
// The row converters for the baseline instruction set, and the scratch size
// both builds share.
#include <cstring>

#include "video/cpu_kernels.h"
#include "video/formats.h"

size_t mavo_cpu_scratch_bytes(int w, int pw)
{
    size_t t = ((size_t)pw * 2 * 4 + 63) & ~(size_t)63;
    size_t c = ((size_t)w * 4 + 63) & ~(size_t)63;
    return t + 2 * c;
}

#define MAVO_ROWS_FN mavo_cpu_rows_base
#include "video/cpu_rows.inc"
