// SPDX-License-Identifier: MIT
// The player on an X server of the tests' own (Xvfb, no window manager): run
// in the background with its output in files, its window found by its title,
// the screen grabbed with FFmpeg's X11 capture.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "support/xvfb.h"
#include "tool_support.h"

namespace tool {

struct XPlayer {
    pid_t pid = -1;
    std::string out_path, err_path;
    // One owner of the process: a copy's end would end it under the other.
    XPlayer() = default;
    XPlayer(XPlayer &&o) noexcept
        : pid(std::exchange(o.pid, -1)), out_path(std::move(o.out_path)),
          err_path(std::move(o.err_path))
    {
    }
    XPlayer &operator=(XPlayer &&o) noexcept
    {
        if (this != &o) {
            stop();
            pid = std::exchange(o.pid, -1);
            out_path = std::move(o.out_path), err_path = std::move(o.err_path);
        }
        return *this;
    }
    XPlayer(const XPlayer &) = delete;
    XPlayer &operator=(const XPlayer &) = delete;
    std::string out() const { return read_file(out_path); }
    std::string err() const { return read_file(err_path); }
    // Waits for it to end by itself: its wait status, or -1.
    int wait()
    {
        if (pid <= 0)
            return -1;
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return status;
    }
    // Ends it: true when it ended on its own after the signal (its status is
    // not looked at: the leak checker of a sanitizer build now and then
    // fails in its own tracer at the exit of a player with a window).
    bool stop()
    {
        if (pid <= 0)
            return false;
        kill(pid, SIGTERM);
        return WIFEXITED(wait());
    }
    ~XPlayer() { stop(); }
};

// `mavo play ARGS...` on the X server, stdout and stderr into DIR/player.out
// and DIR/player.err (removed first: nothing of an earlier run may be read as
// this one's).
inline XPlayer start_player(const Xvfb &x, const std::string &dir,
                            const std::vector<std::string> &args)
{
    XPlayer p;
    p.out_path = dir + "/player.out", p.err_path = dir + "/player.err";
    std::string display = "DISPLAY=" + x.display();
    std::remove(p.out_path.c_str());
    std::remove(p.err_path.c_str());
    p.pid = fork();
    if (p.pid == 0) {
        putenv(const_cast<char *>(display.c_str()));
        for (const std::string &e : tool_env())
            putenv(strdup(e.c_str()));
        freopen(p.out_path.c_str(), "w", stdout);
        freopen(p.err_path.c_str(), "w", stderr);
        std::vector<const char *> argv{MAVO_TOOL_PATH, "play"};
        for (const std::string &a : args)
            argv.push_back(a.c_str());
        argv.push_back(nullptr);
        execv(MAVO_TOOL_PATH, const_cast<char **>(argv.data()));
        _exit(127);
    }
    return p;
}

// The player's window id (xdotool's), "" while there is none.
inline std::string player_window(const Xvfb &x)
{
    Run r = run({"xdotool", "search", "--name", "^mavo - "}, {"DISPLAY=" + x.display()});
    return r.status == 0 ? r.out.substr(0, r.out.find('\n')) : std::string();
}

// The whole screen, RGB, through PNG; empty when the grab failed or gave
// another size.
inline std::vector<uint8_t> grab_screen(const Xvfb &x, const std::string &png, int w, int h)
{
    Run r = run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "x11grab", "-draw_mouse",
                 "0", "-video_size", std::to_string(w) + "x" + std::to_string(h), "-i",
                 x.display(), "-frames:v", "1", png});
    int gw = 0, gh = 0;
    std::vector<uint8_t> screen = r.status == 0 ? png_rgb(png, &gw, &gh) : std::vector<uint8_t>{};
    if (gw != w || gh != h)
        return {};
    return screen;
}

} // namespace tool
