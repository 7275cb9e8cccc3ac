// SPDX-License-Identifier: MIT
// Creation and destruction of an instance, and the last-error accessors.
#include "core/instance.h"

#include <cstdlib>
#include <type_traits>

#include "core/ops.h"

// The instance is calloc'ed and freed without constructors or destructors.
static_assert(std::is_trivially_default_constructible_v<mavo_instance>);
static_assert(std::is_trivially_destructible_v<mavo_instance>);

// Any thread; must not overlap other calls on the new instance.
extern "C" MAVO_API mavo_instance *mavo_create(const char *config_json)
{
    mavo_instance *inst = static_cast<mavo_instance *>(calloc(1, sizeof(mavo_instance)));
    if (!inst)
        return nullptr;

    if (mavo_cfg_parse(&inst->cfg, config_json) == MAVO_EINVAL)
        mavo_fail(inst, MAVO_EINVAL, "config is not a JSON object");

    inst->flog.enabled = 1;
    if (inst->cfg.present)
        mavo_pending_init(inst);
    mavo_table_fill(inst, config_json);

    // Neither start can fail the creation: their state shows in the reports.
    if (inst->cfg.gl && !inst->cfg.present)
        (void)mavo_gl_start(inst, nullptr);
    (void)mavo_au_start(inst, nullptr);
    return inst;
}

// Any thread, after every other call on the instance has returned. In deferred
// mode the shell should shut its renderer down on its GL thread first.
extern "C" MAVO_API void mavo_destroy(mavo_instance *inst)
{
    if (!inst)
        return;
    mavo_hw_shutdown(inst);
    mavo_au_stop(inst);
    mavo_gl_stop(inst);
    mavo_pending_release(inst);
    mavo_overlay_release(inst);
    mavo_report_free(&inst->report);
    free(inst);
}

extern "C" MAVO_API const char *mavo_version(void)
{
    return MAVO_VERSION_STRING;
}

extern "C" MAVO_API const char *mavo_last_error(mavo_instance *inst)
{
    return inst ? inst->err.text : "";
}

extern "C" MAVO_API int mavo_last_error_code(mavo_instance *inst)
{
    return inst ? inst->err.code : MAVO_EINVAL;
}
