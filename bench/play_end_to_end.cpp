// SPDX-License-Identifier: MIT
// Benchmark of the player end to end against floors measured in the same
// run: untimed `mavo play` of a 1080p H.264 file made with the ffmpeg CLI
// (frame log off, as the player runs by default; on, as every host paid
// before it could be turned off; and with the video program converting) next
// to `ffmpeg -f null` decoding the same file, `mavo play` of an audio-only
// file with and without a renderer (peak RSS), and the start to the first
// picture shown (a process that shows one picture and ends) next to
// `mpv --vo=null --frames=1` where mpv is installed.
//
// Then the same player next to two other pipelines that decode, upload and
// draw every picture of the same file flat out on the same software GL:
// libmpv's render API (the mpv_render helper beside this program: a GLES 3
// context on a surfaceless EGL pbuffer, as the renderer has here, software
// decoding, untimed, no frame dropped) and GStreamer's GL elements
// (decodebin ! glupload ! glcolorconvert to RGBA textures ! fakesink, EGL
// and GLES on an X display: Xvfb is started when there is none, since
// GStreamer's GL has no surfaceless display). That table is made for the
// H.264 file and, where ffmpeg has libx265, for a 1080p 10-bit HEVC file. A
// comparison tool that is missing leaves its row out with a line saying so.
//
// Each cell is the median of alternated runs, on all cores and pinned to
// two; wall time, CPU time (user + system) and peak RSS come from the
// child's own accounting.
//
// Usage: play_end_to_end [rounds] [mavo-binary] [--seconds S] [--no-hevc]
//        (default 5 rounds, 10 s files)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

struct sample {
    double wall_s = 0, cpu_s = 0, rss_mib = 0;
    int code = -1; // exit status; -1 when it did not exit
    bool ok = false;
};

using env_list = std::vector<std::pair<std::string, std::string>>;

double now_s()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

void pin_two()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(0, &set);
    CPU_SET(1, &set);
    sched_setaffinity(0, sizeof set, &set);
}

// Runs argv to its end with standard output and error discarded, on the
// first two CPUs when `two` is set, with `env` added to its environment.
sample run(const std::vector<std::string> &argv, bool two, const env_list &env = {})
{
    sample s;
    fflush(stdout); // else the child's freopen writes the parent's buffer again
    double t0 = now_s();
    pid_t pid = fork();
    if (pid < 0)
        return s;
    if (pid == 0) {
        if (two)
            pin_two();
        for (const auto &e : env)
            setenv(e.first.c_str(), e.second.c_str(), 1);
        if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr))
            _exit(126);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    if (wait4(pid, &status, 0, &ru) != pid)
        return s;
    s.wall_s = now_s() - t0;
    s.cpu_s = (double)ru.ru_utime.tv_sec + (double)ru.ru_utime.tv_usec / 1e6 +
              (double)ru.ru_stime.tv_sec + (double)ru.ru_stime.tv_usec / 1e6;
    s.rss_mib = (double)ru.ru_maxrss / 1024.0;
    s.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    s.ok = s.code == 0;
    return s;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

struct cell {
    const char *name;
    std::vector<std::string> argv;
    env_list env;
    std::vector<double> wall, cpu, rss;
    bool failed = false;
};

void measure(std::vector<cell> &cells, size_t from, int rounds, bool two)
{
    for (int r = 0; r < rounds; r++)
        for (size_t i = from; i < cells.size(); i++) {
            cell &c = cells[i];
            sample s = run(c.argv, two, c.env);
            c.failed = c.failed || !s.ok;
            c.wall.push_back(s.wall_s);
            c.cpu.push_back(s.cpu_s);
            c.rss.push_back(s.rss_mib);
        }
}

void print_head(bool two)
{
    printf("%s\n%-28s %8s %8s %8s %7s %7s\n", two ? "pinned to CPUs 0 and 1" : "all CPUs", "run",
           "wall-s", "cpu-s", "rss-MiB", "wall/f", "cpu/f");
}

void print_row(const cell &c, double fw, double fc)
{
    printf("%-28s %8.3f %8.3f %8.1f %7.2f %7.2f%s\n", c.name, median(c.wall), median(c.cpu),
           median(c.rss), median(c.wall) / fw, median(c.cpu) / fc,
           c.failed ? "  (a run failed)" : "");
}

// An X display for GStreamer's GL: the one in DISPLAY, else a private Xvfb
// (its pid in *xvfb, to be ended by the caller). "" when there is neither.
std::string x_display(pid_t *xvfb)
{
    *xvfb = -1;
    const char *have = getenv("DISPLAY");
    if (have && *have)
        return have;
    int fds[2];
    if (pipe(fds) != 0)
        return "";
    fflush(stdout);
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return "";
    }
    if (pid == 0) {
        close(fds[0]);
        if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr))
            _exit(126);
        std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24",
               "-nolisten", "tcp", (char *)nullptr);
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char ch = 0;
    // Xvfb writes its display number and a newline once it takes clients.
    while (poll(&p, 1, 10000) > 0 && read(fds[0], &ch, 1) == 1 && ch != '\n')
        number += ch;
    close(fds[0]);
    if (number.empty()) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return "";
    }
    *xvfb = pid;
    return ":" + number;
}

bool has_libx265()
{
    FILE *f = popen("ffmpeg -hide_banner -encoders 2>/dev/null", "r");
    if (!f)
        return false;
    char line[512];
    bool found = false;
    while (fgets(line, sizeof line, f))
        found = found || strstr(line, "libx265");
    pclose(f);
    return found;
}

// A 1080p, 30 fps test picture with motion, video only, made with the
// ffmpeg CLI; 10-bit 4:2:0 HEVC when `hevc`, else 8-bit H.264.
bool make_video(const std::string &out, double seconds, bool hevc)
{
    std::vector<std::string> a = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi",
                                  "-i", "testsrc2=size=1920x1080:rate=30", "-t",
                                  std::to_string(seconds)};
    if (hevc)
        a.insert(a.end(), {"-c:v", "libx265", "-preset", "fast", "-pix_fmt", "yuv420p10le",
                           "-x265-params", "log-level=error"});
    else
        a.insert(a.end(), {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p"});
    a.push_back(out);
    return run(a, false).ok;
}

// The rows of the other pipelines for one file, each probed once on all
// cores first (which also warms their caches); a missing one says why.
struct others {
    std::string mpv_render, display;
    bool mpv_ok = false, gst_ok = false;
};

env_list gst_env(const others &o)
{
    return {{"DISPLAY", o.display},
            {"GST_GL_PLATFORM", "egl"},
            {"GST_GL_WINDOW", "x11"},
            {"GST_GL_API", "gles2"}};
}

std::vector<std::string> gst_pipeline(const std::string &file, bool ten_bit)
{
    std::vector<std::string> a = {"gst-launch-1.0", "-q", "filesrc", "location=" + file, "!",
                                  "decodebin", "!"};
    // GStreamer's GL upload takes no planar 10-bit formats: its own
    // converter repacks them, as a GStreamer player's bin would.
    if (ten_bit)
        a.insert(a.end(), {"videoconvert", "!", "video/x-raw,format=P010_10LE", "!"});
    // Without the RGBA caps the converter passes YUV textures through and
    // draws nothing.
    a.insert(a.end(), {"glupload", "!", "glcolorconvert", "!",
                       "video/x-raw(memory:GLMemory),format=RGBA", "!", "fakesink",
                       "sync=false"});
    return a;
}

void probe_others(others &o, const std::string &file, bool ten_bit, const char *label)
{
    if (o.mpv_render.empty()) {
        printf("%s: libmpv render API: left out, this build has no mpv_render helper\n", label);
    } else {
        sample s = run({o.mpv_render, file, "1920x1080"}, false);
        o.mpv_ok = s.ok;
        if (!s.ok)
            printf("%s: libmpv render API: left out, %s\n", label,
                   s.code == 3 ? "libmpv (libmpv.so.2 or .so.1) or GLES 3 on a surfaceless "
                                 "EGL pbuffer is not to be had here"
                               : "the helper did not play the file to its end");
    }
    if (!run({"gst-inspect-1.0", "glcolorconvert"}, false).ok) {
        printf("%s: GStreamer GL: left out, gst-inspect-1.0 or the glcolorconvert element is "
               "missing (gstreamer1.0-tools, gstreamer1.0-gl)\n",
               label);
        o.gst_ok = false;
        return;
    }
    if (o.display.empty()) {
        printf("%s: GStreamer GL: left out, no X display and no Xvfb to start\n", label);
        o.gst_ok = false;
        return;
    }
    o.gst_ok = run(gst_pipeline(file, ten_bit), false, gst_env(o)).ok;
    if (!o.gst_ok)
        printf("%s: GStreamer GL: left out, the pipeline failed (a decoder from "
               "gstreamer1.0-libav, the GL elements on EGL and GLES?)\n",
               label);
}

// mavo's rows next to libmpv's render API and GStreamer's GL pipeline for
// one file, on one CPU set.
void compare(const std::string &mavo, const std::string &file, bool ten_bit, const others &o,
             int rounds, bool two, const char *label)
{
    const std::vector<std::string> play{mavo, "play", file, "--untimed", "--audio", "off",
                                        "--quiet"};
    std::vector<std::string> gpu = play;
    gpu.insert(gpu.end(), {"--config", "{\"convert\":\"gpu\"}"});
    std::vector<cell> cells = {
        {"floor (ffmpeg -f null)",
         {"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-an", "-f", "null", "-"}, {}},
        {"mavo play", play, {}},
        {"mavo play, convert gpu", gpu, {}},
    };
    int mpv_at = -1, gst_at = -1;
    if (o.mpv_ok) {
        mpv_at = (int)cells.size();
        cells.push_back({"libmpv render API", {o.mpv_render, file, "1920x1080"}, {}});
    }
    if (o.gst_ok) {
        gst_at = (int)cells.size();
        cells.push_back({"GStreamer GL", gst_pipeline(file, ten_bit), gst_env(o)});
    }
    measure(cells, 0, rounds, two);
    printf("%s, ", label);
    print_head(two);
    double fw = median(cells[0].wall), fc = median(cells[0].cpu);
    for (const cell &c : cells)
        print_row(c, fw, fc);
    for (int other : {mpv_at, gst_at}) {
        if (other < 0)
            continue;
        const cell &b = cells[(size_t)other];
        double bw = median(b.wall), bc = median(b.cpu);
        for (size_t i = 1; i <= 2; i++)
            printf("  %-24s / %-18s wall %5.2f  cpu %5.2f\n", cells[i].name, b.name,
                   median(cells[i].wall) / bw, median(cells[i].cpu) / bc);
    }
    printf("\n");
    fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = 5;
    double seconds = 10;
    bool hevc = true;
    std::vector<std::string> pos;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--seconds") && i + 1 < argc)
            seconds = atof(argv[++i]);
        else if (!strcmp(argv[i], "--no-hevc"))
            hevc = false;
        else
            pos.push_back(argv[i]);
    }
    if (!pos.empty())
        rounds = atoi(pos[0].c_str());
    if (rounds < 1)
        rounds = 1;
    if (seconds < 1)
        seconds = 1;
#ifdef MAVO_TOOL_PATH
    std::string mavo = pos.size() > 1 ? pos[1] : MAVO_TOOL_PATH;
#else
    if (pos.size() < 2) {
        fprintf(stderr, "usage: play_end_to_end [rounds] mavo-binary [--seconds S] [--no-hevc]\n");
        return 2;
    }
    std::string mavo = pos[1];
#endif
    others other;
#ifdef MAVO_MPV_RENDER_PATH
    other.mpv_render = MAVO_MPV_RENDER_PATH;
#endif
    const char *tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : P_tmpdir) + "/mavo-bench-XXXXXX";
    if (!mkdtemp(dir.data())) {
        perror("mkdtemp");
        return 1;
    }
    std::string video = dir + "/1080p.mkv", video10 = dir + "/1080p10.mkv",
                song = dir + "/song.mka";
    if (!make_video(video, seconds, false) ||
        !run({mavo, "make-sample", song, "--seconds", "4", "--video", "none", "--subs", "none"},
             false).ok) {
        fprintf(stderr, "cannot make the samples with ffmpeg (libx264) and %s\n", mavo.c_str());
        return 1;
    }
    hevc = hevc && has_libx265() && make_video(video10, seconds, true);
    const std::vector<std::string> play{mavo, "play", video, "--untimed", "--audio", "off",
                                        "--quiet"};
    auto with = [](std::vector<std::string> v, std::vector<std::string> more) {
        v.insert(v.end(), more.begin(), more.end());
        return v;
    };
    bool has_mpv = run({"mpv", "--version"}, false).ok;
    printf("%d alternated rounds per cell, medians. floor: ffmpeg -f null decoding the same\n"
           "1080p H.264 file (%g s, 30 fps, video only, made with ffmpeg). play: untimed mavo\n"
           "play, audio off (log off unless said; convert auto). Ratios to the floor of the\n"
           "same CPU set. audio-only: mavo play of a 4 s sound, virtual clock, with and\n"
           "without GL. first picture: one picture shown, then the end; ratios to mpv's (%s).\n\n",
           rounds, seconds, has_mpv ? "mpv found" : "no mpv: left out");
    for (bool two : {false, true}) {
        std::vector<cell> cells = {
            {"floor (ffmpeg -f null)",
             {"ffmpeg", "-nostdin", "-v", "error", "-i", video, "-an", "-f", "null", "-"},
             {}},
            {"play", play, {}},
            {"play, frame log on", with(play, {"--config", "{\"frame_log\":true}"}), {}},
            {"play, convert gpu", with(play, {"--config", "{\"convert\":\"gpu\"}"}), {}},
            {"audio-only", {mavo, "play", song, "--untimed", "--audio", "virtual", "--quiet"}, {}},
            {"audio-only, GL on",
             {mavo, "play", song, "--untimed", "--audio", "virtual", "--quiet", "--config",
              "{\"gl\":\"on\"}"},
             {}},
        };
        measure(cells, 0, rounds, two);
        if (has_mpv) {
            size_t from = cells.size();
            cells.push_back({"first picture: mpv",
                             {"mpv", "--really-quiet", "--vo=null", "--ao=null", "--frames=1",
                              video},
                             {}});
            cells.push_back({"first picture: mavo",
                             {mavo, "play", video, "--untimed", "--audio", "off", "--quiet",
                              "--length", "0.01"},
                             {}});
            measure(cells, from, rounds, two);
        }
        double fw = median(cells[0].wall), fc = median(cells[0].cpu);
        print_head(two);
        for (const cell &c : cells) {
            // The first picture is measured against mpv's.
            if (c.name == std::string("first picture: mpv")) {
                fw = median(c.wall);
                fc = median(c.cpu);
            }
            print_row(c, fw, fc);
        }
        printf("\n");
        fflush(stdout);
    }

    // The other pipelines: the floor again, mavo's two conversions, and the
    // rows of the tools found, alternated within one table per file and CPU set.
    printf("end to end next to libmpv's render API and GStreamer's GL, every picture decoded,\n"
           "uploaded and drawn on Mesa's software GL, untimed; ratios are mavo's over the\n"
           "other's (below 1: mavo is faster, or spends less CPU).\n");
    pid_t xvfb = -1;
    other.display = x_display(&xvfb);
    struct input {
        const std::string *file;
        bool ten_bit;
        const char *label;
    };
    std::vector<input> inputs = {{&video, false, "1080p H.264"}};
    if (hevc)
        inputs.push_back({&video10, true, "1080p 10-bit HEVC"});
    else
        printf("1080p 10-bit HEVC: left out (--no-hevc, or ffmpeg has no libx265)\n");
    for (const input &in : inputs) {
        others o = other;
        probe_others(o, *in.file, in.ten_bit, in.label);
        for (bool two : {false, true})
            compare(mavo, *in.file, in.ten_bit, o, rounds, two, in.label);
    }
    if (xvfb > 0) {
        kill(xvfb, SIGTERM);
        waitpid(xvfb, nullptr, 0);
    }
    unlink(video.c_str());
    unlink(video10.c_str());
    unlink(song.c_str());
    rmdir(dir.c_str());
    return 0;
}
