// SPDX-License-Identifier: MIT
// Files as people have them, made with the FFmpeg command line: audio that
// ends before the video, audio without video, audio that starts before zero.
// Each is played timed against the private PipeWire daemon (or untimed) and
// compared with FFmpeg's own decode of the same file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>

#include "../video/tone_ref.h"
#include "support/pw_daemon.h"
#include "support/timing.h"
#include "tool_support.h"

using tool::json;

namespace {

// Makes `name` in the test's directory from lavfi sources.
std::string ffmpeg_make(const std::string &name, const std::vector<std::string> &args)
{
    std::string path = tool::temp_dir() + "/" + name;
    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(path);
    tool::Run r = tool::run(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    return path;
}

// Sample frames of the first audio track as FFmpeg decodes it.
int64_t ffmpeg_audio_frames(const std::string &file, int channels)
{
    std::string out = tool::temp_dir() + "/decoded.f32";
    tool::Run r = tool::run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", file, "-map",
                             "0:a:0", "-f", "f32le", "-c:a", "pcm_f32le", out});
    EXPECT_EQ(r.status, 0) << r.err;
    return (int64_t)tool::read_file(out).size() / (4 * channels);
}

// "snapshot 1: at 0.750 s, picture 2 (pts 0.700000 s), 160x90 -> P-1.png"
struct Shot {
    int picture = -1;
    double pts = -1;
    std::string path;
};

Shot first_snapshot(const std::string &out)
{
    Shot s;
    char path[512] = "";
    const char *at = strstr(out.c_str(), "snapshot 1:");
    if (at && sscanf(at, "snapshot 1: at %*f s, picture %d (pts %lf s), %*dx%*d -> %511s",
                     &s.picture, &s.pts, path) == 3)
        s.path = path;
    return s;
}

// The PSNR of `got` against `want` (FFmpeg's RGB24 of the same picture), or
// 0 and a failure when the two differ in size.
double sized_psnr(const std::vector<uint8_t> &got, const std::vector<uint8_t> &want)
{
    EXPECT_EQ(got.size(), want.size());
    return got.size() == want.size() ? tool::psnr(got, want) : 0;
}

// The snapshot against `want`, as sized_psnr(); its width and height in `w`
// and `h`.
double snapshot_psnr(const Shot &s, const std::vector<uint8_t> &want, int *w = nullptr,
                     int *h = nullptr)
{
    int sw = 0, sh = 0;
    std::vector<uint8_t> got = tool::png_rgb(s.path, &sw, &sh);
    if (w)
        *w = sw;
    if (h)
        *h = sh;
    SCOPED_TRACE(s.path + ": " + std::to_string(sw) + "x" + std::to_string(sh));
    return sized_psnr(got, want);
}

// The height of a contact sheet of pictures shown at w x h: twelve tiles 320
// wide, four to a row.
int sheet_height(int w, int h)
{
    return 8 + 3 * (320 * h / w + 20 + 8);
}

// `mavo play FILE` untimed (as fast as it decodes) into the virtual output,
// quiet, with `args` after.
tool::Run play(const std::string &file, const std::vector<std::string> &args)
{
    std::vector<std::string> argv{"play", file, "--untimed", "--quiet", "--audio", "virtual"};
    argv.insert(argv.end(), args.begin(), args.end());
    return tool::mavo(argv);
}

struct Timed {
    tool::Run run;
    json report;
    double seconds = 0;
};

Timed play_timed(const std::string &file, const std::string &sink)
{
    Timed t;
    std::string report = tool::temp_dir() + "/report.json";
    auto begin = std::chrono::steady_clock::now();
    t.run = tool::mavo({"play", file, "--no-sub", "--report", report, "--config",
                        "{\"audio_node\":\"" + sink + "\"}"},
                       {}, 60);
    t.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    t.report = tool::read_json(report);
    return t;
}

class FileKinds : public tool::NeedsSink<> {};

// Timed playback of a file whose sound stops a second before its pictures
// ends, after every picture, on time: the rest is paced on the wall clock.
// An audio-only file plays whole and paced, never more written ahead than
// the back end's ring holds.
TEST_F(FileKinds, TimedPlaybackEndsAndPlaysEverySample)
{
    struct Case {
        const char *name;
        std::vector<std::string> make;
        int pictures;
        double seconds;
        int channels;
    } cases[] = {
        {"short-audio.mkv",
         {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=2", "-f", "lavfi", "-i",
          "sine=frequency=440:sample_rate=48000:duration=1", "-c:v", "libx264", "-preset",
          "ultrafast", "-c:a", "libopus"},
         50, 2.0, 1},
        {"audio-only.mp3",
         {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2", "-ac", "2",
          "-c:a", "libmp3lame"},
         0, 2.0, 2},
    };
    for (const Case &c : cases) {
        std::string file = ffmpeg_make(c.name, c.make);
        Timed t = play_timed(file, daemon->sink_name());
        ASSERT_FALSE(t.run.timed_out) << c.name << ": playback never ended";
        ASSERT_EQ(t.run.status, 0) << c.name << ": " << t.run.err;
        // A session manager that leaves the stream unlinked gives it
        // nothing to play: once more.
        if (t.report["audio"]["frames_consumed"] == 0)
            t = play_timed(file, daemon->sink_name());
        const json &player = t.report["player"];
        SCOPED_TRACE(t.report["player"].dump() + "\n" + t.report["audio"].dump() + "\n" + t.run.err);
        EXPECT_EQ(player["clock"], "audio") << c.name;
        EXPECT_NE(t.run.out.find("end of file\n"), std::string::npos) << t.run.out;
        EXPECT_EQ(player["presented"].get<int>() + player["dropped"].get<int>(), c.pictures)
            << c.name;
        // Paced: not faster than the file lasts (the process also starts
        // and connects, so only the lower bound is a fact of the player).
        EXPECT_GE(t.seconds, c.seconds - 0.1) << c.name;
        int64_t frames = ffmpeg_audio_frames(file, c.channels);
        EXPECT_NEAR(t.report["audio"]["frames_written"].get<double>(), (double)frames, 1152)
            << c.name;
        EXPECT_EQ(t.run.err.find("ring full"), std::string::npos) << c.name << ": " << t.run.err;
        // Everything written was played before the end.
        EXPECT_EQ(t.report["audio"]["frames_consumed"], t.report["audio"]["frames_written"])
            << c.name;
        RecordProperty(std::string(c.name) + "_seconds", std::to_string(t.seconds));
    }
}

// Audio that starts before zero (an encoder's delay kept as negative
// timestamps): every sample FFmpeg decodes reaches the back end.
TEST_F(FileKinds, NegativeAudioTimestampsAreKept)
{
    std::string file = ffmpeg_make(
        "negative.mkv", {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=1", "-itsoffset",
                         "-0.2", "-f", "lavfi", "-i",
                         "sine=frequency=440:sample_rate=48000:duration=1.2", "-map", "0:v",
                         "-map", "1:a", "-c:v", "libx264", "-preset", "ultrafast", "-c:a",
                         "pcm_f32le", "-ac", "2", "-avoid_negative_ts", "disabled"});
    std::string report = tool::temp_dir() + "/report.json";
    tool::Run r = play(file, {"--report", report});
    ASSERT_EQ(r.status, 0) << r.err;
    json rep = tool::read_json(report);
    EXPECT_EQ(rep["audio"]["frames_written"].get<int64_t>(), ffmpeg_audio_frames(file, 2));
}

// Pictures in formats the back end does not draw are converted to the
// nearest one it draws (RGB stays RGB) and keep their own timestamps: a file
// stored from 0.5 s at 10 pictures a second has its picture 2 at 0.2 s of
// file time, and the snapshot holds FFmpeg's own decode of that picture, with
// --start as without.
TEST(ConvertedFormats, KeepTheirTimesAndTheirColours)
{
    if (std::string why = tool::renderer_missing(); !why.empty())
        GTEST_SKIP() << why;
    // Deep RGB (16 bits a channel) must stay RGB: through 4:2:0 it read 22 dB.
    struct Case {
        const char *fmt, *codec, *container;
    };
    for (const Case &c : {Case{"rgb555le", "rawvideo", ".nut"}, Case{"pal8", "rawvideo", ".nut"},
                          Case{"rgb48le", "ffv1", ".mkv"}}) {
        const char *fmt = c.fmt;
        SCOPED_TRACE(fmt);
        std::string file = ffmpeg_make(
            std::string(fmt) + c.container,
            {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=10:duration=1", "-c:v", c.codec,
             "-pix_fmt", fmt, "-output_ts_offset", "0.5"});
        std::string dir = tool::temp_dir();
        tool::Run r = play(file, {"--snapshot", "0.25", "--snapshot-prefix", dir + "/" + fmt});
        ASSERT_EQ(r.status, 0) << r.err;
        Shot s = first_snapshot(r.out);
        ASSERT_FALSE(s.path.empty()) << r.out;
        EXPECT_EQ(s.picture, 2);
        EXPECT_NEAR(s.pts, 0.2, 1e-6);
        double db = snapshot_psnr(s, tool::ffmpeg_rgb(file, 2));
        RecordProperty(std::string(fmt) + "_psnr", std::to_string(db));
        EXPECT_GT(db, 45.0); // through 4:2:0 this pattern reads about 30

        // Started at 0.35 s: the first picture shown and logged is picture 3
        // (0.3 s), the one that covers the time, and so is the snapshot.
        std::string log = dir + "/frames.jsonl";
        r = play(file, {"--start", "0.35", "--snapshot", "0.35", "--snapshot-prefix",
                        dir + "/start-" + fmt, "--frame-log", log});
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<json> frames = tool::read_json_lines(log);
        ASSERT_EQ(frames.size(), 7u);
        // The player keeps the back end's log on for the file it writes.
        EXPECT_NE(frames.front()["src_crc"], 0);
        EXPECT_EQ(frames.front()["pts_ticks"], 3000000);
        EXPECT_EQ(frames.back()["pts_ticks"], 9000000);
        s = first_snapshot(r.out);
        ASSERT_FALSE(s.path.empty()) << r.out;
        EXPECT_NEAR(s.pts, 0.3, 1e-6);
        EXPECT_GT(snapshot_psnr(s, tool::ffmpeg_rgb(file, 3)), 45.0);
    }
}

// A YUV picture the back end draws only after conversion to RGB (alpha)
// keeps the matrix its tag names: BT.709 bars in standard definition, where
// the height alone would say BT.601. Judged where the picture is flat (the
// bars' insides), so that chroma interpolation at the edges does not count;
// read with BT.601 they are up to 33 code values off.
TEST(ConvertedFormats, YuvToRgbKeepsTheTaggedMatrix)
{
    if (std::string why = tool::renderer_missing(); !why.empty())
        GTEST_SKIP() << why;
    std::string file = ffmpeg_make(
        "bars-yuva.mkv", {"-f", "lavfi", "-i", "smptehdbars=size=160x90:rate=10:duration=0.5",
                          "-c:v", "ffv1", "-pix_fmt", "yuva420p", "-colorspace", "bt709",
                          "-color_primaries", "bt709", "-color_trc", "bt709"});
    std::string dir = tool::temp_dir();
    tool::Run r = play(file, {"--snapshot", "0.2", "--snapshot-prefix", dir + "/bars"});
    ASSERT_EQ(r.status, 0) << r.err;
    Shot s = first_snapshot(r.out);
    ASSERT_FALSE(s.path.empty()) << r.out;
    int w, h;
    std::vector<uint8_t> got = tool::png_rgb(s.path, &w, &h);
    std::vector<uint8_t> want = tool::ffmpeg_rgb(file, s.picture);
    ASSERT_EQ(got.size(), want.size());
    ASSERT_EQ(got.size(), (size_t)w * h * 3);
    auto at = [&](const std::vector<uint8_t> &p, int x, int y, int k) {
        return (int)p[((size_t)y * w + x) * 3 + k];
    };
    int flat = 0, worst = 0;
    for (int y = 3; y < h - 3; y++)
        for (int x = 3; x < w - 3; x++) {
            bool same = true;
            for (int dy = -3; dy <= 3 && same; dy++)
                for (int dx = -3; dx <= 3 && same; dx++)
                    for (int k = 0; k < 3; k++)
                        same = same && at(want, x + dx, y + dy, k) == at(want, x, y, k);
            if (!same)
                continue;
            flat++;
            for (int k = 0; k < 3; k++)
                worst = std::max(worst, std::abs(at(got, x, y, k) - at(want, x, y, k)));
        }
    EXPECT_GT(flat, w * h / 4); // the bars cover most of the picture
    EXPECT_LE(worst, 2);
}

// Picture `index` of a file through FFmpeg's own scaler, in RGB24: `scale`
// holds the scale filter's arguments (and any filter after it), `input` the
// options given before the file, `first` filters that come before the
// picture is picked out.
std::vector<uint8_t> ffmpeg_rgb(const std::string &file, int index, const std::string &scale,
                                const std::vector<std::string> &input = {},
                                const std::string &first = "")
{
    std::string out = tool::temp_dir() + "/picture.rgb";
    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), input.begin(), input.end());
    std::vector<std::string> rest{"-i", file, "-vf",
                                  (first.empty() ? "" : first + ",") + "select=eq(n\\," +
                                      std::to_string(index) + "),scale=" + scale,
                                  "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", out};
    argv.insert(argv.end(), rest.begin(), rest.end());
    tool::Run r = tool::run(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string data = tool::read_file(out);
    return std::vector<uint8_t>(data.begin(), data.end());
}

// Picture `index` of a file as FFmpeg shows it: scaled to its display aspect
// (width by the pixel aspect, height kept), in RGB24.
std::vector<uint8_t> ffmpeg_display_rgb(const std::string &file, int index, int w, int h)
{
    return ffmpeg_rgb(file, index,
                      std::to_string(w) + ":" + std::to_string(h) +
                          ":flags=bicubic+accurate_rnd+full_chroma_int,setsar=1");
}

// Anamorphic pictures (pixels wider or narrower than high) are kept at their
// display aspect in snapshots and on the contact sheet (one case in each
// presentation mode).
TEST(PixelAspect, SnapshotsAndSheetAtTheDisplayAspect)
{
    if (std::string why = tool::renderer_missing(); !why.empty())
        GTEST_SKIP() << why;
    struct Case {
        const char *sar;
        int w, h;   // stored
        int dw, dh; // shown
        const char *present;
    } cases[] = {{"2/1", 160, 90, 320, 90, "direct"}, {"8/9", 180, 120, 160, 120, "deferred"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sar);
        std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
        std::string file = ffmpeg_make(
            std::string("sar-") + std::to_string(c.dw) + ".mkv",
            {"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=10:duration=1", "-vf",
             std::string("setsar=") + c.sar, "-c:v", "libx264", "-preset", "ultrafast", "-qp",
             "0", "-pix_fmt", "yuv444p"});
        std::string dir = tool::temp_dir();
        std::string sheet = dir + "/sheet.png";
        tool::Run r = play(file, {"--present", c.present, "--snapshot", "0.55",
                                  "--snapshot-prefix", dir + "/sar", "--contact-sheet", sheet});
        ASSERT_EQ(r.status, 0) << r.err;
        Shot s = first_snapshot(r.out);
        ASSERT_EQ(s.picture, 5) << r.out;
        int w, h;
        double db = snapshot_psnr(s, ffmpeg_display_rgb(file, 5, c.dw, c.dh), &w, &h);
        EXPECT_EQ(w, c.dw);
        EXPECT_EQ(h, c.dh);
        EXPECT_GT(db, 30.0);
        // The rows' height follows the display aspect.
        tool::png_rgb(sheet, &w, &h);
        EXPECT_NEAR(h, sheet_height(c.dw, c.dh), 3) << w << "x" << h;
    }
}

// Every rate and layout reaches the back end as it is in the file: its rate,
// its channel count, and every sample FFmpeg decodes.
TEST(AudioFormats, RateAndChannelsReachTheBackEnd)
{
    struct Case {
        int rate;
        const char *layout;
        int channels;
        const char *codec;
    } cases[] = {{11025, "mono", 1, "pcm_s16le"},
                 {22050, "stereo", 2, "libvorbis"},
                 {44100, "5.1", 6, "pcm_s16le"},
                 {48000, "stereo", 2, "libopus"}};
    for (const Case &c : cases) {
        std::string what = std::to_string(c.rate) + " Hz " + c.layout + " " + c.codec;
        SCOPED_TRACE(what);
        std::string file = ffmpeg_make(
            std::to_string(c.rate) + "-" + c.layout + ".mkv",
            {"-f", "lavfi", "-i",
             "sine=frequency=440:sample_rate=" + std::to_string(c.rate) + ":duration=0.5", "-af",
             std::string("aformat=channel_layouts=") + c.layout, "-c:a", c.codec});
        std::string report = tool::temp_dir() + "/report.json";
        tool::Run r = play(file, {"--report", report});
        ASSERT_EQ(r.status, 0) << r.err;
        json rep = tool::read_json(report);
        EXPECT_EQ(rep["audio"]["rate"], c.rate);
        EXPECT_EQ(rep["audio"]["channels"], c.channels);
        EXPECT_EQ(rep["audio"]["frames_written"].get<int64_t>(),
                  ffmpeg_audio_frames(file, c.channels));
    }
}

// Sound that starts after the pictures (a rip whose audio begins 0.6 s in):
// the pictures before it are shown, in step with the clock, and the sound is
// heard at its time, after silence.
TEST_F(FileKinds, LateAudioLeavesTheFirstPicturesInPlace)
{
    std::string file = ffmpeg_make(
        "late-audio.mkv",
        {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=1.5", "-itsoffset", "0.6",
         "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=0.9", "-map", "0:v",
         "-map", "1:a", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "pcm_f32le", "-ac",
         "2"});
    std::string log = tool::temp_dir() + "/frames.jsonl";
    std::string report = tool::temp_dir() + "/report.json";
    tool::Run r = tool::mavo({"play", file, "--quiet", "--frame-log", log, "--report", report,
                              "--config", "{\"audio_node\":\"" + daemon->sink_name() + "\"}"},
                             {}, 60);
    ASSERT_EQ(r.status, 0) << r.err;
    json rep = tool::read_json(report);
    EXPECT_EQ(rep["player"]["clock"], "audio");
    // Pictures dropped only as on any run, not the 15 before the sound
    // (under a sanitizer drawing is slow enough to drop more: that bound is
    // left out there, the first picture below still shows the fault).
    if (timing_reliable())
        EXPECT_LT(rep["player"]["dropped"].get<int>(), 5) << rep["player"].dump();
    else
        RecordProperty("dropped_bound", "skipped under a sanitizer");
    std::vector<json> frames = tool::read_json_lines(log);
    ASSERT_FALSE(frames.empty());
    EXPECT_LT(frames.front()["pts_ticks"].get<int64_t>(), 1000000);
}

// Picture of a file at `seconds` of file time as FFmpeg gives it with -ss
// after the input (decoding from the start, so never off by a seek), RGB24.
std::vector<uint8_t> ffmpeg_at(const std::string &file, double seconds)
{
    std::string out = tool::temp_dir() + "/at.rgb";
    tool::Run r = tool::run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", file, "-ss",
                             std::to_string(seconds), "-frames:v", "1", "-vf",
                             "scale=flags=bicubic+full_chroma_int+accurate_rnd", "-pix_fmt",
                             "rgb24", "-f", "rawvideo", out});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string data = tool::read_file(out);
    return std::vector<uint8_t>(data.begin(), data.end());
}

// A transport stream whose first picture is at 11.4 s, as broadcast
// recordings are: every time given (snapshot, start, length, subtitle cues)
// counts from the file's start, as FFmpeg's -ss does.
TEST(FileTimes, CountFromTheFilesStart)
{
    if (std::string why = tool::renderer_missing(); !why.empty())
        GTEST_SKIP() << why;
    std::string file = ffmpeg_make(
        "late-start.ts", {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=2.4", "-c:v",
                          "libx264", "-preset", "ultrafast", "-g", "10", "-output_ts_offset", "10"});
    std::string dir = tool::temp_dir();
    std::string srt = dir + "/cue.srt";
    tool::write_file(srt, "1\n00:00:01,500 --> 00:00:01,900\nhello\n\n");
    std::string report = dir + "/report.json";
    tool::Run r = play(file, {"--snapshot", "1.0", "--snapshot-prefix", dir + "/ts", "--sub", srt,
                              "--report", report});
    ASSERT_EQ(r.status, 0) << r.err;
    Shot s = first_snapshot(r.out);
    ASSERT_FALSE(s.path.empty()) << r.out;
    EXPECT_EQ(s.picture, 25);
    // (The pictures next to it read about 21.)
    EXPECT_GT(snapshot_psnr(s, ffmpeg_at(file, 1.0)), 30.0);
    // The cue from 1.5 to 1.9 s (after the snapshot) is put up once and taken down.
    json rep = tool::read_json(report);
    EXPECT_EQ(rep["player"]["subtitle_pushes"], 1) << rep["player"].dump();

    // One second from 1 s: the 25 pictures from 1.0 s, however the seek in a
    // file without an index lands.
    std::string log = dir + "/frames.jsonl";
    r = play(file, { "--start", "1",
                    "--length", "1", "--frame-log", log});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<json> frames = tool::read_json_lines(log);
    ASSERT_EQ(frames.size(), 25u);
    EXPECT_EQ(frames.front()["pts_ticks"], 10000000);
    EXPECT_EQ(frames.back()["pts_ticks"], 19600000);
}

// --start lands on the picture that covers the time whether the file can
// seek or not: a Matroska file with its index, one written live (no index at
// all) and a raw stream, whose seek fails and which is decoded forward from
// its start. The picture is FFmpeg's own at that time.
TEST(Seeking, LandsOnThePictureCoveringTheTime)
{
    if (std::string why = tool::renderer_missing(); !why.empty())
        GTEST_SKIP() << why;
    const std::vector<std::string> source{"-f", "lavfi", "-i",
                                          "testsrc2=size=160x90:rate=25:duration=3.2",
                                          "-c:v", "libx264", "-preset", "ultrafast",
                                          "-bf", "0", "-g", "50"};
    struct Case {
        const char *name;
        std::vector<std::string> extra;
        bool seeks;
    } cases[] = {{"indexed.mkv", {}, true},
                 {"no-index.mkv", {"-live", "1"}, true},
                 {"raw.h264", {}, false}};
    const double at = 2.84; // picture 71, decoded from the key picture at 2 s
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = source;
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        std::string file = ffmpeg_make(c.name, args);
        std::string dir = tool::temp_dir();
        std::string log = dir + "/frames.jsonl";
        tool::Run r = play(file, {"--start", "2.85", "--length", "0.2", "--snapshot", "2.85",
                                  "--snapshot-prefix", dir + "/seek", "--frame-log", log});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("cannot seek") == std::string::npos, c.seeks) << r.err;
        Shot s = first_snapshot(r.out);
        ASSERT_FALSE(s.path.empty()) << r.out;
        EXPECT_NEAR(s.pts, at, 1e-3);
        std::vector<json> frames = tool::read_json_lines(log);
        ASSERT_FALSE(frames.empty());
        EXPECT_NEAR(frames.front()["pts_ticks"].get<double>(), at * 1e7, 1e4);
        EXPECT_GT(snapshot_psnr(s, ffmpeg_at(file, at)), 30.0);
    }
}

// MPEG-4 Part 2 video and AAC sound in Matroska written to a pipe, as a
// live recording is: no index, no length. --start lands on the picture that
// covers the time (the video starts a priming delay after the sound), with
// its sound, as FFmpeg decodes it.
TEST(Seeking, PipedMatroskaWithoutAnIndex)
{
    if (std::string why = tool::renderer_missing(); !why.empty())
        GTEST_SKIP() << why;
    std::string dir = tool::temp_dir();
    std::string file = dir + "/piped.mkv";
    tool::Run made = tool::run(
        {"sh", "-c",
         "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=160x90:rate=25:duration=2 "
         "-f lavfi -i sine=frequency=440:duration=2 -c:v mpeg4 -q:v 2 -c:a aac -f matroska - > " +
             file});
    ASSERT_EQ(made.status, 0) << made.err;
    std::string log = dir + "/frames.jsonl";
    tool::Run r = play(file, {"--start", "1", "--length", "0.3", "--snapshot", "1",
                              "--snapshot-prefix", dir + "/piped", "--frame-log", log, "--report",
                              dir + "/report.json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("cannot seek"), std::string::npos) << r.err;
    Shot s = first_snapshot(r.out);
    ASSERT_FALSE(s.path.empty()) << r.out;
    std::vector<json> frames = tool::read_json_lines(log);
    ASSERT_FALSE(frames.empty());
    double first = frames.front()["pts_ticks"].get<double>() * 1e-7;
    EXPECT_LE(first, 1.0);
    EXPECT_GT(first, 1.0 - 0.04);
    EXPECT_NEAR(s.pts, first, 1e-6);
    EXPECT_GT(snapshot_psnr(s, ffmpeg_at(file, first)), 30.0);
    json rep = tool::read_json(dir + "/report.json");
    EXPECT_NEAR(rep["player"]["audio_seconds"].get<double>(), 0.3, 0.05);
}

// Pictures tagged full range in a format the back end reads as limited
// (VP9 8-bit yuv420p, HEVC 10-bit) are drawn in full range: the snapshot
// holds FFmpeg's reading of the tag (a smooth pattern, so that only the
// range tells the readings apart: read as limited it is about 25-29 dB).
TEST(ColourRange, FullRangeTagIsHonoured)
{
    if (std::string why = tool::renderer_missing(); !why.empty())
        GTEST_SKIP() << why;
    struct Case {
        const char *codec, *pix_fmt;
    } cases[] = {{"libvpx-vp9", "yuv420p"}, {"libx265", "yuv420p10le"}};
    for (const Case &c : cases) {
        std::string name = std::string(c.codec) + "-" + c.pix_fmt;
        SCOPED_TRACE(name);
        std::string file = ffmpeg_make(
            name + ".mkv", {"-f", "lavfi", "-i", "gradients=size=160x96:rate=10:duration=0.5",
                            "-vf", "scale=out_range=pc", "-color_range", "pc", "-c:v", c.codec,
                            "-pix_fmt", c.pix_fmt, "-x265-params", "log-level=none"});
        std::string dir = tool::temp_dir();
        std::string report = dir + "/report.json";
        tool::Run r = play(file, {"--snapshot", "0.25", "--snapshot-prefix", dir + "/" + name,
                                  "--report", report});
        ASSERT_EQ(r.status, 0) << r.err;
        Shot s = first_snapshot(r.out);
        ASSERT_EQ(s.picture, 2) << r.out;
        double db = snapshot_psnr(s, tool::ffmpeg_rgb(file, 2));
        RecordProperty(name + "_psnr", std::to_string(db));
        EXPECT_GT(db, 40.0);
        EXPECT_EQ(tool::read_json(report)["player"]["video_range"], "full");
    }
}

// A variable frame rate holds picture 4 from 0.4 s to 2.5 s: it lasts until
// the next picture (the frame log's duration says so) and a snapshot inside
// the hold is that picture, as FFmpeg decodes it.
TEST(HeldPicture, LastsUntilTheNextOne)
{
    if (std::string why = tool::renderer_missing(); !why.empty())
        GTEST_SKIP() << why;
    std::string file = ffmpeg_make(
        "vfr.mkv", {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=10:duration=0.8", "-vf",
                    "setpts='if(gte(N,5),PTS+2/TB,PTS)'", "-fps_mode", "passthrough", "-c:v",
                    "libx264", "-preset", "ultrafast", "-qp", "0"});
    std::string dir = tool::temp_dir();
    std::string log = dir + "/frames.jsonl";
    tool::Run r = play(file, {"--snapshot", "1.5", "--snapshot-prefix", dir + "/vfr",
                              "--frame-log", log});
    ASSERT_EQ(r.status, 0) << r.err;
    Shot s = first_snapshot(r.out);
    ASSERT_EQ(s.picture, 4) << r.out;
    EXPECT_GT(snapshot_psnr(s, tool::ffmpeg_rgb(file, 4)), 30.0);
    std::vector<json> frames = tool::read_json_lines(log);
    ASSERT_EQ(frames.size(), 8u);
    EXPECT_EQ(frames[3]["dur_ticks"], 1000000);
    EXPECT_EQ(frames[4]["pts_ticks"], 4000000);
    EXPECT_EQ(frames[4]["dur_ticks"], 21000000);
}

// Pictures smaller than the renderer's smallest target (1x1, 2x2, 15x15) are
// read back from the target and saved at their own size: the snapshot is
// FFmpeg's decode of the picture, the frame log has a read-back checksum,
// the contact sheet is made and the exit status is 0.
TEST(TinyPictures, AreSavedAtTheirOwnSize)
{
    if (std::string why = tool::renderer_missing(); !why.empty())
        GTEST_SKIP() << why;
    struct Case {
        int w, h;
        const char *present;
    } cases[] = {{15, 15, "deferred"}, {2, 2, "direct"}, {1, 1, "direct"}};
    // Under a sanitizer (several times slower) the first row only.
    size_t rows = timing_reliable() ? std::size(cases) : 1;
    if (rows < std::size(cases))
        RecordProperty("rows", "the first only under a sanitizer");
    for (const Case &c : std::vector<Case>(cases, cases + rows)) {
        std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
        SCOPED_TRACE(size);
        std::string file = ffmpeg_make(
            "tiny-" + size + ".mkv", {"-f", "lavfi", "-i",
                                      "gradients=size=" + size + ":rate=10:duration=0.3:seed=7", "-c:v",
                                      "ffv1", "-pix_fmt", "yuv444p"});
        std::string dir = tool::temp_dir();
        std::string log = dir + "/frames.jsonl";
        tool::Run r = play(file, {"--present", c.present, "--snapshot", "0.1", "--snapshot-prefix",
                                  dir + "/tiny", "--frame-log", log, "--contact-sheet",
                                  dir + "/sheet.png"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("contact sheet: 12 pictures"), std::string::npos) << r.out;
        Shot s = first_snapshot(r.out);
        ASSERT_EQ(s.picture, 1) << r.out;
        // Drawn stretched over the target, a picture is taken back within a
        // few per cent of its neighbours' difference (a blend of them reads
        // about 22-27 dB on two by two).
        int w, h;
        double db = snapshot_psnr(s, tool::ffmpeg_rgb(file, 1), &w, &h);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        RecordProperty("psnr_" + size, std::to_string(db));
        EXPECT_GT(db, 33.0);
        std::vector<json> frames = tool::read_json_lines(log);
        ASSERT_EQ(frames.size(), 3u);
        for (const json &f : frames)
            EXPECT_NE(f.value("gl_crc", 0), 0) << f.dump();
    }
}

// PQ and HLG pictures are tone-mapped for the SDR display: the player says
// so once, and the report names the stream's transfer and primaries (as FFmpeg
// names them).
TEST(Hdr, IsSaidOnceAndReported)
{
    if (std::string why = tool::renderer_missing(); !why.empty())
        GTEST_SKIP() << why;
    struct Case {
        const char *trc, *note;
    } cases[] = {{"smpte2084", "HDR (PQ) tone-mapped for an SDR display"},
                 {"arib-std-b67", "HDR (HLG) tone-mapped for an SDR display"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.trc);
        std::string file = ffmpeg_make(
            std::string("hdr-") + c.trc + ".mkv",
            {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=10:duration=0.3", "-c:v", "libx265",
             "-pix_fmt", "yuv420p10le", "-color_trc", c.trc, "-color_primaries", "bt2020",
             "-colorspace", "bt2020nc", "-x265-params", "log-level=none"});
        std::string report = tool::temp_dir() + "/report.json";
        tool::Run r = play(file, {"--report", report});
        ASSERT_EQ(r.status, 0) << r.err;
        size_t at = r.err.find(c.note);
        EXPECT_NE(at, std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(c.note, at + 1), std::string::npos) << r.err;
        json rep = tool::read_json(report);
        json player = rep["player"];
        EXPECT_EQ(player["video_transfer"], c.trc);
        EXPECT_EQ(player["video_primaries"], "bt2020");
        // Without metadata, and for HLG always, the peak is the default.
        EXPECT_EQ(rep["gl"]["hdr_peak"], 1000) << rep["gl"].dump();
        EXPECT_EQ(rep["gl"]["hdr_peak_source"], "default") << rep["gl"].dump();
    }
}

// A PQ stream's mastering display metadata (or, without it, its content
// light level) gives the peak the picture is mapped from, unless the
// configuration's "hdr_peak" says otherwise: grey bars of 100 to 3000 cd/m2,
// coded losslessly, are shown as the published formulas give them at that
// peak, and the report says which peak applied and where it came from.
TEST(Hdr, StreamPeakMapsThePicture)
{
    if (std::string why = tool::renderer_missing(); !why.empty())
        GTEST_SKIP() << why;
    const int w = 160, h = 96;
    const double nits[4] = {100, 600, 1500, 3000};
    int code[4];
    std::string raw;
    for (int i = 0; i < 4; i++)
        code[i] = (int)std::lround(64 + 876 * tone_ref::pq_oetf_inv(nits[i]));
    auto put = [&](int v) {
        raw.push_back((char)(v & 255));
        raw.push_back((char)(v >> 8));
    };
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            put(code[x * 4 / w]);
    for (int k = 0; k < 2 * (w / 2) * (h / 2); k++)
        put(512);
    std::string dir = tool::temp_dir();
    tool::write_file(dir + "/bars.yuv", raw);
    auto make = [&](const std::string &name, const std::string &meta) {
        return ffmpeg_make(name, {"-f", "rawvideo", "-pix_fmt", "yuv420p10le", "-s", "160x96",
                                  "-r", "10", "-stream_loop", "2", "-i", dir + "/bars.yuv",
                                  "-c:v", "libx265", "-color_trc", "smpte2084",
                                  "-color_primaries", "bt2020", "-colorspace", "bt2020nc",
                                  "-x265-params", "log-level=none:lossless=1" + meta});
    };
    const std::string mastered =
        make("mastered.mkv", ":master-display=G(13250,34500)B(7500,3000)R(34000,16000)"
                             "WP(15635,16450)L(40000000,50):max-cll=2000,400");
    const std::string light_level = make("light-level.mkv", ":max-cll=2000,400");
    struct Case {
        const char *name;
        const std::string &file;
        const char *config;
        int peak;
        const char *source;
    } cases[] = {{"mastering display", mastered, "{}", 4000, "stream"},
                 {"content light level", light_level, "{}", 2000, "stream"},
                 {"the key first", mastered, "{\"hdr_peak\":1000}", 1000, "config"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string report = dir + "/report.json";
        tool::Run r = play(c.file, {"--config", c.config, "--report", report, "--snapshot", "0.1",
                                    "--snapshot-prefix", dir + "/peak"});
        ASSERT_EQ(r.status, 0) << r.err;
        json gl = tool::read_json(report)["gl"];
        EXPECT_EQ(gl["hdr_peak"], c.peak) << gl.dump();
        EXPECT_EQ(gl["hdr_peak_source"], c.source) << gl.dump();
        Shot s = first_snapshot(r.out);
        ASSERT_FALSE(s.path.empty()) << r.out;
        int sw, sh;
        std::vector<uint8_t> got = tool::png_rgb(s.path, &sw, &sh);
        ASSERT_EQ(sw, w);
        ASSERT_EQ(sh, h);
        for (int i = 0; i < 4; i++) {
            double e = (code[i] - 64) / 876.0;
            tone_ref::rgb want = tone_ref::display({e, e, e}, tone_ref::trc::pq, c.peak);
            for (int x = i * 40 + 8; x < i * 40 + 32; x += 8) {
                const uint8_t *p = &got[((size_t)(h / 2) * w + x) * 3];
                for (int k = 0; k < 3; k++)
                    EXPECT_NEAR(p[k], want.g, 2) << nits[i] << " cd/m2, column " << x;
            }
        }
    }
}

// Frame `index` as FFmpeg shows it, turned by the display matrix or not.
std::vector<uint8_t> ffmpeg_turned_rgb(const std::string &file, int index, bool autorotate)
{
    std::vector<std::string> input;
    if (!autorotate)
        input.push_back("-noautorotate");
    return ffmpeg_rgb(file, index, "flags=bicubic+full_chroma_int+accurate_rnd", input);
}

// A copy of an MP4 file whose track header says the pictures are shown
// mirrored: across (hflip) or upside down (vflip). The matrix of a version 0
// track header starts 48 bytes into the box; entries are 16.16 fixed point
// and big-endian, and the translation moves the mirror back into view.
std::string mirrored(const std::string &plain, const std::string &name, bool across, int w, int h)
{
    std::string data = tool::read_file(plain);
    size_t at = data.find("tkhd");
    EXPECT_NE(at, std::string::npos);
    if (at == std::string::npos || at < 4 || data[at + 4] != 0 || at + 80 > data.size())
        return plain;
    auto put = [&](int entry, int32_t value) {
        uint32_t u = (uint32_t)value;
        for (int i = 0; i < 4; i++)
            data[at - 4 + 48 + entry * 4 + i] = (char)(u >> (24 - 8 * i));
    };
    put(across ? 0 : 4, -65536);
    put(across ? 6 : 7, (across ? w : h) * 65536);
    std::string path = tool::temp_dir() + "/" + name + ".mp4";
    tool::write_file(path, data);
    return path;
}

// Phone videos carry a display matrix: pictures are turned and mirrored by
// it in snapshots (a quarter turn makes a 160x96 picture 96x160) and the
// contact sheet, as FFmpeg's autorotation turns them, and shown as stored
// with --no-autorotate (one case in each presentation mode).
TEST(Rotation, DisplayMatrixTurnsThePictures)
{
    if (std::string why = tool::renderer_missing(); !why.empty())
        GTEST_SKIP() << why;
    struct Case {
        const char *rotate; // degrees, or "hflip" or "vflip"
        bool autorotate;
        int w, h;
        const char *present;
        const char *pix_fmt; // 4:2:2 chroma does not fit a quarter turn as it is
    } cases[] = {{"90", true, 96, 160, "direct", "yuv420p"},
                 {"180", true, 160, 96, "deferred", "yuv420p"},
                 {"90", false, 160, 96, "direct", "yuv420p"},
                 {"270", true, 96, 160, "direct", "yuv422p"},
                 {"hflip", true, 160, 96, "direct", "yuv420p"},
                 {"vflip", true, 160, 96, "deferred", "yuv422p"}};
    // Under a sanitizer (several times slower) the first row only.
    size_t rows = timing_reliable() ? std::size(cases) : 1;
    if (rows < std::size(cases))
        RecordProperty("rows", "the first only under a sanitizer");
    std::map<std::string, std::string> plains; // unturned files, by pixel format
    for (const Case &c : std::vector<Case>(cases, cases + rows)) {
        std::string name = std::string("rotate-") + c.rotate + (c.autorotate ? "" : "-off");
        SCOPED_TRACE(name);
        std::string &plain = plains[c.pix_fmt];
        if (plain.empty())
            plain = ffmpeg_make(std::string("plain-") + c.pix_fmt + ".mp4",
                                {"-f", "lavfi", "-i", "testsrc2=size=160x96:rate=10:duration=0.3",
                                 "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0",
                                 "-pix_fmt", c.pix_fmt});
        // Turns are written by the muxer from the rotate tag when the stream
        // is copied; it has no tag for mirrors.
        bool flip = !strcmp(c.rotate, "hflip") || !strcmp(c.rotate, "vflip");
        std::string file =
            flip ? mirrored(plain, name, c.rotate[0] == 'h', 160, 96)
                 : ffmpeg_make(name + ".mp4", {"-i", plain, "-c", "copy", "-metadata:s:v",
                                               std::string("rotate=") + c.rotate});
        std::string dir = tool::temp_dir();
        std::vector<std::string> args{"--present", c.present, "--snapshot", "0.1",
                                      "--snapshot-prefix", dir + "/" + name, "--contact-sheet",
                                      dir + "/sheet.png"};
        if (!c.autorotate)
            args.push_back("--no-autorotate");
        tool::Run r = play(file, args);
        ASSERT_EQ(r.status, 0) << r.err;
        Shot s = first_snapshot(r.out);
        ASSERT_EQ(s.picture, 1) << r.out;
        int w, h;
        double db = snapshot_psnr(s, ffmpeg_turned_rgb(file, 1, c.autorotate), &w, &h);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        RecordProperty(name + "_psnr", std::to_string(db));
        EXPECT_GT(db, 30.0); // about 35 here; turned the wrong way a few dB
        // The tiles as high as the turned picture.
        tool::png_rgb(dir + "/sheet.png", &w, &h);
        EXPECT_NEAR(h, sheet_height(c.w, c.h), 3) << w << "x" << h;
    }
}

// A file with two video streams, three audio tracks and two subtitle tracks
// (told apart by picture size, sample rate and the number of cues: one in
// English, two in French, the default): `info FILE` lists each stream as
// FFmpeg reads it, and --vid, --aid, --sid (an index or "no"), --alang and
// --slang choose.
TEST(StreamChoice, OptionsChooseTheStreams)
{
    if (std::string why = tool::renderer_missing(); !why.empty())
        GTEST_SKIP() << why;
    std::string dir = tool::temp_dir();
    tool::write_file(dir + "/eng.srt", "1\n00:00:00,000 --> 00:00:00,250\nhello\n\n");
    tool::write_file(dir + "/fre.srt", "1\n00:00:00,000 --> 00:00:00,090\nbonjour\n\n"
                                       "2\n00:00:00,200 --> 00:00:00,300\nsalut\n\n");
    std::string file = ffmpeg_make(
        "streams.mkv",
        {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=10:duration=0.3", "-f", "lavfi", "-i",
         "testsrc2=size=96x64:rate=10:duration=0.3", "-f", "lavfi", "-i",
         "sine=sample_rate=22050:duration=0.3", "-f", "lavfi", "-i",
         "sine=sample_rate=44100:duration=0.3", "-f", "lavfi", "-i",
         "sine=sample_rate=48000:duration=0.3", "-i", dir + "/eng.srt", "-i", dir + "/fre.srt",
         "-map", "0", "-map", "1", "-map", "2", "-map", "3", "-map", "4", "-map", "5", "-map", "6",
         "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "pcm_s16le", "-c:s", "srt",
         "-metadata:s:a:0", "language=eng", "-metadata:s:a:1", "language=fre", "-metadata:s:a:2",
         "language=ger", "-disposition:a:0", "0", "-disposition:a:1", "default",
         "-disposition:a:2", "0", "-metadata:s:s:0", "language=eng", "-metadata:s:s:1",
         "language=fre", "-disposition:s:0", "0", "-disposition:s:1", "default"});
    tool::Run info = tool::mavo({"info", "--json", file});
    ASSERT_EQ(info.status, 0) << info.err;
    json streams = json::parse(info.out)["streams"];
    ASSERT_EQ(streams.size(), 7u) << info.out;
    tool::Run probe = tool::run({"ffprobe", "-v", "error", "-show_entries",
                                 "stream=index,codec_name,codec_type:stream_tags=language:"
                                 "stream_disposition=default",
                                 "-of", "json", file});
    json want = json::parse(probe.out)["streams"];
    ASSERT_EQ(want.size(), 7u);
    for (size_t i = 0; i < 7; i++) {
        EXPECT_EQ(streams[i]["index"], want[i]["index"]);
        EXPECT_EQ(streams[i]["type"], want[i]["codec_type"]);
        EXPECT_EQ(streams[i]["codec"], want[i]["codec_name"]);
        EXPECT_EQ(streams[i]["language"], want[i]["tags"].value("language", "und"));
        EXPECT_EQ(streams[i]["default"], want[i]["disposition"]["default"] == 1);
    }

    struct Case {
        std::vector<std::string> options;
        int width, rate; // 0: no audio
        int cues;        // subtitle pushes: which track was shown
    } cases[] = {{{"--aid", "4"}, 160, 48000, 2},
                 {{"--alang", "xx,eng"}, 160, 22050, 2},
                 {{"--vid", "1", "--aid", "no", "--slang", "fre", "--sid", "no"}, 96, 0, 0},
                 {{"--sid", "5"}, 160, 44100, 1},
                 {{"--slang", "xx,eng"}, 160, 44100, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options[0] + " " + c.options[1]);
        std::vector<std::string> args{"--report", dir + "/report.json", "--frame-log",
                                      dir + "/frames.jsonl"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        tool::Run r = play(file, args);
        ASSERT_EQ(r.status, 0) << r.err;
        json rep = tool::read_json(dir + "/report.json");
        std::vector<json> frames = tool::read_json_lines(dir + "/frames.jsonl");
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.front()["w"], c.width);
        if (c.rate)
            EXPECT_EQ(rep["audio"]["rate"], c.rate);
        else
            EXPECT_EQ(rep["player"]["audio_writes"], 0);
        EXPECT_EQ(rep["player"]["subtitle_pushes"], c.cues);
    }
    // An index that is not a stream of that kind is refused.
    tool::Run r = play(file, { "--aid", "0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("stream 0 is not an audio stream"), std::string::npos) << r.err;
}

// An MP3 with an attached picture plays its sound whole and shows the
// picture, as FFmpeg decodes it, as a still for the whole length.
TEST(CoverArt, IsShownForTheWholeLength)
{
    if (std::string why = tool::renderer_missing(); !why.empty())
        GTEST_SKIP() << why;
    std::string cover = ffmpeg_make(
        "cover.png", {"-f", "lavfi", "-i", "testsrc2=size=160x160", "-frames:v", "1"});
    std::string file = ffmpeg_make(
        "cover.mp3", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1",
                      "-i", cover, "-map", "0", "-map", "1", "-c:a", "libmp3lame", "-c:v", "png",
                      "-disposition:v", "attached_pic", "-id3v2_version", "3"});
    std::string dir = tool::temp_dir();
    std::string log = dir + "/frames.jsonl";
    tool::Run r = play(file, {"--snapshot", "0.9", "--snapshot-prefix", dir + "/cover",
                              "--frame-log", log, "--report", dir + "/report.json"});
    ASSERT_EQ(r.status, 0) << r.err;
    Shot s = first_snapshot(r.out);
    ASSERT_EQ(s.picture, 0) << r.out;
    EXPECT_GT(snapshot_psnr(s, tool::ffmpeg_rgb(file, 0)), 30.0);
    std::vector<json> frames = tool::read_json_lines(log);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_GE(frames[0]["dur_ticks"].get<int64_t>(), 10000000);
    json rep = tool::read_json(dir + "/report.json");
    EXPECT_EQ(rep["audio"]["frames_written"].get<int64_t>(), ffmpeg_audio_frames(file, 1));
}

// Interlaced MPEG-2 is shown woven, and the report says it is interlaced
// (a progressive file says it is not).
TEST(Interlaced, IsSaidInTheReport)
{
    if (std::string why = tool::renderer_missing(); !why.empty())
        GTEST_SKIP() << why;
    struct Case {
        const char *name;
        std::vector<std::string> encode;
        bool interlaced;
    } cases[] = {{"woven.mpg",
                  {"-vf", "tinterlace=interleave_top,fieldorder=tff", "-c:v", "mpeg2video",
                   "-flags", "+ilme+ildct", "-top", "1"},
                  true},
                 {"progressive.mpg", {"-c:v", "mpeg2video"}, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> make{"-f", "lavfi", "-i",
                                      "testsrc2=size=160x96:rate=25:duration=0.3"};
        make.insert(make.end(), c.encode.begin(), c.encode.end());
        std::string file = ffmpeg_make(c.name, make);
        std::string report = tool::temp_dir() + "/report.json";
        tool::Run r = play(file, {"--report", report});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(tool::read_json(report)["player"]["video_interlaced"], c.interlaced);
    }
}

// With --deinterlace the woven pictures of interlaced MPEG-2 pass through
// FFmpeg's yadif or bwdif filter, a picture per frame or per field (twice as
// many, at half the duration): the snapshot is that filter's picture as
// FFmpeg's own command line gives it, and far from the woven one.
TEST(Interlaced, DeinterlacedAsFFmpegsFilterDoes)
{
    if (std::string why = tool::renderer_missing(); !why.empty())
        GTEST_SKIP() << why;
    std::string file = ffmpeg_make(
        "interlaced.mpg", {"-f", "lavfi", "-i", "testsrc2=size=160x96:rate=25:duration=0.4", "-vf",
                           "tinterlace=interleave_top,fieldorder=tff", "-c:v", "mpeg2video",
                           "-q:v", "2", "-flags", "+ilme+ildct", "-top", "1"});
    std::string scale = "flags=bicubic+full_chroma_int+accurate_rnd";
    std::vector<uint8_t> woven = ffmpeg_rgb(file, 2, scale);
    struct Case {
        const char *option, *report, *filter;
        int pictures, picture; // in the file, and the one at 0.19 s
    } cases[] = {{"--deinterlace", "yadif", "yadif", 5, 2},
                 {"--deinterlace=bwdif,field", "bwdif,field", "bwdif=mode=send_field", 10, 4}};
    // Under a sanitizer (several times slower) the first row only.
    size_t rows = timing_reliable() ? std::size(cases) : 1;
    if (rows < std::size(cases))
        RecordProperty("rows", "the first only under a sanitizer");
    for (const Case &c : std::vector<Case>(cases, cases + rows)) {
        SCOPED_TRACE(c.option);
        std::string dir = tool::temp_dir();
        std::string log = dir + "/frames.jsonl";
        tool::Run r = play(file, {c.option, "--snapshot", "0.19", "--snapshot-prefix",
                                  dir + "/deint", "--frame-log", log, "--report",
                                  dir + "/report.json"});
        ASSERT_EQ(r.status, 0) << r.err;
        json player = tool::read_json(dir + "/report.json")["player"];
        EXPECT_EQ(player["video_interlaced"], true);
        EXPECT_EQ(player["video_deinterlace"], c.report);
        std::vector<json> frames = tool::read_json_lines(log);
        ASSERT_EQ(frames.size(), (size_t)c.pictures);
        int64_t spacing =
            frames[2]["pts_ticks"].get<int64_t>() - frames[1]["pts_ticks"].get<int64_t>();
        EXPECT_NEAR(frames[1]["dur_ticks"].get<double>(), (double)spacing, 1);
        Shot s = first_snapshot(r.out);
        ASSERT_EQ(s.picture, c.picture) << r.out;
        int w, h;
        std::vector<uint8_t> got = tool::png_rgb(s.path, &w, &h);
        double db = sized_psnr(got, ffmpeg_rgb(file, c.picture, scale, {}, c.filter));
        double woven_db = sized_psnr(got, woven);
        RecordProperty(std::string(c.filter) + "_psnr", std::to_string(db));
        RecordProperty(std::string(c.filter) + "_woven_psnr", std::to_string(woven_db));
        EXPECT_GT(db, 35.0);
        EXPECT_GT(db, woven_db + 5);
    }
}

} // namespace
