// SPDX-License-Identifier: MIT
// The renderer's record seen from the other subsystems.
#include "video/video.h"

#include <cstddef>
#include <type_traits>

#include "core/instance.h"
#include "video/gl_state.h"

// The record sits right behind the instance in the same zero-filled allocation,
// at an offset the allocator's alignment covers. It is never constructed nor
// destroyed: the zero bytes are its start state.
static_assert(alignof(mavo_gl_state) <= alignof(std::max_align_t));
static_assert(std::is_trivially_default_constructible_v<mavo_gl_state>);
static_assert(std::is_trivially_destructible_v<mavo_gl_state>);

size_t mavo_gl_record_size(void)
{
    return sizeof(mavo_gl_state);
}

size_t mavo_gl_record_align(void)
{
    return alignof(mavo_gl_state);
}

mavo_gl_last_frame mavo_gl_last_drawn(const mavo_instance *inst)
{
    const mavo_gl_state &g = inst->gl;
    return mavo_gl_last_frame{g.last_w, g.last_h, g.last_plane_mode};
}

uint32_t mavo_gl_readback_crc(const mavo_instance *inst)
{
    return inst->gl.last_crc;
}

int64_t mavo_gl_readback_entry(const mavo_instance *inst)
{
    return inst->gl.logged.read;
}

int mavo_gl_zc_import(const mavo_instance *inst)
{
    return mavo_zc_dmabuf_import(&inst->gl.zc);
}
