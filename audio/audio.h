// SPDX-License-Identifier: MIT
// The audio output's state record with the accessors for its shared fields;
// the other files of the subsystem declare their own operations in headers of
// their own names. Hosts only see the exported functions and the table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "audio/audio_state.h"

// Fields that PipeWire's loop or data thread writes while host threads read
// them are accessed with these (32- and 64-bit, naturally aligned).
static inline int32_t au_get(const int32_t &v)
{
    return __atomic_load_n(&v, __ATOMIC_ACQUIRE);
}
static inline uint32_t au_get(const uint32_t &v)
{
    return __atomic_load_n(&v, __ATOMIC_ACQUIRE);
}
static inline int64_t au_get(const int64_t &v)
{
    return __atomic_load_n(&v, __ATOMIC_ACQUIRE);
}
static inline void au_set(int32_t &v, int32_t x)
{
    __atomic_store_n(&v, x, __ATOMIC_RELEASE);
}
static inline void au_set(uint32_t &v, uint32_t x)
{
    __atomic_store_n(&v, x, __ATOMIC_RELEASE);
}
static inline void au_set(int64_t &v, int64_t x)
{
    __atomic_store_n(&v, x, __ATOMIC_RELEASE);
}
static inline void au_add(int32_t &v, int32_t d)
{
    __atomic_fetch_add(&v, d, __ATOMIC_RELAXED);
}
static inline void au_add(int64_t &v, int64_t d)
{
    __atomic_fetch_add(&v, d, __ATOMIC_RELAXED);
}

static inline float au_getf(const float &v)
{
    float x;
    __atomic_load(&v, &x, __ATOMIC_ACQUIRE);
    return x;
}
static inline void au_setf(float &v, float x)
{
    __atomic_store(&v, &x, __ATOMIC_RELEASE);
}

// The stream pointer, which the loop thread replaces after the daemon came
// back.
static inline pw_stream *au_stream(const mavo_audio *a)
{
    return __atomic_load_n(&a->pw.stream, __ATOMIC_ACQUIRE);
}
