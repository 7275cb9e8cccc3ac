// SPDX-License-Identifier: MIT
// The player's audio through the back end: PCM, and AC-3 passed through as
// IEC 61937 bursts when asked for and accepted.
#include <gtest/gtest.h>

#include "support/timing.h"

#include <algorithm>
#include <cmath>

#include "support/pw_capture.h"
#include "support/pw_daemon.h"
#include "tool_support.h"

using tool::json;

namespace {

class Audio : public ::testing::Test {
  protected:
    void SetUp() override
    {
        std::string why = tool::audio_missing();
        if (!why.empty())
            GTEST_SKIP() << why;
    }
};

// The sample's AC-3 track is 125 frames of 1536 samples at 48 kHz: passed
// through, each becomes one burst of 1536 stereo 16-bit words.
TEST_F(Audio, PassthroughOnlyWhenAskedForAndOffered)
{
    struct Case {
        std::vector<std::string> options;
        const char *format;
    } cases[] = {
        {{"--spdif", "ac3"}, "ac3"},
        {{"--spdif", "eac3,dts"}, "pcm-f32"},                     // not on the list: decoded
        {{"--spdif", "ac3", "--config", "{\"abi\":1}"}, "pcm-f32"}, // no passthrough in table 1
        {{}, "pcm-f32"},
    };
    for (const Case &c : cases) {
        std::string report = tool::temp_dir() + "/report.json";
        std::vector<std::string> args{"play", tool::sample(), "--untimed", "--quiet", "--audio",
                                      "virtual", "--report", report};
        args.insert(args.end(), c.options.begin(), c.options.end());
        tool::Run r = tool::mavo(args);
        ASSERT_EQ(r.status, 0) << r.err;
        json rep = tool::read_json(report);
        std::string what = c.options.empty() ? "no options" : c.options[1];
        EXPECT_EQ(rep["audio"]["format"], c.format) << what;
        if (std::string(c.format) == "ac3") {
            EXPECT_EQ(rep["player"]["audio_passthrough"], "ac3");
            EXPECT_EQ(rep["audio"]["iec_bursts"], 125);
            EXPECT_EQ(rep["audio"]["iec_bad"], 0);
            EXPECT_EQ(rep["audio"]["iec_accepts"], 1);
            EXPECT_EQ(rep["stats"]["audio_frames"], 125 * 1536);
        } else {
            EXPECT_EQ(rep["player"]["audio_passthrough"], "") << what;
            EXPECT_EQ(rep["audio"]["iec_bursts"], 0) << what;
            EXPECT_EQ(rep["stats"]["audio_frames"], 192000) << what;
        }
        EXPECT_EQ(rep["player"]["presented"], 100) << what;
    }
}

// Passed through to the daemon's IEC958 sink, whose ALSA device writes what
// it receives to a file: the bursts arrive there as the S/PDIF muxer made them.
TEST_F(Audio, PassthroughBurstsReachTheIec958Sink)
{
    std::string why;
    pw_daemon *daemon = pw_daemon::shared(&why);
    if (!daemon)
        GTEST_SKIP() << "no PipeWire daemon for the IEC958 sink: " << why;
    std::string before = tool::read_file(daemon->iec_file());
    std::string dir = tool::temp_dir();
    tool::Run r = tool::mavo({"play", tool::sample(), "--quiet", "--no-sub", "--length", "2",
                              "--spdif", "ac3", "--report", dir + "/report.json", "--config",
                              "{\"audio_node\":\"" + daemon->iec_sink_name() + "\"}"});
    ASSERT_EQ(r.status, 0) << r.err;
    json rep = tool::read_json(dir + "/report.json");
    ASSERT_EQ(rep["audio"]["format"], "ac3") << rep["audio"].dump();
    EXPECT_EQ(rep["audio"]["iec_accepts"], 1);
    EXPECT_EQ(rep["audio"]["iec_bad"], 0);
    int64_t written = rep["audio"]["iec_bursts"];
    EXPECT_NEAR((double)written, 62.5, 1.0); // 2 s of 32 ms frames
    std::string after = tool::read_file(daemon->iec_file());
    ASSERT_GE(after.size(), before.size());
    std::string played = after.substr(before.size());
    // Pa, Pb, then Pc = 1 (AC-3), each 16-bit word low byte first; a whole
    // burst is 1536 stereo 16-bit frames.
    const std::string preamble("\x72\xf8\x1f\x4e\x01\x00", 6);
    std::vector<size_t> at;
    for (size_t i = played.find(preamble); i != std::string::npos; i = played.find(preamble, i + 1))
        at.push_back(i);
    ASSERT_FALSE(at.empty()) << played.size() << " bytes reached the sink, no AC-3 burst";
    EXPECT_LE((int64_t)at.size(), written);
    int whole = 0;
    for (size_t i = 1; i < at.size(); i++)
        whole += at[i] - at[i - 1] == 6144;
    EXPECT_GT(whole, 0) << "no burst reached the sink whole";
    RecordProperty("bursts_heard", std::to_string(at.size()));
}

// Played into a private PipeWire daemon and recorded from the sink's
// monitor: the sample's 1 kHz tone is heard, at its frequency, and it starts
// when the first picture is shown (the two begin together in the file).
TEST_F(Audio, ToneIsHeardInStepWithThePictures)
{
    std::string why;
    pw_daemon *daemon = pw_daemon::shared(&why);
    if (!daemon)
        GTEST_SKIP() << "no PipeWire daemon for the capture: " << why;
    pw_capture cap(30);
    ASSERT_TRUE(cap.start(daemon->sink_name(), &why)) << why;
    std::string dir = tool::temp_dir();
    std::string log = dir + "/frames.jsonl", report = dir + "/report.json";
    tool::Run r = tool::mavo({"play", tool::sample(), "--quiet", "--no-sub", "--frame-log", log,
                              "--report", report, "--config",
                              "{\"audio_node\":\"" + daemon->sink_name() + "\"}"});
    cap.stop();
    ASSERT_EQ(r.status, 0) << r.err;
    json rep = tool::read_json(report);
    EXPECT_EQ(rep["audio"]["mode"], "sink") << rep["audio"].dump();
    EXPECT_EQ(rep["audio"]["clock"], "pipewire");
    EXPECT_EQ(rep["player"]["clock"], "audio");
    EXPECT_EQ(rep["player"]["audio_clock_rejected"], 0);
    std::vector<json> frames = tool::read_json_lines(log);
    ASSERT_FALSE(frames.empty());

    std::vector<float> mono = cap.left(0, cap.frames());
    int64_t onset = capture_onset(mono, 0.1f);
    ASSERT_GE(onset, 0) << "nothing was heard";
    EXPECT_NEAR(capture_frequency(mono, onset + 4800, 48000, pw_capture::RATE), 1000.0, 2.0);
    EXPECT_GT(capture_rms(mono, onset + 4800, 3 * 48000), 0.25); // a 0.5 sine: 0.35
    // When the onset was audible: the cycle that carried it arrived at its
    // monotonic time.
    int64_t onset_ns = -1;
    for (const pw_capture_cycle &c : cap.cycles())
        if (onset >= c.first && onset < c.first + c.frames)
            onset_ns = c.mono_ns + (onset - c.first) * 1000000000LL / pw_capture::RATE;
    ASSERT_GE(onset_ns, 0);
    // Each picture belongs at onset_ns + its pts (the tone starts at 0), and
    // was on screen at its mono_ns. The offset is the median over the run;
    // each picture may be later than that by what its own drawing took beyond
    // what the player could foresee (the first one, with nothing measured yet).
    std::vector<double> offsets;
    double max_draw_ms = 0;
    int off_bound = 0;
    // Release: the bound on 15 cores holds on 2 too. Under a sanitizer,
    // drawing and the player's loop are several times slower: the bounds
    // grow by the slowest drawing measured in this run.
    for (const json &f : frames)
        max_draw_ms = std::max(max_draw_ms, f["present_ns"].get<int64_t>() / 1e6);
    double bound_ms = timing_reliable() ? 60.0 : 60.0 + max_draw_ms;
    for (const json &f : frames) {
        int64_t pts_ns = f["pts_ticks"].get<int64_t>() * 100;
        double o = (double)(f["mono_ns"].get<int64_t>() - pts_ns - onset_ns) / 1e6;
        offsets.push_back(o);
        if (std::fabs(o) > bound_ms + f["present_ns"].get<int64_t>() / 1e6)
            off_bound++;
    }
    std::vector<double> sorted = offsets;
    std::sort(sorted.begin(), sorted.end());
    double offset_ms = sorted[sorted.size() / 2];
    RecordProperty("tone_offset_ms", std::to_string(offset_ms));
    RecordProperty("first_picture_offset_ms", std::to_string(offsets.front()));
    RecordProperty("max_draw_ms", std::to_string(max_draw_ms));
    RecordProperty("offset_bound_ms", std::to_string(bound_ms));
    if (!timing_reliable())
        RecordProperty("bound_note", "sanitizer build: bounds grown by the slowest drawing");
    EXPECT_LT(std::fabs(offset_ms), bound_ms)
        << "the pictures are " << -offset_ms << " ms after the tone (first picture "
        << -offsets.front() << " ms), bound " << bound_ms << " ms";
    EXPECT_EQ(off_bound, 0) << "pictures out of step beyond their own drawing time";
    // And the pictures stayed with the clock: each drawn within the bound of
    // its time, on the clock read when its drawing began.
    int late = 0;
    for (const json &f : frames) {
        int64_t clock = f["clock_ticks"];
        if (clock != -1 &&
            std::llabs(clock - f["pts_ticks"].get<int64_t>()) > (int64_t)(bound_ms * 1e4))
            late++;
    }
    EXPECT_EQ(late, 0) << "of " << frames.size() << " pictures";
    // Pictures may be dropped to stay on the clock, but in release not most
    // of them; under a sanitizer drawing can take longer than several
    // pictures last, and dropping them is what keeps the clock.
    int presented = rep["player"]["presented"];
    RecordProperty("presented", std::to_string(presented));
    if (timing_reliable())
        EXPECT_GE(presented, 50);
    else
        EXPECT_GT(presented, 0);
}

} // namespace

namespace {

// A stream that connects but is never linked (a daemon without a session
// manager): nothing consumes the sound, so the player paces the pictures on
// the wall clock and never writes more than the back end's ring holds.
TEST_F(Audio, StreamThatNeverPlaysIsPacedOnTheWallClock)
{
    pw_daemon::options o;
    o.iec_sink = false;
    o.session_manager = false;
    pw_daemon lonely(o);
    std::string why;
    if (!lonely.start(&why))
        GTEST_SKIP() << "no PipeWire daemon: " << why;
    std::string dir = tool::temp_dir();
    std::string file = dir + "/av.mkv";
    tool::Run made = tool::run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi",
                                "-i", "testsrc2=size=160x90:rate=25:duration=1.6", "-f", "lavfi",
                                "-i", "sine=frequency=440:sample_rate=48000:duration=1.6", "-c:v",
                                "libx264", "-preset", "ultrafast", "-c:a", "pcm_f32le", file});
    ASSERT_EQ(made.status, 0) << made.err;
    std::string report = dir + "/report.json", log = dir + "/frames.jsonl";
    tool::Run r =
        tool::mavo({"play", file, "--no-sub", "--report", report, "--frame-log", log}, {}, 60);
    lonely.stop();
    // The other tests play into the shared daemon again.
    if (pw_daemon *shared = pw_daemon::shared(nullptr))
        pw_daemon_export_env(*shared);
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.status, 0) << r.err;
    json rep = tool::read_json(report);
    SCOPED_TRACE(rep["player"].dump() + "\n" + rep["audio"].dump() + "\n" + r.err);
    EXPECT_EQ(rep["audio"]["connected"], 0);
    EXPECT_EQ(rep["player"]["clock"], "wall");
    EXPECT_EQ(rep["player"]["presented"].get<int>() + rep["player"]["dropped"].get<int>(), 40);
    EXPECT_GT(rep["player"]["audio_held_seconds"].get<double>(), 0.0);
    EXPECT_EQ(rep["audio"]["underruns"], 0);
    EXPECT_EQ(r.err.find("ring full"), std::string::npos);
    EXPECT_NE(r.out.find("end of file\n"), std::string::npos) << r.out;
    // Paced: the pictures take as long as they last, not less.
    std::vector<json> frames = tool::read_json_lines(log);
    ASSERT_GE(frames.size(), 2u);
    auto span = [&](const char *key) {
        return (double)(frames.back()[key].get<int64_t>() - frames.front()[key].get<int64_t>());
    };
    double shown = span("mono_ns") / 1e9, lasted = span("pts_ticks") / 1e7;
    EXPECT_GE(shown, lasted - 0.05);
    RecordProperty("shown_seconds", std::to_string(shown));
}

} // namespace
