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
int mavo_hw_device_get(mavo_instance *inst);

// The decoder for the parameters' codec when it can use a VAAPI device
// context, else null. Needs the codec table loaded.
const AVCodec *mavo_hw_vaapi_decoder(const AVCodecParameters *par);

// get_format callback: the VAAPI surface format when offered, else the
// decoder's first (software) format.
enum AVPixelFormat mavo_hw_pick_vaapi(AVCodecContext *ctx, const enum AVPixelFormat *fmts);

// Writes hw.reason (cut to its size).
void mavo_hw_set_reason(mavo_instance *inst, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));
