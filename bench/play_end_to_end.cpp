// SPDX-License-Identifier: MIT
// Benchmark of the player end to end against the decode floor measured in the
// same run: untimed `mavo play` of a 1080p H.264 file (frame log off, as the
// player runs by default; on, as every host paid before it could be turned
// off; and with the video program converting) next to `ffmpeg -f null`
// decoding the same file, `mavo play` of an audio-only file with and without a
// renderer (peak RSS), and the start to the first picture shown (a process
// that shows one picture and ends) next to `mpv --vo=null --frames=1` where
// mpv is installed. Each cell is the median of alternated runs,
// on all cores and pinned to two; wall time, CPU time (user + system) and
// peak RSS come from the child's own accounting.
//
// Usage: play_end_to_end [rounds] [mavo-binary]   (default 5 rounds)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

struct sample {
    double wall_s = 0, cpu_s = 0, rss_mib = 0;
    bool ok = false;
};

double now_s()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

// Runs argv to its end with standard output and error discarded, on the
// first two CPUs when `two` is set.
sample run(const std::vector<std::string> &argv, bool two)
{
    sample s;
    fflush(stdout); // else the child's freopen writes the parent's buffer again
    double t0 = now_s();
    pid_t pid = fork();
    if (pid < 0)
        return s;
    if (pid == 0) {
        if (two) {
            cpu_set_t set;
            CPU_ZERO(&set);
            CPU_SET(0, &set);
            CPU_SET(1, &set);
            sched_setaffinity(0, sizeof set, &set);
        }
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
    s.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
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
    std::vector<double> wall, cpu, rss;
    bool failed = false;
};

} // namespace

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 5;
    if (rounds < 1)
        rounds = 1;
#ifdef MAVO_TOOL_PATH
    std::string mavo = argc > 2 ? argv[2] : MAVO_TOOL_PATH;
#else
    if (argc <= 2) {
        fprintf(stderr, "usage: play_end_to_end [rounds] mavo-binary\n");
        return 2;
    }
    std::string mavo = argv[2];
#endif
    const char *tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : P_tmpdir) + "/mavo-bench-XXXXXX";
    if (!mkdtemp(dir.data())) {
        perror("mkdtemp");
        return 1;
    }
    std::string video = dir + "/1080p.mkv", song = dir + "/song.mka";
    if (!run({mavo, "make-sample", video, "--seconds", "4", "--size", "1920x1080", "--fps", "30",
              "--subs", "none"}, false).ok ||
        !run({mavo, "make-sample", song, "--seconds", "4", "--video", "none", "--subs", "none"},
             false).ok) {
        fprintf(stderr, "cannot make the samples with %s\n", mavo.c_str());
        return 1;
    }
    const std::vector<std::string> play{mavo, "play", video, "--untimed", "--audio", "off",
                                        "--quiet"};
    auto with = [](std::vector<std::string> v, std::vector<std::string> more) {
        v.insert(v.end(), more.begin(), more.end());
        return v;
    };
    bool has_mpv = run({"mpv", "--version"}, false).ok;
    printf("%d alternated rounds per cell, medians. floor: ffmpeg -f null decoding the same\n"
           "1080p H.264 file (4 s, 30 fps, video only). play: untimed mavo play, audio off\n"
           "(log off unless said; convert auto). Ratios to the floor of the same CPU set.\n"
           "audio-only: mavo play of a 4 s sound, virtual clock, with and without GL.\n"
           "first picture: one picture shown, then the end; ratios to mpv's (%s).\n\n",
           rounds, has_mpv ? "mpv found" : "no mpv: left out");
    for (bool two : {false, true}) {
        std::vector<cell> cells = {
            {"floor (ffmpeg -f null)",
             {"ffmpeg", "-nostdin", "-v", "error", "-i", video, "-an", "-f", "null", "-"}},
            {"play", play},
            {"play, frame log on", with(play, {"--config", "{\"frame_log\":true}"})},
            {"play, convert gpu", with(play, {"--config", "{\"convert\":\"gpu\"}"})},
            {"audio-only", {mavo, "play", song, "--untimed", "--audio", "virtual", "--quiet"}},
            {"audio-only, GL on",
             {mavo, "play", song, "--untimed", "--audio", "virtual", "--quiet", "--config",
              "{\"gl\":\"on\"}"}},
        };
        size_t timed = cells.size();
        for (int r = 0; r < rounds; r++)
            for (size_t i = 0; i < timed; i++) {
                cell &c = cells[i];
                sample s = run(c.argv, two);
                c.failed = c.failed || !s.ok;
                c.wall.push_back(s.wall_s);
                c.cpu.push_back(s.cpu_s);
                c.rss.push_back(s.rss_mib);
            }
        if (has_mpv) {
            cells.push_back({"first picture: mpv", {"mpv", "--really-quiet", "--vo=null",
                                                    "--ao=null", "--frames=1", video}});
            cells.push_back({"first picture: mavo", {mavo, "play", video, "--untimed", "--audio",
                                                     "off", "--quiet", "--length", "0.01"}});
        }
        for (int r = 0; has_mpv && r < rounds; r++)
            for (size_t i = cells.size() - 2; i < cells.size(); i++) {
                cell &c = cells[i];
                sample s = run(c.argv, two);
                c.failed = c.failed || !s.ok;
                c.wall.push_back(s.wall_s);
                c.cpu.push_back(s.cpu_s);
                c.rss.push_back(s.rss_mib);
            }
        double fw = median(cells[0].wall), fc = median(cells[0].cpu);
        printf("%s\n%-24s %8s %8s %8s %7s %7s\n", two ? "pinned to CPUs 0 and 1" : "all CPUs",
               "run", "wall-s", "cpu-s", "rss-MiB", "wall/f", "cpu/f");
        for (size_t i = 0; i < cells.size(); i++) {
            const cell &c = cells[i];
            // The first picture is measured against mpv's.
            if (c.name == std::string("first picture: mpv")) {
                fw = median(c.wall);
                fc = median(c.cpu);
            }
            printf("%-24s %8.3f %8.3f %8.1f %7.2f %7.2f%s\n", c.name, median(c.wall),
                   median(c.cpu), median(c.rss), median(c.wall) / fw, median(c.cpu) / fc,
                   c.failed ? "  (a run failed)" : "");
        }
        printf("\n");
        fflush(stdout);
    }
    unlink(video.c_str());
    unlink(song.c_str());
    rmdir(dir.c_str());
    return 0;
}
