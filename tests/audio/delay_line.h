// SPDX-License-Identifier: MIT
// A sink with a real delay of its own, for measuring the clock against a
// device that is heard later than the graph finishes: an in-process
// Audio/Sink stream whose port declares its latency, and a playback stream
// into another sink that plays each frame the sink received exactly that
// many frames of the graph later. Frames are placed by the graph's own
// position, so the delay is exact whatever order the two run in within a
// cycle. When the delay grows, frames already played are not played again
// (the sink plays silence until the older frames are due); when it shrinks,
// the frames it skips are never heard. Interleaved float stereo at 48 kHz.
// libpipewire is reached through the test helpers' own table
// (support/pw_test_lib.h), as the capture helper does.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

class delay_line {
public:
    delay_line() = default;
    ~delay_line();
    delay_line(const delay_line &) = delete;
    delay_line &operator=(const delay_line &) = delete;

    // Creates the sink node `name` and plays into the sink `target`, with a
    // delay of `frames` (at most a second); waits until both streams run.
    bool start(const std::string &name, const std::string &target, int frames,
               std::string *why);
    void stop();
    // Changes the delay from the next cycle on and declares it on the port.
    bool set_delay(int frames);

    static const int RATE = 48000;
    static const int RING = 1 << 16; // frames of the ring, more than any delay
    struct impl;

private:
    impl *p_ = nullptr;
};
