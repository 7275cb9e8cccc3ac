// SPDX-License-Identifier: MIT
// The hardware-frame branch of the present path.
#pragma once

#include <cstdint>

#include "mavo/backend.h"

struct mavo_instance;

// Presents a decoded hardware frame (counted in frames_hw first). Returns 1
// when the frame already was in system memory and the software path must go on
// with *local (its planes stay owned by hw); otherwise returns 0 with the
// present's status in *result.
int mavo_hw_present_branch(mavo_instance *inst, const lb_hw_frame *hw, int64_t pts,
                           int64_t duration, lb_video_frame *local, int *result);
