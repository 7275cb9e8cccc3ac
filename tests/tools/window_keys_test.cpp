// SPDX-License-Identifier: MIT
// The window's keys as a person presses them (xdotool on Xvfb): seeking with
// the arrows and the wheel lands on the picture at the new time (the frame
// log's times jump there), space pauses (no picture is logged meanwhile) and
// shows the on-screen display, s writes the picture as shown, and the display
// goes a moment after the pause ends.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/pw_capture.h"
#include "support/pw_daemon.h"
#include "support/xvfb.h"
#include "tool_support.h"
#include "x_player.h"

namespace {

constexpr int kScreenW = 640, kScreenH = 480;
constexpr int kW = 320, kH = 180; // the picture, and the window (no window manager)
constexpr int kX0 = (kScreenW - kW) / 2, kY0 = (kScreenH - kH) / 2;
constexpr double kTick = 1e-7;
constexpr double kFps = 25;

struct Shown {
    double pts, dur;
};

// The pictures logged so far (the last line may be half written).
std::vector<Shown> logged(const std::string &path)
{
    std::vector<Shown> out;
    std::istringstream in(tool::read_file(path));
    std::string line;
    while (std::getline(in, line)) {
        tool::json e = tool::json::parse(line, nullptr, false);
        if (e.is_object() && e.contains("pts_ticks"))
            out.push_back({e["pts_ticks"].get<double>() * kTick,
                           e["dur_ticks"].get<double>() * kTick});
    }
    return out;
}

bool wait_for(const std::function<bool()> &done, int timeout_ms = 8000)
{
    for (int waited = 0; waited < timeout_ms; waited += 20) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

// The window's part of the screen, RGB.
std::vector<uint8_t> grab_window(const Xvfb &x, const std::string &png)
{
    std::vector<uint8_t> screen = tool::grab_screen(x, png, kScreenW, kScreenH);
    if (screen.empty())
        return {};
    std::vector<uint8_t> win((size_t)kW * kH * 3);
    for (int y = 0; y < kH; y++)
        memcpy(&win[(size_t)y * kW * 3], &screen[((size_t)(kY0 + y) * kScreenW + kX0) * 3],
               (size_t)kW * 3);
    return win;
}

// A rectangle of an RGB picture of the window's size.
std::vector<uint8_t> region(const std::vector<uint8_t> &px, int x, int y, int w, int h)
{
    std::vector<uint8_t> out;
    for (int j = y; j < y + h; j++)
        out.insert(out.end(), px.begin() + ((size_t)j * kW + x) * 3,
                   px.begin() + ((size_t)j * kW + x + w) * 3);
    return out;
}

// The number in the player's line that starts with `prefix`, the n-th such line.
double number_after(const std::string &out, const std::string &prefix, int nth = 0)
{
    size_t at = 0;
    for (int i = 0; i <= nth; i++) {
        at = out.find(prefix, i ? at + 1 : 0);
        if (at == std::string::npos)
            return NAN;
    }
    return atof(out.c_str() + at + prefix.size());
}

int count(const std::string &out, const std::string &what)
{
    int n = 0;
    for (size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + 1))
        n++;
    return n;
}

// The player in a window on an X server of the test's own, pressed by
// xdotool: skips where the renderer, xdotool or Xvfb is missing.
class WindowKeys : public tool::NeedsRenderer<> {
  protected:
    void SetUp() override
    {
        NeedsRenderer::SetUp();
        if (IsSkipped())
            return;
        if (system("command -v xdotool >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "xdotool is not installed";
        x.emplace(kScreenW, kScreenH);
        if (!x->up())
            GTEST_SKIP() << "Xvfb is not installed or did not start";
        dir = tool::temp_dir();
    }

    // `mavo play ARGS...` in its window: found, and ten pictures logged in
    // `flog`.
    void start(const std::vector<std::string> &args, const std::string &flog)
    {
        player = tool::start_player(*x, dir, args);
        ASSERT_TRUE(wait_for([&] {
            win = tool::player_window(*x);
            return !win.empty();
        })) << out();
        ASSERT_TRUE(wait_for([&] { return logged(flog).size() >= 10; })) << out();
    }

    std::string out() const { return player.out(); }

    // xdotool with these arguments on the test's display: its exit status.
    int xdo(std::vector<std::string> args)
    {
        args.insert(args.begin(), "xdotool");
        return tool::run(args, {"DISPLAY=" + x->display()}).status;
    }

    int key(const std::vector<std::string> &keys)
    {
        std::vector<std::string> args{"key", "--window", win};
        args.insert(args.end(), keys.begin(), keys.end());
        return xdo(args);
    }

    // q: the player stops by itself, with status 0 and its stopping line
    // (xdotool may fail when the window is gone before it is done, so its
    // own status is not looked at).
    void quit()
    {
        key({"q"});
        int status = player.wait();
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << player.err();
        EXPECT_NE(out().find("stopped at"), std::string::npos) << "q did not quit\n" << out();
    }

    std::optional<Xvfb> x;
    std::string dir, win; // the test's directory, the player's window
    tool::XPlayer player; // ended before the server
};

TEST_F(WindowKeys, SeekPauseScreenshotAndDisplay)
{
    std::string file = tool::make_sample("keys.mkv", {"--seconds", "8", "--size", "320x180"});
    std::string flog = dir + "/frames.jsonl";
    ASSERT_NO_FATAL_FAILURE(start({file, "--window", "--audio", "virtual", "--frame-log", flog,
                                   "--snapshot-prefix", dir + "/key", "--report",
                                   dir + "/report.json"},
                                  flog));

    // Each seek lands on the picture that covers its target, straight after
    // the pictures shown before it.
    struct Seek {
        std::vector<std::string> input;
        double by; // seconds the player is asked to move
    } seeks[] = {
        {{"key", "--window", win, "Right"}, 5},
        {{"key", "--window", win, "Left"}, -5},
        {{"click", "--window", win, "5"}, -10}, // wheel down: back 10 s, so to the start
    };
    for (int i = 0; i < (int)std::size(seeks); i++) {
        const Seek &s = seeks[i];
        size_t before = logged(flog).size();
        double at = logged(flog).back().pts;
        ASSERT_EQ(xdo(s.input), 0);
        ASSERT_TRUE(wait_for([&] { return count(out(), "seek to ") > i; })) << out();
        double to = number_after(out(), "seek to ", i);
        EXPECT_NEAR(to, std::max(0.0, at + s.by), 0.6) << s.input[3];
        ASSERT_TRUE(wait_for([&] { return logged(flog).size() > before + 3; })) << out();
        std::vector<Shown> log = logged(flog);
        // The first picture away from where it was is the target's.
        size_t k = before;
        while (k < log.size() && std::fabs(log[k].pts - at) < 0.5)
            k++;
        ASSERT_LT(k, log.size()) << s.input[3];
        // (Before the file's first picture, that picture.) The terminal
        // gives the target to the millisecond, rounded.
        double want = std::max(to, log[0].pts);
        EXPECT_LE(log[k].pts, want + 5e-4) << s.input[3];
        EXPECT_GT(log[k].pts + log[k].dur, want - 5e-4) << s.input[3];
        for (size_t j = k + 1; j < log.size(); j++)
            EXPECT_GT(log[j].pts, log[j - 1].pts) << s.input[3];
    }

    // Pause: nothing more is logged, and the display is over the picture.
    ASSERT_EQ(key({"space"}), 0);
    ASSERT_TRUE(wait_for([&] { return out().find("paused at") != std::string::npos; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    size_t paused_count = logged(flog).size();
    ASSERT_EQ(key({"s"}), 0);
    ASSERT_TRUE(wait_for([&] { return out().find("screenshot: picture") != std::string::npos; }))
        << out();
    std::vector<uint8_t> with_display;
    for (int i = 0; i < 20 && with_display.empty(); i++)
        with_display = grab_window(*x, dir + "/paused.png");
    EXPECT_EQ(logged(flog).size(), paused_count);
    ASSERT_EQ(key({"space"}), 0);
    ASSERT_TRUE(wait_for([&] { return out().find("resumed at") != std::string::npos; }));
    ASSERT_TRUE(wait_for([&] { return logged(flog).size() > paused_count + 40; })) << out();
    std::vector<uint8_t> without_display = grab_window(*x, dir + "/playing.png");
    // Volume down twice (2 % a step, on mpv's scale) and mute: said on the
    // terminal and set on the output.
    ASSERT_EQ(key({"9", "9", "m"}), 0);
    ASSERT_TRUE(wait_for([&] { return out().find("mute on") != std::string::npos; })) << out();
    EXPECT_NE(out().find("volume 98%\nvolume 96%\n"), std::string::npos) << out();
    ASSERT_NO_FATAL_FAILURE(quit());
    std::string text = out();
    tool::json audio = tool::read_json(dir + "/report.json")["audio"];
    EXPECT_NEAR(audio.value("volume", -1.0), 0.96 * 0.96 * 0.96, 1e-4) << audio.dump();
    EXPECT_EQ(audio.value("mute", -1), 1) << audio.dump();

    // The screenshot is the paused picture as FFmpeg decodes it (above the
    // subtitle, which it shows as the window does), without the display; it
    // is named as the snapshots are.
    double pts = number_after(text, "(pts ");
    int w = 0, h = 0;
    std::vector<uint8_t> shot = tool::png_rgb(dir + "/key-1.png", &w, &h);
    ASSERT_EQ(w, kW);
    ASSERT_EQ(h, kH);
    std::vector<uint8_t> ref = tool::ffmpeg_rgb(file, (int)std::floor(pts * kFps + 0.01));
    EXPECT_GT(tool::psnr(region(shot, 0, 0, kW, 130), region(ref, 0, 0, kW, 130)), 35.0)
        << "pts " << pts;
    // On screen, the display covers the top left while paused (the rest is
    // the picture of the screenshot) and is gone a moment after: the colour
    // bars there do not move.
    ASSERT_EQ(with_display.size(), shot.size());
    ASSERT_EQ(without_display.size(), shot.size());
    constexpr int kOsdW = 140, kOsdH = 24;
    EXPECT_LT(tool::psnr(region(with_display, 0, 0, kOsdW, kOsdH), region(shot, 0, 0, kOsdW, kOsdH)),
              20.0);
    EXPECT_GT(tool::psnr(region(with_display, 0, 60, kW, 60), region(shot, 0, 60, kW, 60)), 35.0);
    EXPECT_GT(
        tool::psnr(region(without_display, 0, 0, kOsdW, kOsdH), region(shot, 0, 0, kOsdW, kOsdH)),
        35.0);
}

// The speed and track keys: [ ] and Backspace step the speed as mpv does and
// the pictures follow it; # turns to the second audio track (its tone is
// heard instead of the first one's); j steps through the subtitle tracks and
// off. The terminal says each change.
TEST_F(WindowKeys, SpeedAndTrackKeys)
{
    std::string why = tool::audio_missing();
    if (!why.empty())
        GTEST_SKIP() << why;
    pw_daemon *daemon = pw_daemon::shared(&why);
    if (!daemon)
        GTEST_SKIP() << "no PipeWire daemon for the capture: " << why;
    // Two tones on two tracks, two subtitle tracks, each with a language.
    std::string file = dir + "/tracks.mkv";
    for (const char *name : {"one", "two"})
        tool::write_file(dir + "/" + name + ".srt",
                         std::string("1\n00:00:00,000 --> 00:00:08,000\n") + name + "\n");
    tool::Run made = tool::run(
        {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
         "testsrc2=s=320x180:r=25:d=8", "-f", "lavfi", "-i", "sine=f=1000:r=48000:d=8", "-f",
         "lavfi", "-i", "sine=f=1500:r=48000:d=8", "-i", dir + "/one.srt", "-i", dir + "/two.srt",
         "-map", "0", "-map", "1", "-map", "2", "-map", "3", "-map", "4", "-c:v", "mpeg4", "-g",
         "25", "-c:a", "pcm_s16le", "-c:s", "ass", "-metadata:s:a:0", "language=eng",
         "-metadata:s:a:1", "language=fra", "-metadata:s:s:0", "language=eng",
         "-metadata:s:s:1", "language=deu", file});
    ASSERT_EQ(made.status, 0) << made.err;
    pw_capture cap(20);
    ASSERT_TRUE(cap.start(daemon->sink_name(), &why)) << why;
    std::string flog = dir + "/frames.jsonl";
    std::string config = "{\"audio_node\":\"" + daemon->sink_name() + "\"}";
    ASSERT_NO_FATAL_FAILURE(
        start({file, "--window", "--config", config, "--frame-log", flog}, flog));
    // What the sink played over the last quarter second.
    auto tone = [&] {
        int64_t end = cap.frames();
        return capture_frequency(cap.left(end - 12000, 12000), 0, 12000, pw_capture::RATE);
    };
    EXPECT_NEAR(tone(), 1000, 10);

    // Each key, and the line the terminal gives for it.
    struct Press {
        const char *key, *line;
    } presses[] = {
        {"bracketright", "Speed: 1.10\n"}, {"bracketleft", "Speed: 1.00\n"},
        {"bracketleft", "Speed: 0.91\n"},  {"BackSpace", "Speed: 1.00\n"},
        {"bracketright", "Speed: 1.10\n"}, {"numbersign", "Audio: 2/2 (fra)\n"},
        {"j", "Subtitles: 2/2 (deu)\n"},   {"j", "Subtitles: off\n"},
        {"j", "Subtitles: 1/2 (eng)\n"},
    };
    size_t said = 0;
    for (const Press &p : presses) {
        ASSERT_EQ(key({p.key}), 0);
        ASSERT_TRUE(wait_for([&] { return out().find(p.line, said) != std::string::npos; }))
            << p.key << "\n" << out();
        said = out().find(p.line, said) + 1;
        if (!strcmp(p.key, "numbersign")) {
            // The second track's tone, once what the output had was played.
            ASSERT_TRUE(cap.wait_frames(cap.frames() + 36000, 8000));
            EXPECT_NEAR(tone(), 1500, 15);
        }
        if (p.key == presses[4].key && p.line == presses[4].line) {
            // At 1.1 the pictures' times run ahead of the wall by a tenth,
            // once the sound given at the old speed has been played.
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            std::vector<tool::json> shown;
            for (tool::json &e : tool::read_json_lines(flog))
                if (e.is_object() && e.contains("mono_ns")) // the last line may be half written
                    shown.push_back(std::move(e));
            ASSERT_GT(shown.size(), 30u);
            // The slope of the last second's times over their wall times.
            double sx = 0, sy = 0, sxx = 0, sxy = 0;
            const int n = 25;
            for (size_t i = shown.size() - n; i < shown.size(); i++) {
                double t = (shown[i]["mono_ns"].get<double>() -
                            shown.back()["mono_ns"].get<double>()) * 1e-9;
                double pts = shown[i]["pts_ticks"].get<double>() * kTick;
                sx += t, sy += pts, sxx += t * t, sxy += t * pts;
            }
            double rate = (n * sxy - sx * sy) / (n * sxx - sx * sx);
            EXPECT_NEAR(rate, 1.1, 0.03);
            RecordProperty("speed_1_1_rate", std::to_string(rate));
        }
    }
    quit();
    cap.stop();
}

} // namespace
