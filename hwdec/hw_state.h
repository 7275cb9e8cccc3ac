// SPDX-License-Identifier: MIT
// The hardware-decoding record inside the instance; only hwdec/ (and the
// zero-copy present path for its zc_ fields) writes it.
#pragma once

#include <cstdint>

struct mavo_instance;
struct AVBufferRef;

struct mavo_hw_state {
    int32_t probes;        // every probe call on this instance, whatever it answered
    AVBufferRef *device;   // the VAAPI device context; null until created
    int32_t device_failed; // loading or device creation failed; never retried
    char reason[512];      // last state or failure message of hardware decoding
    uint64_t probe_yes;
    uint64_t opens;
    uint64_t packets;   // packets the decoder accepted
    uint64_t held;      // packets refused with EAGAIN and kept for a resend
    uint64_t errors;    // decoder and transfer failures
    uint64_t surfaces;  // decoded frames in the VAAPI surface format
    uint64_t sw_frames; // decoded frames in a software format (decoder fallback)
    uint64_t copybacks; // surfaces copied to system memory
    uint64_t zc_frames; // hardware frames drawn without copying
    uint64_t zc_fallbacks; // zero-copy attempts that fell back to the copy ("zc_fail")
    char zc_reason[256];
    // Failed DMA-BUF imports, a subset of the fallbacks above: the switch-off
    // rule counts them. Kept here rather than in the renderer's record because
    // it must survive renderer restarts.
    int32_t zc_import_failures;
    // FFmpeg's own lines of this instance's calls (ffmpeg_log.cpp): all that
    // were taken, those not shown for the once-a-second limit, those held in
    // the current second, and when the reason last showed one (0: never).
    uint64_t log_lines;
    uint64_t log_held;
    uint32_t log_window_held;
    int64_t log_shown_ns;
};
