// SPDX-License-Identifier: MIT
// The deferred-present slot and the HDR colour description, inside the instance.
#pragma once

#include <pthread.h>
#include <cstddef>
#include <cstdint>

#include "mavo/backend.h"
#include "video/draw.h"

struct mavo_instance;

// The pending mutex. It exists only in deferred presentation, where the
// playback core and the shell's GL thread share the instance, and guards the
// pending slot, the overlay store, the colour description and the frame log
// (direct presentation has one presenting thread and no lock).
struct mavo_pending_lock {
    pthread_mutex_t mutex;
    int32_t inited;
};

struct mavo_pending_frame {
    uint8_t *buf;  // the copied planes back to back; grows, freed by mavo_destroy
    size_t cap;
    lb_video_frame frame; // planes point into buf; strides as copied
    mavo_pic_colour colour; // the picture's own colour, drawn with it
    int64_t pts;
    int64_t duration;
    uint64_t serial;       // pictures queued since creation
    uint64_t drawn_serial; // serial of the last picture drawn from the slot
    int64_t queued, drawn, redrawn, replaced;
    int32_t valid; // a picture has been queued at least once
    // Presents waiting for the mutex (atomic): the shell's repeat draws give
    // way to them, so a shell repainting back to back cannot starve the core.
    int32_t core_waiting;
};

struct mavo_hdr_state {
    lb_hdr_metadata meta;
    int32_t calls;
    int32_t stream_peak; // cd/m2 from the stream's metadata (mavo_video_set_hdr_peak); 0: none
};

// Creates the pending mutex (at creation when presentation is deferred).
void mavo_pending_init(mavo_instance *inst);
// Destroys the mutex when it exists and frees the copy buffer.
void mavo_pending_release(mavo_instance *inst);
// Takes the pending mutex when it exists (deferred presentation) and says
// whether it did; give that answer to mavo_deferred_unlock.
bool mavo_deferred_lock(mavo_instance *inst);
void mavo_deferred_unlock(mavo_instance *inst, bool locked);

// Logs the frame (without a plane checksum) and copies its planes into the
// slot (the presenting thread; takes the pending mutex). 0 queued; -4 no
// plane to copy or a row size beyond an int; -5 no memory (the previous
// picture stays); -9 format not drawn.
int mavo_pending_queue(mavo_instance *inst, const lb_video_frame *frame,
                       const mavo_pic_colour *colour, int64_t pts, int64_t duration);
