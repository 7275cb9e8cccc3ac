// SPDX-License-Identifier: MIT
// The GTK 4 embedding example on a real X server (Xvfb) and Mesa's software
// GL, on each context GTK hands out: its default (GLX, desktop OpenGL core),
// that again at scale 2, EGL with desktop OpenGL, and OpenGL ES over GLX and
// over EGL. The example's check mode presents pictures written here (colour
// patches in yuv420p, nv12 and rgba, BT.601 and BT.709), reads the GL area
// back inside its "render" handler and counts every GL error (KHR_debug
// callback, glGetError). The patches' centres are compared with RGB computed
// here from the standards.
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

#include "support/xvfb.h"

namespace {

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

int patch_at(int x, int y)
{
    return (y / (kH / kRows)) * kCols + x / (kW / kCols);
}

// The picture file of the example's check mode.
void write_picture(const std::string &path, const picture_case &c)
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
void expected_rgb(const int *ycc, int matrix, int *rgb)
{
    double kr = matrix == kBt709 ? 0.2126 : 0.299, kb = matrix == kBt709 ? 0.0722 : 0.114;
    double y = (ycc[0] - 16) / 219.0, pb = (ycc[1] - 128) / 224.0, pr = (ycc[2] - 128) / 224.0;
    double r = y + 2 * (1 - kr) * pr, b = y + 2 * (1 - kb) * pb;
    double g = (y - kr * r - kb * b) / (1 - kr - kb);
    const double v[3] = {r, g, b};
    for (int i = 0; i < 3; i++)
        rgb[i] = (int)std::lround(std::clamp(v[i], 0.0, 1.0) * 255);
}

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct context_case {
    const char *name;
    const char *gdk_debug; // GDK_DEBUG for the run
    bool es;               // the example's --es
    const char *platform;  // what the renderer's log says it adopted
    const char *api;       // the renderer's report
    int scale;             // GDK_SCALE: the area's framebuffer has scale x its size
};
const context_case k_contexts[] = {
    {"GTK's default: GLX, desktop OpenGL", "", false, "GLX", "gl-core", 1},
    {"GLX, desktop OpenGL, scale 2", "", false, "GLX", "gl-core", 2},
    {"EGL, desktop OpenGL", "gl-egl", false, "EGL", "gl-core", 1},
    {"GLX, OpenGL ES", "gl-gles", true, "GLX", "gles", 1},
    {"EGL, OpenGL ES", "gl-egl,gl-gles", true, "EGL", "gles", 1},
};

} // namespace

TEST(GtkEmbed, PicturesInEveryContextGtkGives)
{
#ifndef MAVO_GTK4_PLAYER
    GTEST_SKIP() << "GTK 4 was not found when the build was configured (pkg-config gtk4): "
                    "the embedding example is not built";
#else
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "GTK and Mesa's threads are not instrumented for ThreadSanitizer: the "
                    "example runs in the release and AddressSanitizer builds";
#endif
    Xvfb x;
    if (!x.up())
        GTEST_SKIP() << "Xvfb is not installed or did not start";
    std::string pattern = (std::filesystem::temp_directory_path() / "mavo-gtk-XXXXXX").string();
    std::vector<char> tmpl(pattern.begin(), pattern.end());
    tmpl.push_back('\0');
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    const std::string dir = tmpl.data();
    for (size_t i = 0; i < std::size(k_pictures); i++)
        write_picture(dir + "/" + std::to_string(i) + ".pic", k_pictures[i]);

    int base_width = 0; // the area's framebuffer width at scale 1
    for (const context_case &cc : k_contexts) {
        SCOPED_TRACE(cc.name);
        for (size_t i = 0; i < std::size(k_pictures); i++)
            std::remove((dir + "/" + std::to_string(i) + ".rgba").c_str());
        // GTK's own caches outlive its main loop: leaks are not looked for.
        std::string cmd = "env DISPLAY=" + x.display() + " GDK_DEBUG=" + cc.gdk_debug +
                          " GDK_SCALE=" + std::to_string(cc.scale) +
                          " ASAN_OPTIONS=detect_leaks=0 NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory"
                          " timeout 60 " MAVO_GTK4_PLAYER +
                          std::string(cc.es ? " --es" : "") + " --check " + dir + " >" + dir +
                          "/out 2>" + dir + "/err";
        int status = system(cmd.c_str());
        std::string out = slurp(dir + "/out"), err = slurp(dir + "/err");
        ASSERT_EQ(status, 0) << "stdout:\n" << out << "stderr:\n" << err;
        EXPECT_NE(err.find(std::string("adopted the ") + cc.platform + " context"),
                  std::string::npos)
            << err;
        EXPECT_NE(out.find(std::string("\"api\":\"") + cc.api + "\""), std::string::npos) << out;
        EXPECT_EQ(err.find("GL error"), std::string::npos) << err;
        EXPECT_EQ(err.find("CRITICAL"), std::string::npos) << err;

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
            if (!base_width)
                base_width = w;
            EXPECT_EQ(w, base_width * cc.scale) << "the area's framebuffer in pixels";
            // Patch centres, scaled to the area; rows come bottom first.
            for (int p = 0; p < kCols * kRows; p++) {
                double cx = (p % kCols + 0.5) * kW / kCols, cy = (p / kCols + 0.5) * kH / kRows;
                int ax = (int)(cx * w / kW), ay = h - 1 - (int)(cy * h / kH);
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
    std::filesystem::remove_all(dir);
#endif
}
