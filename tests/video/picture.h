// SPDX-License-Identifier: MIT
// Test pictures for the renderer and the RGB they must turn into, computed
// here from the standards' definitions (Kr/Kb of BT.601, BT.709 and BT.2020,
// the n-bit limited and full ranges) and from GL's bilinear sampling with
// clamp-to-edge, independently of the renderer's shader and its constants.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "mavo/backend.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

enum class pic_kind { planar, semi, packed, gray };

struct pic_format {
    int fmt;
    const char *name;
    pic_kind kind;
    int bytes;  // per sample (packed: per pixel)
    int cx, cy; // chroma subsampling shifts (1 = halved)
    int bits;   // code depth the renderer must assume (P010: 16, its codes sit high)
    int shift;  // left shift of the stored value (P010: 6)
    bool full;
    bool swap;  // NV21
    // packed: byte offsets of R, G, B in a pixel
    int ro, go, bo;
};

inline const std::vector<pic_format> &all_formats()
{
    static const std::vector<pic_format> v = {
        {AV_PIX_FMT_YUV420P, "YUV420P", pic_kind::planar, 1, 1, 1, 8, 0, false, false, 0, 0, 0},
        {AV_PIX_FMT_YUV422P, "YUV422P", pic_kind::planar, 1, 1, 0, 8, 0, false, false, 0, 0, 0},
        {AV_PIX_FMT_YUV444P, "YUV444P", pic_kind::planar, 1, 0, 0, 8, 0, false, false, 0, 0, 0},
        {AV_PIX_FMT_YUVJ420P, "YUVJ420P", pic_kind::planar, 1, 1, 1, 8, 0, true, false, 0, 0, 0},
        {AV_PIX_FMT_YUVJ422P, "YUVJ422P", pic_kind::planar, 1, 1, 0, 8, 0, true, false, 0, 0, 0},
        {AV_PIX_FMT_YUVJ444P, "YUVJ444P", pic_kind::planar, 1, 0, 0, 8, 0, true, false, 0, 0, 0},
        {AV_PIX_FMT_NV12, "NV12", pic_kind::semi, 1, 1, 1, 8, 0, false, false, 0, 0, 0},
        {AV_PIX_FMT_NV21, "NV21", pic_kind::semi, 1, 1, 1, 8, 0, false, true, 0, 0, 0},
        {AV_PIX_FMT_GRAY8, "GRAY8", pic_kind::gray, 1, 0, 0, 8, 0, true, false, 0, 0, 0},
        {AV_PIX_FMT_GRAY16LE, "GRAY16LE", pic_kind::gray, 2, 0, 0, 16, 0, true, false, 0, 0, 0},
        {AV_PIX_FMT_GRAY10LE, "GRAY10LE", pic_kind::gray, 2, 0, 0, 10, 0, true, false, 0, 0, 0},
        {AV_PIX_FMT_YUV420P10LE, "YUV420P10LE", pic_kind::planar, 2, 1, 1, 10, 0, false, false, 0, 0, 0},
        {AV_PIX_FMT_YUV422P10LE, "YUV422P10LE", pic_kind::planar, 2, 1, 0, 10, 0, false, false, 0, 0, 0},
        {AV_PIX_FMT_YUV444P10LE, "YUV444P10LE", pic_kind::planar, 2, 0, 0, 10, 0, false, false, 0, 0, 0},
        {AV_PIX_FMT_P010LE, "P010LE", pic_kind::semi, 2, 1, 1, 16, 6, false, false, 0, 0, 0},
        {AV_PIX_FMT_P016LE, "P016LE", pic_kind::semi, 2, 1, 1, 16, 0, false, false, 0, 0, 0},
        {AV_PIX_FMT_RGB24, "RGB24", pic_kind::packed, 3, 0, 0, 8, 0, false, false, 0, 1, 2},
        {AV_PIX_FMT_BGR24, "BGR24", pic_kind::packed, 3, 0, 0, 8, 0, false, false, 2, 1, 0},
        {AV_PIX_FMT_RGBA, "RGBA", pic_kind::packed, 4, 0, 0, 8, 0, false, false, 0, 1, 2},
        {AV_PIX_FMT_BGRA, "BGRA", pic_kind::packed, 4, 0, 0, 8, 0, false, false, 2, 1, 0},
        {AV_PIX_FMT_ARGB, "ARGB", pic_kind::packed, 4, 0, 0, 8, 0, false, false, 1, 2, 3},
        {AV_PIX_FMT_ABGR, "ABGR", pic_kind::packed, 4, 0, 0, 8, 0, false, false, 3, 2, 1},
        {AV_PIX_FMT_RGB0, "RGB0", pic_kind::packed, 4, 0, 0, 8, 0, false, false, 0, 1, 2},
        {AV_PIX_FMT_BGR0, "BGR0", pic_kind::packed, 4, 0, 0, 8, 0, false, false, 2, 1, 0},
    };
    return v;
}

inline const pic_format *find_format(int fmt)
{
    for (const pic_format &f : all_formats())
        if (f.fmt == fmt)
            return &f;
    return nullptr;
}

// Small deterministic generator.
struct pic_rng {
    uint32_t s;
    uint32_t next()
    {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
};

// A picture in one format with its planes, codes kept per sample for the
// reference. Padding bytes between row end and stride hold 0xEE; a padded
// picture's V plane has a longer stride than its U plane.
struct test_picture {
    const pic_format *f = nullptr;
    int w = 0, h = 0;
    int cw = 0, ch = 0;
    std::vector<uint8_t> plane[3];
    int stride[3] = {0, 0, 0};
    // Codes (before the P010 shift): Y at w x h, U and V at cw x ch; packed:
    // R, G, B in y, u, v.
    std::vector<int> y, u, v;

    lb_video_frame frame(bool zero_strides = false) const
    {
        lb_video_frame fr;
        memset(&fr, 0, sizeof fr);
        fr.width = w;
        fr.height = h;
        fr.pix_fmt = f->fmt;
        for (int i = 0; i < 3; i++) {
            fr.data[i] = plane[i].empty() ? nullptr : plane[i].data();
            fr.stride[i] = plane[i].empty() || zero_strides ? 0 : stride[i];
        }
        return fr;
    }
};

// Bytes V's rows carry beyond U's padding: three samples, so that the two
// strides differ in their alignment too.
inline int v_extra_pad(int bytes)
{
    return 3 * bytes;
}

// Sample pattern: noise everywhere when `smooth` is false; slow gradients for
// chroma when true (for sizes where GL's filter weights are not exact in 8 bits).
inline test_picture make_picture(const pic_format &f, int w, int h, int pad, bool smooth,
                                 uint32_t seed = 1)
{
    test_picture p;
    p.f = &f;
    p.w = w;
    p.h = h;
    p.cw = f.cx ? (w + 1) / 2 : w;
    p.ch = f.cy ? (h + 1) / 2 : h;
    pic_rng rng{seed * 2654435761u + 17};
    int maxc = (1 << (f.bits - f.shift)) - 1; // largest stored code
    auto put = [&](std::vector<uint8_t> &pl, int stride, int x, int row, int bytes, int code) {
        uint8_t *d = pl.data() + (size_t)row * stride + (size_t)x * bytes;
        if (bytes == 1) {
            d[0] = (uint8_t)code;
        } else {
            uint32_t v = (uint32_t)code << f.shift;
            d[0] = (uint8_t)(v & 0xff);
            d[1] = (uint8_t)(v >> 8);
        }
    };
    if (f.kind == pic_kind::packed) {
        // R, G and B codes kept in y, u and v at full size.
        p.cw = w;
        p.ch = h;
        p.stride[0] = w * f.bytes + pad;
        p.plane[0].assign((size_t)p.stride[0] * h, 0xEE);
        std::vector<int> *ch[3] = {&p.y, &p.u, &p.v};
        for (std::vector<int> *c : ch)
            c->resize((size_t)w * h);
        for (int r = 0; r < h; r++)
            for (int x = 0; x < w; x++) {
                uint8_t *d = p.plane[0].data() + (size_t)r * p.stride[0] + (size_t)x * f.bytes;
                if (f.bytes == 4)
                    d[0] = d[1] = d[2] = d[3] = 0x5A; // filler and alpha: never shown
                const int off[3] = {f.ro, f.go, f.bo};
                for (int c = 0; c < 3; c++) {
                    int code = (int)(rng.next() & 0xff);
                    d[off[c]] = (uint8_t)code;
                    (*ch[c])[(size_t)r * w + x] = code;
                }
            }
        return p;
    }
    p.stride[0] = w * f.bytes + pad;
    p.plane[0].assign((size_t)p.stride[0] * h, 0xEE);
    p.y.resize((size_t)w * h);
    for (int r = 0; r < h; r++)
        for (int x = 0; x < w; x++) {
            int code = (int)(rng.next() % (uint32_t)(maxc + 1));
            p.y[(size_t)r * w + x] = code;
            put(p.plane[0], p.stride[0], x, r, f.bytes, code);
        }
    if (f.kind == pic_kind::gray)
        return p;
    p.u.resize((size_t)p.cw * p.ch);
    p.v.resize((size_t)p.cw * p.ch);
    for (int r = 0; r < p.ch; r++)
        for (int x = 0; x < p.cw; x++) {
            int cu, cv;
            if (smooth) {
                double fx = (double)x / p.cw, fy = (double)r / p.ch;
                cu = (int)std::lround(maxc * (0.1 + 0.8 * fx));
                cv = (int)std::lround(maxc * (0.85 - 0.7 * (0.5 * fx + 0.5 * fy)));
            } else {
                cu = (int)(rng.next() % (uint32_t)(maxc + 1));
                cv = (int)(rng.next() % (uint32_t)(maxc + 1));
            }
            p.u[(size_t)r * p.cw + x] = cu;
            p.v[(size_t)r * p.cw + x] = cv;
        }
    if (f.kind == pic_kind::semi) {
        p.stride[1] = p.cw * 2 * f.bytes + pad;
        p.plane[1].assign((size_t)p.stride[1] * p.ch, 0xEE);
        for (int r = 0; r < p.ch; r++)
            for (int x = 0; x < p.cw; x++) {
                int a = p.u[(size_t)r * p.cw + x], b = p.v[(size_t)r * p.cw + x];
                if (f.swap)
                    std::swap(a, b);
                put(p.plane[1], p.stride[1], 2 * x, r, f.bytes, a);
                put(p.plane[1], p.stride[1], 2 * x + 1, r, f.bytes, b);
            }
        return p;
    }
    // A padded picture pads V further than U, so that each plane's stride is
    // its own (a decoder's planes need not share one) and a V plane read with
    // U's stride shows.
    for (int i = 1; i < 3; i++) {
        p.stride[i] = p.cw * f.bytes + pad + (i == 2 && pad > 0 ? v_extra_pad(f.bytes) : 0);
        p.plane[i].assign((size_t)p.stride[i] * p.ch, 0xEE);
        const std::vector<int> &src = i == 1 ? p.u : p.v;
        for (int r = 0; r < p.ch; r++)
            for (int x = 0; x < p.cw; x++)
                put(p.plane[i], p.stride[i], x, r, f.bytes, src[(size_t)r * p.cw + x]);
    }
    return p;
}

enum class ref_matrix { bt601, bt709, bt2020 };

// GL's bilinear sample of a plane of values (tw x th) at the centre of
// target pixel (i, j) of a W x H target, with clamp-to-edge.
template <typename T>
inline double bilinear(const std::vector<T> &c, int tw, int th, int i, int j, int W, int H,
                       int channels = 1, int channel = 0)
{
    double x = (i + 0.5) / W * tw - 0.5, y = (j + 0.5) / H * th - 0.5;
    int x0 = (int)std::floor(x), y0 = (int)std::floor(y);
    double fx = x - x0, fy = y - y0;
    auto at = [&](int xx, int yy) {
        xx = std::clamp(xx, 0, tw - 1);
        yy = std::clamp(yy, 0, th - 1);
        return (double)c[((size_t)yy * tw + xx) * channels + channel];
    };
    return (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) +
           fy * ((1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1));
}

// The exact colours (0..255, not rounded, clipped to the RGB cube) of the
// picture's planes sampled at the centres of a W x H target, top row first,
// three values a pixel.
inline std::vector<double> exact_rgb(const test_picture &p, int W, int H, ref_matrix m)
{
    const pic_format &f = *p.f;
    std::vector<double> out((size_t)W * H * 3);
    double kr = 0.299, kb = 0.114;
    if (m == ref_matrix::bt709) {
        kr = 0.2126;
        kb = 0.0722;
    } else if (m == ref_matrix::bt2020) {
        kr = 0.2627;
        kb = 0.0593;
    }
    double kg = 1 - kr - kb;
    int n = f.bits;
    double maxcode = (double)((1 << n) - 1);
    double unit = (double)(1 << (n - 8)); // one 8-bit code step in n-bit codes
    double shift = (double)(1 << f.shift);
    auto to8 = [](double v) { return std::clamp(v, 0.0, 1.0) * 255.0; };
    for (int j = 0; j < H; j++) {
        double *row = out.data() + (size_t)j * W * 3;
        for (int i = 0; i < W; i++) {
            double *px = row + (size_t)i * 3;
            if (f.kind == pic_kind::packed) {
                px[0] = bilinear(p.y, p.w, p.h, i, j, W, H);
                px[1] = bilinear(p.u, p.w, p.h, i, j, W, H);
                px[2] = bilinear(p.v, p.w, p.h, i, j, W, H);
                continue;
            }
            double yc = bilinear(p.y, p.w, p.h, i, j, W, H) * shift;
            double ey = f.full ? yc / maxcode : (yc / unit - 16.0) / 219.0;
            if (f.kind == pic_kind::gray) {
                px[0] = px[1] = px[2] = to8(ey);
                continue;
            }
            double uc = bilinear(p.u, p.cw, p.ch, i, j, W, H) * shift;
            double vc = bilinear(p.v, p.cw, p.ch, i, j, W, H) * shift;
            double half = (double)(1 << (n - 1));
            double pb = f.full ? (uc - half) / maxcode : (uc / unit - 128.0) / 224.0;
            double pr = f.full ? (vc - half) / maxcode : (vc / unit - 128.0) / 224.0;
            double r = ey + 2 * (1 - kr) * pr;
            double b = ey + 2 * (1 - kb) * pb;
            double g = (ey - kr * r - kb * b) / kg;
            px[0] = to8(r);
            px[1] = to8(g);
            px[2] = to8(b);
        }
    }
    return out;
}

// Rounds exact colours (top row first) to the read-back's layout: RGBA,
// bottom row first.
inline std::vector<uint8_t> to_readback(const std::vector<double> &rgb, int W, int H)
{
    std::vector<uint8_t> out((size_t)W * H * 4);
    for (int j = 0; j < H; j++)
        for (int i = 0; i < W; i++) {
            const double *s = rgb.data() + ((size_t)j * W + i) * 3;
            uint8_t *d = out.data() + ((size_t)(H - 1 - j) * W + i) * 4;
            for (int c = 0; c < 3; c++)
                d[c] = (uint8_t)std::lround(s[c]);
            d[3] = 255;
        }
    return out;
}

// The expected RGBA picture as the renderer's read-back gives it when the
// planes are sampled at the target's pixels (the video program): target
// W x H, bottom row first.
inline std::vector<uint8_t> expected_rgba(const test_picture &p, int W, int H, ref_matrix m)
{
    return to_readback(exact_rgb(p, W, H, m), W, H);
}

// The same when the picture is converted to RGB at its own size first and
// the RGB picture is then sampled over the W x H target (the CPU path):
// colours outside the RGB cube are clipped before filtering.
inline std::vector<uint8_t> expected_rgba_scaled_rgb(const test_picture &p, int W, int H,
                                                     ref_matrix m)
{
    std::vector<double> src = exact_rgb(p, p.w, p.h, m), out((size_t)W * H * 3);
    for (int j = 0; j < H; j++)
        for (int i = 0; i < W; i++)
            for (int c = 0; c < 3; c++)
                out[((size_t)j * W + i) * 3 + c] = bilinear(src, p.w, p.h, i, j, W, H, 3, c);
    return to_readback(out, W, H);
}

struct rgba_diff {
    int max = 0;
    long over = 0; // components beyond the tolerance
    int first_x = -1, first_y = -1;
};

inline rgba_diff compare_rgba(const std::vector<uint8_t> &got, const std::vector<uint8_t> &want,
                              int W, int tolerance)
{
    rgba_diff d;
    for (size_t k = 0; k < want.size() && k < got.size(); k++) {
        int e = std::abs((int)got[k] - (int)want[k]);
        d.max = std::max(d.max, e);
        if (e > tolerance) {
            if (d.over++ == 0) {
                d.first_x = (int)((k / 4) % W);
                d.first_y = (int)((k / 4) / W);
            }
        }
    }
    return d;
}

// An RGB24 picture whose every pixel encodes k: (k & 255, k >> 8, 0x55).
struct tagged_picture {
    std::vector<uint8_t> rgb;
    lb_video_frame fr;
    tagged_picture(int w, int h, int k) : rgb((size_t)w * h * 3)
    {
        tag(k);
        memset(&fr, 0, sizeof fr);
        fr.width = w;
        fr.height = h;
        fr.pix_fmt = AV_PIX_FMT_RGB24;
        fr.data[0] = rgb.data();
        fr.stride[0] = w * 3;
    }
    void tag(int k)
    {
        for (size_t i = 0; i < rgb.size(); i += 3) {
            rgb[i] = (uint8_t)(k & 0xff);
            rgb[i + 1] = (uint8_t)(k >> 8);
            rgb[i + 2] = 0x55;
        }
    }
};

// The k of a read-back picture, -1 when its pixels disagree (a torn picture).
inline int picture_tag(const std::vector<uint8_t> &rgba)
{
    if (rgba.size() < 4)
        return -1;
    for (size_t i = 4; i < rgba.size(); i += 4)
        if (memcmp(&rgba[i], &rgba[0], 4) != 0)
            return -1;
    if (rgba[2] != 0x55)
        return -1;
    return rgba[0] | rgba[1] << 8;
}
