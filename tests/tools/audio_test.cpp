// SPDX-License-Identifier: MIT
// The player's audio through the back end: PCM, and AC-3 passed through as
// IEC 61937 bursts when asked for and accepted.
#include <gtest/gtest.h>

#include "support/timing.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <spa/param/audio/raw.h>

#include "support/pw_capture.h"
#include "support/pw_daemon.h"
#include "tool_support.h"

using tool::json;

namespace {

class Audio : public tool::NeedsAudio<> {};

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

// --volume on mpv's scale and --mute, heard on the sink's monitor: 50 is a
// gain of (50/100)^3, 18.06 dB below 100, and muted nothing is heard though
// the tone was played.
TEST_F(Audio, VolumeAndMuteOptionsAreHeard)
{
    std::string why;
    pw_daemon *daemon = pw_daemon::shared(&why);
    if (!daemon)
        GTEST_SKIP() << "no PipeWire daemon for the capture: " << why;
    std::string dir = tool::temp_dir();
    std::string file = dir + "/tone.wav";
    tool::Run made = tool::run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi",
                                "-i", "aevalsrc=exprs=0.5*sin(2*PI*1000*t):s=48000:d=0.5:c=stereo",
                                "-c:a", "pcm_f32le", file});
    ASSERT_EQ(made.status, 0) << made.err;
    struct Case {
        std::vector<std::string> options;
        double volume; // in the report
        int mute;
    } cases[] = {{{"--volume", "100"}, 1.0, 0},
                 {{"--volume=50"}, 0.125, 0},
                 {{"--volume", "50", "--mute"}, 0.125, 1}};
    double level[3] = {0, 0, 0};
    for (int i = 0; i < 3; i++) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.options.back());
        pw_capture cap(4);
        ASSERT_TRUE(cap.start(daemon->sink_name(), &why)) << why;
        std::string report = dir + "/report.json";
        std::vector<std::string> args{"play", file, "--quiet", "--report", report, "--config",
                                      "{\"audio_node\":\"" + daemon->sink_name() + "\"}"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        tool::Run r = tool::mavo(args, {}, 60);
        cap.stop();
        ASSERT_EQ(r.status, 0) << r.err;
        json rep = tool::read_json(report);
        EXPECT_EQ(rep["audio"]["volume"], c.volume);
        EXPECT_EQ(rep["audio"]["mute"], c.mute);
        EXPECT_EQ(rep["audio"]["volume_control"], "stream");
        EXPECT_EQ(rep["audio"]["frames_consumed"], 24000) << "the tone was played";
        std::vector<float> mono = cap.left(0, cap.frames());
        int64_t onset = capture_onset(mono, 1e-4f);
        if (c.mute) {
            EXPECT_EQ(onset, -1) << "heard while muted";
            continue;
        }
        ASSERT_GE(onset, 0) << "nothing was heard";
        ASSERT_GE((int64_t)mono.size(), onset + 14400);
        level[i] = capture_rms(mono, onset + 4800, 9600);
    }
    EXPECT_NEAR(level[0], 0.5 / std::sqrt(2.0), 2e-3);
    EXPECT_NEAR(20 * std::log10(level[1] / level[0]), 60 * std::log10(0.5), 0.1);
    RecordProperty("volume_50_db", std::to_string(20 * std::log10(level[1] / level[0])));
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

// Links every output port of the player's stream to the sink's input port
// of the same channel, as a session manager would: the stream's node is put
// in DSP mode, stereo at 48 kHz like the test's file (which gives it
// ports), then each "...:output_XX" goes to "sink:playback_XX". False when
// nothing could be linked.
bool link_stream(const std::string &sink)
{
    const char *ls[] = {"pw-cli", "ls", "Node", nullptr};
    std::string nodes;
    pw_daemon::run_tool(ls, 2000, &nodes);
    size_t v = nodes.find("media.class = \"Stream/Output/Audio\"");
    size_t idp = v == std::string::npos ? v : nodes.rfind("\tid ", v);
    if (idp == std::string::npos)
        return false;
    std::string id = nodes.substr(idp + 4, nodes.find(',', idp) - idp - 4);
    const char *set[] = {"pw-cli", "s", id.c_str(), "PortConfig",
                         "{ \"direction\": \"Output\", \"mode\": \"dsp\", \"monitor\": false, "
                         "\"control\": false, \"format\": { \"mediaType\": \"audio\", "
                         "\"mediaSubtype\": \"raw\", \"format\": \"F32P\", \"channels\": 2, "
                         "\"rate\": 48000, \"position\": [ \"FL\", \"FR\" ] } }", nullptr};
    std::string ignored;
    pw_daemon::run_tool(set, 2000, &ignored);
    int linked = 0;
    for (int attempt = 0; attempt < 20 && linked == 0; attempt++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const char *outputs[] = {"pw-link", "-o", nullptr};
        std::string out;
        pw_daemon::run_tool(outputs, 2000, &out);
        size_t at = 0;
        while (at < out.size()) {
            size_t end = out.find('\n', at);
            if (end == std::string::npos)
                end = out.size();
            std::string port = out.substr(at, end - at);
            at = end + 1;
            size_t colon = port.find(":output_");
            if (port.rfind(sink, 0) == 0 || colon == std::string::npos)
                continue;
            std::string input = sink + ":playback_" + port.substr(colon + 8);
            const char *link[] = {"pw-link", port.c_str(), input.c_str(), nullptr};
            linked += pw_daemon::run_tool(link, 2000, &ignored);
        }
    }
    return linked > 0;
}

// A stream that connects but is not linked (a daemon without a session
// manager): nothing consumes the sound, so the player paces the pictures on
// the wall clock and never writes more than the back end's ring holds. When
// the stream is linked later, the player follows the output's clock from
// then on.
TEST_F(Audio, StreamThatDoesNotPlayIsPacedOnTheWallClock)
{
    pw_daemon::options o;
    o.iec_sink = false;
    o.session_manager = false;
    pw_daemon lonely(o);
    // Whatever the outcome, the other tests play into the shared daemon
    // again (this one's start pointed the environment at its own).
    struct Restore {
        ~Restore()
        {
            if (pw_daemon *shared = pw_daemon::shared(nullptr))
                pw_daemon_export_env(*shared);
        }
    } restore;
    std::string why;
    if (!lonely.start(&why))
        GTEST_SKIP() << "no PipeWire daemon: " << why;
    std::string dir = tool::temp_dir();
    std::string file = dir + "/av.mkv";
    tool::Run made = tool::run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi",
                                "-i", "testsrc2=size=160x90:rate=25:duration=2", "-f", "lavfi",
                                "-i", "sine=frequency=440:sample_rate=48000:duration=2", "-ac",
                                "2", "-c:v", "libx264", "-preset", "ultrafast", "-c:a",
                                "pcm_f32le", file});
    ASSERT_EQ(made.status, 0) << made.err;
    struct Case {
        const char *name;
        bool link; // once the pictures go on without the sound
    } cases[] = {{"linked after the start wait", true}, {"never linked", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string report = dir + "/report.json", log = dir + "/frames.jsonl";
        std::remove(log.c_str()); // an earlier run's would look like pictures shown
        tool::Run r;
        std::thread player([&] {
            r = tool::mavo({"play", file, "--no-sub", "--report", report, "--frame-log", log},
                           {}, 60);
        });
        // The frame log fills once the pictures are paced on the wall clock.
        bool linked = false;
        for (int waited = 0; c.link && waited < 30000 && !linked; waited += 20) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (!tool::read_file(log).empty())
                linked = link_stream(lonely.sink_name());
        }
        player.join();
        ASSERT_FALSE(r.timed_out);
        ASSERT_EQ(r.status, 0) << r.err;
        json rep = tool::read_json(report);
        SCOPED_TRACE(rep["player"].dump() + "\n" + rep["audio"].dump() + "\n" + r.err);
        EXPECT_EQ(rep["player"]["presented"].get<int>() + rep["player"]["dropped"].get<int>(),
                  50);
        EXPECT_GT(rep["player"]["audio_held_seconds"].get<double>(), 0.0);
        // Once linked the ring runs dry only if the player is held up for
        // longer than the lead it writes ahead (0.4 s): in release never,
        // under a sanitizer on a loaded machine now and then.
        int underruns = rep["audio"]["underruns"];
        if (timing_reliable() || !c.link)
            EXPECT_EQ(underruns, 0);
        else
            printf("underruns not bounded under a sanitizer (measured %d)\n", underruns);
        EXPECT_EQ(r.err.find("ring full"), std::string::npos);
        EXPECT_NE(r.out.find("end of file\n"), std::string::npos) << r.out;
        if (c.link) {
            ASSERT_TRUE(linked) << "the stream's ports were not found";
            EXPECT_EQ(rep["player"]["clock"], "audio");
            EXPECT_GT(rep["audio"]["frames_consumed"].get<int64_t>(), 0);
            EXPECT_NE(r.err.find("the output plays now"), std::string::npos);
        } else {
            EXPECT_EQ(rep["audio"]["connected"], 0);
            EXPECT_EQ(rep["player"]["clock"], "wall");
        }
        // Paced: the pictures take as long as they last, not less.
        std::vector<json> frames = tool::read_json_lines(log);
        ASSERT_GE(frames.size(), 2u);
        auto span = [&](const char *key) {
            return (double)(frames.back()[key].get<int64_t>() - frames.front()[key].get<int64_t>());
        };
        double shown = span("mono_ns") / 1e9, lasted = span("pts_ticks") / 1e7;
        EXPECT_GE(shown, lasted - 0.05);
        RecordProperty(std::string(c.name) + "_shown_seconds", std::to_string(shown));
    }
}

} // namespace

namespace {

using tool::channel_of, tool::correlation, tool::last_above;

// Every rate and layout the files have, played timed into the daemon and
// recorded from the sink's monitor, sounds as FFmpeg decodes it: each
// channel in its place (a rising sweep of its own), correlated with
// FFmpeg's decode resampled to the sink's rate, as long and as loud.
TEST_F(Audio, EveryRateAndLayoutSoundsAsFFmpegDecodesIt)
{
    std::string why;
    pw_daemon *daemon = pw_daemon::shared(&why);
    if (!daemon)
        GTEST_SKIP() << "no PipeWire daemon for the capture: " << why;
    const std::vector<uint32_t> stereo = {SPA_AUDIO_CHANNEL_FL, SPA_AUDIO_CHANNEL_FR};
    // The surround sink's own order (ALSA's): FL FR RL RR FC LFE.
    const std::vector<uint32_t> s51 = {SPA_AUDIO_CHANNEL_FL, SPA_AUDIO_CHANNEL_FR,
                                       SPA_AUDIO_CHANNEL_RL, SPA_AUDIO_CHANNEL_RR,
                                       SPA_AUDIO_CHANNEL_FC, SPA_AUDIO_CHANNEL_LFE};
    struct Case {
        int rate;
        const char *layout;
        const char *codec;
        bool surround;         // played on the 5.1 sink, else on the stereo one
        std::vector<int> heard; // the sink channel each decoded channel is heard on
    } cases[] = {{11025, "mono", "pcm_s16le", false, {0}},
                 {22050, "stereo", "libvorbis", false, {0, 1}},
                 {44100, "5.1", "pcm_s16le", true, {0, 1, 4, 5, 2, 3}},
                 {48000, "stereo", "libopus", false, {0, 1}}};
    const int rate = pw_capture::RATE;
    for (const Case &c : cases) {
        std::string what = std::to_string(c.rate) + " Hz " + c.layout + " " + c.codec;
        SCOPED_TRACE(what);
        int channels = (int)c.heard.size();
        std::string exprs;
        for (int ch = 0; ch < channels; ch++)
            exprs += std::string(ch ? "|" : "") + "0.4*sin(2*PI*t*(" +
                     std::to_string(300 + 110 * ch) + "+300*t))";
        std::string dir = tool::temp_dir();
        std::string file = dir + "/" + std::to_string(c.rate) + "-" + c.layout + ".mkv";
        tool::Run made = tool::run(
            {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
             "aevalsrc=exprs=" + exprs + ":s=" + std::to_string(c.rate) + ":d=0.6:c=" + c.layout,
             "-c:a", c.codec, file});
        ASSERT_EQ(made.status, 0) << made.err;
        std::string ref_file = dir + "/ref.f32";
        tool::Run dec = tool::run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", file,
                                   "-ar", std::to_string(rate), "-f", "f32le", "-c:a",
                                   "pcm_f32le", ref_file});
        ASSERT_EQ(dec.status, 0) << dec.err;
        std::string raw = tool::read_file(ref_file);
        std::vector<float> ref(raw.size() / 4);
        memcpy(ref.data(), raw.data(), ref.size() * 4);

        std::string sink = c.surround ? "mavo-test-sink-51" : daemon->sink_name();
        pw_capture cap(10, c.surround ? s51 : stereo);
        ASSERT_TRUE(cap.start(sink, &why)) << why;
        std::string report = dir + "/report.json";
        tool::Run r = tool::mavo({"play", file, "--quiet", "--report", report, "--config",
                                  "{\"audio_node\":\"" + sink + "\"}"},
                                 {}, 60);
        cap.stop();
        ASSERT_EQ(r.status, 0) << r.err;
        json rep = tool::read_json(report);
        SCOPED_TRACE(rep["audio"].dump());
        EXPECT_EQ(rep["audio"]["rate"], c.rate);
        EXPECT_EQ(rep["audio"]["channels"], channels);

        // Lined up on the first channel: its onset, then the best lag near it.
        std::vector<float> ref0 = channel_of(ref, channels, 0);
        std::vector<float> got0 = cap.channel(c.heard[0], 0, cap.frames());
        int64_t ref_on = capture_onset(ref0, 0.02f), got_on = capture_onset(got0, 0.02f);
        ASSERT_GE(ref_on, 0);
        ASSERT_GE(got_on, 0) << "nothing was heard";
        const int64_t n = last_above(ref0, 0.02f) - ref_on - rate / 100;
        const int64_t search = rate / 100;
        ASSERT_GE(got_on - search, 0);
        ASSERT_LE(got_on + search + n, (int64_t)got0.size()) << "the sound was cut short";
        int64_t lag = got_on - ref_on;
        double best = -1;
        for (int64_t d = -search; d <= search; d++) {
            double k = correlation(ref0, ref_on, got0, got_on + d, rate / 10);
            if (k > best)
                best = k, lag = got_on + d - ref_on;
        }
        double worst = 1, loudest = 0;
        for (int ch = 0; ch < channels; ch++) {
            SCOPED_TRACE("channel " + std::to_string(ch));
            std::vector<float> want = channel_of(ref, channels, ch);
            std::vector<float> got = cap.channel(c.heard[(size_t)ch], 0, cap.frames());
            double k = correlation(want, ref_on, got, ref_on + lag, n);
            EXPECT_GT(k, 0.99);
            double level = capture_rms(got, ref_on + lag, n) / capture_rms(want, ref_on, n);
            EXPECT_NEAR(20 * std::log10(level), 0.0, 0.5) << "dB";
            worst = std::min(worst, k);
            loudest = std::max(loudest, std::fabs(20 * std::log10(level)));
        }
        // As long as FFmpeg's decode, within a few milliseconds.
        int64_t heard = last_above(got0, 0.02f) - got_on;
        EXPECT_NEAR((double)heard, (double)(last_above(ref0, 0.02f) - ref_on), rate / 200.0);
        RecordProperty(std::to_string(c.rate) + "_" + c.layout,
                       "correlation " + std::to_string(worst) + ", level off by " +
                           std::to_string(loudest) + " dB, length " + std::to_string(heard) +
                           " frames");
        // A mono file is heard on both front speakers alike.
        if (channels == 1)
            EXPECT_GT(correlation(ref0, ref_on, cap.channel(1, 0, cap.frames()), ref_on + lag, n),
                      0.99);
    }
}

} // namespace
