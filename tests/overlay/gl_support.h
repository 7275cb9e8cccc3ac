// SPDX-License-Identifier: MIT
// Helpers for the compositing tests on the real renderer (Mesa's software GL
// through the surfaceless EGL platform): a known video picture, read-back as
// a top-down image, and the straight-alpha reference blend.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "core/instance.h"
#include "overlay_support.h"
#include "support/video_frame.h"
#include "video/gl_state.h"

namespace ovt {

// Config of an instance whose renderer starts on its own off-screen context
// on the creating thread, with a W x H target.
inline std::string gl_config(int w, int h, const char *extra = "")
{
    return "{\"audio\":\"off\",\"log\":\"quiet\",\"video_w\":" + std::to_string(w) +
           ",\"video_h\":" + std::to_string(h) + extra + "}";
}

// A YUV 4:4:4 picture with every pixel different in luma and chroma, so that
// a misplaced overlay pixel or a shifted row shows.
struct Picture {
    int w, h;
    std::vector<uint8_t> y, u, v;
    lb_video_frame frame{};

    Picture(int w_, int h_, unsigned seed = 0) : w(w_), h(h_)
    {
        y.resize((size_t)w * h);
        u.resize(y.size());
        v.resize(y.size());
        for (int r = 0; r < h; r++)
            for (int c = 0; c < w; c++) {
                size_t i = (size_t)r * w + c;
                y[i] = (uint8_t)(30 + (c * 3 + r * 7 + seed) % 190);
                u[i] = (uint8_t)(70 + (c * 5 + seed) % 110);
                v[i] = (uint8_t)(70 + (r * 5 + seed * 3) % 110);
            }
        frame = video_frame(AV_PIX_FMT_YUV444P, w, h, {y.data(), u.data(), v.data()}, {w, w, w});
    }
};

// RGBA pixels, rows from the top.
struct Image {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    const uint8_t *at(int x, int y) const { return &px[((size_t)y * w + x) * 4]; }
    uint8_t *at(int x, int y) { return &px[((size_t)y * w + x) * 4]; }
};

// Read-back gives rows from the bottom; flip them so y counts from the top.
inline Image from_bottom_up(const uint8_t *rows, int w, int h)
{
    Image im;
    im.w = w;
    im.h = h;
    im.px.resize((size_t)w * h * 4);
    for (int r = 0; r < h; r++)
        memcpy(&im.px[(size_t)r * w * 4], rows + (size_t)(h - 1 - r) * w * 4, (size_t)w * 4);
    return im;
}

inline Image read_target(mavo_instance *inst)
{
    std::vector<uint8_t> buf((size_t)inst->gl.target.width * inst->gl.target.height * 4);
    int w = 0, h = 0;
    int n = mavo_gl_read_rgba(inst, buf.data(), (int)buf.size(), &w, &h);
    EXPECT_EQ(n, (int)buf.size());
    if (n <= 0)
        return {};
    return from_bottom_up(buf.data(), w, h);
}

// SRC_ALPHA / ONE_MINUS_SRC_ALPHA on all four channels, as the fixed-function
// blender computes it.
inline void blend_px(uint8_t *dst, const uint8_t *src)
{
    const double a = src[3] / 255.0;
    for (int ch = 0; ch < 4; ch++) {
        const double s = ch < 3 ? src[ch] / 255.0 : a;
        dst[ch] = (uint8_t)std::lround((s * a + dst[ch] / 255.0 * (1 - a)) * 255.0);
    }
}

// base with a bw x bh bitmap composited at (x, y) from the top-left, clipped.
inline Image composite(Image base, const std::vector<uint8_t> &bmp, int bw, int bh, int64_t x,
                       int64_t y)
{
    for (int r = 0; r < bh; r++)
        for (int c = 0; c < bw; c++) {
            const int64_t tx = x + c, ty = y + r;
            if (tx < 0 || ty < 0 || tx >= base.w || ty >= base.h)
                continue;
            blend_px(base.at((int)tx, (int)ty), &bmp[((size_t)r * bw + c) * 4]);
        }
    return base;
}

// Every channel within tol; names the first pixel that is not.
inline testing::AssertionResult images_match(const Image &want, const Image &got, int tol = 1)
{
    if (want.w != got.w || want.h != got.h)
        return testing::AssertionFailure()
               << "size " << got.w << "x" << got.h << ", want " << want.w << "x" << want.h;
    for (int y = 0; y < want.h; y++)
        for (int x = 0; x < want.w; x++)
            for (int ch = 0; ch < 4; ch++)
                if (std::abs(want.at(x, y)[ch] - got.at(x, y)[ch]) > tol)
                    return testing::AssertionFailure()
                           << "pixel (" << x << ", " << y << ") channel " << ch << ": got "
                           << (int)got.at(x, y)[ch] << ", want " << (int)want.at(x, y)[ch];
    return testing::AssertionSuccess();
}

// An overlay whose columns cycle through opaque, half, quarter and fully
// transparent pixels, with colours that differ by position.
inline std::vector<uint8_t> alpha_bitmap(int w, int h)
{
    static const uint8_t alphas[] = {255, 128, 0, 64, 200};
    std::vector<uint8_t> v((size_t)w * h * 4);
    for (int r = 0; r < h; r++)
        for (int c = 0; c < w; c++) {
            uint8_t *p = &v[((size_t)r * w + c) * 4];
            p[0] = (uint8_t)(250 - c * 9);
            p[1] = (uint8_t)(20 + r * 17);
            p[2] = (uint8_t)((c * 31 + r * 11) & 0xff);
            p[3] = alphas[(c + r) % 5];
        }
    return v;
}

} // namespace ovt
