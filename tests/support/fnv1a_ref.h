// SPDX-License-Identifier: MIT
// A plain 32-bit FNV-1a over bytes the test lays out itself: the reference the
// library's checksums are held against, written apart from the library's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

static inline uint32_t fnv1a_ref(const std::vector<uint8_t> &bytes)
{
    uint32_t h = 2166136261u; // offset basis
    for (uint8_t b : bytes) {
        h ^= b;
        h *= 16777619u; // FNV prime
    }
    return h;
}

// Appends n bytes at p to out, for laying planes out one after the other.
static inline void append_bytes(std::vector<uint8_t> &out, const uint8_t *p, size_t n)
{
    out.insert(out.end(), p, p + n);
}
