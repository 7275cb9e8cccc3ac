// SPDX-License-Identifier: MIT
// The one-line progress display on a terminal: position / duration, frame
// rate, A/V offset and dropped pictures. Nothing at all when standard error
// is not a terminal.
#pragma once

#include <cstdint>

struct Progress {
    bool on = false;
    double duration = 0;
    int64_t last_ns = 0;
    int64_t fps_ns = 0;
    int64_t fps_frames = 0;
    double fps = 0;
    bool drawn = false;
};

void progress_init(Progress &p, bool wanted, double duration);

// `av` is the audio clock minus the picture's time in seconds; NaN when the
// audio clock does not lead (no audio, or a clock that only counts samples).
void progress_tick(Progress &p, double position, int64_t presented, int64_t dropped, double av);

// The line of a file without pictures: position and length.
void progress_tick_audio(Progress &p, double position);

// Clears the line before anything else is printed.
void progress_done(Progress &p);
