// SPDX-License-Identifier: MIT
// Counting allocator for "this path allocates nothing" checks: malloc, calloc,
// realloc and operator new made on the calling thread between begin and end
// are counted. Under a sanitizer (which owns malloc) counting is unavailable
// and alloc_count_supported() says so.
#pragma once

#include <cstdint>

bool alloc_count_supported();
void alloc_count_begin();
// Returns the allocations made on this thread since alloc_count_begin().
uint64_t alloc_count_end();
// While set, malloc, calloc and realloc on this thread fail (return null).
// Only where alloc_count_supported().
void alloc_fail_set(bool fail);
