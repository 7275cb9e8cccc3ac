// SPDX-License-Identifier: MIT
// The on-screen display of the window: time, length and a progress bar for a
// moment after a seek, a pause or a key, and "paused" while paused. It goes
// through the back end's one subtitle overlay, so it is blended as subtitles
// are; while it is up it holds that overlay and composes the subtitle that is
// up under it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mavo/backend.h"

struct Subtitles;

struct Osd {
    const lb_backend *be = nullptr;
    bool on = false;      // the window shows one
    int64_t until_ns = 0; // the time display stays up until then (monotonic)
    bool up = false;      // the overlay holds the display
    std::string drawn;    // what the pushed overlay shows, to push only changes
    std::vector<uint8_t> canvas;
    int64_t pushes = 0;
    std::string note;          // a key's change ("volume 52%", "mute"), shown with the time
    int64_t note_until_ns = 0;
};

// How long the display stays after a seek, a pause or a key.
constexpr int64_t kOsdShowNs = 1000000000LL;

// Shows the time display for a moment from now.
void osd_flash(Osd &o);

// Brings the overlay up to date for a picture of w x h at `position` of
// `length` seconds (0: unknown): the display when it is due, else the
// subtitle alone. `subs` may be null. Returns true when the overlay changed.
// The playback core's thread.
bool osd_update(Osd &o, Subtitles *subs, int w, int h, double position, double length,
                bool paused, int64_t pts, int64_t dur);

// Shows `text` above the time for a moment from now ("" shows the time only).
void osd_note(Osd &o, const std::string &text);

// Whether the display is due now.
bool osd_due(const Osd &o, bool paused);
