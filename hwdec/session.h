// SPDX-License-Identifier: MIT
// The decode session record, shared by the session operations (session.cpp)
// and the format callback the decoder calls (probe.cpp).
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
}

struct mavo_instance;

struct lb_hw_decoder {
    AVCodecContext *ctx;   // its opaque points back to this record
    mavo_instance *inst;   // whose reason the format callback writes
    AVPacket *held_packet; // refused with EAGAIN; sent again before anything else
    int64_t tb_num;        // time base of the timestamps, both at least 1
    int64_t tb_den;
    int32_t drained;       // the end-of-stream signal has been sent
    int32_t vaapi_picked;  // the format callback chose VAAPI at least once
};
