// SPDX-License-Identifier: MIT
// Shared pieces of the audio tests: the daemon, instances, reports as JSON,
// and a paced sine writer playing the part of the playback core.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "audio/configure.h"
#include "audio/eld_probe.h"
#include "audio/iec958.h"
#include "audio/ring.h"
#include "audio/settings.h"
#include "audio/stream.h"
#include "audio/stream_format.h"
#include "core/instance.h"
#include "core/ops.h"
#include "support/pw_capture.h"
#include "support/pw_daemon.h"

// The binary's daemon; a test that needs it fails (not skips) without it,
// because CI installs PipeWire and WirePlumber for exactly these tests.
pw_daemon *need_daemon();

// An instance without GL and without notes unless asked; extra is spliced
// into the configuration object (e.g. "\"audio\":\"virtual\"").
mavo_instance *make_inst(const std::string &extra = "", bool quiet = true);

nlohmann::json audio_report(mavo_instance *inst);
nlohmann::json stats_report(mavo_instance *inst);

int64_t mono_ns_now();
// A new directory under $TMPDIR (or /tmp) named prefix-XXXXXX; "" on failure.
std::string make_temp_dir(const char *prefix);
void sleep_ms(int ms);

// The stream is linked to a sink and streaming (for wait_report).
bool stream_ready(const nlohmann::json &j);

// Polls the audio report until pred holds or timeout_ms passes.
bool wait_report(mavo_instance *inst, int timeout_ms, bool (*pred)(const nlohmann::json &));

// A test on the binary's daemon (a parameterised one with Base =
// TestWithParam<T>): set-up fails the test without the daemon, as
// need_daemon does.
template <class Base = ::testing::Test>
class on_daemon : public Base {
protected:
    void SetUp() override
    {
        daemon_ = need_daemon();
        if (!daemon_)
            GTEST_SKIP();
    }
    // Starts cap on the daemon's default sink; the reason when it cannot.
    ::testing::AssertionResult capture_sink(pw_capture &cap) const
    {
        std::string why;
        if (cap.start(daemon_->sink_name(), &why))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << why;
    }
    // Starts cap on the default sink, then an instance (make_inst(extra)),
    // and waits until its stream runs. Null when a step fails (the failure
    // recorded, the instance destroyed).
    mavo_instance *start_playing(pw_capture &cap, const std::string &extra = "") const
    {
        ::testing::AssertionResult capturing = capture_sink(cap);
        if (!capturing) {
            ADD_FAILURE() << capturing.message();
            return nullptr;
        }
        mavo_instance *inst = make_inst(extra);
        if (!inst) {
            ADD_FAILURE() << "no instance with " << extra;
            return nullptr;
        }
        if (!wait_report(inst, 3000, stream_ready)) {
            ADD_FAILURE() << "the stream does not run after 3 s: " << mavo_audio_info_json(inst);
            mavo_destroy(inst);
            return nullptr;
        }
        return inst;
    }
    pw_daemon *daemon_ = nullptr;
};

// Interleaved float frames of a test signal, position continuing across calls.
class signal_source {
public:
    explicit signal_source(int channels) : channels_(channels) {}
    virtual ~signal_source() = default;
    // The exact value of frame k (every channel carries it).
    virtual float at(int64_t k) const = 0;
    std::vector<float> next(int frames);
    int64_t produced() const { return pos_; }

private:
    int channels_;
    int64_t pos_ = 0;
};

class sine_source : public signal_source {
public:
    sine_source(double freq, float amp, int rate, int channels)
        : signal_source(channels), freq_(freq), amp_(amp), rate_(rate)
    {
    }
    float at(int64_t k) const override;

private:
    double freq_;
    float amp_;
    int rate_;
};

// A ramp whose every frame within 40000 of another has its own value and
// none is zero, so that a lost, doubled or moved frame shows up.
// A negative sign gives a second ramp that cannot be mistaken for the first.
class ramp_source : public signal_source {
public:
    explicit ramp_source(int channels, float sign = 1.0f) : signal_source(channels), sign_(sign) {}
    float at(int64_t k) const override { return sign_ * (float)(k % 40000 + 1) / 80000.0f; }
    // The frame (mod 40000) that a captured value of either ramp belongs to, or -1.
    static int64_t frame_of(float v);

private:
    float sign_;
};

// Writes frames through the table in chunks, keeping lead_ms of audio ahead
// of the wall clock since the first write (the pacing of a playback core).
struct paced_writer {
    mavo_instance *inst;
    signal_source *src;
    int chunk = 480;
    int lead_ms = 100;
    int rate = 48000; // of the frames the source gives
    int64_t pts0 = 0;
    int64_t t0_ns = 0;
    int64_t paused_total_ns = 0;
    // The least the writer was ahead of the wall clock when it came to
    // write: below 0 its own thread was held up long enough for the ring to
    // run dry.
    int64_t min_ahead_ns = INT64_MAX;

    // Writes until seconds of audio have been written in total.
    void run_until(double seconds, void (*each)(void *) = nullptr, void *arg = nullptr);
};

// On a loaded machine without real-time priority a graph cycle can pass
// without one of the threads a captured run depends on: the stream's
// process callback (the sink then plays that cycle as silence), the
// capture's (the capture then loses it) or the test's writer (the ring runs
// dry). None of that is the library's doing. True, with what happened
// printed, when any of them was held up in this run: a test that finds a gap
// or a shift then runs again instead of judging that run.
bool scheduling_disturbed(const pw_capture &cap, mavo_instance *inst, const paced_writer &w);

int write_frames(mavo_instance *inst, const std::vector<float> &buf, int frames, int64_t pts);

// The daemon's objects (pw-dump), and lookups in them.
nlohmann::json pw_dump();
// The props of the first Node whose node.name is name (null json if none).
nlohmann::json node_props(const nlohmann::json &dump, const std::string &name);
// Ids of the nodes that the outputs of node `from` are linked to.
std::vector<int> linked_to(const nlohmann::json &dump, const std::string &from);
int node_id(const nlohmann::json &dump, const std::string &name);
