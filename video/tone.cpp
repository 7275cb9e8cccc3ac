// SPDX-License-Identifier: MIT
// Choosing the tone and gamut mapping of a stream and the CPU path's tables.
#include "video/tone.h"

#include <cmath>

#include "core/config.h"
#include "core/instance.h"

namespace {

// Chromaticities of red, green, blue and white.
struct primaries {
    double xy[4][2];
};

const primaries k_bt709 = {{{0.640, 0.330}, {0.300, 0.600}, {0.150, 0.060}, {0.3127, 0.3290}}};
const primaries k_bt2020 = {{{0.708, 0.292}, {0.170, 0.797}, {0.131, 0.046}, {0.3127, 0.3290}}};
const primaries k_p3d65 = {{{0.680, 0.320}, {0.265, 0.690}, {0.150, 0.060}, {0.3127, 0.3290}}};

void invert3(const double m[3][3], double r[3][3])
{
    double d = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
               m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            int a = (j + 1) % 3, b = (j + 2) % 3, c = (i + 1) % 3, e = (i + 2) % 3;
            r[i][j] = (m[a][c] * m[b][e] - m[a][e] * m[b][c]) / d;
        }
}

// Linear RGB to XYZ for a set of primaries.
void to_xyz(const primaries &p, double m[3][3])
{
    double c[3][3], ci[3][3];
    for (int k = 0; k < 3; k++) {
        double x = p.xy[k][0], y = p.xy[k][1];
        c[0][k] = x / y;
        c[1][k] = 1.0;
        c[2][k] = (1.0 - x - y) / y;
    }
    double wx = p.xy[3][0], wy = p.xy[3][1];
    double w[3] = {wx / wy, 1.0, (1.0 - wx - wy) / wy};
    invert3(c, ci);
    for (int k = 0; k < 3; k++) {
        double s = ci[k][0] * w[0] + ci[k][1] * w[1] + ci[k][2] * w[2];
        for (int r = 0; r < 3; r++)
            m[r][k] = c[r][k] * s;
    }
}

const primaries *primaries_of(int h273)
{
    if (h273 == 9)
        return &k_bt2020;
    if (h273 == 12)
        return &k_p3d65;
    return nullptr; // BT.709, BT.601 and the unknown: drawn as BT.709
}

// PQ (SMPTE ST 2084): signal to luminance / 10000 and back.
constexpr double k_m1 = 2610.0 / 16384.0, k_m2 = 2523.0 / 4096.0 * 128.0;
constexpr double k_c1 = 3424.0 / 4096.0, k_c2 = 2413.0 / 4096.0 * 32.0,
                 k_c3 = 2392.0 / 4096.0 * 32.0;

double pq_eotf(double e)
{
    double p = pow(e < 0.0 ? 0.0 : e, 1.0 / k_m2);
    double n = p - k_c1;
    return pow((n < 0.0 ? 0.0 : n) / (k_c2 - k_c3 * p), 1.0 / k_m1);
}

double pq_inv(double y)
{
    double p = pow(y < 0.0 ? 0.0 : y, k_m1);
    return pow((k_c1 + k_c2 * p) / (1.0 + k_c3 * p), k_m2);
}

double hlg_inv(double e)
{
    constexpr double a = 0.17883277, b = 0.28466892, c = 0.55991073;
    return e <= 0.5 ? e * e / 3.0 : (exp((e - c) / a) + b) / 12.0;
}

// BT.2390 EETF on luminance in cd/m2, source black and target black at 0.
double eetf(const mavo_tone &t, double nits)
{
    double e = pq_inv(nits / 10000.0) / t.eetf[0];
    e = e > 1.0 ? 1.0 : e;
    double ks = t.eetf[2], maxl = t.eetf[1];
    if (e > ks) {
        double u = (e - ks) / (1.0 - ks), u2 = u * u, u3 = u2 * u;
        e = (2.0 * u3 - 3.0 * u2 + 1.0) * ks + (u3 - 2.0 * u2 + u) * (1.0 - ks) +
            (3.0 * u2 - 2.0 * u3) * maxl;
    }
    return pq_eotf(e * t.eetf[0]) * 10000.0;
}

// The luminance gain for the largest linear BT.709 channel m (in units of
// 10000 cd/m2): what the EETF (or the clip) makes of it, relative to white.
double gain_of(const mavo_tone &t, double m)
{
    if (t.tf == MAVO_TF_GAMMA)
        return 1.0;
    double nits = m * 10000.0;
    double out = t.clip ? nits : eetf(t, nits);
    return out / (MAVO_SDR_WHITE * m);
}

// HLG's OOTF for scene luminance y (a 1000 cd/m2 display, gamma 1.2), in
// units of 10000 cd/m2; 1 for the other transfers.
double ootf_of(const mavo_tone &t, double y)
{
    return t.tf == MAVO_TF_HLG ? 0.1 * pow(y, 0.2) : 1.0;
}

// The source peak of PQ video, first found of: the host's "hdr_peak", the
// stream's metadata, 1000 cd/m2. HLG is defined for a 1000 cd/m2 display.
void choose_peak(const mavo_instance *inst, mavo_tone *t)
{
    t->peak = 1000.0f;
    t->peak_from = MAVO_PEAK_DEFAULT;
    if (t->tf != MAVO_TF_PQ)
        return;
    if (inst->cfg.hdr_peak > 0) {
        t->peak = (float)inst->cfg.hdr_peak;
        t->peak_from = MAVO_PEAK_CONFIG;
    } else if (inst->hdr.stream_peak > 0) {
        t->peak = (float)inst->hdr.stream_peak;
        t->peak_from = MAVO_PEAK_STREAM;
    }
}

} // namespace

void mavo_tone_choose(const mavo_instance *inst, mavo_tone *t)
{
    memset(t, 0, sizeof *t);
    const lb_hdr_metadata &m = inst->hdr.meta;
    int mode = inst->cfg.tone_mapping;
    if (!m.has_color || mode == MAVO_TONE_OFF)
        return;
    int trc = m.color_transfer;
    const primaries *src = primaries_of(m.color_primaries);
    t->tf = trc == 16 ? MAVO_TF_PQ : trc == 18 ? MAVO_TF_HLG : src ? MAVO_TF_GAMMA : MAVO_TF_NONE;
    if (t->tf == MAVO_TF_NONE)
        return;
    t->clip = mode == MAVO_TONE_CLIP;
    t->transfer = trc;
    t->primaries = m.color_primaries;
    double from[3][3], to[3][3], back[3][3];
    to_xyz(src ? *src : k_bt709, from);
    to_xyz(k_bt709, to);
    invert3(to, back);
    for (int r = 0; r < 3; r++) {
        t->luma[r] = (float)from[1][r];
        for (int c = 0; c < 3; c++)
            t->gamut[r][c] = (float)(back[r][0] * from[0][c] + back[r][1] * from[1][c] +
                                     back[r][2] * from[2][c]);
    }
    choose_peak(inst, t);
    double pw = pq_inv(t->peak / 10000.0), maxl = pq_inv(MAVO_SDR_WHITE / 10000.0) / pw;
    t->eetf[0] = (float)pw;
    t->eetf[1] = (float)maxl;
    // A peak at or below the white needs no knee.
    t->eetf[2] = maxl >= 1.0 ? 2.0f : (float)(1.5 * maxl - 0.5);
}

const char *mavo_tone_transfer_name(const mavo_tone &t)
{
    return t.tf == MAVO_TF_PQ ? "pq" : t.tf == MAVO_TF_HLG ? "hlg" : "sdr";
}

const char *mavo_tone_primaries_name(const mavo_tone &t)
{
    return t.primaries == 9 ? "bt2020" : t.primaries == 12 ? "p3-d65" : "bt709";
}

const char *mavo_tone_mapping_name(const mavo_tone &t)
{
    if (t.tf == MAVO_TF_NONE)
        return "off";
    if (t.tf == MAVO_TF_GAMMA)
        return t.clip ? "clip" : "gamut";
    return t.clip ? "clip" : "bt2390";
}

int mavo_tone_peak_shown(const mavo_tone &t)
{
    return t.tf == MAVO_TF_PQ || t.tf == MAVO_TF_HLG ? (int)t.peak : 0;
}

const char *mavo_tone_peak_source_name(const mavo_tone &t)
{
    if (t.tf == MAVO_TF_NONE || t.tf == MAVO_TF_GAMMA)
        return "none";
    return t.peak_from == MAVO_PEAK_CONFIG   ? "config"
           : t.peak_from == MAVO_PEAK_STREAM ? "stream"
                                             : "default";
}

void mavo_tone_lut_build(mavo_tone_lut *lut, const mavo_tone &t)
{
    lut->t = t;
    for (int i = 0; i < MAVO_TONE_LIN; i++) {
        double e = i / 4096.0;
        lut->lin[i] = (float)(t.tf == MAVO_TF_PQ    ? pq_eotf(e)
                              : t.tf == MAVO_TF_HLG ? hlg_inv(e)
                                                    : pow(e, 2.4));
    }
    for (int i = 0; i < MAVO_TONE_LOG; i++) {
        // Entry i is where the float's exponent and top 7 mantissa bits are i.
        double x = ldexp(1.0 + (i & 127) / 128.0, -24 + (i >> 7));
        lut->gain[i] = (float)gain_of(t, x);
        lut->ootf[i] = (float)ootf_of(t, x);
    }
    for (int i = 0; i < MAVO_TONE_ENC; i++) {
        const int steps = 1 << MAVO_TONE_ENC_BITS;
        double x = ldexp(1.0 + (i % steps + 0.5) / steps, -20 + i / steps);
        double c = floor(255.0 * pow(x, 1.0 / 2.4) + 0.5);
        lut->enc8[i] = (uint8_t)(c > 255.0 ? 255.0 : c);
    }
    memset(lut->enc8 + MAVO_TONE_ENC, 0, 3);
}
