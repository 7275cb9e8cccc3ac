// SPDX-License-Identifier: MIT
// Running the player as a person would: as a separate process, on media the
// project generates, with its outputs checked by real FFmpeg tools.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/pw_daemon.h"

namespace tool {

using json = nlohmann::ordered_json;

struct Run {
    int status = -1;       // exit status, or -1 when killed by a signal
    int signal = 0;        // the signal that ended it
    bool timed_out = false;
    std::string out, err;
};

// Runs a program (argv[0] is looked up on PATH) with extra environment
// entries ("NAME=value"); kills it after `timeout_s`. Any thread.
Run run(const std::vector<std::string> &argv, const std::vector<std::string> &env = {},
        int timeout_s = 300);

// The environment the player runs in: `extra` and the leak checker's
// suppressions of third-party libraries.
std::vector<std::string> tool_env(const std::vector<std::string> &extra = {});

// Runs the built player with these arguments.
Run mavo(const std::vector<std::string> &args, const std::vector<std::string> &env = {},
         int timeout_s = 300);

// A fresh directory for the running test.
std::string temp_dir();

// The sample built with the tool (4 s, 640 x 360 at 25 fps, AC-3 tone, ASS
// track); made on first use when the build did not leave it.
const std::string &sample();

// Another sample, from `mavo make-sample` with these options, in the test's
// directory.
std::string make_sample(const std::string &name, const std::vector<std::string> &options);

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &data);
json read_json(const std::string &path);
std::vector<json> read_json_lines(const std::string &path);

// Frame `index` of a file in RGB24, converted by FFmpeg itself with accurate
// rounding and interpolated chroma (its default fast path repeats chroma
// samples, which no GPU does).
std::vector<uint8_t> ffmpeg_rgb(const std::string &file, int index);

// Every frame of the video of a file as packed YUV 4:2:0 planes.
std::vector<uint8_t> ffmpeg_yuv420(const std::string &file);

// A PNG decoded to RGB24 by FFmpeg; width and height from its header.
std::vector<uint8_t> png_rgb(const std::string &path, int *w, int *h);

double psnr(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b);

uint32_t fnv1a(const uint8_t *data, size_t n, uint32_t seed = 0);

// `mavo info --json` of this machine, taken once.
const json &machine();

// Empty when the renderer draws on this machine, else why it does not (for
// GTEST_SKIP).
std::string renderer_missing();

// Empty when the audio output has landed (its report names its mode).
std::string audio_missing();

// Fixtures that skip their tests where the machine cannot run them: without
// the renderer, without the audio output. `Base` is ::testing::Test or a
// ::testing::TestWithParam<...>.
template <class Base = ::testing::Test> class NeedsRenderer : public Base {
  protected:
    void SetUp() override
    {
        if (std::string why = renderer_missing(); !why.empty())
            GTEST_SKIP() << why;
    }
};
template <class Base = ::testing::Test> class NeedsAudio : public Base {
  protected:
    void SetUp() override
    {
        if (std::string why = audio_missing(); !why.empty())
            GTEST_SKIP() << why;
    }
};

// With the audio output, the private PipeWire daemon too (its sinks, their
// monitors for a capture): `daemon`.
template <class Base = ::testing::Test> class NeedsSink : public NeedsAudio<Base> {
  protected:
    void SetUp() override
    {
        NeedsAudio<Base>::SetUp();
        if (this->IsSkipped())
            return;
        std::string why;
        daemon = pw_daemon::shared(&why);
        if (!daemon)
            GTEST_SKIP() << "no PipeWire daemon: " << why;
    }
    pw_daemon *daemon = nullptr;
};

// Sound as interleaved float samples: channel `c` of `channels`.
std::vector<float> channel_of(const std::vector<float> &s, int channels, int c);

// Normalised correlation of a[from_a ...] with b[from_b ...] over n samples;
// 0 when either stretch is silent or not wholly inside its signal.
double correlation(const std::vector<float> &a, int64_t from_a, const std::vector<float> &b,
                   int64_t from_b, int64_t n);

// Index of the last sample above the threshold (in magnitude), or -1.
int64_t last_above(const std::vector<float> &s, float threshold);

} // namespace tool
