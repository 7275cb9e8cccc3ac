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
    int32_t peak_from; // MAVO_PEAK_*: where the peak came from
};

// Where the source peak comes from: the configuration's "hdr_peak", the
// stream's metadata (mavo_video_set_hdr_peak), or the 1000 cd/m2 default
// (always for HLG).
enum { MAVO_PEAK_DEFAULT = 0, MAVO_PEAK_CONFIG = 1, MAVO_PEAK_STREAM = 2 };

// The mapping for what the GL thread draws now: the stream's colour
// description and the "tone_mapping" and "hdr_peak" keys.
void mavo_tone_choose(const mavo_instance *inst, mavo_tone *t);

// Report names of what was applied.
const char *mavo_tone_transfer_name(const mavo_tone &t);
const char *mavo_tone_primaries_name(const mavo_tone &t);
const char *mavo_tone_mapping_name(const mavo_tone &t);
// The peak mapped from (0 when nothing is tone-mapped) and where it came
// from: "config", "stream" or "default"; "none" when nothing is tone-mapped.
int mavo_tone_peak_shown(const mavo_tone &t);
const char *mavo_tone_peak_source_name(const mavo_tone &t);

// The tables the CPU conversion maps through: the linearisation by signal
// value (4096 steps, read at the nearest); HLG's OOTF by scene luminance and
// the luminance gain by the largest BT.709 channel, by the logarithm of
// linear light (128 steps an octave over 2^-24 .. 2, interpolated: the
// float format's exponent and top mantissa bits are the index); the display
// encoding as 8-bit codes, 512 steps an octave over 2^-20 .. 2 (each the code
// of its step's middle: a step is under a fifth of a code value wide, and
// below 2^-20 the code is 0).
enum { MAVO_TONE_LIN = 4097, MAVO_TONE_LOG = 25 * 128 + 1 };
enum { MAVO_TONE_ENC_BITS = 9, MAVO_TONE_ENC = 21 << MAVO_TONE_ENC_BITS };
struct mavo_tone_lut {
    mavo_tone t; // what the tables were made for
    float lin[MAVO_TONE_LIN];
    float ootf[MAVO_TONE_LOG];
    float gain[MAVO_TONE_LOG];
    uint8_t enc8[MAVO_TONE_ENC + 3]; // 3 spare bytes: read 4 at a time
};

// Fills the tables for t (a few thousand evaluations, once per change).
void mavo_tone_lut_build(mavo_tone_lut *lut, const mavo_tone &t);
