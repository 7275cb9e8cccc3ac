// SPDX-License-Identifier: MIT
// The operation table: filled once at creation, copied or borrowed by the host.
#include "core/backend_table.h"

#include <cstring>

#include "core/instance.h"
#include "core/json_opts.h"
#include "core/ops.h"

// Binds the operations to one instance and hands the table out, as a copy or as a pointer into the
// instance. The table must be filled before either getter is used, and its user field carries the
// instance to pass back to the operations.
void mavo_table_fill(mavo_instance *inst, const char *config_text)
{
    lb_backend *t = &inst->table;
    t->version = 2;
    t->name = "linux-egl-pipewire";
    t->user = inst;
    t->hw_probe = lb_hw_probe;
    t->hw_open = lb_hw_open;
    t->hw_submit = lb_hw_submit;
    t->hw_receive = lb_hw_receive;
    t->hw_flush = lb_hw_flush;
    t->hw_close = lb_hw_close;
    t->hw_frame_free = lb_hw_frame_free;
    t->video_present = lb_video_present;
    t->video_set_hdr = lb_video_set_hdr;
    t->audio_configure = lb_audio_configure;
    t->audio_write = lb_audio_write;
    t->audio_clock_now = lb_audio_clock_now;
    t->audio_flush = lb_audio_flush;
    t->subtitle_overlay = lb_subtitle_overlay;
    t->subtitle_clear = lb_subtitle_clear;
    t->audio_configure_ex = lb_audio_configure_ex;
    t->audio_discontinuity = lb_audio_discontinuity;

    // Only the value 1 selects the older table, whose two extra entries are cleared after being
    // set above.
    if (mavo_json_int(config_text, "abi", 2) == 1) {
        t->version = 1;
        t->audio_configure_ex = nullptr;
        t->audio_discontinuity = nullptr;
    }
}

// Any thread.
extern "C" MAVO_API int mavo_backend(mavo_instance *inst, lb_backend *out)
{
    if (!inst || !out)
        return MAVO_EINVAL;
    memcpy(out, &inst->table, sizeof *out);
    return inst->table.version;
}

// The pointer is borrowed and stays valid only as long as the instance.
extern "C" MAVO_API lb_backend *mavo_backend_ptr(mavo_instance *inst)
{
    return inst ? &inst->table : nullptr;
}
