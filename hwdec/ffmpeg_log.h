// SPDX-License-Identifier: MIT
// FFmpeg's own log lines from hardware decoding, routed into the hardware
// report instead of standard error (ffmpeg_log.cpp).
//
// The rule: FFmpeg has one log callback per process and no way to read it
// back, so the library sets its own only when it loaded libavutil itself (it
// was not in the process before) and the configuration's "hw_log" is on. The
// callback takes a line only when it is logged on a thread that is inside one
// of the library's own codec-library calls for an instance with "hw_log" on
// (a decode, a mapping, a copy, the device's creation): such a line can only
// be about that instance's session (its codec context, device or frames
// context). Errors and warnings of those lines go into the instance's hw
// reason, at most one a second (the others counted); every other line goes
// to av_log_default_callback unchanged. A host that sets its own callback
// afterwards replaces this one, and the library never sets it again.
#pragma once

#include <cstdint>

struct mavo_instance;

// Marks the calling thread as working for inst until the scope ends. Scopes
// nest (the innermost instance counts); the outermost one clears the line
// captured during it.
class mavo_hw_log_scope {
public:
    explicit mavo_hw_log_scope(mavo_instance *inst);
    ~mavo_hw_log_scope();
    mavo_hw_log_scope(const mavo_hw_log_scope &) = delete;
    mavo_hw_log_scope &operator=(const mavo_hw_log_scope &) = delete;

private:
    mavo_instance *prev_;
};

// Sets the library's callback once per process when the rule above allows it
// (after the codec table loaded); later calls do nothing. Returns 1 when the
// callback is the library's.
int mavo_hw_log_install(mavo_instance *inst);

// 1 when the library's callback is set and inst's "hw_log" is on: its
// FFmpeg lines go into the report. Any thread.
int mavo_hw_log_routed(const mavo_instance *inst);

// The last FFmpeg line taken on this thread inside the current scope for
// inst, or null; failure reasons written in the scope quote it.
const char *mavo_hw_log_said(const mavo_instance *inst);
