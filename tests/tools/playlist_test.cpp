// SPDX-License-Identifier: MIT
// `mavo play` with more than one thing to play: several files, a directory,
// an .m3u playlist and standard input, one after the other, repeated as
// --loop and --loop-playlist say; the window's size and place; printing
// nothing with --really-quiet. Judged by the frame log of what was shown
// against the same files played one by one, and by the X server's own
// account of the window.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/xvfb.h"
#include "tool_support.h"

namespace fs = std::filesystem;
using tool::json;

namespace {

// What a frame log shows: each picture's size and time, in order.
struct Shown {
    int w;
    int64_t pts;
    bool operator==(const Shown &o) const { return w == o.w && pts == o.pts; }
};
using Log = std::vector<Shown>;

std::ostream &operator<<(std::ostream &os, const Log &log)
{
    for (const Shown &s : log)
        os << s.w << "@" << s.pts << " ";
    return os;
}

Log read_log(const std::string &path)
{
    Log log;
    for (const json &e : tool::read_json_lines(path))
        log.push_back({e.value("w", 0), e.value("pts_ticks", (int64_t)-1)});
    return log;
}

Log operator+(Log a, const Log &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Two short files told apart by their size, in a folder of their own with
// something that is not media beside them.
struct Media {
    std::string dir, a, b, sound;
};

const Media &media()
{
    static Media m = [] {
        Media m;
        std::string root = fs::weakly_canonical(tool::temp_dir() + "/../playlist-media").string();
        m.dir = root + "/media";
        fs::create_directories(m.dir + "/inner");
        m.a = m.dir + "/a.mkv";
        m.b = m.dir + "/b.mkv";
        m.sound = root + "/tone.mp3";
        tool::Run a = tool::mavo({"make-sample", m.a, "--seconds", "1", "--size", "160x90",
                                  "--fps", "10", "--audio", "none", "--subs", "none"});
        tool::Run b = tool::mavo({"make-sample", m.b, "--seconds", "1", "--size", "192x108",
                                  "--fps", "8", "--audio", "none", "--subs", "none"});
        EXPECT_EQ(a.status, 0) << a.err;
        EXPECT_EQ(b.status, 0) << b.err;
        tool::write_file(m.dir + "/notes.txt", "not a media file\n");
        tool::Run mp3 = tool::run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f",
                                   "lavfi", "-i", "sine=frequency=440:duration=2", "-c:a",
                                   "libmp3lame", m.sound});
        EXPECT_EQ(mp3.status, 0) << mp3.err;
        return m;
    }();
    return m;
}

const std::vector<std::string> kFast = {"--untimed", "--audio", "off", "--quiet"};

// Plays with these arguments (files among them) and returns the frame log;
// `stdin_file`, when given, is piped into the player's standard input;
// `old_log` is what the log held before (a run before this one).
Log play_log(const std::vector<std::string> &args, tool::Run *run = nullptr,
             const std::string &stdin_file = "", const std::string &old_log = "")
{
    std::string flog = tool::temp_dir() + "/frames.jsonl";
    fs::remove(flog);
    if (!old_log.empty())
        tool::write_file(flog, old_log);
    std::vector<std::string> argv{"play", "--frame-log", flog};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), kFast.begin(), kFast.end());
    tool::Run r;
    if (stdin_file.empty()) {
        r = tool::mavo(argv);
    } else {
        // Through a real pipe, which cannot seek.
        std::vector<std::string> sh{"sh", "-c", "cat \"$PIPED\" | \"$0\" \"$@\"", MAVO_TOOL_PATH};
        sh.insert(sh.end(), argv.begin(), argv.end());
        r = tool::run(sh, tool::tool_env({"PIPED=" + stdin_file}));
    }
    EXPECT_FALSE(r.timed_out);
    if (run)
        *run = r;
    return read_log(flog);
}

TEST(Playlists, FilesDirectoriesListsAndStdinPlayInOrder)
{
    const Media &m = media();
    const Log a = play_log({m.a}), b = play_log({m.b});
    ASSERT_EQ(a.size(), 10u);
    ASSERT_EQ(b.size(), 8u);
    const Log a_late = play_log({m.a, "--start", "0.5"});
    ASSERT_FALSE(a_late.empty());
    ASSERT_LT(a_late.size(), a.size());

    // A playlist in another folder: names relative to it, an absolute one,
    // comments, blank and CRLF lines, a file that is not there.
    std::string lists = tool::temp_dir() + "/lists";
    fs::create_directories(lists);
    std::string m3u = lists + "/mix.m3u8";
    tool::write_file(m3u, "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:1,b\r\n../../playlist-media/media/b.mkv\r\n\n"
                          "  # an indented comment\n" + m.a + "\nmissing.mkv\n");
    std::string nested = lists + "/nested.m3u";
    tool::write_file(nested, "mix.m3u8\n" + m.dir + "\n");

    // Numbered names in the order people count them.
    std::string numbered = tool::temp_dir() + "/numbered";
    fs::remove_all(numbered);
    fs::create_directories(numbered);
    fs::create_symlink(m.b, numbered + "/part10.mkv");
    fs::create_symlink(m.a, numbered + "/part9.mkv");

    struct Case {
        const char *name;
        std::vector<std::string> args;
        Log want;
        std::string piped; // standard input
    } cases[] = {
        {"two files", {m.b, m.a}, b + a, ""},
        {"a directory: its media in name order", {m.dir}, a + b, ""},
        {"numbered names: 9 before 10", {numbered}, a + b, ""},
        {"a playlist", {m3u}, b + a, ""},
        {"a playlist naming a playlist and a directory", {nested}, b + a + a + b, ""},
        {"--loop=2: twice more", {m.a, "--loop=2"}, a + a + a, ""},
        {"--loop-playlist=2: the list twice", {m.a, m.b, "--loop-playlist=2"}, a + b + a + b, ""},
        {"--loop-playlist=no", {m.a, m.b, "--loop-playlist=no"}, a + b, ""},
        {"standard input", {"-"}, a, m.a},
        {"standard input cannot seek: decoded up to --start", {"-", "--start", "0.5"}, a_late, m.a},
        {"standard input between files, read once", {m.b, "-", "--loop=1"}, b + b + a, m.a},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tool::Run r;
        Log got = play_log(c.args, &r, c.piped);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(got, c.want) << r.out << r.err;
    }
    // The file the playlist names that is not there is named, and the rest
    // plays; a first file that fails leaves no earlier run's log in front.
    tool::Run r;
    play_log({m3u}, &r);
    EXPECT_NE(r.err.find("missing.mkv"), std::string::npos) << r.err;
    std::string old = tool::read_file(tool::temp_dir() + "/frames.jsonl");
    EXPECT_EQ(play_log({lists + "/missing.mkv", m.b}, &r, "", old), b) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
}

// Nothing playable is status 1 however often it is to be repeated; a length
// stop of a sound-only file says where it stopped; --really-quiet prints
// nothing at all but the --stats asked for.
TEST(Playlists, StatusStopsAndSilence)
{
    const Media &m = media();
    std::string dir = tool::temp_dir();
    tool::Run none = tool::mavo({"play", dir + "/gone-1.mkv", dir + "/gone-2.mkv", "--quiet"});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("gone-1.mkv"), std::string::npos) << none.err;
    EXPECT_NE(none.err.find("gone-2.mkv"), std::string::npos) << none.err;
    tool::Run forever = tool::mavo({"play", dir + "/gone-1.mkv", "--loop-playlist=inf", "--loop"},
                                   {}, 60);
    EXPECT_FALSE(forever.timed_out);
    EXPECT_EQ(forever.status, 1);

    for (const char *bad : {"--geometry=10x", "--geometry=x10", "--geometry=+5", "--geometry=0x10",
                            "--geometry=10x10+1", "--loop=-1", "--loop=twice", "--loop-playlist="}) {
        tool::Run r = tool::mavo({"play", m.a, bad});
        EXPECT_EQ(r.status, 2) << bad;
        std::string option(bad, strchr(bad, '='));
        EXPECT_NE(r.err.find("bad value for " + option), std::string::npos) << bad << ": " << r.err;
    }

    for (const char *limit : {"--length", "--end"}) {
        tool::Run stop = tool::mavo({"play", m.sound, "--audio", "virtual", "--untimed", limit, "0.5"});
        EXPECT_EQ(stop.status, 0) << stop.err;
        EXPECT_NE(stop.out.find("stopped at 0.500 s"), std::string::npos) << limit << ": " << stop.out;
    }

    std::vector<std::string> quiet{"play", m.a, m.sound, "--audio", "virtual", "--untimed",
                                   "--really-quiet"};
    tool::Run q = tool::mavo(quiet);
    EXPECT_EQ(q.status, 0);
    EXPECT_EQ(q.out, "");
    EXPECT_EQ(q.err, "");
    quiet.push_back("--stats");
    tool::Run stats = tool::mavo(quiet);
    EXPECT_EQ(stats.status, 0);
    EXPECT_NE(stats.out.find("presented"), std::string::npos) << stats.out;
    EXPECT_EQ(stats.err, "");
    tool::Run gone = tool::mavo({"play", dir + "/gone-1.mkv", "--really-quiet"});
    EXPECT_EQ(gone.status, 1);
    EXPECT_EQ(gone.out + gone.err, "");
}

// The window's size and place as the X server has it (no window manager:
// what the player asks for is what it gets).
TEST(Playlists, WindowGeometryAndFullScreen)
{
    std::string why = tool::renderer_missing();
    if (!why.empty())
        GTEST_SKIP() << why;
    constexpr int kW = 800, kH = 600;
    Xvfb x(kW, kH);
    if (!x.up())
        GTEST_SKIP() << "Xvfb is not installed or did not start";
    if (tool::run({"sh", "-c", "command -v xwininfo"}).status != 0)
        GTEST_SKIP() << "xwininfo is not installed";
    const Media &m = media();
    std::string dir = tool::temp_dir();
    struct Case {
        const char *file;
        std::vector<std::string> options;
        const char *want; // xwininfo's WxH+X+Y
    } cases[] = {
        {"placed.mkv", {"--geometry", "320x200+30+40"}, "320x200+30+40"},
        {"cornered.mkv", {"--geometry=300x100-20-10"}, "300x100+480+490"},
        {"full.mkv", {"--fs"}, "800x600+0+0"},
    };
    // All three at once, each held in a pause until its window was seen.
    std::vector<pid_t> players;
    std::string display = "DISPLAY=" + x.display();
    for (const Case &c : cases) {
        std::string file = dir + "/" + c.file;
        fs::remove(file);
        fs::create_symlink(m.a, file);
        pid_t pid = fork();
        if (pid == 0) {
            putenv(const_cast<char *>(display.c_str()));
            for (const std::string &e : tool::tool_env())
                putenv(strdup(e.c_str()));
            freopen("/dev/null", "w", stdout);
            freopen("/dev/null", "w", stderr);
            std::vector<const char *> argv{MAVO_TOOL_PATH, "play", file.c_str(), "--audio", "off",
                                           "--quiet", "--pause", "0.2:30"};
            for (const std::string &o : c.options)
                argv.push_back(o.c_str());
            argv.push_back(nullptr);
            execv(MAVO_TOOL_PATH, const_cast<char **>(argv.data()));
            _exit(127);
        }
        players.push_back(pid);
    }
    std::vector<std::string> seen(std::size(cases));
    for (int attempt = 0; attempt < 300; attempt++) {
        tool::Run tree = tool::run({"xwininfo", "-root", "-tree"}, {display});
        bool all = true;
        for (size_t i = 0; i < std::size(cases); i++) {
            size_t at = tree.out.find(std::string("\"mavo - ") + dir + "/" + cases[i].file + "\"");
            if (at == std::string::npos) {
                all = false;
                continue;
            }
            std::string line = tree.out.substr(at, tree.out.find('\n', at) - at);
            size_t geo = line.find(std::string(cases[i].want));
            seen[i] = geo != std::string::npos ? cases[i].want : line;
            all = all && geo != std::string::npos;
        }
        if (all)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (pid_t pid : players) {
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status)) << status;
    }
    for (size_t i = 0; i < std::size(cases); i++)
        EXPECT_EQ(seen[i], cases[i].want) << cases[i].file;
}

} // namespace
