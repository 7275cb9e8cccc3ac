// SPDX-License-Identifier: MIT
// `mavo play --window` on a real X server (Xvfb): the renderer draws on the
// window's own context, on the window's thread, and the pixels reach the
// screen. The screen is grabbed with FFmpeg's X11 capture while the player
// holds a picture in a pause.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/xvfb.h"
#include "tool_support.h"
#include "x_player.h"

namespace {

constexpr int kScreenW = 1024, kScreenH = 768;

TEST(Window, PicturesReachTheScreen)
{
    std::string why = tool::renderer_missing();
    if (!why.empty())
        GTEST_SKIP() << why;
    Xvfb x(kScreenW, kScreenH);
    if (!x.up())
        GTEST_SKIP() << "Xvfb is not installed or did not start";
    std::string dir = tool::temp_dir();
    // Hold picture 24 (on screen at 1 s) for several seconds and grab the
    // screen meanwhile.
    tool::XPlayer player = tool::start_player(
        x, dir,
        {tool::sample(), "--window", "--audio", "off", "--quiet", "--length", "1.5", "--pause",
         "1.0:12", "--snapshot", "1.0", "--snapshot-prefix", dir + "/win"});
    bool paused = false;
    for (int i = 0; i < 600 && !paused; i++) {
        paused = tool::read_file(dir + "/player.out").find("paused at") != std::string::npos;
        if (!paused)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The X server shows what the window swapped a little later than the
    // swap: grab until the window's content is the picture read back at 1 s
    // (or give up after most of the pause).
    std::string shot = dir + "/screen.png";
    std::string snap = dir + "/win-1.png";
    tool::Run grab;
    int sw = 0, sh = 0, pw = 0, ph = 0;
    std::vector<uint8_t> screen, picture, window;
    const int x0 = (kScreenW - 640) / 2, y0 = (kScreenH - 360) / 2; // centred: no window manager
    double match = 0;
    for (int attempt = 0; paused && attempt < 40 && match <= 40.0; attempt++) {
        if (attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        grab = tool::run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "x11grab",
                          "-draw_mouse", "0", "-video_size",
                          std::to_string(kScreenW) + "x" + std::to_string(kScreenH), "-i",
                          x.display(), "-frames:v", "1", shot});
        if (grab.status != 0)
            break;
        screen = tool::png_rgb(shot, &sw, &sh);
        if (picture.empty())
            picture = tool::png_rgb(snap, &pw, &ph);
        if (sw != kScreenW || sh != kScreenH || pw != 640 || ph != 360)
            continue;
        window.assign((size_t)pw * ph * 3, 0);
        for (int y = 0; y < ph; y++)
            std::copy_n(&screen[((size_t)(y0 + y) * sw + x0) * 3], (size_t)pw * 3,
                        &window[(size_t)y * pw * 3]);
        match = tool::psnr(window, picture);
    }
    int status = player.wait();
    std::string out = tool::read_file(dir + "/player.out");
    ASSERT_TRUE(paused) << out << tool::read_file(dir + "/player.err");
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << tool::read_file(dir + "/player.err");
    EXPECT_NE(out.find("window: 640x360 on x11, renderer attached"), std::string::npos) << out;
    ASSERT_EQ(grab.status, 0) << grab.err;

    ASSERT_EQ(sw, kScreenW);
    ASSERT_EQ(pw, 640);
    ASSERT_EQ(ph, 360);
    // The window is the picture's size: its content is the read-back
    // picture pixel for pixel.
    EXPECT_GT(match, 40.0) << out << tool::read_file(dir + "/player.err");
    // And that picture is the pattern: the yellow bar, and the black screen
    // around the window.
    const uint8_t *yellow = &window[((size_t)100 * pw + 120) * 3];
    EXPECT_NEAR(yellow[0], 191, 6);
    EXPECT_NEAR(yellow[1], 191, 6);
    EXPECT_LT(yellow[2], 20);
    const uint8_t *outside = &screen[((size_t)10 * sw + 10) * 3];
    EXPECT_LT(outside[0] + outside[1] + outside[2], 30);
}

} // namespace
