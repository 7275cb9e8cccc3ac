// SPDX-License-Identifier: MIT
// The frame log of a directly presented frame (its plane checksum included),
// run as the side task of the renderer's helper pool while the presenting
// thread converts, uploads and draws the same frame on the other threads.
#pragma once

#include <cstdint>

#include "mavo/backend.h"

struct mavo_instance;

struct mavo_crc_worker {
    int32_t busy; // a job is handed over and not waited for
    mavo_instance *inst;
    const lb_video_frame *frame;
    int64_t pts;
    int64_t duration;
    int64_t entry; // the log entry's id, once logged
};

// Logs the frame (mavo_flog_frame with its checksum) on a helper and returns
// at once; 0 when no helper can run (the caller logs inline). The presenting
// thread only; the frame's planes must stay untouched until mavo_crc_wait
// returns.
int mavo_crc_begin(mavo_instance *inst, const lb_video_frame *frame, int64_t pts,
                   int64_t duration);
// Waits until the job handed over by mavo_crc_begin is logged; returns the
// log entry's id (0 when no job was handed over).
int64_t mavo_crc_wait(mavo_instance *inst);
// Waits for a job still running (renderer stop); the pool itself ends with
// the CPU path's release.
void mavo_crc_stop(mavo_instance *inst);
