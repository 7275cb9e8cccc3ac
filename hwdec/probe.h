// SPDX-License-Identifier: MIT
// Which decoders can use a VAAPI device, and the format callback that picks
// its surfaces (probe.cpp).
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

// The decoder for the parameters' codec when it can use a VAAPI device
// context, else null. Needs the codec table loaded.
const AVCodec *mavo_hw_vaapi_decoder(const AVCodecParameters *par);

// get_format callback: the VAAPI surface format when offered, else the
// decoder's first (software) format.
enum AVPixelFormat mavo_hw_pick_vaapi(AVCodecContext *ctx, const enum AVPixelFormat *fmts);
