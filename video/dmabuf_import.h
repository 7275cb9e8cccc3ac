// SPDX-License-Identifier: MIT
// Drawing a VAAPI surface without copying it: its DRM PRIME planes imported as
// EGL images behind two textures, converted and presented by the draw tail.
#pragma once

#include <cstdint>

#include "video/pic_colour.h"
#include "video/zc_state.h"

struct mavo_instance;
struct AVDRMFrameDescriptor;

// Draws the mapped surface (the GL thread). 0: drawn, composited and presented
// like a software frame, zc_reason emptied. -9: nothing drawn, the renderer's
// plane textures untouched and no EGL image left; zc_reason says why (except
// for a renderer that is not ready, a null descriptor, a bad size or an import
// switched off). The caller keeps the mapping and releases it afterwards.
// The picture is drawn with colour's range and matrix where it states them
// (null: the format and the stream's description decide). The descriptor's
// layers are imported with every plane they list (compression planes
// included, with the modifier, which the display must list for the layer's
// fourcc); a single layer holding both planes of an NV12 or P010 picture is
// imported as one image per plane.
int mavo_gl_draw_dmabuf(mavo_instance *inst, const AVDRMFrameDescriptor *desc, int32_t sw_format,
                        const mavo_pic_colour *colour, int32_t width, int32_t height, int64_t pts,
                        int64_t duration);

// Counts a failed zero-copy attempt (a refused import, or a surface the
// codec library could not map or the driver could not sync) toward the
// switch-off: the third failure before any success switches the import off
// until the next GL start. The GL thread.
void mavo_gl_zc_failed(mavo_instance *inst);
