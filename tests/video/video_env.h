// SPDX-License-Identifier: MIT
// Shared helpers of the renderer tests: an instance whose renderer runs on the
// calling thread, presenting through the operation table, and read-back.
#pragma once

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/instance.h"
#include "core/ops.h"
#include "mavo/mavo.h"
#include "picture.h"
#include "support/egl_fixture.h"
#include "support/video_frame.h"
#include "video/draw_frame.h"
#include "video/gl_state.h"
#include "video/own_scope.h"

// Quiet, no audio; direct presentation unless deferred is set.
inline std::string test_config(bool deferred = false, const std::string &extra = "")
{
    std::string s = "{\"audio\":\"off\",\"log\":\"quiet\"";
    if (deferred)
        s += ",\"present\":\"deferred\"";
    if (!extra.empty())
        s += "," + extra;
    return s + "}";
}

struct instance_ptr {
    mavo_instance *p = nullptr;
    instance_ptr() = default; // made later: assign p
    explicit instance_ptr(const std::string &cfg) : p(mavo_create(cfg.c_str())) {}
    ~instance_ptr() { mavo_destroy(p); }
    instance_ptr(const instance_ptr &) = delete;
    instance_ptr &operator=(const instance_ptr &) = delete;
    mavo_instance *operator->() const { return p; }
    operator mavo_instance *() const { return p; }
};

// A case on an instance whose renderer started at its creation on its own
// context: needs EGL, and fails the case with the reason when the renderer
// did not start.
#define MAVO_READY_RENDERER(var, config)                                                     \
    MAVO_REQUIRE_EGL();                                                                      \
    instance_ptr var(config);                                                                \
    ASSERT_EQ(var->gl.ready, 1) << var->gl.reason

// The draw below the entry points, with the renderer's own context bound for
// it as every entry point binds it (the library leaves it current nowhere).
inline int draw_bound(mavo_instance *inst, const lb_video_frame *fr)
{
    mavo_own_scope bind(inst);
    return bind.result() ? bind.result() : mavo_gl_draw(inst, fr, 0, 0);
}

// The whole target read back (bottom row first).
inline std::vector<uint8_t> read_back(mavo_instance *inst, int *w = nullptr, int *h = nullptr)
{
    int64_t n = (int64_t)inst->gl.target.width * inst->gl.target.height * 4;
    std::vector<uint8_t> buf((size_t)(n > 0 ? n : 0));
    int got = mavo_gl_read_rgba(inst, buf.data(), (int)buf.size(), w, h);
    if (got < 0)
        buf.clear();
    return buf;
}

// Presents fr (pts, duration as given), reads the whole target back and
// compares it with want (the read-back's layout, w x h) within tol: a
// failed present, another target size or the first pixel beyond tol fails.
inline testing::AssertionResult presents_as(mavo_instance *inst, const lb_video_frame &fr,
                                            const std::vector<uint8_t> &want, int w, int h,
                                            int tol = 1, int64_t pts = 0, int64_t duration = 0)
{
    const int rc = lb_video_present(inst, nullptr, &fr, pts, duration);
    if (rc != 0)
        return testing::AssertionFailure() << "present returned " << rc << ": " << inst->gl.reason;
    int rw = 0, rh = 0;
    const std::vector<uint8_t> got = read_back(inst, &rw, &rh);
    if (rw != w || rh != h)
        return testing::AssertionFailure() << "target " << rw << "x" << rh << ", want " << w
                                           << "x" << h;
    const rgba_diff d = compare_rgba(got, want, w, tol);
    if (d.over != 0)
        return testing::AssertionFailure()
               << d.over << " components beyond " << tol << ", max difference " << d.max
               << ", first at (" << d.first_x << ", " << d.first_y << " from the bottom)";
    return testing::AssertionSuccess();
}

// The same for a test picture against its reference through matrix m, the
// target the picture's size unless given.
inline testing::AssertionResult presents_as(mavo_instance *inst, const test_picture &pic,
                                            ref_matrix m, int tol = 1, int64_t pts = 0,
                                            int64_t duration = 0)
{
    const lb_video_frame fr = pic.frame();
    return presents_as(inst, fr, expected_rgba(pic, fr.width, fr.height, m), fr.width,
                       fr.height, tol, pts, duration);
}

// 32-bit FNV-1a written out here, so checksums are checked against an
// implementation of their own.
inline uint32_t ref_fnv1a(const uint8_t *p, size_t n, uint32_t h = 0x811c9dc5u)
{
    for (size_t i = 0; i < n; i++) {
        h ^= p[i];
        h *= 16777619u;
    }
    return h;
}

// Runs the cases matching filter in a fresh process of this test binary with
// the extra environment entries ("NAME=value") added; returns its exit status
// (-1 when it could not run or did not exit). For facts a process settles
// once: Mesa's version override, the one EGL load of the process.
inline int run_child(const std::string &filter, const std::vector<std::string> &extra)
{
    extern char **environ;
    std::vector<std::string> env;
    for (char **e = environ; *e; e++) {
        std::string s = *e;
        bool replaced = s.rfind("GTEST_", 0) == 0;
        for (const std::string &x : extra)
            replaced = replaced || s.rfind(x.substr(0, x.find('=') + 1), 0) == 0;
        if (!replaced)
            env.push_back(s);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    std::vector<char *> envp;
    for (std::string &s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe", f = "--gtest_filter=" + filter;
    char *argv[] = {self.data(), f.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()) != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Skips a case meant for a child process started with marker set.
#define CHILD_ONLY(marker)                                                                   \
    do {                                                                                     \
        if (!getenv(marker))                                                                 \
            GTEST_SKIP() << "runs in a child process";                                       \
    } while (0)
