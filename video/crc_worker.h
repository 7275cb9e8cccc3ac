// SPDX-License-Identifier: MIT
// A helper thread that logs a directly presented frame (its plane checksum
// included) while the presenting thread uploads and draws the same frame.
#pragma once

#include <pthread.h>
#include <cstdint>

#include "mavo/backend.h"

struct mavo_instance;

struct mavo_crc_worker {
    pthread_t thread;
    pthread_mutex_t lock;
    pthread_cond_t wake; // a job was handed over, or the worker is to quit
    pthread_cond_t done; // the job is finished
    int32_t running;     // thread and sync objects exist
    int32_t busy;        // a job is handed over and not finished
    int32_t quit;
    mavo_instance *inst;
    const lb_video_frame *frame;
    int64_t pts;
    int64_t duration;
};

// Logs the frame (mavo_flog_frame with its checksum) on the helper thread and
// returns at once; 0 when the helper cannot run (the caller logs inline).
// The presenting thread only; the frame's planes must stay untouched until
// mavo_crc_wait returns.
int mavo_crc_begin(mavo_instance *inst, const lb_video_frame *frame, int64_t pts,
                   int64_t duration);
// Waits until the job handed over by mavo_crc_begin is logged.
void mavo_crc_wait(mavo_instance *inst);
// Ends the helper thread (renderer stop, instance destruction).
void mavo_crc_stop(mavo_instance *inst);
