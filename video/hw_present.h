// SPDX-License-Identifier: MIT
// The hardware-frame branch of the present path.
#pragma once

#include <cstdint>

#include "mavo/backend.h"
#include "video/pic_colour.h"

struct mavo_instance;

// Presents a decoded hardware frame (counted in frames_hw first) and returns
// the present's status: drawn without copying, or copied to system memory
// (or described in place when the decoder gave a software frame) and
// presented as a software frame. Every way draws with the frame's own range
// and matrix where it carries them.
int mavo_hw_present_branch(mavo_instance *inst, const lb_hw_frame *hw, int64_t pts,
                           int64_t duration);

// The software path of the present (present.cpp): draws now in direct mode or
// queues the copy in deferred mode, with the picture's own colour.
int mavo_present_picture(mavo_instance *inst, const lb_video_frame *sw,
                         const mavo_pic_colour *colour, int64_t pts, int64_t duration);
