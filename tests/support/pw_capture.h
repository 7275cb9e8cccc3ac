// SPDX-License-Identifier: MIT
// Records what a sink plays: an in-process PipeWire capture stream on the
// sink's monitor (the session manager links it, as it does for pw-record
// with stream.capture.sink=true), interleaved float stereo at 48 kHz. Every
// cycle is logged with the monotonic time of its callback, so that a test
// can tell which captured frame was audible when. libpipewire is reached
// through the test helpers' own table (pw_test_lib.h), independent of the
// library under test.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct pw_capture_cycle {
    int64_t mono_ns;  // monotonic time when the cycle's buffer arrived
    int64_t graph_ns; // monotonic time the graph's driver gives the cycle's start (0: unknown)
    int64_t first;    // index of its first frame in the capture
    int32_t frames;
};

class pw_capture {
public:
    // Room for max_seconds of audio; frames beyond it are dropped. The
    // capture is stereo (FL FR) unless a layout is given: then it takes the
    // sink's channels as they are, in that order (1 to 8).
    explicit pw_capture(int max_seconds = 60);
    pw_capture(int max_seconds, const std::vector<uint32_t> &positions);
    ~pw_capture();

    // Connects to target (a sink's node name) and waits until frames flow.
    bool start(const std::string &target, std::string *why);
    void stop();

    // Frames captured so far (any thread).
    int64_t frames() const { return frames_.load(std::memory_order_acquire); }
    // Waits until at least n frames were captured; false on timeout.
    bool wait_frames(int64_t n, int timeout_ms) const;

    int channels() const { return (int)positions_.size(); }
    // After stop(): the samples (channels() per frame) and the cycle log.
    const std::vector<float> &samples() const { return samples_; }
    const std::vector<pw_capture_cycle> &cycles() const { return cycles_; }
    // After stop(): graph cycles that passed without this capture's callback
    // (its thread was held up), from the graph and wall times of the cycle log.
    int64_t missed_cycles() const;
    // After stop(): the graph's quantum, the most common cycle size in the
    // log (0 when nothing was captured).
    int quantum() const;
    // Mono view (left channel) of frames [from, from + n).
    std::vector<float> left(int64_t from, int64_t n) const;
    // Channel c of frames [from, from + n).
    std::vector<float> channel(int c, int64_t from, int64_t n) const;

    // Called on PipeWire's thread.
    void on_buffer(const float *data, int32_t frames, int64_t graph_ns);

    static const int RATE = 48000;
    struct impl;

private:
    impl *p_ = nullptr;
    std::vector<uint32_t> positions_;
    std::vector<float> samples_;
    std::vector<pw_capture_cycle> cycles_;
    std::atomic<int64_t> frames_{0};
    std::atomic<int64_t> ncycles_{0};
    int64_t max_frames_;
};

// --- analysis of a captured 1 kHz sine -------------------------------------

// Index of the first frame whose magnitude exceeds threshold, or -1.
int64_t capture_onset(const std::vector<float> &mono, float threshold);
// Frequency from rising zero crossings over mono[from, from + n), in Hz.
double capture_frequency(const std::vector<float> &mono, int64_t from, int64_t n, int rate);
double capture_rms(const std::vector<float> &mono, int64_t from, int64_t n);
// Longest run of frames with magnitude below threshold inside [from, from + n).
int64_t capture_longest_quiet(const std::vector<float> &mono, int64_t from, int64_t n,
                              float threshold);
