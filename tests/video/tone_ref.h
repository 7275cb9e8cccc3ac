// SPDX-License-Identifier: MIT
// The RGB an SDR BT.709 display must show for HDR and wide-gamut pictures,
// computed from the published definitions: the PQ EOTF of SMPTE ST 2084, the
// HLG OETF and OOTF of BT.2100, the BT.2020 to BT.709 matrix of BT.2087, the
// EETF of BT.2390 (to a white of 203 cd/m2) on the largest channel, colours
// outside BT.709 moved toward the grey of the same luminance, and the display
// gamma 2.4 of BT.1886; and the test charts (one patch per column, 4:4:4,
// limited range).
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

namespace tone_ref {

// ---- The reference, in double precision ----

inline double pq_eotf(double e) // signal to cd/m2
{
    const double m1 = 0.1593017578125, m2 = 78.84375, c1 = 0.8359375, c2 = 18.8515625,
                 c3 = 18.6875;
    double p = std::pow(std::max(e, 0.0), 1.0 / m2);
    return 10000.0 * std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1.0 / m1);
}

inline double pq_oetf_inv(double nits) // cd/m2 to signal
{
    const double m1 = 0.1593017578125, m2 = 78.84375, c1 = 0.8359375, c2 = 18.8515625,
                 c3 = 18.6875;
    double y = std::pow(std::max(nits, 0.0) / 10000.0, m1);
    return std::pow((c1 + c2 * y) / (1.0 + c3 * y), m2);
}

inline const double hlg_a = 0.17883277, hlg_b = 1.0 - 4.0 * 0.17883277,
             hlg_c = 0.5 - 0.17883277 * std::log(4.0 * 0.17883277);

inline double hlg_oetf(double e)
{
    return e <= 1.0 / 12.0 ? std::sqrt(3.0 * e) : hlg_a * std::log(12.0 * e - hlg_b) + hlg_c;
}

inline double hlg_oetf_inv(double s)
{
    return s <= 0.5 ? s * s / 3.0 : (std::exp((s - hlg_c) / hlg_a) + hlg_b) / 12.0;
}

// BT.2390 EETF, source black and display black 0, display peak 203 cd/m2.
inline double bt2390(double nits, double src_peak)
{
    const double white = 203.0;
    double pw = pq_oetf_inv(src_peak);
    double e1 = std::min(pq_oetf_inv(nits) / pw, 1.0);
    double max_lum = pq_oetf_inv(white) / pw;
    if (max_lum >= 1.0)
        return pq_eotf(e1 * pw);
    double ks = 1.5 * max_lum - 0.5, e2 = e1;
    if (e1 >= ks) {
        double t = (e1 - ks) / (1.0 - ks);
        e2 = (2 * t * t * t - 3 * t * t + 1) * ks + (t * t * t - 2 * t * t + t) * (1 - ks) +
             (-2 * t * t * t + 3 * t * t) * max_lum;
    }
    return pq_eotf(e2 * pw);
}

enum class trc { sdr, pq, hlg };

// BT.2020 Y'CbCr coefficients.
inline const double kr = 0.2627, kb = 0.0593, kg = 1.0 - kr - kb;

struct rgb {
    double r, g, b;
};

// Non-linear BT.2020 R'G'B' of one pixel to the display's 8-bit codes.
inline rgb display(rgb e, trc t, double peak, bool bt2020 = true)
{
    e = {std::clamp(e.r, 0.0, 1.0), std::clamp(e.g, 0.0, 1.0), std::clamp(e.b, 0.0, 1.0)};
    auto to709 = [&](rgb c) {
        if (!bt2020)
            return c;
        return rgb{1.6605 * c.r - 0.5876 * c.g - 0.0728 * c.b,
                   -0.1246 * c.r + 1.1329 * c.g - 0.0083 * c.b,
                   -0.0182 * c.r - 0.1006 * c.g + 1.1187 * c.b};
    };
    rgb l;
    if (t == trc::sdr) {
        l = to709({std::pow(e.r, 2.4), std::pow(e.g, 2.4), std::pow(e.b, 2.4)});
    } else {
        if (t == trc::pq) {
            l = {pq_eotf(e.r), pq_eotf(e.g), pq_eotf(e.b)}; // cd/m2
        } else {
            l = {hlg_oetf_inv(e.r), hlg_oetf_inv(e.g), hlg_oetf_inv(e.b)}; // scene light
            double ys = kr * l.r + kg * l.g + kb * l.b;
            double k = 1000.0 * std::pow(ys, 0.2); // OOTF of a 1000 cd/m2 display
            l = {l.r * k, l.g * k, l.b * k};
        }
        l = to709(l);
        // The EETF on the largest channel: hue and saturation kept.
        double m = std::max({l.r, l.g, l.b});
        double s = m > 0 ? bt2390(m, peak) / m / 203.0 : 0.0;
        l = {l.r * s, l.g * s, l.b * s};
    }
    double w = std::clamp(0.2126 * l.r + 0.7152 * l.g + 0.0722 * l.b, 0.0, 1.0);
    double m = 1.0;
    for (double c : {l.r, l.g, l.b}) {
        if (c > 1.0)
            m = std::min(m, (1.0 - w) / (c - w));
        if (c < 0.0)
            m = std::min(m, w / (w - c));
    }
    l = {w + (l.r - w) * m, w + (l.g - w) * m, w + (l.b - w) * m};
    auto enc = [](double v) { return std::round(255.0 * std::pow(std::clamp(v, 0.0, 1.0), 1 / 2.4)); };
    return {enc(l.r), enc(l.g), enc(l.b)};
}

// ---- Test pictures: one patch per column, 4:4:4, limited range ----

struct chart {
    std::vector<rgb> patch; // non-linear R'G'B' wanted in each column
};

struct coded {
    int bits;
    std::vector<int> y, u, v; // per column
};

inline coded code_chart(const chart &c, int bits)
{
    coded out{bits, {}, {}, {}};
    double k = (double)(1 << (bits - 8));
    for (const rgb &p : c.patch) {
        double y = kr * p.r + kg * p.g + kb * p.b;
        double cb = (p.b - y) / (2 * (1 - kb)), cr = (p.r - y) / (2 * (1 - kr));
        out.y.push_back((int)std::lround((16 + 219 * y) * k));
        out.u.push_back((int)std::lround((128 + 224 * cb) * k));
        out.v.push_back((int)std::lround((128 + 224 * cr) * k));
    }
    return out;
}

// The R'G'B' the codes stand for (what a correct reading of them gives).
inline rgb decode(const coded &c, size_t i)
{
    double k = (double)(1 << (c.bits - 8));
    double y = (c.y[i] / k - 16) / 219, cb = (c.u[i] / k - 128) / 224, cr = (c.v[i] / k - 128) / 224;
    double r = y + 2 * (1 - kr) * cr, b = y + 2 * (1 - kb) * cb;
    return {r, (y - kr * r - kb * b) / kg, b};
}

inline const int k_h = 16;

struct frame_buf {
    std::vector<uint8_t> plane[3];
    int w = 0, bytes = 1;
    lb_video_frame frame() const
    {
        lb_video_frame fr;
        memset(&fr, 0, sizeof fr);
        fr.width = w;
        fr.height = k_h;
        fr.pix_fmt = bytes == 2 ? AV_PIX_FMT_YUV444P10LE : AV_PIX_FMT_YUV444P;
        for (int i = 0; i < 3; i++) {
            fr.data[i] = plane[i].data();
            fr.stride[i] = w * bytes;
        }
        return fr;
    }
};

inline frame_buf make_frame(const coded &c)
{
    frame_buf f;
    f.w = (int)c.y.size();
    f.bytes = c.bits > 8 ? 2 : 1;
    const std::vector<int> *src[3] = {&c.y, &c.u, &c.v};
    for (int p = 0; p < 3; p++) {
        f.plane[p].resize((size_t)f.w * k_h * f.bytes);
        for (int row = 0; row < k_h; row++)
            for (int x = 0; x < f.w; x++) {
                int v = (*src[p])[(size_t)x];
                uint8_t *d = f.plane[p].data() + ((size_t)row * f.w + x) * f.bytes;
                d[0] = (uint8_t)(v & 0xff);
                if (f.bytes == 2)
                    d[1] = (uint8_t)(v >> 8);
            }
    }
    return f;
}

// Linear-light patches of each chart, turned into signals by the transfer.
inline chart grey_ramp(trc t)
{
    chart c;
    for (int i = 0; i < 64; i++) {
        double s = i / 63.0;
        if (t == trc::pq) // luminance 0..10000 cd/m2, evenly in PQ
            s = pq_oetf_inv(10000.0 * std::pow(i / 63.0, 4.0));
        c.patch.push_back({s, s, s});
    }
    return c;
}

// 75% bars of the eight colours of the BT.2020 cube at a peak of L cd/m2
// (PQ) or the scene light of a nominal 1000 cd/m2 display (HLG), plus
// the full primaries and a few skin and sky tones.
inline chart colour_bars(trc t, double nits)
{
    const rgb lin[] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0}, {1, 0, 1}, {1, 0, 0},
                       {0, 0, 1}, {0, 0, 0}, {0.75, 0.5, 0.4}, {0.3, 0.5, 0.9},
                       {0.9, 0.2, 0.1}, {0.05, 0.6, 0.2}, {0.5, 0.5, 0.5}, {0.02, 0.01, 0.015},
                       {0.2, 0.1, 0.8}, {1, 0.9, 0.2}};
    chart c;
    for (double level : {0.75, 1.0}) {
        for (const rgb &p : lin) {
            auto sig = [&](double v) {
                v *= level;
                return t == trc::pq ? pq_oetf_inv(v * nits) : hlg_oetf(v * nits / 1000.0);
            };
            c.patch.push_back({sig(p.r), sig(p.g), sig(p.b)});
        }
    }
    return c;
}

// A BT.2020 SDR chart: saturated and mixed colours the BT.709 gamut cannot
// hold, and greys it can.
inline chart sdr_chart()
{
    chart c;
    for (int i = 0; i < 6; i++) {
        double a = i / 5.0;
        c.patch.push_back({a, a, a});
        c.patch.push_back({a, 0.2 * a, 0.1});
        c.patch.push_back({0.1, a, 0.3});
        c.patch.push_back({0.3 * a, 0.2, a});
        c.patch.push_back({0.9, 0.8 * a, 0.5});
    }
    return c;
}

} // namespace tone_ref
