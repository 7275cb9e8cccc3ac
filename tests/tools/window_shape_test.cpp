// SPDX-License-Identifier: MIT
// The window's size and what fills it on a bare X server (Xvfb, no window
// manager): a stream whose pixel shape changes half-way (two encodes of other
// aspects joined) resizes the window to the new display size and is drawn at
// it; a window opened full screen fills the screen, the picture letterboxed,
// and goes to the picture's size when full screen is left with f; sound
// alone shows its cover, or a black still with the time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/xvfb.h"
#include "tool_support.h"
#include "x_player.h"

namespace {

constexpr int kScreenW = 800, kScreenH = 600;

struct Geometry {
    int w = 0, h = 0, x = 0, y = 0;
};

// The player's window as the X server has it (xwininfo), once `done` holds
// for it, or the last one seen.
Geometry wait_window(const Xvfb &x, const std::function<bool(const Geometry &)> &done)
{
    Geometry g;
    for (int attempt = 0; attempt < 300; attempt++) {
        tool::Run tree = tool::run({"xwininfo", "-root", "-tree"}, {"DISPLAY=" + x.display()});
        size_t at = tree.out.find("\"mavo - ");
        if (at != std::string::npos) {
            size_t end = tree.out.find('\n', at);
            size_t geo = tree.out.find(")  ", at);
            if (geo != std::string::npos && geo < end &&
                sscanf(tree.out.c_str() + geo + 3, "%dx%d+%d+%d", &g.w, &g.h, &g.x, &g.y) == 4 &&
                done(g))
                return g;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return g;
}

bool wait_text(const tool::XPlayer &p, const std::string &what)
{
    for (int i = 0; i < 400; i++) {
        if (p.out().find(what) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

// A w x h part of the screen, RGB.
std::vector<uint8_t> grab(const Xvfb &x, const std::string &dir, const Geometry &g)
{
    std::vector<uint8_t> screen = tool::grab_screen(x, dir + "/screen.png", kScreenW, kScreenH);
    if (screen.empty())
        return {};
    std::vector<uint8_t> out;
    for (int j = g.y; j < g.y + g.h; j++)
        out.insert(out.end(), screen.begin() + ((size_t)j * kScreenW + g.x) * 3,
                   screen.begin() + ((size_t)j * kScreenW + g.x + g.w) * 3);
    return out;
}

// A picture (a PNG or a frame of a file) as FFmpeg scales it to w x h, RGB.
std::vector<uint8_t> ffmpeg_scaled(const std::string &file, const std::string &select, int w,
                                   int h)
{
    std::string out = tool::temp_dir() + "/scaled.rgb";
    std::string filter = select + "scale=" + std::to_string(w) + ":" + std::to_string(h) +
                         ":flags=bicubic+accurate_rnd+full_chroma_int";
    tool::Run r = tool::run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", file, "-vf",
                             filter, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", out});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string data = tool::read_file(out);
    return std::vector<uint8_t>(data.begin(), data.end());
}

std::string skip_reason(const Xvfb &x)
{
    if (std::string why = tool::renderer_missing(); !why.empty())
        return why;
    if (!x.up())
        return "Xvfb is not installed or did not start";
    if (tool::run({"sh", "-c", "command -v xwininfo"}).status != 0)
        return "xwininfo is not installed";
    return "";
}

TEST(WindowShape, FollowsAPixelAspectThatChangesMidStream)
{
    Xvfb x(kScreenW, kScreenH);
    if (std::string why = skip_reason(x); !why.empty())
        GTEST_SKIP() << why;
    std::string dir = tool::temp_dir();
    // A second of square pixels, then 4:3 pixels: 320x240 shown
    // as 427x240. Transport streams joined byte for byte, as a recording.
    std::string parts[2];
    const char *sars[2] = {"1", "4/3"};
    for (int i = 0; i < 2; i++) {
        parts[i] = dir + "/part" + std::to_string(i) + ".ts";
        tool::Run r = tool::run(
            {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
             "testsrc2=size=320x240:rate=25:duration=" + std::string(i ? "0.4" : "1"), "-vf",
             std::string("setsar=") + sars[i],
             "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-output_ts_offset",
             std::to_string(i), parts[i]});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    std::string file = dir + "/joined.ts";
    tool::write_file(file, tool::read_file(parts[0]) + tool::read_file(parts[1]));

    tool::XPlayer p = tool::start_player(x, dir, {file, "--window", "--audio", "off", "--quiet", "--snapshot",
                              "0.5,1.1", "--snapshot-prefix", dir + "/shape", "--pause",
                              "1.1:30"});
    ASSERT_TRUE(wait_text(p, "snapshot 2:")) << p.out() << p.err();
    Geometry g = wait_window(x, [](const Geometry &g) { return g.w == 427; });
    EXPECT_EQ(g.w, 427) << p.out();
    EXPECT_EQ(g.h, 240);
    EXPECT_NE(p.out().find("window: 320x240 on x11"), std::string::npos) << p.out();
    // Each snapshot at its own display size; the second is FFmpeg's picture
    // scaled to 427x240, and so is the window's content.
    int w = 0, h = 0;
    tool::png_rgb(dir + "/shape-1.png", &w, &h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    std::vector<uint8_t> second = tool::png_rgb(dir + "/shape-2.png", &w, &h);
    ASSERT_EQ(w, 427);
    ASSERT_EQ(h, 240);
    std::string out = p.out();
    size_t at = out.find("snapshot 2: at 1.100 s, picture ");
    // (The pause holds that picture.)
    ASSERT_NE(at, std::string::npos) << out;
    int n = atoi(out.c_str() + at + strlen("snapshot 2: at 1.100 s, picture "));
    std::vector<uint8_t> want =
        ffmpeg_scaled(file, "select=eq(n\\," + std::to_string(n) + "),", 427, 240);
    ASSERT_EQ(second.size(), want.size());
    EXPECT_GT(tool::psnr(second, want), 30.0);
    // The window is drawn a moment after its resize.
    double shown = 0;
    for (int i = 0; i < 20 && shown <= 30.0; i++) {
        std::vector<uint8_t> screen = grab(x, dir, g);
        shown = screen.size() == want.size() ? tool::psnr(screen, want) : 0;
        if (shown <= 30.0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_GT(shown, 30.0);
    EXPECT_TRUE(p.stop()) << p.err();
}

// Without a window manager --fs is done by the window itself (the screen's
// size at its corner); the f key asks the window manager, which is not
// there: leaving is done by the window (to the picture's size, centred),
// entering again is said but changes nothing.
TEST(WindowShape, FullScreenWithoutAWindowManager)
{
    Xvfb x(kScreenW, kScreenH);
    if (std::string why = skip_reason(x); !why.empty())
        GTEST_SKIP() << why;
    if (tool::run({"sh", "-c", "command -v xdotool"}).status != 0)
        GTEST_SKIP() << "xdotool is not installed";
    std::string dir = tool::temp_dir();
    std::string file = tool::make_sample("wide.mkv", {"--seconds", "1", "--size", "320x180",
                                                     "--audio", "none", "--subs", "none"});
    tool::XPlayer p = tool::start_player(x, dir, {file, "--fs", "--quiet", "--snapshot", "0.2", "--snapshot-prefix",
                              dir + "/fs", "--pause", "0.2:30"});
    ASSERT_TRUE(wait_text(p, "snapshot 1:")) << p.out() << p.err();
    ASSERT_TRUE(wait_text(p, "paused at")) << p.out() << p.err();
    Geometry full = wait_window(x, [](const Geometry &g) { return g.w == kScreenW; });
    EXPECT_EQ(full.w, kScreenW);
    EXPECT_EQ(full.h, kScreenH);
    EXPECT_EQ(full.x, 0);
    EXPECT_EQ(full.y, 0);
    // Letterboxed: the 16:9 picture at 800x450 between black bars of 75 rows.
    std::vector<uint8_t> want = ffmpeg_scaled(dir + "/fs-1.png", "", 800, 450);
    double shown = 0;
    std::vector<uint8_t> screen;
    for (int i = 0; i < 20 && shown <= 25.0; i++) {
        screen = grab(x, dir, full);
        if (screen.size() == (size_t)kScreenW * kScreenH * 3)
            shown = tool::psnr(std::vector<uint8_t>(screen.begin() + 75 * kScreenW * 3,
                                                    screen.begin() + 525 * kScreenW * 3),
                               want);
        if (shown <= 25.0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_GT(shown, 25.0); // a linear stretch against FFmpeg's bicubic
    ASSERT_EQ(screen.size(), (size_t)kScreenW * kScreenH * 3);
    int bright = 0;
    for (int row : {0, 70, 530, 599})
        for (int col = 0; col < kScreenW; col++)
            for (int c = 0; c < 3; c++)
                bright += screen[((size_t)row * kScreenW + col) * 3 + c] > 16;
    EXPECT_EQ(bright, 0) << "the bars are black";

    std::string win = tool::player_window(x);
    ASSERT_FALSE(win.empty());
    auto xdo = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        return tool::run(args, {"DISPLAY=" + x.display()}).status;
    };
    ASSERT_EQ(xdo({"key", "--window", win, "f"}), 0);
    ASSERT_TRUE(wait_text(p, "fullscreen off")) << p.out();
    Geometry windowed = wait_window(x, [](const Geometry &g) { return g.w == 320; });
    EXPECT_EQ(windowed.w, 320) << p.out();
    EXPECT_EQ(windowed.h, 180);
    EXPECT_EQ(windowed.x, (kScreenW - 320) / 2);
    EXPECT_EQ(windowed.y, (kScreenH - 180) / 2);
    // A double click asks for full screen again: nobody answers.
    ASSERT_EQ(xdo({"mousemove", "--window", win, "50", "50", "click", "--repeat", "2", "--delay",
                   "40", "1"}),
              0);
    ASSERT_TRUE(wait_text(p, "fullscreen on")) << p.out();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Geometry after = wait_window(x, [](const Geometry &) { return true; });
    EXPECT_EQ(after.w, 320);
    EXPECT_TRUE(p.stop()) << p.err();
}

// A file of sound alone in a window: its cover (an attached picture) at the
// cover's size, as FFmpeg decodes it; without one a black still of 640x360
// with the time display at its top left.
TEST(WindowShape, SoundAloneShowsItsCoverOrTheTime)
{
    Xvfb x(kScreenW, kScreenH);
    if (std::string why = skip_reason(x); !why.empty())
        GTEST_SKIP() << why;
    std::string dir = tool::temp_dir();
    std::string cover = dir + "/cover.png";
    tool::Run made = tool::run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi",
                                "-i", "testsrc2=size=160x120", "-frames:v", "1", cover});
    ASSERT_EQ(made.status, 0) << made.err;
    struct Case {
        const char *name;
        bool cover;
        int w, h;
    } cases[] = {{"covered.mp3", true, 160, 120}, {"plain.mp3", false, 640, 360}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = dir + "/" + c.name;
        std::vector<std::string> argv{"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f",
                                      "lavfi", "-i", "sine=frequency=440:duration=0.6"};
        if (c.cover)
            argv.insert(argv.end(), {"-i", cover, "-map", "0", "-map", "1", "-c:v", "png",
                                     "-disposition:v", "attached_pic"});
        argv.insert(argv.end(), {"-c:a", "libmp3lame", file});
        made = tool::run(argv);
        ASSERT_EQ(made.status, 0) << made.err;
        tool::XPlayer p = tool::start_player(x, dir, {file, "--window", "--audio", "virtual", "--quiet", "--pause",
                                  "0.3:30"});
        ASSERT_TRUE(wait_text(p, "paused at")) << p.out() << p.err();
        Geometry g = wait_window(x, [&](const Geometry &g) { return g.w == c.w; });
        ASSERT_EQ(g.w, c.w) << p.out();
        ASSERT_EQ(g.h, c.h);
        std::vector<uint8_t> screen;
        for (int i = 0; i < 20 && screen.empty(); i++)
            screen = grab(x, dir, g);
        ASSERT_EQ(screen.size(), (size_t)c.w * c.h * 3);
        if (c.cover) {
            EXPECT_GT(tool::psnr(screen, tool::ffmpeg_rgb(file, 0)), 30.0);
        } else {
            // The time's text and bar light the top left; the rest is black.
            int lit = 0, right = 0, bottom = 0;
            for (int y = 0; y < c.h; y++)
                for (int x0 = 0; x0 < c.w; x0++)
                    if (screen[((size_t)y * c.w + x0) * 3 + 1] > 100) {
                        lit++;
                        right = std::max(right, x0), bottom = std::max(bottom, y);
                    }
            EXPECT_GT(lit, 200);
            EXPECT_LT(right, c.w * 5 / 8);
            EXPECT_LT(bottom, c.h / 3);
        }
        EXPECT_TRUE(p.stop()) << p.err();
    }
}

} // namespace
