// SPDX-License-Identifier: MIT
// Helpers shared by the overlay tests: instances, pushes through the table,
// a reference checksum and bitmap patterns.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mavo/mavo.h"

namespace ovt {

inline const char *kDirect = R"({"gl":"off","audio":"off","log":"quiet"})";
inline const char *kDeferred = R"({"gl":"off","audio":"off","log":"quiet","present":"deferred"})";

// Owns one instance for the length of a test.
struct Instance {
    mavo_instance *inst;
    explicit Instance(const char *config) : inst(mavo_create(config)) {}
    ~Instance() { mavo_destroy(inst); }
    Instance(const Instance &) = delete;
    Instance &operator=(const Instance &) = delete;
    operator mavo_instance *() const { return inst; }

    int push(const uint8_t *rgba, int w, int h, int stride, int x, int y, int64_t pts = 0,
             int64_t dur = 0) const
    {
        lb_backend *t = mavo_backend_ptr(inst);
        return t->subtitle_overlay(t->user, rgba, w, h, stride, x, y, pts, dur);
    }
    int push(const std::vector<uint8_t> &rgba, int w, int h, int x = 0, int y = 0) const
    {
        return push(rgba.data(), w, h, 0, x, y);
    }
    int clear() const
    {
        lb_backend *t = mavo_backend_ptr(inst);
        return t->subtitle_clear(t->user);
    }
    std::string report() const { return mavo_overlay_info_json(inst); }
};

// Independent FNV-1a (offset basis 2166136261, prime 16777619).
inline uint32_t ref_fnv(const uint8_t *p, size_t n)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; i++) {
        h ^= p[i];
        h *= 16777619u;
    }
    return h;
}

// A packed w x h bitmap whose every byte depends on its position and seed.
inline std::vector<uint8_t> pattern(int w, int h, unsigned seed)
{
    std::vector<uint8_t> v((size_t)w * h * 4);
    for (size_t i = 0; i < v.size(); i++)
        v[i] = (uint8_t)(i * 7 + seed * 31 + (i >> 8));
    return v;
}

// A bitmap of one colour.
inline std::vector<uint8_t> solid(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    std::vector<uint8_t> v((size_t)w * h * 4);
    for (size_t i = 0; i < v.size(); i += 4) {
        v[i] = r;
        v[i + 1] = g;
        v[i + 2] = b;
        v[i + 3] = a;
    }
    return v;
}

} // namespace ovt
