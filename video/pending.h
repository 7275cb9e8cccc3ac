// The deferred-present slot and the HDR colour description, inside the instance.
#pragma once

#include <pthread.h>
#include <cstddef>
#include <cstdint>

#include "mavo/backend.h"

struct mavo_instance;

struct mavo_pending_lock {
    pthread_mutex_t mutex;
    int32_t inited;
};

struct mavo_pending_frame {
    uint8_t *buf;
    size_t cap;
    lb_video_frame frame;
    int64_t pts;
    int64_t duration;
    uint64_t serial;
    uint64_t drawn_serial;
    int64_t queued, drawn, redrawn, replaced;
    int32_t valid;
};

struct mavo_hdr_state {
    lb_hdr_metadata meta;
    int32_t calls;
};

// Creates the pending mutex (at creation when presentation is deferred).
void mavo_pending_init(mavo_instance *inst);
// Destroys the mutex when it exists and frees the copy buffer.
void mavo_pending_release(mavo_instance *inst);
