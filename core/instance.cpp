// SPDX-License-Identifier: MIT
// Creation and destruction of an instance, and the last-error accessors.
#include "core/instance.h"

#include <cstddef>
#include <cstdlib>
#include <new>
#include <type_traits>

#include "core/backend_table.h"
#include "core/json_root.h"
#include "core/keys.h"
#include "core/ops.h"
#include "hwdec/vaapi_device.h"
#include "video/gl_context.h"
#include "video/video.h"

// The instance is calloc'ed and freed without destructors; its only
// construction is binding the renderer's record, which lives in the same
// allocation right behind it.
static_assert(std::is_trivially_destructible_v<mavo_instance>);

// Where the renderer's record starts inside the allocation.
static size_t gl_record_offset(void)
{
    const size_t align = mavo_gl_record_align();
    return (sizeof(mavo_instance) + align - 1) / align * align;
}

// Any thread; must not overlap other calls on the new instance.
extern "C" MAVO_API mavo_instance *mavo_create(const char *config_json)
{
    void *mem = calloc(1, gl_record_offset() + mavo_gl_record_size());
    if (!mem)
        return nullptr;
    // The records are zero already; value-initialising them again keeps them so.
    mavo_gl_state *gl = reinterpret_cast<mavo_gl_state *>(static_cast<char *>(mem) +
                                                          gl_record_offset());
    mavo_instance *inst = ::new (mem) mavo_instance{.gl = *gl};

    // One parse: the keys are read and the stray ones named from its members.
    mavo_json_root root;
    if (mavo_cfg_parse(&inst->cfg, config_json, &root) == MAVO_EINVAL)
        mavo_fail(inst, MAVO_EINVAL, "config is not a JSON object");
    else
        (void)mavo_opts_check_keys(inst, "mavo_create", root, nullptr); // names stray keys

    mavo_flog_init(inst);
    inst->flog.enabled = inst->cfg.frame_log;
    if (inst->cfg.present)
        mavo_pending_init(inst);
    mavo_table_fill(inst, config_json);

    // Neither start can fail the creation: their state shows in the reports.
    // The renderer's own start leaves a host's context current on this thread
    // alone: it waits for the first GL call on a thread without one.
    if (inst->cfg.gl && !inst->cfg.present)
        (void)mavo_gl_start_own(inst);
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
    mavo_flog_release(inst);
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
