// SPDX-License-Identifier: MIT
// A private X server (Xvfb) for one test binary: started by the constructor,
// ended by the destructor; up() says whether it accepts connections.
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

class Xvfb {
  public:
    explicit Xvfb(int width = 1024, int height = 768)
    {
        if (system("command -v Xvfb >/dev/null 2>&1") != 0)
            return;
        // The server picks the first display number nobody listens on and
        // writes it to the pipe once it accepts connections. Guessing a free
        // number from lock files is not enough: servers in other file-system
        // roots (containers on one host) share the abstract socket names.
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        pid_ = fork();
        if (pid_ == 0) {
            freopen("/dev/null", "w", stderr);
            int fd = dup(fds[1]); // without close-on-exec: the server writes to it
            std::string fd_arg = std::to_string(fd);
            execlp("Xvfb", "Xvfb", "-displayfd", fd_arg.c_str(), "-screen", "0", screen.c_str(),
                   "-nolisten", "tcp", "-noreset", (char *)nullptr);
            _exit(127);
        }
        close(fds[1]);
        display_ = read_display(fds[0], pid_ > 0 ? 10000 : 0);
        close(fds[0]);
        up_ = display_ >= 0;
    }
    ~Xvfb()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    Xvfb(const Xvfb &) = delete;
    Xvfb &operator=(const Xvfb &) = delete;
    bool up() const { return up_; }
    std::string display() const { return ":" + std::to_string(display_); }

  private:
    // The newline-terminated number, or -1 if the server ended or said
    // nothing within the time.
    static int read_display(int fd, int timeout_ms)
    {
        std::string text;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (text.find('\n') == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return -1;
            pollfd p = {fd, POLLIN, 0};
            int r = poll(&p, 1, (int)left.count());
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return -1;
            char buf[16];
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0)
                return -1; // the server ended without a display
            text.append(buf, (size_t)n);
        }
        char *end = nullptr;
        long d = strtol(text.c_str(), &end, 10);
        return end != text.c_str() && d >= 0 && d < 65536 ? (int)d : -1;
    }

    pid_t pid_ = -1;
    int display_ = -1;
    bool up_ = false;
};
