// SPDX-License-Identifier: MIT
// Helpers of the player's tests (see tool_support.h).
#include "tool_support.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace tool {

namespace {
std::string slurp_fd_file(const std::string &path)
{
    // A file that can't be opened gives an empty string, the same as an empty file, so callers can
    // poll a log before its writer has created it.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
} // namespace

Run run(const std::vector<std::string> &argv, const std::vector<std::string> &env, int timeout_s)
{
    Run result;
    // Runs may go side by side in one test: each has its own output files.
    static std::atomic<int> runs{0};
    // Taken before the fork, so that parent and child agree on the paths. The counter spans the
    // whole process, and two runs in one test directory never share a number.
    std::string dir = temp_dir(), n = std::to_string(runs++);
    std::string out_path = dir + "/.stdout" + n, err_path = dir + "/.stderr" + n;
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // With stdin on /dev/null the child reads end of file at once and can't wait on the
        // terminal of whoever started the tests.
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0), dup2(out, 1), dup2(err, 2);
        // putenv keeps the pointer it is given, hence the strdup. A later entry replaces an
        // earlier or inherited one of the same name.
        for (const std::string &e : env)
            putenv(strdup(e.c_str()));
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        // execvp finds the end of the arguments by this null pointer. The others point into
        // `argv`, which outlives the call.
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when execvp fails, so a program that isn't on PATH shows up as status 127.
        // _exit skips the exit handlers and stdio buffers copied from the test process, which
        // would otherwise run or be flushed twice.
        _exit(127);
    }
    int status = 0;
    // Polls every 50 ms, that is 20 times a second: the default of 300 s allows 6000 waits before
    // the kill.
    for (int waited = 0;; waited++) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            break;
        if (waited >= timeout_s * 20) {
            kill(pid, SIGKILL);
            // SIGKILL can't be caught, so this blocking wait ends soon, and it reaps the child.
            // The run then normally reports `timed_out`, signal 9 and a status still at -1.
            waitpid(pid, &status, 0);
            result.timed_out = true;
            break;
        }
        usleep(50000);
    }
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    result.out = slurp_fd_file(out_path);
    result.err = slurp_fd_file(err_path);
    unlink(out_path.c_str());
    unlink(err_path.c_str());
    return result;
}

std::vector<std::string> tool_env(const std::vector<std::string> &extra)
{
    // Under the sanitizers the player's own faults count; those the checkers
    // see inside the third-party libraries it loads do not (see the files).
    // The thread checker takes one file: the project's list and the player's.
    static const std::string tsan_supp = [] {
        std::string here = __FILE__;
        std::string dir = here.substr(0, here.rfind('/'));
        std::string path = std::string(MAVO_TEST_BUILD) + "/tools-test/tsan.supp";
        fs::create_directories(std::string(MAVO_TEST_BUILD) + "/tools-test");
        // The newline keeps the last rule of the first list from running into the first rule of
        // the second when that file doesn't end with one.
        write_file(path, read_file(std::string(MAVO_TEST_DATA) + "/tsan.supp") + "\n" +
                             read_file(dir + "/tool_tsan.supp"));
        return path;
    }();
    std::string here = __FILE__;
    std::string dir = here.substr(0, here.rfind('/'));
    std::vector<std::string> env{
        "LSAN_OPTIONS=suppressions=" + dir + "/tool_lsan.supp:print_suppressions=0",
        "TSAN_OPTIONS=suppressions=" + tsan_supp +
            ":halt_on_error=1:second_deadlock_stack=1:print_suppressions=0"};
    // `extra` goes last so that it wins in run(): a caller's own TSAN_OPTIONS replaces the whole
    // string above and isn't merged with it.
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

Run mavo(const std::vector<std::string> &args, const std::vector<std::string> &env, int timeout_s)
{
    std::vector<std::string> argv{MAVO_TOOL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, tool_env(env), timeout_s);
}

std::string temp_dir()
{
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    // No test is current during static set-up, for instance, and such callers share "global".
    // Parameterized names contain slashes, which would make nested directories:
    // "Inst/Suite.Case/0" becomes "Inst_Suite.Case_0".
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "global";
    for (char &c : name)
        if (c == '/')
            c = '_';
    fs::path dir = fs::path(MAVO_TEST_BUILD) / "tools-test" / name;
    fs::create_directories(dir);
    return dir.string();
}

const std::string &sample()
{
    static std::string path = [] {
        std::string built = std::string(MAVO_TEST_BUILD) + "/tools/mavo-sample.mkv";
        if (fs::exists(built))
            return built;
        fs::path dir = fs::path(MAVO_TEST_BUILD) / "tools-test";
        fs::create_directories(dir);
        std::string made = (dir / "mavo-sample.mkv").string();
        Run r = run({MAVO_TOOL_PATH, "make-sample", made});
        // A failed expectation marks the test but doesn't stop it: the path is still returned, and
        // kept for later callers.
        EXPECT_EQ(r.status, 0) << r.err;
        return made;
    }();
    return path;
}

std::string make_sample(const std::string &name, const std::vector<std::string> &options)
{
    std::string path = temp_dir() + "/" + name;
    std::vector<std::string> args{"make-sample", path};
    args.insert(args.end(), options.begin(), options.end());
    Run r = mavo(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return path;
}

std::string read_file(const std::string &path)
{
    return slurp_fd_file(path);
}

void write_file(const std::string &path, const std::string &data)
{
    std::ofstream out(path, std::ios::binary);
    out << data;
}

json read_json(const std::string &path)
{
    // The last argument turns exceptions off; missing, empty or malformed input then comes back as
    // a null value.
    json doc = json::parse(read_file(path), nullptr, false);
    return doc.is_discarded() ? json() : doc;
}

std::vector<json> read_json_lines(const std::string &path)
{
    std::vector<json> lines;
    std::istringstream in(read_file(path));
    std::string line;
    // Blank lines are dropped, but a line that doesn't parse stays in the list as a discarded
    // value, so callers check is_object() before they use an entry.
    while (std::getline(in, line))
        if (!line.empty())
            lines.push_back(json::parse(line, nullptr, false));
    return lines;
}

std::vector<uint8_t> ffmpeg_rgb(const std::string &file, int index)
{
    std::string out = temp_dir() + "/ref-" + std::to_string(index) + ".rgb";
    // The comma is escaped because FFmpeg would otherwise end the filter there. `n` counts from 0,
    // so index 3 selects the fourth frame.
    std::string filter = "select=eq(n\\," + std::to_string(index) +
                         "),scale=flags=bicubic+full_chroma_int+accurate_rnd";
    Run r = run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", file, "-map", "0:v:0",
                 "-vf", filter, "-frames:v", "1", "-pix_fmt", "rgb24", "-f", "rawvideo", out});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string data = read_file(out);
    return std::vector<uint8_t>(data.begin(), data.end());
}

std::vector<uint8_t> ffmpeg_yuv420(const std::string &file)
{
    std::string out = temp_dir() + "/all.yuv";
    // Passthrough neither repeats nor drops frames to even out the rate, so the position in the
    // output matches the decoded frame.
    Run r = run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", file, "-map", "0:v:0",
                 "-fps_mode", "passthrough", "-pix_fmt", "yuv420p", "-f", "rawvideo", out});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string data = read_file(out);
    return std::vector<uint8_t>(data.begin(), data.end());
}

std::vector<uint8_t> png_rgb(const std::string &path, int *w, int *h)
{
    std::string png = read_file(path);
    *w = *h = 0;
    // 24 bytes reach just past the height: 8 of signature, 4 of chunk length, 4 of chunk type,
    // then width and height. The signature's first byte isn't a letter, so the comparison starts
    // at 1.
    if (png.size() < 24 || png.compare(1, 3, "PNG") != 0)
        return {};
    // Big-endian; the casts stop bytes from 0x80 up from being sign-extended. 00 00 02 80 gives 2
    // * 256 + 128 = 640.
    auto be32 = [&](size_t at) {
        return (int)((uint8_t)png[at] << 24 | (uint8_t)png[at + 1] << 16 |
                     (uint8_t)png[at + 2] << 8 | (uint8_t)png[at + 3]);
    };
    *w = be32(16), *h = be32(20);
    std::string out = path + ".rgb";
    Run r = run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", path, "-pix_fmt",
                 "rgb24", "-f", "rawvideo", out});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string data = read_file(out);
    if (data.size() != (size_t)*w * (size_t)*h * 3) {
        *w = *h = 0; // a picture that did not convert whole is no picture
        return {};
    }
    return std::vector<uint8_t>(data.begin(), data.end());
}

double psnr(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    // Pictures that can't be compared score worst, so a "greater than" check fails on them. A
    // "less than" check would pass, so compare the sizes first there.
    if (a.size() != b.size() || a.empty())
        return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); i++) {
        double d = (double)a[i] - (double)b[i];
        sum += d * d;
    }
    // Equal pictures would divide by zero below; 99 stands for a perfect match.
    if (sum == 0)
        return 99;
    // If every byte is off by 1 the mean square is 1, giving about 48.1 dB.
    return 10 * std::log10(255.0 * 255.0 / (sum / (double)a.size()));
}

uint32_t fnv1a(const uint8_t *data, size_t n, uint32_t seed)
{
    // A seed of 0 selects the usual FNV-1a start value. Passing an earlier non-zero result as the
    // seed continues that hash over the next piece of data.
    uint32_t h = seed ? seed : 0x811c9dc5u;
    for (size_t i = 0; i < n; i++) {
        h ^= data[i];
        h *= 16777619u;
    }
    return h;
}

const json &machine()
{
    static json doc = [] {
        Run r = mavo({"info", "--json"});
        json d = json::parse(r.out, nullptr, false);
        // An empty object in place of a failed parse lets the value() lookups below fall back to
        // their defaults, as value() throws on a null.
        return d.is_discarded() ? json::object() : d;
    }();
    return doc;
}

std::string renderer_missing()
{
    const json &gl = machine().value("gl", json::object());
    if (gl.value("ready", 0) == 1)
        return "";
    return "the renderer does not draw here: " + gl.value("reason", std::string("not built"));
}

std::string audio_missing()
{
    const json &audio = machine().value("audio", json::object());
    return audio.contains("mode") ? "" : "the audio output has not landed in this build";
}

std::vector<float> channel_of(const std::vector<float> &s, int channels, int c)
{
    // The division drops an incomplete last frame. `channels` must not be 0 and `c` must be below
    // it: with 2 channels, c = 1 takes samples 1, 3, 5 and so on.
    std::vector<float> out(s.size() / (size_t)channels);
    for (size_t i = 0; i < out.size(); i++)
        out[i] = s[i * (size_t)channels + (size_t)c];
    return out;
}

double correlation(const std::vector<float> &a, int64_t from_a, const std::vector<float> &b,
                   int64_t from_b, int64_t n)
{
    if (from_a < 0 || from_b < 0 || from_a + n > (int64_t)a.size() ||
        from_b + n > (int64_t)b.size())
        return 0;
    double ab = 0, aa = 0, bb = 0;
    for (int64_t i = 0; i < n; i++) {
        double x = a[(size_t)(from_a + i)], y = b[(size_t)(from_b + i)];
        ab += x * y, aa += x * x, bb += y * y;
    }
    // Level cancels out: b = 2a gives 1 and b = -a gives -1. The means aren't subtracted, so a
    // constant offset counts as signal.
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

int64_t last_above(const std::vector<float> &s, float threshold)
{
    // The test comes before the decrement, so the unsigned index visits 0 and then stops, and an
    // empty signal goes straight to -1.
    for (size_t i = s.size(); i-- > 0;)
        if (std::fabs(s[i]) > threshold)
            return (int64_t)i;
    return -1;
}

} // namespace tool
