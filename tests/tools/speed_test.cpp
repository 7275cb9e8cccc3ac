// SPDX-License-Identifier: MIT
// --speed: played into a private PipeWire daemon and recorded from the
// sink's monitor, the tone keeps its pitch and lasts the file's length over
// the speed; the pictures are shown from the start to the end, each at its
// time on the faster (or slower) clock.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/pw_capture.h"
#include "support/pw_daemon.h"
#include "tool_support.h"

namespace {

constexpr double kSeconds = 1.2; // of the file
constexpr double kFps = 25;
constexpr double kTone = 1000;

class Speed : public tool::NeedsSink<> {};

TEST_F(Speed, ToneKeepsItsPitchAndPicturesFollowTheClock)
{
    std::string why;
    std::string dir = tool::temp_dir();
    std::string file = dir + "/tone.mkv";
    std::string secs = std::to_string(kSeconds);
    tool::Run made = tool::run(
        {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
         "testsrc2=s=96x64:r=25:d=" + secs, "-f", "lavfi", "-i",
         "aevalsrc=exprs=0.5*sin(2*PI*1000*t):s=48000:c=stereo:d=" + secs, "-c:v", "mpeg4",
         "-g", "25", "-c:a", "pcm_s16le", file});
    ASSERT_EQ(made.status, 0) << made.err;
    const int frames = (int)std::lround(kSeconds * kFps);
    // 4 goes through two tempo filters in a row, 2 and 0.5 through one.
    for (double speed : {2.0, 0.5, 4.0}) {
        SCOPED_TRACE("--speed " + std::to_string(speed));
        pw_capture cap(8);
        ASSERT_TRUE(cap.start(daemon->sink_name(), &why)) << why;
        std::string log = dir + "/frames.jsonl";
        tool::Run r = tool::mavo({"play", file, "--quiet", "--speed", std::to_string(speed),
                                  "--frame-log", log, "--config",
                                  "{\"audio_node\":\"" + daemon->sink_name() + "\"}"},
                                 {}, 60);
        cap.stop();
        ASSERT_EQ(r.status, 0) << r.err;

        std::vector<float> mono = cap.left(0, cap.frames());
        int64_t onset = capture_onset(mono, 0.1f), end = tool::last_above(mono, 0.1f);
        ASSERT_GE(onset, 0) << "nothing was heard";
        double heard = (double)(end - onset) / pw_capture::RATE;
        EXPECT_NEAR(heard, kSeconds / speed, 0.1);
        // Away from the edges, where the tempo filter fades in and out.
        int64_t from = onset + pw_capture::RATE / 20;
        int64_t n = std::min<int64_t>(end - from - pw_capture::RATE / 20, pw_capture::RATE / 2);
        ASSERT_GT(n, pw_capture::RATE / 8);
        double hz = capture_frequency(mono, from, n, pw_capture::RATE);
        EXPECT_NEAR(hz, kTone, kTone * 0.01);
        RecordProperty("heard_s_at_" + std::to_string(speed), std::to_string(heard));
        RecordProperty("hz_at_" + std::to_string(speed), std::to_string(hz));

        // The pictures in order, each at its own time, on screen as far
        // apart in wall time as their times over the speed. A picture the
        // player could not show in time is dropped, as it should be: at 4
        // that is 100 pictures a second, which a sanitizer build on a loaded
        // machine does not keep up with; most must still be shown.
        std::vector<tool::json> shown = tool::read_json_lines(log);
        ASSERT_GE((int)shown.size(), frames / 2);
        ASSERT_LE((int)shown.size(), frames);
        if (speed <= 2)
            RecordProperty("shown_at_" + std::to_string(speed), (int)shown.size());
        const double pts0 = shown.front()["pts_ticks"].get<int64_t>() * 1e-7;
        const int64_t wall0 = shown.front()["mono_ns"].get<int64_t>();
        double last = -1;
        for (size_t i = 0; i < shown.size(); i++) {
            double pts = shown[i]["pts_ticks"].get<int64_t>() * 1e-7;
            EXPECT_NEAR(pts * kFps, std::round(pts * kFps), 1e-3 * kFps) << i;
            EXPECT_GT(pts, last) << i;
            last = pts;
            double wall = (shown[i]["mono_ns"].get<int64_t>() - wall0) / 1e9;
            EXPECT_NEAR(wall, (pts - pts0) / speed, 0.1) << i;
        }
        EXPECT_LT(pts0, 0.25);
        EXPECT_GT(last, (frames - 1) / kFps - 0.25);
    }
}

} // namespace
