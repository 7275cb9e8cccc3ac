// SPDX-License-Identifier: MIT
// Tone and gamut mapping of HDR and wide-gamut video to an SDR BT.709
// display: what the video program and the CPU conversion apply after the
// colour matrix, chosen from the stream's colour description and the
// configuration. SDR BT.709 and BT.601 content is left alone.
#pragma once

#include <cstdint>
#include <cstring>

struct mavo_instance;

// How the non-linear signal is linearised; MAVO_TF_NONE draws the matrix's
// result as it is.
enum { MAVO_TF_NONE = 0, MAVO_TF_GAMMA = 1, MAVO_TF_PQ = 2, MAVO_TF_HLG = 3 };

// The display's reference white: linear 1.0 after the mapping, in cd/m2.
constexpr double MAVO_SDR_WHITE = 203.0;

struct mavo_tone {
    int32_t tf;        // MAVO_TF_*
    int32_t clip;      // 1: luminance and gamut clipped; 0: BT.2390 EETF, desaturation
    int32_t transfer;  // H.273 codes as applied (for the report)
    int32_t primaries;
    float luma[3];     // luminance of linear source RGB
    float gamut[3][3]; // linear source RGB to linear BT.709 RGB
    // EETF: PQ code of the source peak, the target's white in the source's
    // normalised PQ range (maxLum) and the knee (KS; above 1: no knee).
    float eetf[3];
    float peak; // source peak, cd/m2
};

// The mapping for what the GL thread draws now: the stream's colour
// description and the "tone_mapping" and "hdr_peak" keys.
void mavo_tone_choose(const mavo_instance *inst, mavo_tone *t);

// Report names of what was applied.
const char *mavo_tone_transfer_name(const mavo_tone &t);
const char *mavo_tone_primaries_name(const mavo_tone &t);
const char *mavo_tone_mapping_name(const mavo_tone &t);

// The tables the CPU conversion maps through: the linearisation by signal
// value (4096 steps), and the luminance gain and display encoding by the
// logarithm of linear light (128 steps an octave over 2^-24 .. 2).
// The linear-light steps follow the float format: 128 an octave.
enum { MAVO_TONE_LIN = 4097, MAVO_TONE_LOG = 25 * 128 + 1 };
struct mavo_tone_lut {
    mavo_tone t; // what the tables were made for
    float lin[MAVO_TONE_LIN];
    float gain[MAVO_TONE_LOG];
    float enc[MAVO_TONE_LOG];
};

// Fills the tables for t (a few thousand evaluations, once per change).
void mavo_tone_lut_build(mavo_tone_lut *lut, const mavo_tone &t);

// Per-pixel steps, static so that each instruction-set build of the row
// converters keeps its own copy.
static inline float mavo_tone_lin_at(const float *lin, float e)
{
    e = e < 0.0f ? 0.0f : e > 1.0f ? 1.0f : e;
    float p = e * 4096.0f;
    int i = (int)p;
    if (i >= 4096)
        return lin[4096];
    float f = p - (float)i;
    return lin[i] + (lin[i + 1] - lin[i]) * f;
}

// t[k] holds the value at 2^(-24 + k / 128) (k / 128 rounded down) times
// 1 + (k % 128) / 128, the float whose exponent and top 7 mantissa bits are
// k past 2^-24's; interpolated linearly between.
static inline float mavo_tone_log_at(const float *t, float x)
{
    uint32_t b;
    memcpy(&b, &x, 4);
    const int32_t base = (127 - 24) << 7;
    int32_t i = (int32_t)(b >> 16) - base;
    if (!(x > 0.0f) || i < 0)
        return t[0];
    if (i >= MAVO_TONE_LOG - 1)
        return t[MAVO_TONE_LOG - 1];
    float f = (float)(b & 0xffffu) * (1.0f / 65536.0f);
    return t[i] + (t[i + 1] - t[i]) * f;
}

// How far from the grey of luminance w toward c a channel may go and stay
// in [0, 1].
static inline float mavo_tone_room(float c, float w)
{
    if (c > 1.0f)
        return (1.0f - w) / (c - w);
    if (c < 0.0f)
        return w / (w - c);
    return 1.0f;
}

static inline uint32_t mavo_tone_u8(float v)
{
    int32_t i = (int32_t)(v * 255.0f + 0.5f);
    return (uint32_t)(i < 0 ? 0 : i > 255 ? 255 : i);
}

// Non-linear source R'G'B' (clamped here) to an RGBA pixel.
static inline uint32_t mavo_tone_px(const mavo_tone_lut *k, float r, float g, float b)
{
    const mavo_tone &t = k->t;
    float l0 = mavo_tone_lin_at(k->lin, r), l1 = mavo_tone_lin_at(k->lin, g),
          l2 = mavo_tone_lin_at(k->lin, b);
    float y = t.luma[0] * l0 + t.luma[1] * l1 + t.luma[2] * l2;
    float s = mavo_tone_log_at(k->gain, y);
    l0 *= s;
    l1 *= s;
    l2 *= s;
    float o[3];
    for (int c = 0; c < 3; c++)
        o[c] = t.gamut[c][0] * l0 + t.gamut[c][1] * l1 + t.gamut[c][2] * l2;
    // Colours inside the display's range (most of them) need no move.
    bool out = o[0] < 0.0f || o[0] > 1.0f || o[1] < 0.0f || o[1] > 1.0f || o[2] < 0.0f ||
               o[2] > 1.0f;
    if (out && !t.clip) {
        float w = 0.2126f * o[0] + 0.7152f * o[1] + 0.0722f * o[2];
        w = w < 0.0f ? 0.0f : w > 1.0f ? 1.0f : w;
        float m = mavo_tone_room(o[0], w), m1 = mavo_tone_room(o[1], w),
              m2 = mavo_tone_room(o[2], w);
        m = m1 < m ? m1 : m;
        m = m2 < m ? m2 : m;
        for (int c = 0; c < 3; c++)
            o[c] = w + (o[c] - w) * m;
    }
    uint32_t px = 0xff000000u;
    for (int c = 0; c < 3; c++) {
        float v = o[c] < 0.0f ? 0.0f : o[c] > 1.0f ? 1.0f : o[c];
        px |= mavo_tone_u8(mavo_tone_log_at(k->enc, v)) << (8 * c);
    }
    return px;
}
