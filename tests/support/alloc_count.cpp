// SPDX-License-Identifier: MIT
// Counting allocator: the test binary's own malloc family, forwarding to glibc.
#include "alloc_count.h"

#include <cstddef>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MAVO_NO_ALLOC_COUNT 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MAVO_NO_ALLOC_COUNT 1
#endif
#endif

// Per-thread state, so allocations made by other threads neither disturb the count nor fail. All
// three start as zero without a constructor, which keeps reading them inside malloc free of any
// allocation.
static thread_local bool t_counting;
static thread_local uint64_t t_count;
static thread_local bool t_failing;

#ifndef MAVO_NO_ALLOC_COUNT
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);

void *malloc(size_t n)
{
    // Failing is tested before counting, so a refused request never reaches t_count.
    if (t_failing)
        return nullptr;
    if (t_counting)
        t_count++;
    return __libc_malloc(n);
}

void *calloc(size_t n, size_t s)
{
    if (t_failing)
        return nullptr;
    if (t_counting)
        t_count++;
    // The product n * s is left to glibc, which returns null when it overflows; such a call is
    // still counted.
    return __libc_calloc(n, s);
}

void *realloc(void *p, size_t n)
{
    // Returning before glibc is reached leaves the block at p intact and still owned by the
    // caller.
    if (t_failing)
        return nullptr;
    if (t_counting)
        t_count++;
    return __libc_realloc(p, n);
}
}
bool alloc_count_supported()
{
    return true;
}
#else
bool alloc_count_supported()
{
    return false;
}
#endif

void alloc_count_begin()
{
    t_count = 0;
    t_counting = true;
}

uint64_t alloc_count_end()
{
    t_counting = false;
    return t_count;
}

void alloc_fail_set(bool fail)
{
    t_failing = fail;
}
