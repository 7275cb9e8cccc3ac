// SPDX-License-Identifier: MIT
// The instance: one zero-filled allocation composed of the subsystems' records,
// each written only by the subsystem that declares it. Every record here is in
// plain types; the renderer's record carries EGL and GLES types, so it sits
// behind the instance in the same allocation and only video/ (the overlay's
// blend pass among it) includes its definition.
#pragma once

#include "audio/audio_state.h"
#include "core/config.h"
#include "core/log.h"
#include "core/report.h"
#include "diag/frame_log.h"
#include "diag/stats.h"
#include "hwdec/hw_state.h"
#include "mavo/mavo.h"
#include "overlay/overlay.h"
#include "video/pending.h"

struct mavo_gl_state;

struct mavo_instance {
    mavo_config cfg;
    // The shared deferred mutex: overlay store and colour description, held by
    // the shell's draw (video/pending.h).
    mavo_lock pending_lock;
    // The present lock: only the hand-over of pictures between the slots.
    mavo_lock present_lock;
    mavo_pending_frame pending;
    mavo_error_record err;
    mavo_report report;
    mavo_gl_state &gl; // video/gl_state.h; bound once by mavo_create
    mavo_stats stats;
    mavo_audio audio;
    lb_backend table;
    mavo_hdr_state hdr;
    mavo_overlay overlay;
    mavo_frame_log flog;
    mavo_hw_state hw;
};

// The instance behind a table operation's user pointer (null stays null).
static inline mavo_instance *mavo_from_user(void *user)
{
    return static_cast<mavo_instance *>(user);
}
