// SPDX-License-Identifier: MIT
// 32-bit FNV-1a with seed continuation.
#include "core/fnv1a.h"

uint32_t mavo_fnv1a(const void *data, size_t size, uint32_t seed)
{
    uint32_t h = seed ? seed : 2166136261u;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < size; i++) {
        h ^= p[i];
        h *= 16777619u;
    }
    return h;
}
