// SPDX-License-Identifier: MIT
// The pictures the embedding examples' check mode presents (colour patches in
// yuv420p, nv12 and rgba, BT.601 and BT.709), written here, and the check of
// what an example read back: each patch's centre against RGB computed here
// from the standards.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace embed {

constexpr int kW = 64, kH = 48;            // picture size
constexpr int kCols = 4, kRows = 2;        // patches of 16 x 24
constexpr int kPixYuv420p = 0, kPixNv12 = 23, kPixRgba = 26;
constexpr int kBt709 = 1, kBt601 = 6;

// Patch colours as limited-range YCbCr codes (and, for rgba, as RGB codes).
const int k_patches[kCols * kRows][3] = {{180, 128, 128}, {81, 90, 240},  {145, 54, 34},
                                         {41, 240, 110},  {170, 166, 16}, {106, 202, 222},
                                         {60, 100, 160},  {200, 140, 120}};

struct picture_case {
    const char *name;
    int pix_fmt, matrix;
};
const picture_case k_pictures[] = {
    {"yuv420p BT.601", kPixYuv420p, kBt601},
    {"yuv420p BT.709", kPixYuv420p, kBt709},
    {"nv12 BT.601", kPixNv12, kBt601},
    {"nv12 BT.709", kPixNv12, kBt709},
    {"rgba", kPixRgba, kBt601},
};

inline int patch_at(int x, int y)
{
    return (y / (kH / kRows)) * kCols + x / (kW / kCols);
}

// The picture file of the example's check mode.
inline void write_picture(const std::string &path, const picture_case &c)
{
    std::string bytes = "mavo-pic " + std::to_string(kW) + " " + std::to_string(kH) + " " +
                        std::to_string(c.pix_fmt) + " " + std::to_string(c.matrix) + "\n";
    if (c.pix_fmt == kPixRgba) {
        for (int y = 0; y < kH; y++)
            for (int x = 0; x < kW; x++) {
                const int *p = k_patches[patch_at(x, y)];
                bytes += {(char)p[0], (char)p[1], (char)p[2], (char)255};
            }
    } else {
        for (int y = 0; y < kH; y++)
            for (int x = 0; x < kW; x++)
                bytes += (char)k_patches[patch_at(x, y)][0];
        std::string u, v;
        for (int y = 0; y < kH; y += 2)
            for (int x = 0; x < kW; x += 2) {
                const int *p = k_patches[patch_at(x, y)];
                u += (char)p[1];
                v += (char)p[2];
                if (c.pix_fmt == kPixNv12)
                    u += (char)p[2];
            }
        bytes += u;
        if (c.pix_fmt != kPixNv12)
            bytes += v;
    }
    std::ofstream(path, std::ios::binary) << bytes;
}

// RGB codes of a limited-range YCbCr code triple, from the standard's Kr, Kb.
inline void expected_rgb(const int *ycc, int matrix, int *rgb)
{
    double kr = matrix == kBt709 ? 0.2126 : 0.299, kb = matrix == kBt709 ? 0.0722 : 0.114;
    double y = (ycc[0] - 16) / 219.0, pb = (ycc[1] - 128) / 224.0, pr = (ycc[2] - 128) / 224.0;
    double r = y + 2 * (1 - kr) * pr, b = y + 2 * (1 - kb) * pb;
    double g = (y - kr * r - kb * b) / (1 - kr - kb);
    const double v[3] = {r, g, b};
    for (int i = 0; i < 3; i++)
        rgb[i] = (int)std::lround(std::clamp(v[i], 0.0, 1.0) * 255);
}

inline std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A fresh directory holding every picture as N.pic.
inline std::string picture_dir(const char *prefix)
{
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    std::vector<char> tmpl(pattern.begin(), pattern.end());
    tmpl.push_back('\0');
    if (!mkdtemp(tmpl.data()))
        return "";
    const std::string dir = tmpl.data();
    for (size_t i = 0; i < std::size(k_pictures); i++)
        write_picture(dir + "/" + std::to_string(i) + ".pic", k_pictures[i]);
    return dir;
}

// Checks DIR/N.rgba of every picture: the patches' centres, scaled to the
// read-back size, or with letterbox to the largest area of the picture's
// shape centred in it (as the example computes its viewport). *width
// receives the first one's width.
inline void check_readbacks(const std::string &dir, int *width, bool letterbox = false)
{
    *width = 0;
    for (size_t i = 0; i < std::size(k_pictures); i++) {
        const picture_case &pc = k_pictures[i];
        SCOPED_TRACE(pc.name);
        std::string got = slurp(dir + "/" + std::to_string(i) + ".rgba");
        std::istringstream head(got);
        int w = 0, h = 0;
        head >> w >> h;
        size_t start = got.find('\n') + 1;
        ASSERT_GT(w, 0);
        ASSERT_GT(h, 0);
        ASSERT_EQ(got.size(), start + (size_t)w * h * 4);
        if (!*width)
            *width = w;
        int vx = 0, vy = 0, vw = w, vh = h;
        if (letterbox) {
            if ((long)w * kH > (long)h * kW)
                vw = (int)((long)h * kW / kH);
            else
                vh = (int)((long)w * kH / kW);
            vx = (w - vw) / 2;
            vy = (h - vh) / 2;
        }
        // Patch centres, scaled to the viewport; rows come bottom first.
        for (int p = 0; p < kCols * kRows; p++) {
            double cx = (p % kCols + 0.5) * kW / kCols, cy = (p / kCols + 0.5) * kH / kRows;
            int ax = vx + (int)(cx * vw / kW), ay = vy + vh - 1 - (int)(cy * vh / kH);
            const uint8_t *px =
                reinterpret_cast<const uint8_t *>(got.data()) + start + ((size_t)ay * w + ax) * 4;
            int want[3];
            if (pc.pix_fmt == kPixRgba)
                std::copy(k_patches[p], k_patches[p] + 3, want);
            else
                expected_rgb(k_patches[p], pc.matrix, want);
            for (int ch = 0; ch < 3; ch++)
                EXPECT_NEAR(px[ch], want[ch], 2)
                    << "patch " << p << " channel " << ch << " at (" << ax << ", " << ay << ")";
        }
    }
}

// Removes every N.rgba before a run.
inline void clear_readbacks(const std::string &dir)
{
    for (size_t i = 0; i < std::size(k_pictures); i++)
        std::remove((dir + "/" + std::to_string(i) + ".rgba").c_str());
}

// How many times `part` stands in `s`.
inline size_t count(const std::string &s, const std::string &part)
{
    size_t n = 0;
    for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1))
        n++;
    return n;
}

// One run of an example's check mode: its exit status as system() gives it,
// and what it wrote.
struct check_run {
    int status = -1;
    std::string out, err;
    std::string said() const { return "stdout:\n" + out + "stderr:\n" + err; }
};

// Runs `example` (its path and options) in check mode on the pictures in
// `dir`, with `env` (env(1)'s arguments: NAME=value, -u NAME) and a minute at
// most; the read-backs of a run before are removed first. Leaks are not
// looked for: the toolkits' caches outlive their main loops.
inline check_run run_check(const std::string &dir, const std::string &env,
                           const std::string &example)
{
    clear_readbacks(dir);
    std::string cmd = "env " + env + " ASAN_OPTIONS=detect_leaks=0 timeout 60 " + example +
                      " --check " + dir + " >" + dir + "/out 2>" + dir + "/err";
    check_run r;
    r.status = system(cmd.c_str());
    r.out = slurp(dir + "/out"), r.err = slurp(dir + "/err");
    return r;
}

// A run of an example that makes its window and context anew halfway
// through: the renderer adopted a `platform` context ("GLX", "EGL") and
// reported `api` once on each, with no GL error said.
inline void check_two_starts(const check_run &r, const char *platform, const char *api)
{
    EXPECT_EQ(count(r.err, std::string("adopted the ") + platform + " context"), 2u) << r.err;
    EXPECT_EQ(count(r.out, std::string("\"api\":\"") + api + "\""), 2u) << r.out;
    EXPECT_EQ(r.err.find("glGetError"), std::string::npos) << r.err;
}

// An example's test: a fresh directory of the pictures (`dir`), removed
// after it; none under ThreadSanitizer, which does not see into the threads
// of Mesa and the toolkits (the examples run in the release and
// AddressSanitizer builds).
class ExampleTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
#if defined(__SANITIZE_THREAD__)
        GTEST_SKIP() << "Mesa's and the toolkits' threads are not instrumented for "
                        "ThreadSanitizer: the examples run in the release and AddressSanitizer "
                        "builds";
#endif
        dir = picture_dir("mavo-embed");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override
    {
        if (!dir.empty())
            std::filesystem::remove_all(dir);
    }
    std::string dir;
};

} // namespace embed
