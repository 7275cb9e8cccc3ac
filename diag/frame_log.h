// SPDX-License-Identifier: MIT
// The per-frame log inside the instance (frame_log.cpp). Its own mutex guards
// it in both presentation modes: presents (and the checksum helper) write it
// while the shell reads it from any thread.
#pragma once

#include <pthread.h>
#include <cstdint>

#include "mavo/backend.h"

struct mavo_instance;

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
    // Guards the fields below; a leaf lock, taken last and held only to copy
    // an entry in or out (the shell's thread may hold the deferred mutex).
    pthread_mutex_t lock;
    int32_t lock_inited;
    mavo_frame_entry entries[MAVO_FLOG_ENTRIES];
    // Frames logged since creation or the last reset. 64-bit so that indices
    // and entry positions stay right past 2^31 frames; the int-valued count of
    // the exported interface saturates.
    int64_t count;
    // Frames logged before the last reset. An entry's id (what
    // mavo_flog_frame returns) counts on across resets, so an id kept from
    // before one never names an entry logged after it.
    int64_t before_reset;
    int32_t enabled; // written under the lock, read atomically outside it
};

// Creates the lock and enables the log (mavo_create); releases the lock
// (mavo_destroy).
void mavo_flog_init(mavo_instance *inst);
void mavo_flog_release(mavo_instance *inst);
// Whether entries are being written (any thread).
bool mavo_flog_enabled(const mavo_instance *inst);
// Sets the count back to 0 and clears every entry (mavo_stats_reset).
void mavo_flog_reset(mavo_instance *inst);
// The number of frames logged (any thread).
int64_t mavo_flog_count(mavo_instance *inst);

// Logs a presented software frame (width and height positive): writes the entry
// when the log is enabled, with the source checksum when with_crc is set, then
// advances the count either way. Returns the entry's id (1 and up; never 0),
// which the renderer keeps for the picture so that a later read-back of it is
// attached to this entry and not to a newer one.
int64_t mavo_flog_frame(mavo_instance *inst, const lb_video_frame *frame, int64_t pts,
                        int64_t duration, bool with_crc);

// FNV-1a chained over planes 0..2 (null planes left out): plane 0 covers
// stride x height bytes, planes 1 and 2 stride x ((height + 1) / 2). A plane
// whose stride is 0 or less contributes nothing.
uint32_t mavo_flog_src_crc(const lb_video_frame *frame);
