// SPDX-License-Identifier: MIT
// The playback core end to end: every picture reaches the back end once, in
// every presentation mode, timed or not, from the start or a seek, through a
// pause, with hardware decoding asked for; and what it prints.
#include <gtest/gtest.h>

#include "support/timing.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ostream>

#include "tool_support.h"

using tool::json;

namespace {

constexpr int kFrames = 100; // 4 s at 25 fps

json play_report(const std::vector<std::string> &options, tool::Run *out = nullptr)
{
    std::string report = tool::temp_dir() + "/report.json";
    std::vector<std::string> args{"play", tool::sample(), "--quiet", "--report", report};
    args.insert(args.end(), options.begin(), options.end());
    tool::Run r = tool::mavo(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(r.timed_out);
    if (out)
        *out = r;
    return tool::read_json(report);
}

struct ModeCase {
    const char *name;
    std::vector<std::string> options;
};

void PrintTo(const ModeCase &c, std::ostream *os)
{
    *os << c.name;
}

class Modes : public ::testing::TestWithParam<ModeCase> {};

// Each picture is handed to lb_video_present exactly once (or counted as
// dropped when it came too late), the audio track is written whole, and the
// back end's counters agree with the player's.
TEST_P(Modes, EveryPictureAndAllTheAudioReachTheBackEnd)
{
    json rep = play_report(GetParam().options);
    const json &player = rep["player"];
    EXPECT_EQ(player["presented"].get<int>() + player["dropped"].get<int>(), kFrames);
    EXPECT_EQ(player["video_decode_errors"], 0);
    EXPECT_NEAR(player["audio_seconds"].get<double>(), 4.0, 0.05);
    EXPECT_EQ(rep["stats"]["flog_n"], player["presented"]);
    bool deferred = rep["pending"]["deferred"] == 1;
    if (deferred)
        EXPECT_EQ(rep["pending"]["queued"], player["presented"]);
    if (tool::renderer_missing().empty()) {
        EXPECT_EQ(player["present_failures"], 0);
        EXPECT_EQ(rep["stats"]["last_w"], 640);
        const json &pending = rep["pending"];
        if (deferred && GetParam().options[0] != "--untimed") {
            // Timed, the shell draws the newest picture when it gets to it:
            // one it had no time for is replaced, never lost silently.
            EXPECT_EQ(pending["drawn"].get<int>() + pending["replaced"].get<int>(),
                      pending["queued"].get<int>());
            EXPECT_EQ(rep["stats"]["frames_presented"].get<int>(),
                      pending["drawn"].get<int>() + pending["redrawn"].get<int>());
        } else {
            EXPECT_EQ(rep["stats"]["frames_presented"], player["presented"]);
        }
    }
    if (std::string why = tool::audio_missing(); !why.empty())
        GTEST_SKIP() << "pictures checked, sound not: " << why;
    if (rep["audio"]["mode"] == "off") {
        EXPECT_EQ(rep["stats"]["audio_frames"], 0); // taken, and dropped by the back end
        return;
    }
    EXPECT_EQ(rep["stats"]["audio_frames"], 192000);
    EXPECT_EQ(rep["audio"]["format"], "pcm-f32");
    EXPECT_EQ(rep["audio"]["rate"], 48000);
    EXPECT_EQ(rep["audio"]["channels"], 2);
}

INSTANTIATE_TEST_SUITE_P(Play, Modes,
                         ::testing::Values(ModeCase{"untimed", {"--untimed"}},
                                           ModeCase{"timed", {"--audio", "virtual"}},
                                           ModeCase{"deferred_untimed",
                                                    {"--untimed", "--present", "deferred"}},
                                           ModeCase{"deferred_timed",
                                                    {"--present", "deferred", "--audio", "off"}}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Play, StartsAtTheSeekPositionWithPictureAndSound)
{
    std::string log = tool::temp_dir() + "/frames.jsonl";
    json rep = play_report({"--untimed", "--start", "2.0", "--frame-log", log});
    std::vector<json> lines = tool::read_json_lines(log);
    ASSERT_FALSE(lines.empty());
    // The first picture shown is the one on screen at 2 s, not the key frame
    // the seek landed on.
    int64_t first = lines.front()["pts_ticks"];
    EXPECT_LE(first, 20000000);
    EXPECT_GT(first + 400000, 20000000);
    EXPECT_EQ(lines.size(), 51u); // pictures 49 (1.965 s to 2.005 s) to 99
    EXPECT_NEAR(rep["player"]["audio_seconds"].get<double>(), 2.0, 0.05);
}

TEST(Play, LengthStopsEarly)
{
    json rep = play_report({"--untimed", "--length", "1.0"});
    EXPECT_EQ(rep["player"]["presented"], 25);
    EXPECT_NEAR(rep["player"]["audio_seconds"].get<double>(), 1.0, 0.05);
}

// The number printed after `what` in the player's output, or -1.
double seconds_after(const std::string &out, const std::string &what)
{
    size_t at = out.find(what);
    return at == std::string::npos ? -1 : atof(out.c_str() + at + what.size());
}

// The clock stops while paused: after the pause the pictures are on time
// again instead of a second late and dropped.
TEST(Play, PauseFreezesTheClock)
{
    tool::Run r;
    json rep = play_report({"--pause", "1.0:1.0", "--audio", "virtual", "--length", "2.0"}, &r);
    // The pause comes once the clock is there (a loaded machine reaches it
    // later) and the clock stands still until it ends.
    double paused = seconds_after(r.out, "paused at "), resumed = seconds_after(r.out, "resumed at ");
    EXPECT_GE(paused, 1.0) << r.out;
    EXPECT_NEAR(resumed, paused, 0.0011) << r.out;
    if (timing_reliable())
        EXPECT_LT(paused, 1.1) << r.out;
    EXPECT_GE(rep["player"]["paused_seconds"].get<double>(), 1.0);
    EXPECT_EQ(rep["player"]["presented"].get<int>() + rep["player"]["dropped"].get<int>(), 50);
    if (timing_reliable())
        EXPECT_LE(rep["player"]["dropped"].get<int>(), 2);
    if (tool::audio_missing().empty())
        EXPECT_EQ(rep["audio"]["paused"], 0);
}

// Without a VAAPI driver the back end declines and the player decodes in
// software; with one it decodes through the table. Either way every picture
// is shown.
TEST(Play, HardwareDecodingFallsBackToSoftware)
{
    tool::Run r;
    json rep = play_report({"--untimed", "--hwdec", "vaapi"}, &r);
    EXPECT_EQ(rep["player"]["presented"], kFrames);
    EXPECT_EQ(rep["hwdec"]["hwdec"], "vaapi");
    EXPECT_GE(rep["stats"]["hw_probes"].get<int>(), 1);
    bool on_gpu = r.err.find("decoded by the back end") != std::string::npos;
    if (on_gpu) {
        EXPECT_EQ(rep["hwdec"]["opens"], 1);
        EXPECT_EQ(rep["stats"]["frames_hw"], kFrames);
    } else {
        EXPECT_NE(r.err.find("decoding in software"), std::string::npos) << r.err;
        EXPECT_EQ(rep["stats"]["frames_hw"], 0);
    }
}

TEST(Play, StatsPrintEveryReport)
{
    tool::Run r = tool::mavo({"play", tool::sample(), "--untimed", "--quiet", "--stats"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *section : {"player\n", "\ngl\n", "\naudio\n", "\nhwdec\n", "\noverlay\n",
                                "\nstats\n", "  presented          100\n"})
        EXPECT_NE(r.out.find(section), std::string::npos) << section << " missing in\n" << r.out;
    // Not a terminal: no progress line.
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
}

// `mavo play ARGS...` with a terminal for its standard streams: all it wrote
// there into *seen; it must end by itself with status 0.
void play_on_a_terminal(const std::vector<std::string> &args, std::string *seen)
{
    std::vector<const char *> argv{MAVO_TOOL_PATH, "play"};
    for (const std::string &a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        for (const std::string &e : tool::tool_env())
            putenv(strdup(e.c_str()));
        execv(MAVO_TOOL_PATH, const_cast<char **>(argv.data()));
        _exit(127);
    }
    char buf[4096];
    for (;;) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0)
            break;
        seen->append(buf, (size_t)n);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << *seen;
}

// On a terminal the progress line shows position, rate, offset and drops.
TEST(Play, ProgressLineOnATerminal)
{
    std::string seen;
    ASSERT_NO_FATAL_FAILURE(
        play_on_a_terminal({tool::sample(), "--length", "1.5", "--audio", "off"}, &seen));
    EXPECT_NE(seen.find(" / 00:01.50"), std::string::npos) << seen;
    EXPECT_NE(seen.find(" fps "), std::string::npos) << seen;
    EXPECT_NE(seen.find("A-V"), std::string::npos) << seen;
    EXPECT_NE(seen.find("dropped "), std::string::npos) << seen;
    EXPECT_NE(seen.find("\r\x1b[K"), std::string::npos) << "the line is cleared at the end";
}

// Sound alone (an MP3) shows the line too, position and length, up to its
// end, and clears it.
TEST(Play, ProgressLineForSoundAlone)
{
    std::string file = tool::temp_dir() + "/tone.mp3";
    tool::Run made = tool::run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi",
                                "-i", "sine=frequency=440:duration=1", "-c:a", "libmp3lame",
                                file});
    ASSERT_EQ(made.status, 0) << made.err;
    std::string seen;
    ASSERT_NO_FATAL_FAILURE(play_on_a_terminal({file, "--audio", "virtual"}, &seen));
    // The length as the file gives it (with the encoder's padding).
    size_t at = seen.rfind(" / 00:01.0");
    ASSERT_NE(at, std::string::npos) << seen;
    size_t line = seen.rfind('\r', at);
    ASSERT_NE(line, std::string::npos);
    double last = atof(seen.c_str() + line + 4); // the seconds of the last "00:SS.ss"
    EXPECT_GE(last, 0.7) << seen; // four updates a second
    EXPECT_NE(seen.find("\r\x1b[K"), std::string::npos) << "the line is cleared at the end";
    EXPECT_NE(seen.find("end of file"), std::string::npos) << seen;
}

TEST(Play, VideoWithoutAudioPacesOnTheWallClock)
{
    std::string file = tool::make_sample("silent.mkv", {"--seconds", "1", "--audio", "none"});
    std::string report = tool::temp_dir() + "/report.json";
    tool::Run r = tool::mavo({"play", file, "--quiet", "--report", report});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("no playable audio"), std::string::npos) << r.err;
    json rep = tool::read_json(report);
    EXPECT_EQ(rep["player"]["clock"], "wall");
    EXPECT_EQ(rep["player"]["presented"].get<int>() + rep["player"]["dropped"].get<int>(), 25);
    EXPECT_EQ(rep["player"]["audio_writes"], 0);
}

// Without a picture to show no renderer is started, in either presentation.
TEST(Play, AudioWithoutVideoPlaysTheAudio)
{
    std::string file = tool::make_sample("tone.mkv", {"--seconds", "1", "--video", "none"});
    std::string report = tool::temp_dir() + "/report.json";
    for (const char *present : {"direct", "deferred"}) {
        SCOPED_TRACE(present);
        tool::Run r = tool::mavo({"play", file, "--quiet", "--audio", "virtual", "--present",
                                  present, "--report", report});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("playing the audio only"), std::string::npos) << r.err;
        json rep = tool::read_json(report);
        EXPECT_EQ(rep["player"]["presented"], 0);
        EXPECT_NEAR(rep["player"]["audio_seconds"].get<double>(), 1.0, 0.05);
        EXPECT_EQ(rep["gl"]["ready"], 0);
        EXPECT_EQ(rep["gl"]["renderer"], "none");
    }
}

} // namespace
