// Placeholder overlay store: answers as a store that holds nothing. Replaced by
// the real overlay files; delete this file when they land.
#include <cstdlib>

#include "core/instance.h"
#include "core/ops.h"

void mavo_overlay_release(mavo_instance *inst)
{
    free(inst->overlay.buf);
    inst->overlay.buf = nullptr;
    inst->overlay.cap = 0;
}

int lb_subtitle_overlay(void *user, const uint8_t *, int, int, int, int, int, int64_t, int64_t)
{
    return user ? MAVO_ENOTREADY : MAVO_EINVAL;
}

int lb_subtitle_clear(void *user)
{
    mavo_instance *inst = mavo_from_user(user);
    if (!inst)
        return MAVO_EINVAL;
    inst->overlay.clears++;
    return MAVO_OK;
}

extern "C" MAVO_API int mavo_overlay_copy_rgba(mavo_instance *inst, uint8_t *, int, int *, int *,
                                               int *, int *)
{
    return inst ? MAVO_ENOTREADY : MAVO_EINVAL;
}

extern "C" MAVO_API const char *mavo_overlay_info_json(mavo_instance *inst)
{
    return inst ? mavo_json_out(inst, "{\"visible\":0}") : "{}";
}

int mavo_gl_overlay(mavo_instance *)
{
    return 0;
}
