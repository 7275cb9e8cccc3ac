// SPDX-License-Identifier: MIT
// What the renderer's record (video/gl_state.h, platform-typed, video/ only)
// shows the other subsystems, in plain types.
#pragma once

#include <cstddef>
#include <cstdint>

struct mavo_instance;
struct mavo_gl_state;

// Bytes and alignment of the renderer's record, for the instance allocation
// that holds it (core/instance.cpp).
size_t mavo_gl_record_size(void);
size_t mavo_gl_record_align(void);

// The last drawn frame: its size and plane mode (mavo_plane_mode).
struct mavo_gl_last_frame {
    int32_t w, h;
    int32_t plane_mode;
};
mavo_gl_last_frame mavo_gl_last_drawn(const mavo_instance *inst);
// Checksum of the last read-back; kept across stop (the export
// mavo_gl_last_crc reads it for hosts; this is for the frame log).
uint32_t mavo_gl_readback_crc(const mavo_instance *inst);
// The frame log id (mavo_flog_frame) of the picture that last read-back
// showed; 0 when it showed none (nothing drawn since the start).
int64_t mavo_gl_readback_entry(const mavo_instance *inst);
// Whether the renderer imports DMA-BUF frames (zero-copy present): -1 not
// probed yet, 0 unavailable or switched off, 1 available.
int mavo_gl_zc_import(const mavo_instance *inst);

// The DRM render node of the GPU the renderer's EGL display runs on, where
// EGL says which (EGL_EXT_device_drm, or its render-node variant): surfaces
// decoded on another GPU (a hybrid laptop's) cannot be imported. 1 and the
// path in out; 0 when there is no renderer of the instance's own (deferred
// presentation starts it on another thread) or EGL does not say. Any thread
// in direct presentation, after the renderer started at creation.
int mavo_gl_render_node(const mavo_instance *inst, char *out, size_t cap);
