// SPDX-License-Identifier: MIT
// Video statistics and the per-frame log inside the instance. The present and
// draw paths update them through the functions below; no lock guards them.
#pragma once

#include <cstdint>

#include "mavo/backend.h"

struct mavo_instance;

struct mavo_stats {
    int64_t frames_presented;
    int64_t frames_sw;
    int64_t frames_hw;
    int64_t unsupported_fmt;
    int64_t gl_failures;
    int64_t last_pts_ticks;
    int64_t first_pts_ticks;
    double cpu_ms_total;
    double cpu_ms_max;
    double pcpu_ms_total;
    double pcpu_ms_max;
    int64_t cpu_frames;
    int64_t frames_cpu;      // software frames converted on the CPU
    double convert_ms_total; // wall time of those conversions (with the upload when it overlaps)
    int32_t convert_threads; // threads the last conversion ran on
};

struct mavo_frame_entry {
    int64_t pts_ticks;
    int64_t dur_ticks;
    uint32_t src_crc;
    uint32_t gl_crc;
    int32_t w;
    int32_t h;
};

constexpr int64_t MAVO_FLOG_ENTRIES = 256;

struct mavo_frame_log {
    mavo_frame_entry entries[MAVO_FLOG_ENTRIES];
    // Frames logged since creation or the last reset. 64-bit so that indices
    // and entry positions stay right past 2^31 frames; the int-valued count of
    // the exported interface saturates.
    int64_t count;
    int32_t enabled;
};

// A completed draw: counts it, records its pts and its CPU time measured from
// cpu0_ms (thread) and pcpu0_ms (process) taken when its GL work began.
void mavo_stats_draw_done(mavo_instance *inst, int64_t pts, double cpu0_ms, double pcpu0_ms);

// Logs a presented software frame (width and height positive): writes the entry
// when the log is enabled, with the source checksum when with_crc is set, then
// advances the count either way.
void mavo_flog_frame(mavo_instance *inst, const lb_video_frame *frame, int64_t pts,
                     int64_t duration, bool with_crc);

// Advances the count without writing an entry (frames drawn by zero-copy import).
void mavo_flog_skip(mavo_instance *inst);

// FNV-1a chained over planes 0..2 (null planes left out): plane 0 covers
// stride x height bytes, planes 1 and 2 stride x ((height + 1) / 2). A plane
// whose stride is 0 or less contributes nothing.
uint32_t mavo_flog_src_crc(const lb_video_frame *frame);
