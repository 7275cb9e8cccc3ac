// SPDX-License-Identifier: MIT
// 32-bit FNV-1a, the checksum of every frame, read-back and overlay.
#pragma once

#include <cstddef>
#include <cstdint>

// Seed 0 starts from the offset basis; a previous result as the seed continues
// the hash over another range.
uint32_t mavo_fnv1a(const void *data, size_t size, uint32_t seed);
