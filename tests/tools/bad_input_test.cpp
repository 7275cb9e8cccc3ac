// SPDX-License-Identifier: MIT
// Broken and unusual files: a clear one-line error when nothing can be played,
// playback of what can be played otherwise, and never a crash (the suite also
// runs under AddressSanitizer and UBSan, which turn memory errors into
// failures here).
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "tool_support.h"

using tool::json;

namespace {

int lines_of(const std::string &text)
{
    return (int)std::count(text.begin(), text.end(), '\n');
}

std::string variant(const std::string &name, size_t keep, size_t flip_every, size_t flip_from,
                    size_t flip_to)
{
    std::string data = tool::read_file(tool::sample());
    if (keep < data.size())
        data.resize(keep);
    // A fixed pattern of damage, so that a failure can be reproduced.
    uint32_t seed = 12345;
    for (size_t i = flip_from; flip_every && i < std::min(flip_to, data.size()); i += flip_every) {
        seed = seed * 1103515245u + 12345u;
        data[i] = (char)(data[i] ^ (1 + (seed >> 16) % 255));
    }
    std::string path = tool::temp_dir() + "/" + name;
    tool::write_file(path, data);
    return path;
}

struct Played {
    tool::Run run;
    json report;
};

Played play(const std::string &file, std::vector<std::string> extra = {})
{
    std::string report = tool::temp_dir() + "/report.json";
    std::remove(report.c_str());
    std::vector<std::string> args{"play", file, "--untimed", "--quiet", "--report", report,
                                  "--audio", "virtual"};
    args.insert(args.end(), extra.begin(), extra.end());
    Played p;
    p.run = tool::mavo(args);
    p.report = tool::read_json(report);
    return p;
}

void expect_clean_end(const Played &p, const std::string &what)
{
    EXPECT_EQ(p.run.signal, 0) << what << " crashed:\n" << p.run.err;
    EXPECT_FALSE(p.run.timed_out) << what;
    EXPECT_TRUE(p.run.status == 0 || p.run.status == 1) << what << ": " << p.run.status << "\n"
                                                        << p.run.err;
    if (p.run.status == 1)
        EXPECT_GE(lines_of(p.run.err), 1) << what << " failed without saying why";
}

TEST(BadInput, NothingPlayableGivesOneLineAndStatusOne)
{
    std::string dir = tool::temp_dir();
    std::string garbage(65536, '\0');
    for (size_t i = 0; i < garbage.size(); i++)
        garbage[i] = (char)((i * 2654435761u) >> 13);
    tool::write_file(dir + "/garbage.mkv", garbage);
    tool::write_file(dir + "/empty.mkv", "");
    tool::write_file(dir + "/text.srt", "1\n00:00:01,000 --> 00:00:02,000\nonly text\n");
    struct Case {
        std::string file, says;
    } cases[] = {
        {dir + "/missing.mkv", "No such file or directory"},
        {dir + "/empty.mkv", "empty.mkv"},
        {dir + "/garbage.mkv", "garbage.mkv"},
        {dir + "/text.srt", "no video or audio stream"},
    };
    for (const Case &c : cases) {
        Played p = play(c.file);
        EXPECT_EQ(p.run.status, 1) << c.file;
        EXPECT_EQ(p.run.signal, 0) << c.file;
        EXPECT_EQ(lines_of(p.run.err), 1) << c.file << ":\n" << p.run.err;
        EXPECT_NE(p.run.err.find(c.says), std::string::npos) << p.run.err;
        EXPECT_TRUE(p.run.out.empty()) << p.run.out;
    }
}

TEST(BadInput, TruncatedFilePlaysWhatItHas)
{
    size_t size = tool::read_file(tool::sample()).size();
    Played half = play(variant("half.mkv", size / 2, 0, 0, 0));
    expect_clean_end(half, "half");
    ASSERT_EQ(half.run.status, 0) << half.run.err;
    int presented = half.report["player"]["presented"];
    EXPECT_GT(presented, 20);
    EXPECT_LT(presented, 100);
    // Cut inside the headers: nothing or very little to play, cleanly.
    for (size_t keep : {size_t(300), size_t(2000), size_t(9000)})
        expect_clean_end(play(variant("head.mkv", keep, 0, 0, 0)), "cut at " + std::to_string(keep));
}

TEST(BadInput, DamagedBytesNeverCrash)
{
    size_t size = tool::read_file(tool::sample()).size();
    struct Case {
        const char *name;
        size_t every, from, to;
    } cases[] = {
        {"sparse.mkv", 997, size / 20, size},   // scattered damage in the packets
        {"dense.mkv", 61, size / 3, size / 2},  // a badly damaged stretch
        {"header.mkv", 37, 0, 4096},            // damaged headers
        {"everywhere.mkv", 211, 0, size},
    };
    for (const Case &c : cases) {
        Played p = play(variant(c.name, size, c.every, c.from, c.to));
        expect_clean_end(p, c.name);
        if (p.run.status == 0)
            EXPECT_GT(p.report["player"]["presented"].get<int>() +
                          p.report["player"]["audio_writes"].get<int>(),
                      0)
                << c.name << " exited 0 without playing anything";
    }
}

// A video stream no decoder knows: the audio is played and the video named.
TEST(BadInput, UnknownVideoCodecPlaysTheAudio)
{
    std::string avi = tool::temp_dir() + "/unknown.avi";
    tool::Run made = tool::run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i",
                                tool::sample(), "-map", "0:v", "-map", "0:a", "-c", "copy",
                                "-tag:v", "QQQQ", "-strict", "experimental", avi});
    ASSERT_EQ(made.status, 0) << made.err;
    Played p = play(avi);
    ASSERT_EQ(p.run.status, 0) << p.run.err;
    EXPECT_NE(p.run.err.find("no decoder for video codec"), std::string::npos) << p.run.err;
    EXPECT_NE(p.run.err.find("playing the audio only"), std::string::npos) << p.run.err;
    EXPECT_NEAR(p.report["player"]["audio_seconds"].get<double>(), 4.0, 0.1);
}

TEST(BadInput, MissingSubtitleFileIsPlayedWithout)
{
    Played p = play(tool::sample(), {"--sub", tool::temp_dir() + "/none.srt"});
    ASSERT_EQ(p.run.status, 0) << p.run.err;
    EXPECT_NE(p.run.err.find("subtitles:"), std::string::npos) << p.run.err;
    EXPECT_EQ(p.report["player"]["presented"], 100);
    EXPECT_EQ(p.report["player"]["subtitle_pushes"], 0);
}

TEST(BadInput, BadOptionsAreUsageErrors)
{
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"play"},
             {"play", tool::sample(), "--start", "soon"},
             {"play", tool::sample(), "--present", "later"},
             {"play", tool::sample(), "--pause", "1"},
             {"play", tool::sample(), "--config", "[1]"},
             {"play", tool::sample(), "--frobnicate"},
             {"play", tool::sample(), "--start"},
             {"frobnicate"},
             {"info", "--config", "[1]"},
             {"info", "--frobnicate"},
         }) {
        tool::Run r = tool::mavo(args);
        EXPECT_EQ(r.status, 2) << args.back() << "\n" << r.err;
        EXPECT_FALSE(r.err.empty());
    }
}

// Asked for outputs the video cannot give: played, but the status says so.
TEST(BadInput, UnreachableSnapshotIsReported)
{
    Played p = play(tool::sample(), {"--snapshot", "9.0"});
    EXPECT_EQ(p.run.status, 3) << p.run.err;
    EXPECT_NE(p.run.err.find("snapshot at 9.000 s: the video ended before it"), std::string::npos)
        << p.run.err;
}

} // namespace

namespace {

// A file name that is not UTF-8 (an old collection's Latin-1 name) is written
// replaced in the report: the report is still written, and still JSON.
TEST(BadInput, FileNameThatIsNotUtf8IsReported)
{
    std::string dir = tool::temp_dir();
    std::string file = dir + "/caf\xe9-\xff.mkv";
    tool::write_file(file, tool::read_file(tool::sample()));
    std::string report = dir + "/report.json";
    tool::Run r = tool::mavo({"play", file, "--untimed", "--quiet", "--audio", "virtual",
                              "--length", "0.2", "--report", report});
    ASSERT_EQ(r.status, 0) << r.err;
    json rep = tool::read_json(report);
    ASSERT_TRUE(rep.is_object());
    EXPECT_EQ(rep["player"]["file"], dir + "/caf\xef\xbf\xbd-\xef\xbf\xbd.mkv");
}

} // namespace

namespace {

// A frame log that cannot be written fails like every other output: the file
// is played without it and the status is 3. Playback ends with its last line.
TEST(BadInput, UnwritableFrameLogIsStatusThree)
{
    std::string dir = tool::temp_dir();
    tool::Run r = tool::mavo({"play", tool::sample(), "--untimed", "--quiet", "--audio",
                              "virtual", "--length", "0.4", "--frame-log",
                              dir + "/no/such/dir/frames.jsonl"});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("frame log: cannot write"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("stopped at 0.4"), std::string::npos) << r.out;
}

} // namespace

namespace {

// Times as people type them: [[H:]M:]S[.s] and shares of the length play
// the same pictures as the seconds they stand for, and --end is where
// --length would stop; a time that is no time is a usage error.
TEST(BadInput, TimesAsPeopleTypeThem)
{
    std::string dir = tool::temp_dir();
    auto pictures = [&](std::vector<std::string> times) {
        std::string log = dir + "/times.jsonl";
        std::vector<std::string> args{"play", tool::sample(), "--untimed", "--quiet",
                                      "--audio", "virtual", "--frame-log", log};
        args.insert(args.end(), times.begin(), times.end());
        tool::Run r = tool::mavo(args);
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<int64_t> pts;
        for (const json &e : tool::read_json_lines(log))
            pts.push_back(e["pts_ticks"].get<int64_t>());
        return pts;
    };
    // The sample is 4 s long.
    std::vector<int64_t> plain = pictures({"--start", "1.5", "--length", "0.5"});
    ASSERT_FALSE(plain.empty());
    EXPECT_EQ(pictures({"--start", "0:01.5", "--length", "0.5"}), plain);
    EXPECT_EQ(pictures({"--start", "0:0:1.5", "--end", "2"}), plain);
    std::vector<int64_t> half = pictures({"--start", "2", "--length", "1"});
    ASSERT_FALSE(half.empty());
    EXPECT_EQ(pictures({"--start", "50%", "--end", "75%"}), half);
    EXPECT_EQ(pictures({"--start", "2", "--end", "3"}), half);
    for (const char *bad : {"1:60", "-1", "1.5:00", "1::2", "1:2:3:4", "101%", "%", "1 "}) {
        tool::Run r = tool::mavo({"play", tool::sample(), "--start", bad});
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_NE(r.err.find(std::string("bad value for --start: ") + bad), std::string::npos)
            << r.err;
    }
    tool::Run backwards = tool::mavo({"play", tool::sample(), "--start", "2", "--end", "1"});
    EXPECT_EQ(backwards.status, 2);
    EXPECT_NE(backwards.err.find("--end 1.000 s is not after --start 2.000 s"), std::string::npos)
        << backwards.err;
}

// A report that cannot be written, also when only the close finds the disk
// full, fails like every other output.
TEST(BadInput, ReportToAFullDiskIsStatusThree)
{
    tool::Run r = tool::mavo({"play", tool::sample(), "--untimed", "--quiet", "--audio",
                              "virtual", "--length", "0.2", "--report", "/dev/full"});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("report: cannot write /dev/full"), std::string::npos) << r.err;
}

// --help lists every option the player takes, and so does the manual.
TEST(BadInput, HelpAndManualListEveryOption)
{
    std::string root = std::string(MAVO_TEST_DATA) + "/../..";
    std::string help = tool::mavo({"play", "--help"}).out;
    std::string manual = tool::read_file(root + "/docs/mavo.1.in");
    ASSERT_FALSE(manual.empty());
    // The options getopt is given, read from the player's own table.
    std::string source = tool::read_file(root + "/tools/mavo.cpp");
    std::regex entry("\\{\"([a-z][a-z-]*)\", (no|required|optional)_argument");
    std::vector<std::string> names;
    for (auto it = std::sregex_iterator(source.begin(), source.end(), entry);
         it != std::sregex_iterator(); ++it)
        names.push_back((*it)[1]);
    ASSERT_GT(names.size(), 20u);
    // The man page escapes each '-' of an option's name.
    auto in_manual = [&](std::string name) {
        std::string escaped;
        for (char c : "--" + name)
            escaped += c == '-' ? std::string("\\-") : std::string(1, c);
        return manual.find(escaped) != std::string::npos;
    };
    for (const std::string &name : names) {
        EXPECT_NE(help.find("--" + name), std::string::npos) << name;
        EXPECT_TRUE(in_manual(name)) << name;
    }
    // And every window key: as --help writes it, and as the manual's list
    // of keys begins its entry.
    struct Key {
        const char *help, *manual;
    } keys[] = {
        {"space/p: pause", ".BR space \", \" p\n"},
        {"f: fullscreen", ".BR f \", double click\"\n"},
        {"s: screenshot", ".B s\n"},
        {"9/0: volume", ".BR 9 \", \" 0\n"},
        {"m: mute", ".B m\n"},
        {"[/]: slower/faster", ".BR [ \", \" ]\n"},
        {"backspace: speed 1", ".B Backspace\n"},
        {"#: next audio track", ".B #\n"},
        {"j: next subtitles (and off)", ".B j\n"},
        {"q: quit", ".BR q \", \" Esc\n"},
    };
    size_t keys_at = manual.find(".SH WINDOW KEYS");
    ASSERT_NE(keys_at, std::string::npos);
    for (const Key &k : keys) {
        EXPECT_NE(help.find(k.help), std::string::npos) << k.help;
        EXPECT_NE(manual.find(std::string(".TP\n") + k.manual, keys_at), std::string::npos)
            << k.manual;
    }
    EXPECT_NE(manual.find(".B mavo info\n.RB [ \\-\\-json ]\n.I FILE"), std::string::npos);
}

// The habits of other players' users: --version and --help on every
// command (standard output, status 0), --option=value, and "--" before a
// file whose name begins with '-'.
TEST(BadInput, CommandLineHabits)
{
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"--version"}, {"play", "--version"}, {"--help"}, {"play", "--help"},
             {"info", "--help"}}) {
        tool::Run r = tool::mavo(args);
        EXPECT_EQ(r.status, 0) << args.back() << "\n" << r.err;
        EXPECT_FALSE(r.out.empty()) << args.back();
    }
    EXPECT_EQ(tool::mavo({"--version"}).out.rfind("mavo ", 0), 0u);
    std::string dir = tool::temp_dir();
    std::string odd = dir + "/-odd.mkv";
    tool::write_file(odd, tool::read_file(tool::sample()));
    std::string report = dir + "/report.json";
    tool::Run r = tool::mavo({"play", "--untimed", "--quiet", "--audio=virtual", "--length=0.4",
                              "--report=" + report, "--", odd});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tool::read_json(report)["player"]["presented"], 10);
    // An unknown option is named as it was typed, wherever the file stood:
    // after the file getopt has stepped over it, and inside a letter group.
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"play", tool::sample(), "--frobnicate"},
             {"play", tool::sample(), "-ss", "2"},
             {"play", "-ss", "2", tool::sample()},
             {"play", tool::sample(), "-x"}}) {
        std::string typed = args[1] == tool::sample() ? args[2] : args[1];
        tool::Run unknown = tool::mavo(args);
        EXPECT_EQ(unknown.status, 2) << typed;
        EXPECT_NE(unknown.err.find("unknown option " + typed + "\n"), std::string::npos)
            << unknown.err;
    }
    // An option whose value is optional takes it only after '='; a word it
    // does not know is refused.
    for (const char *value : {"median", "yadif,,field"}) {
        tool::Run bad = tool::mavo({"play", tool::sample(), std::string("--deinterlace=") + value});
        EXPECT_EQ(bad.status, 2) << value;
        EXPECT_NE(bad.err.find(std::string("bad value for --deinterlace: ") + value),
                  std::string::npos)
            << bad.err;
    }
    // A speed outside mpv's range, or not a number.
    for (const char *value : {"0", "0.001", "101", "-1", "fast", "nan", "2x"}) {
        tool::Run bad = tool::mavo({"play", tool::sample(), "--speed", value});
        EXPECT_EQ(bad.status, 2) << value;
        EXPECT_NE(bad.err.find(std::string("bad value for --speed: ") + value), std::string::npos)
            << bad.err;
    }
}

} // namespace

namespace {

// With no renderer not a single picture is drawn: said once, with why, and
// the status is 1, as for a file with nothing in it.
TEST(BadInput, NothingDrawnIsStatusOne)
{
    tool::Run r = tool::mavo({"play", tool::sample(), "--untimed", "--quiet", "--audio",
                              "virtual", "--length", "0.2", "--config", "{\"gl\":\"off\"}"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("no GL renderer"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("not a single picture could be drawn"), std::string::npos) << r.err;
}

} // namespace
