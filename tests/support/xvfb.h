// SPDX-License-Identifier: MIT
// A private X server (Xvfb) for one test binary: started by the constructor,
// ended by the destructor; up() says whether its socket appeared.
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

class Xvfb {
  public:
    explicit Xvfb(int width = 1024, int height = 768)
    {
        if (system("command -v Xvfb >/dev/null 2>&1") != 0)
            return;
        // A display number no other server (another test binary's) holds.
        display_ = 90 + getpid() % 400;
        for (int i = 0; i < 50 && std::filesystem::exists("/tmp/.X" + std::to_string(display_) +
                                                          "-lock");
             i++)
            display_ = 90 + (display_ - 90 + 7) % 400;
        std::string name = ":" + std::to_string(display_);
        std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        pid_ = fork();
        if (pid_ == 0) {
            freopen("/dev/null", "w", stderr);
            execlp("Xvfb", "Xvfb", name.c_str(), "-screen", "0", screen.c_str(), "-nolisten",
                   "tcp", "-noreset", (char *)nullptr);
            _exit(127);
        }
        std::string socket = "/tmp/.X11-unix/X" + std::to_string(display_);
        for (int i = 0; i < 100 && !std::filesystem::exists(socket); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        up_ = std::filesystem::exists(socket);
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
    pid_t pid_ = -1;
    int display_ = 0;
    bool up_ = false;
};
