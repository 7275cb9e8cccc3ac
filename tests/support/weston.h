// SPDX-License-Identifier: MIT
// A private Wayland compositor (weston on its headless back end) for one test:
// started by the constructor in a runtime directory of its own, ended by the
// destructor; up() says whether its socket appeared. Clients get
// XDG_RUNTIME_DIR=runtime() and WAYLAND_DISPLAY=socket().
#pragma once

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Runs one weston process for the lifetime of the object. The constructor makes a temp directory,
// forks, and polls for up to 10 seconds until the socket file shows up there; each early way out
// leaves up() false. The directory holds both socket and log, so log() has to be read before the
// destructor ends the process and deletes it.
class Weston {
  public:
    Weston()
    {
        if (system("command -v weston >/dev/null 2>&1") != 0)
            return;
        std::string pattern =
            (std::filesystem::temp_directory_path() / "mavo-weston-XXXXXX").string();
        // mkdtemp() writes the chosen name over the X's, so it needs a writable, null-terminated
        // buffer.
        std::vector<char> tmpl(pattern.begin(), pattern.end());
        tmpl.push_back('\0');
        if (!mkdtemp(tmpl.data()))
            return;
        runtime_ = tmpl.data();
        pid_ = fork();
        if (pid_ == 0) {
            freopen("/dev/null", "w", stdout);
            freopen((runtime_ + "/weston.log").c_str(), "w", stderr);
            setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            execlp("weston", "weston", "--backend=headless-backend.so", "--socket=mavo-test",
                   "--idle-time=0", "--width=1024", "--height=768", (char *)nullptr);
            // Reached only when exec fails; _exit() keeps the child from running the test binary's
            // exit handlers.
            _exit(127);
        }
        // The socket appears once it accepts clients.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // A failed fork leaves pid_ at -1, and the wait is skipped.
        while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
            if (std::filesystem::exists(runtime_ + "/mavo-test")) {
                up_ = true;
                break;
            }
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                // The child has been reaped, so its pid must not be signalled or waited for again
                // by the destructor.
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~Weston()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            // Waits for the process to end before its directory is removed.
            waitpid(pid_, nullptr, 0);
        }
        if (!runtime_.empty())
            std::filesystem::remove_all(runtime_);
    }
    Weston(const Weston &) = delete;
    Weston &operator=(const Weston &) = delete;
    bool up() const { return up_; }
    const std::string &runtime() const { return runtime_; }
    std::string socket() const { return "mavo-test"; }
    std::string log() const
    {
        FILE *f = fopen((runtime_ + "/weston.log").c_str(), "r");
        std::string s;
        // c is an int so that EOF stays distinct from a 0xFF byte; an unopened log gives an empty
        // string.
        for (int c; f && (c = fgetc(f)) != EOF;)
            s += (char)c;
        if (f)
            fclose(f);
        return s;
    }

  private:
    pid_t pid_ = -1;
    bool up_ = false;
    std::string runtime_;
};
