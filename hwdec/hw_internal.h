// SPDX-License-Identifier: MIT
// Helpers shared by the hardware-decoding files (device, probe, sessions).
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

struct mavo_instance;

// 1 when the instance's VAAPI device exists, creating it (and loading the
// codec libraries) on first need; 0 when hardware decoding is unavailable on
// this instance, with the cause in hw.reason.
int device_get(mavo_instance *inst);

// The decoder for the parameters' codec when it can use a VAAPI device
// context, else null. Needs the codec table loaded.
const AVCodec *vaapi_decoder_for(const AVCodecParameters *par);

// get_format callback: the VAAPI surface format when offered, else the
// decoder's first (software) format.
enum AVPixelFormat pick_vaapi(AVCodecContext *ctx, const enum AVPixelFormat *fmts);

// Writes hw.reason (cut to its size).
void mavo_hw_set_reason(mavo_instance *inst, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));
