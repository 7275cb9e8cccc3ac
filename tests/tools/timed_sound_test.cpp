// SPDX-License-Identifier: MIT
// Timed playback with sound on files whose pictures and sound do not simply
// run side by side: slideshow rates, a still picture, sound that starts late,
// stops early or has a gap, a damaged track, and tracks that change their
// rate or channel count on the way. Each plays to its end in its own length,
// and what the sink heard is what FFmpeg decodes.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include "support/pw_capture.h"
#include "support/timing.h"
#include "support/pw_daemon.h"
#include "tool_support.h"

using tool::json;

namespace {

// A rising sweep, so that any stretch of the sound is found in one place
// only: `from` seconds in, for `d` seconds, at `rate`, on `channels`.
std::string sweep(double from, double d, int rate, int channels = 1)
{
    std::string one = "0.4*sin(2*PI*(t+" + std::to_string(from) + ")*(300+300*(t+" +
                      std::to_string(from) + ")))";
    std::string exprs = one;
    for (int c = 1; c < channels; c++)
        exprs += "|" + one;
    return "aevalsrc=exprs=" + exprs + ":s=" + std::to_string(rate) + ":d=" + std::to_string(d);
}

std::string pictures(int fps, double d)
{
    return "testsrc2=s=160x120:r=" + std::to_string(fps) + ":d=" + std::to_string(d);
}

// How each file is made: FFmpeg command lines ("@" puts a name in the
// files' directory), or "cat" to join files end to end (a chained Ogg, a
// transport stream whose audio changes format).
struct Media {
    const char *name;
    double length; // seconds, pictures and sound together
    int reopens;   // format changes that reopen the output
    std::vector<std::vector<std::string>> steps;
    int late_pictures = 0; // pictures that may be dropped where the sound starts late
};

const std::vector<std::string> kVideo = {"-c:v", "libx264", "-preset", "ultrafast", "-g", "50"};

std::vector<std::string> cmd(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> out{"ffmpeg", "-nostdin", "-loglevel", "error", "-y"};
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A part of a transport stream with pictures and AAC in ADTS (whose every
// frame says its rate and channels), starting at `from` seconds.
// `at`: its timestamps' start, `from` by default.
std::vector<std::string> ts_part(double from, double d, int rate, int channels,
                                 const std::string &name, double at = -1)
{
    return cmd({{"-f", "lavfi", "-i", pictures(25, d), "-f", "lavfi", "-i",
                 sweep(from, d, rate, channels)},
                kVideo,
                {"-c:a", "aac", "-output_ts_offset", std::to_string(at < 0 ? from : at), name}});
}

std::vector<Media> media_table()
{
    return {
        {"slideshow-1fps.mp4", 1.5, 0,
         {cmd({{"-f", "lavfi", "-i", pictures(1, 1.5), "-f", "lavfi", "-i", sweep(0, 1.5, 48000)},
               kVideo,
               {"-c:a", "aac", "@slideshow-1fps.mp4"}})}},
        {"slideshow-5fps.mp4", 1.5, 0,
         {cmd({{"-f", "lavfi", "-i", pictures(5, 1.5), "-f", "lavfi", "-i",
                sweep(0, 1.5, 44100, 2)},
               kVideo,
               {"-c:a", "aac", "@slideshow-5fps.mp4"}})}},
        // One picture, then the sound.
        {"still.mkv", 1.5, 0,
         {cmd({{"-f", "lavfi", "-i", pictures(25, 1), "-frames:v", "1"}, kVideo, {"@pic.mkv"}}),
          cmd({{"-f", "lavfi", "-i", sweep(0, 1.5, 48000), "-c:a", "aac", "@still-sound.mka"}}),
          cmd({{"-i", "@pic.mkv", "-i", "@still-sound.mka", "-c", "copy", "@still.mkv"}})}},
        // Sound from 0.7 s to 1.5 s of 1.8 s of 50 fps pictures (more
        // pictures come before the first sound than the player decodes
        // ahead), silent (no packets) from 0.9 s to 1.1 s.
        {"late-gap-early.mkv", 1.8, 0,
         {cmd({{"-f", "lavfi", "-i", pictures(50, 1.8)}, kVideo, {"@pictures.mkv"}}),
          cmd({{"-f", "lavfi", "-i", sweep(0, 0.8, 48000), "-af",
                "aselect='not(between(t,0.2,0.4))'", "-c:a", "libopus", "@gap.mka"}}),
          cmd({{"-i", "@pictures.mkv", "-itsoffset", "0.7", "-i", "@gap.mka", "-map", "0:v",
                "-map", "1:a", "-c", "copy", "@late-gap-early.mkv"}})},
         // Where the pictures' clock passes from the wall to the sound's,
         // 0.1 s of pictures may be late.
         5},
        // Vorbis with a corrupted byte in about every 30: decoding errors
        // and damaged frames all through.
        {"damaged.ogg", 1.5, 0,
         {cmd({{"-f", "lavfi", "-i", pictures(25, 1.5), "-f", "lavfi", "-i", sweep(0, 1.5, 48000),
                "-c:v", "libtheora", "-c:a", "libvorbis", "-bsf:a", "noise=amount=30",
                "@damaged.ogg"}})}},
        // 48 kHz mono, 44.1 kHz mono from 0.6 s, 44.1 kHz stereo from 1.2 s.
        {"format-changes.ts", 1.8, 2,
         {ts_part(0, 0.6, 48000, 1, "@part1.ts"), ts_part(0.6, 0.6, 44100, 1, "@part2.ts"),
          ts_part(1.2, 0.6, 44100, 2, "@part3.ts"),
          {"cat", "@part1.ts", "@part2.ts", "@part3.ts", "@format-changes.ts"}}},
        // Two recordings joined end to end, each with its clock from 0.5 s:
        // pictures and sound both go back in the middle.
        {"restarted.ts", 1.8, 0,
         {ts_part(0, 0.9, 48000, 1, "@restart1.ts", 0.5),
          ts_part(0.9, 0.9, 48000, 1, "@restart2.ts", 0.5),
          {"cat", "@restart1.ts", "@restart2.ts", "@restarted.ts"}}},
        // Sound only: 44.1 kHz mono, then 48 kHz stereo, each part's
        // timestamps from 0.
        {"chained.ogg", 1.5, 1,
         {cmd({{"-f", "lavfi", "-i", sweep(0, 0.75, 44100), "-c:a", "libvorbis", "@chain1.ogg"}}),
          cmd({{"-f", "lavfi", "-i", sweep(0.75, 0.75, 48000, 2), "-c:a", "libvorbis",
                "@chain2.ogg"}}),
          {"cat", "@chain1.ogg", "@chain2.ogg", "@chained.ogg"}}},
    };
}

struct Made {
    std::string file;
    std::vector<float> ref; // FFmpeg's decode, mono at the capture's rate, gaps filled
};

// Every file of the table, made once for the test binary.
const std::map<std::string, Made> &media()
{
    static const std::map<std::string, Made> made = [] {
        std::map<std::string, Made> out;
        std::string dir = std::string(MAVO_TEST_BUILD) + "/tools-test/timed-sound-media";
        std::filesystem::create_directories(dir);
        for (const Media &m : media_table()) {
            for (std::vector<std::string> step : m.steps) {
                for (std::string &a : step)
                    if (a[0] == '@')
                        a = dir + "/" + a.substr(1);
                if (step[0] == "cat") {
                    std::string joined;
                    for (size_t i = 1; i + 1 < step.size(); i++)
                        joined += tool::read_file(step[i]);
                    tool::write_file(step.back(), joined);
                    continue;
                }
                tool::Run r = tool::run(step);
                EXPECT_EQ(r.status, 0) << m.name << ": " << r.err;
            }
            Made &x = out[m.name];
            x.file = dir + "/" + m.name;
            std::string raw = dir + "/" + m.name + ".f32";
            tool::Run r = tool::run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", x.file,
                                     "-map", "0:a", "-af", "aresample=async=1", "-ar",
                                     std::to_string(pw_capture::RATE), "-ac", "1", "-f", "f32le",
                                     "-c:a", "pcm_f32le", raw});
            EXPECT_EQ(r.status, 0) << m.name << ": " << r.err;
            std::string data = tool::read_file(raw);
            x.ref.resize(data.size() / 4);
            memcpy(x.ref.data(), data.data(), x.ref.size() * 4);
        }
        return out;
    }();
    return made;
}

// How the capture matches the reference: the reference in pieces, each
// found in the capture near where the one before it was (a reopened output
// may shift the rest by a little).
struct Match {
    int pieces = 0, found = 0;
    double worst = 1;
    int64_t first_lag = 0, last_lag = 0; // frames, capture minus reference
    std::string missed;                  // where in the reference, seconds
};

Match match(const std::vector<float> &ref, const std::vector<float> &got)
{
    constexpr int64_t kPiece = pw_capture::RATE / 5, kWindow = pw_capture::RATE / 20;
    constexpr int64_t kNear = pw_capture::RATE / 100, kFar = pw_capture::RATE / 4;
    Match m;
    int64_t ref_on = capture_onset(ref, 0.02f), got_on = capture_onset(got, 0.02f);
    if (ref_on < 0 || got_on < 0)
        return m;
    int64_t lag = got_on - ref_on;
    bool first = true;
    for (int64_t at = ref_on; at + kWindow <= (int64_t)ref.size(); at += kPiece) {
        if (capture_rms(ref, at, kWindow) < 0.05)
            continue; // a gap of the file, or silence the decoder gave for damage
        m.pieces++;
        auto search = [&](int64_t from, int64_t n, int64_t around, int64_t span, double &best) {
            int64_t found = around;
            best = -1;
            for (int64_t d = -span; d <= span; d++) {
                double k = tool::correlation(ref, from, got, from + around + d, n);
                if (k > best)
                    best = k, found = around + d;
            }
            return found;
        };
        double best = -1;
        int64_t l = search(at, kWindow, lag, kNear, best);
        if (best < 0.9)
            l = search(at, kWindow, lag, kFar, best);
        if (best < 0.9) {
            // A piece across the point where the output was reopened: each
            // half on its own side of the short silence that put in.
            double a = -1, b = -1;
            int64_t la = search(at, kWindow / 2, lag, kFar, a);
            int64_t lb = search(at + kWindow / 2, kWindow / 2, la, kFar, b);
            if (std::min(a, b) >= 0.9)
                best = std::min(a, b), l = lb;
        }
        m.worst = std::min(m.worst, best);
        if (best < 0.9) {
            m.missed += " " + std::to_string((double)at / pw_capture::RATE);
            continue;
        }
        m.found++;
        lag = l;
        if (first)
            m.first_lag = lag, first = false;
        m.last_lag = lag;
    }
    return m;
}

class TimedSound : public tool::NeedsAudio<> {};

// How much longer than the file a run may take: the player's start and end,
// within a second; under a sanitizer everything runs slower, and the bound
// only tells a run that ends from one that waits.
double overrun()
{
    return timing_reliable() ? 1.0 : 3.0;
}

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Into the daemon's sink, recorded from its monitor: played through in the
// file's length, nothing dropped or starved, every stretch of FFmpeg's
// decode heard and in order.
TEST_F(TimedSound, EveryFilePlaysThroughWithItsSoundIntoTheSink)
{
    std::string why;
    pw_daemon *daemon = pw_daemon::shared(&why);
    if (!daemon)
        GTEST_SKIP() << "no PipeWire daemon for the capture: " << why;
    const auto &files = media();
    for (const Media &m : media_table()) {
        SCOPED_TRACE(m.name);
        const Made &x = files.at(m.name);
        std::string dir = tool::temp_dir(), report = dir + "/report.json";
        pw_capture cap(15);
        ASSERT_TRUE(cap.start(daemon->sink_name(), &why)) << why;
        auto t0 = std::chrono::steady_clock::now();
        // Not quiet: the back end's notes (a full ring) reach standard error.
        tool::Run r = tool::mavo({"play", x.file, "--audio", "sink", "--report", report,
                                  "--config", "{\"audio_node\":\"" + daemon->sink_name() + "\"}"},
                                 {}, 20);
        double wall = seconds_since(t0);
        cap.stop();
        EXPECT_FALSE(r.timed_out) << "it did not end";
        EXPECT_EQ(r.status, 0) << r.err;
        // Not shorter than the file (nothing skipped), at most a second longer.
        EXPECT_GE(wall, m.length - 0.1) << r.err;
        EXPECT_LE(wall, m.length + overrun()) << r.err;
        EXPECT_EQ(r.err.find("ring full"), std::string::npos) << r.err;
        // A clock left for the wall clock is said once at most.
        size_t said = r.err.find("audio clock stopped");
        EXPECT_TRUE(said == std::string::npos ||
                    r.err.find("audio clock stopped", said + 1) == std::string::npos)
            << r.err;
        json rep = tool::read_json(report);
        EXPECT_EQ(rep["audio"]["mode"], "sink");
        EXPECT_EQ(rep["audio"]["underruns"], 0) << rep["audio"].dump();
        Match k = match(x.ref, cap.left(0, cap.frames()));
        EXPECT_GE(k.pieces, 3);
        EXPECT_EQ(k.found, k.pieces) << "worst correlation " << k.worst << ", not heard at" << k.missed;
        // Nothing waited for: the last stretch is heard where the first one
        // put it, but for the short silence of each reopened output (its
        // new stream starting, with the clock held meanwhile).
        EXPECT_NEAR((double)(k.last_lag - k.first_lag) / pw_capture::RATE, 0.0,
                    0.03 + (timing_reliable() ? 0.15 : 0.4) * m.reopens);
        EXPECT_EQ(rep["audio"]["configs"], 1 + m.reopens);
        EXPECT_EQ(rep["player"]["audio_reopens"], m.reopens);
        // Every picture shown, none dropped as too late or as already past
        // (timestamps that went back), on a machine that keeps time.
        if (timing_reliable())
            EXPECT_LE(rep["player"]["dropped"], m.late_pictures) << rep["player"].dump();
        RecordProperty(m.name, "wall " + std::to_string(wall) + " s, " +
                                   std::to_string(k.found) + "/" + std::to_string(k.pieces) +
                                   " heard, worst " + std::to_string(k.worst) + ", drift " +
                                   std::to_string(k.last_lag - k.first_lag) + " frames");
    }
}

// On the virtual clock, the files side by side (nothing is recorded): each
// plays through in its length with every sound frame written.
TEST_F(TimedSound, EveryFilePlaysThroughOnTheVirtualClock)
{
    const auto &files = media();
    std::vector<Media> table = media_table();
    std::vector<tool::Run> runs(table.size());
    std::vector<double> walls(table.size());
    std::vector<std::string> reports(table.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < table.size(); i++) {
        reports[i] = tool::temp_dir() + "/" + table[i].name + ".json";
        threads.emplace_back([&, i] {
            auto t0 = std::chrono::steady_clock::now();
            runs[i] = tool::mavo({"play", files.at(table[i].name).file, "--quiet", "--audio",
                                  "virtual", "--report", reports[i]},
                                 {}, 20);
            walls[i] = seconds_since(t0);
        });
    }
    for (std::thread &t : threads)
        t.join();
    for (size_t i = 0; i < table.size(); i++) {
        SCOPED_TRACE(table[i].name);
        EXPECT_FALSE(runs[i].timed_out) << "it did not end";
        EXPECT_EQ(runs[i].status, 0) << runs[i].err;
        EXPECT_GE(walls[i], table[i].length - 0.1) << runs[i].err;
        EXPECT_LE(walls[i], table[i].length + overrun()) << runs[i].err;
        EXPECT_EQ(runs[i].err.find("ring full"), std::string::npos) << runs[i].err;
        json rep = tool::read_json(reports[i]);
        EXPECT_EQ(rep["audio"]["underruns"], 0) << rep["audio"].dump();
        EXPECT_EQ(rep["player"]["audio_reopens"], table[i].reopens);
        RecordProperty(table[i].name, "wall " + std::to_string(walls[i]) + " s");
    }
}

} // namespace
