// SPDX-License-Identifier: MIT
// Video statistics inside the instance. The present and draw paths update
// them through the function below; no lock guards them.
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

// A completed draw: counts it, records its pts and its CPU time measured from
// cpu0_ms (thread) and pcpu0_ms (process) taken when its GL work began.
void mavo_stats_draw_done(mavo_instance *inst, int64_t pts, double cpu0_ms, double pcpu0_ms);
