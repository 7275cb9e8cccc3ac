// SPDX-License-Identifier: MIT
// A picture record over planes the caller keeps alive, for tests and
// benchmarks that hand the renderer a picture of their own.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "mavo/backend.h"

// Planes and strides in plane order; a stride not given (or 0) leaves the
// renderer to take the format's packed row size.
inline lb_video_frame video_frame(int pix_fmt, int w, int h,
                                  std::initializer_list<const uint8_t *> planes,
                                  std::initializer_list<int32_t> strides = {})
{
    lb_video_frame fr{};
    fr.width = w;
    fr.height = h;
    fr.pix_fmt = pix_fmt;
    int i = 0;
    for (const uint8_t *p : planes)
        if (i < 4)
            fr.data[i++] = p;
    i = 0;
    for (int32_t s : strides)
        if (i < 4)
            fr.stride[i++] = s;
    return fr;
}
