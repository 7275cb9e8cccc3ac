// SPDX-License-Identifier: MIT
// The deferred-present slot and the HDR colour description, inside the instance.
#pragma once

#include <pthread.h>
#include <cstddef>
#include <cstdint>

#include "mavo/backend.h"
#include "video/pic_colour.h"

struct mavo_instance;

// A mutex that exists only in deferred presentation, where the playback core
// and the shell's GL thread share the instance (direct presentation has one
// presenting thread and no lock).
struct mavo_lock {
    pthread_mutex_t mutex;
    int32_t inited;
};

// One picture in the hand-over: its planes copied back to back into buf.
struct mavo_pending_slot {
    uint8_t *buf; // grows, freed by mavo_destroy
    size_t cap;
    lb_video_frame frame;   // planes point into buf; strides as copied
    mavo_pic_colour colour; // the picture's own colour, drawn with it
    int64_t pts;
    int64_t duration;
    uint64_t serial; // the picture's number in the queue (0: none yet)
    int64_t entry;   // the picture's frame log id, for the read-back's checksum
};

// The deferred hand-over: a triple buffer. The presenting thread copies each
// picture into its back slot with no lock held, then trades back and ready
// under the present lock; the shell's GL thread trades ready and front under
// the same lock when ready holds a newer picture, and draws (uploads) its
// front slot with no present lock held. Each side keeps its own slot between
// two trades, so neither ever writes or reads a slot the other is using, and
// the present lock is held for a few assignments only: a present never waits
// for a draw, nor a draw for a copy. Two slots would not do: the shell's
// slot would then be the presenter's next back slot, and the presenter would
// have to wait for the upload to finish before copying.
struct mavo_pending_frame {
    mavo_pending_slot slot[3];
    int32_t back;  // the presenting thread's alone
    int32_t front; // the shell's GL thread's alone
    // Under the present lock.
    int32_t ready;
    int32_t fresh; // ready holds a picture the shell has not picked up
    int32_t valid; // a picture has been queued at least once
    int32_t failed_draw; // the shell's last draw of the newest picture failed
    uint64_t serial;       // pictures queued since creation
    uint64_t drawn_serial; // serial of the last picture drawn from the slots
    int64_t queued, drawn, redrawn, replaced;
    int64_t pts;                    // the newest picture's, for the report
    int32_t width, height, pix_fmt; // likewise
};

struct mavo_hdr_state {
    lb_hdr_metadata meta;
    int32_t calls;
    int32_t stream_peak; // cd/m2 from the stream's metadata (mavo_video_set_hdr_peak); 0: none
};

// Creates the deferred mutexes (at creation when presentation is deferred).
void mavo_pending_init(mavo_instance *inst);
// Destroys the mutexes when they exist and frees the copy buffers.
void mavo_pending_release(mavo_instance *inst);
// Takes the shared deferred mutex (instance.pending_lock) when it exists
// (deferred presentation) and says whether it did; give that answer to
// mavo_deferred_unlock. It guards what the shell's draw reads besides the
// picture: the overlay store and the colour description.
bool mavo_deferred_lock(mavo_instance *inst);
void mavo_deferred_unlock(mavo_instance *inst, bool locked);

// Logs the frame (without a plane checksum) and copies its planes into the
// back slot, then hands it over (the presenting thread; takes the present
// lock for the hand-over only, never the shared mutex). 0 queued; -4 no
// plane to copy or a row size beyond an int; -5 no memory (the previous
// picture stays); -9 format not drawn.
int mavo_pending_queue(mavo_instance *inst, const lb_video_frame *frame,
                       const mavo_pic_colour *colour, int64_t pts, int64_t duration);
