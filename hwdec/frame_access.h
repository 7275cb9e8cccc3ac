// SPDX-License-Identifier: MIT
// Access to decoded hardware frames for the present path: a copy in system
// memory, or a DRM PRIME mapping for the zero-copy import.
#pragma once

#include <cstdint>

#include "mavo/backend.h"

struct mavo_instance;
struct AVFrame;
struct AVDRMFrameDescriptor;

// 1 when rec holds a frame in the VAAPI surface format, else 0 (also for a
// null record or frame).
int mavo_hw_is_surface(const lb_hw_frame *rec);

// Fills out with system-memory planes of rec's frame. A software frame is
// described in place (*tmp stays null); a VAAPI surface is copied into a
// transfer frame returned in *tmp, which backs out's planes until freed with
// mavo_hw_tmp_free. *tmp is set to null first. 0, -4, -5 or -12.
int mavo_hw_frame_to_sw(mavo_instance *inst, const lb_hw_frame *rec, lb_video_frame *out,
                        AVFrame **tmp);

// Maps a VAAPI surface to DRM PRIME. On success *desc points into the mapping
// returned in *tmp and *sw_format is the surface pool's software format; they
// are left untouched otherwise. *tmp is set to null first. 0, -4, -5 or -12.
int mavo_hw_frame_map_drm(mavo_instance *inst, const lb_hw_frame *rec,
                          const AVDRMFrameDescriptor **desc, int32_t *sw_format, AVFrame **tmp);

// The range and matrix the decoded frame states: *full_range 1 full, 0
// limited, -1 unstated; *matrix its ITU-T H.273 matrix coefficients, -1 when
// unstated (or RGB, which a YUV surface cannot be). Both -1 for a null record.
void mavo_hw_frame_colour(const lb_hw_frame *rec, int *full_range, int *matrix);

// Frees a transfer frame (null is ignored); a mapping is unmapped.
void mavo_hw_tmp_free(AVFrame *tmp);
