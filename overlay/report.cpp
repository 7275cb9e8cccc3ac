// SPDX-License-Identifier: MIT
// The overlay store's report: placement, times, checksum and counters.
#include "core/instance.h"

// The shell's thread; calls that share the report buffer must not overlap.
// Deferred: the fields are read under the deferred mutex so that one
// report never mixes two pushes; the text is formatted after unlocking.
extern "C" MAVO_API const char *mavo_overlay_info_json(mavo_instance *inst)
{
    if (!inst)
        return "{}";
    bool locked = mavo_overlay_lock(inst);
    const mavo_overlay ov = inst->overlay;
    mavo_overlay_unlock(inst, locked);
    return mavo_json_out(inst,
                         "{\"visible\":%d,\"w\":%d,\"h\":%d,\"x\":%d,\"y\":%d,\"stride\":%d,"
                         "\"pts_ticks\":%lld,\"dur_ticks\":%lld,\"crc\":%u,\"generation\":%d,"
                         "\"pushes\":%d,\"clears\":%d}",
                         ov.visible, ov.w, ov.h, ov.x, ov.y, ov.stride, (long long)ov.pts,
                         (long long)ov.dur, ov.crc, ov.generation, ov.pushes, ov.clears);
}
