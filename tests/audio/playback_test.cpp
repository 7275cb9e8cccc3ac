// What the stream really plays, captured from the null sink's monitor: a
// sine arrives whole and exact, a pause loses nothing, an overflow keeps the
// newest second, an empty ring plays silence, and the configured latency
// sets the graph's quantum.
#include <algorithm>
#include <cmath>
#include <map>

#include "audio_env.h"
#include "support/pw_capture.h"

using nlohmann::json;

namespace {

class Playback : public ::testing::Test {
protected:
    void SetUp() override
    {
        daemon_ = need_daemon();
        if (!daemon_)
            GTEST_SKIP();
    }

    // Starts the capture, then the instance, and waits until the stream runs.
    mavo_instance *start(const std::string &cfg = "")
    {
        std::string why;
        EXPECT_TRUE(cap_.start(daemon_->sink_name(), &why)) << why;
        mavo_instance *inst = make_inst(cfg);
        EXPECT_TRUE(wait_report(inst, 3000, [](const json &j) { return j["quantum"] == 1024; }));
        return inst;
    }

    // The captured left channel without the silence the stream padded
    // with (a ramp never holds a zero).
    std::vector<float> content()
    {
        std::vector<float> out;
        const std::vector<float> &s = cap_.samples();
        for (size_t i = 0; i < s.size(); i += 2) {
            if (s[i] != 0.0f)
                out.push_back(s[i]);
        }
        return out;
    }

    pw_daemon *daemon_ = nullptr;
    pw_capture cap_{40};
};

// Frames of got that are not ramp frames first, first + 1, ... in order.
int64_t ramp_mismatches(const std::vector<float> &got, int64_t first)
{
    ramp_source ref(1);
    int64_t bad = 0;
    for (size_t i = 0; i < got.size(); i++) {
        if (got[i] != ref.at(first + (int64_t)i))
            bad++;
    }
    return bad;
}

// Frames of src [first, first + n) that got does not hold at the same place.
int64_t mismatches(const std::vector<float> &got, int64_t at, const sine_source &src,
                   int64_t first, int64_t n)
{
    int64_t bad = 0;
    for (int64_t i = 0; i < n; i++) {
        int64_t g = at + i;
        if (g < 0)
            continue; // the leading zero
        if (g >= (int64_t)got.size() || std::fabs(got[(size_t)g] - src.at(first + i)) > 1e-5f)
            bad++;
    }
    return bad;
}

} // namespace

TEST_F(Playback, SineArrivesWholeAndExact)
{
    mavo_instance *inst = start();
    sine_source src(1000, 0.5f, 48000, 2);
    sine_source ref(1000, 0.5f, 48000, 2);
    paced_writer w{inst, &src};
    // Five seconds: past the point where the drain rebases its counters.
    w.run_until(5.0);
    sleep_ms(300);
    cap_.stop();

    std::vector<float> mono = cap_.left(0, (int64_t)cap_.samples().size() / 2);
    int64_t onset = capture_onset(mono, 1e-7f) - 1; // frame 0 is sin(0) = 0
    ASSERT_GT(onset, 0);
    const int64_t n = 5 * 48000;
    ASSERT_GE((int64_t)mono.size(), onset + n + 480);
    EXPECT_NEAR(capture_frequency(mono, onset, n, 48000), 1000.0, 0.1);
    EXPECT_NEAR(capture_rms(mono, onset, n), 0.5 / std::sqrt(2.0), 1e-3);
    EXPECT_LE(capture_longest_quiet(mono, onset + 1, n - 2, 0.05f), 2); // no gap
    EXPECT_EQ(mismatches(mono, onset, ref, 0, n), 0);
    // Exactly the frames written: silence right after the last one.
    EXPECT_EQ(capture_rms(mono, onset + n, 480), 0.0);
    // Both channels carry it.
    const std::vector<float> &s = cap_.samples();
    for (int64_t i = onset; i < onset + n; i += 997)
        ASSERT_EQ(s[(size_t)i * 2], s[(size_t)i * 2 + 1]);
    json rep = audio_report(inst);
    EXPECT_EQ(rep["frames_written"], n);
    EXPECT_EQ(rep["frames_consumed"], n);
    mavo_destroy(inst);
}

TEST_F(Playback, PauseAndResumeLoseNoFrames)
{
    mavo_instance *inst = start();
    ramp_source src(2);
    paced_writer w{inst, &src};
    w.run_until(1.0);
    int64_t t0 = mono_ns_now();
    ASSERT_EQ(mavo_audio_set_paused(inst, 1), MAVO_OK);
    sleep_ms(400);
    json paused = audio_report(inst);
    int64_t consumed = paused["frames_consumed"];
    int32_t underruns = paused["underruns"];
    sleep_ms(100);
    json later = audio_report(inst);
    EXPECT_EQ(later["frames_consumed"], consumed); // nothing drains while paused
    EXPECT_EQ(later["underruns"], underruns);      // and silence is no underrun
    ASSERT_EQ(mavo_audio_set_paused(inst, 0), MAVO_OK);
    w.paused_total_ns += mono_ns_now() - t0;
    w.run_until(2.0);
    sleep_ms(300);
    cap_.stop();
    EXPECT_EQ(paused["paused"], 1);

    std::vector<float> got = content();
    EXPECT_EQ((int64_t)got.size(), 2 * 48000);
    EXPECT_EQ(ramp_mismatches(got, 0), 0);
    // The pause was heard as silence of about its length.
    std::vector<float> mono = cap_.left(0, (int64_t)cap_.samples().size() / 2);
    int64_t onset = capture_onset(mono, 1e-9f);
    int64_t quiet = capture_longest_quiet(mono, onset, 2 * 48000 + 48000, 1e-9f);
    EXPECT_GT(quiet, 48000 * 3 / 10);
    EXPECT_LT(quiet, 48000 * 8 / 10);
    mavo_destroy(inst);
}

TEST_F(Playback, OverflowKeepsTheNewestSecond)
{
    mavo_instance *inst = start();
    ramp_source src(2);
    std::vector<float> two_seconds = src.next(96000);
    ASSERT_EQ(write_frames(inst, two_seconds, 96000, 0), MAVO_OK);
    sleep_ms(1400);
    cap_.stop();
    std::vector<float> got = content();
    EXPECT_EQ((int64_t)got.size(), 48000);
    EXPECT_EQ(ramp_mismatches(got, 48000), 0);
    EXPECT_EQ(audio_report(inst)["frames_consumed"], 48000);
    mavo_destroy(inst);
}

TEST_F(Playback, EmptyRingPlaysSilenceAndCountsEachCycle)
{
    mavo_instance *inst = start();
    json a = audio_report(inst);
    int64_t t0 = mono_ns_now();
    sleep_ms(1000);
    json b = audio_report(inst);
    double seconds = (double)(mono_ns_now() - t0) / 1e9;
    cap_.stop();
    int64_t underruns = (int64_t)b["underruns"] - (int64_t)a["underruns"];
    // One per callback; each delivers the cycle the graph asks for.
    std::map<int, int> sizes;
    for (const pw_capture_cycle &c : cap_.cycles())
        sizes[c.frames]++;
    int quantum = std::max_element(sizes.begin(), sizes.end(), [](auto &x, auto &y) {
                      return x.second < y.second;
                  })->first;
    double expected = seconds * 48000 / quantum;
    EXPECT_NEAR((double)underruns, expected, 4.0);
    EXPECT_EQ(b["frames_consumed"], 0);
    EXPECT_EQ(capture_rms(cap_.left(0, (int64_t)cap_.samples().size() / 2), 0,
                          (int64_t)cap_.samples().size() / 2),
              0.0);
    mavo_destroy(inst);
}

TEST_F(Playback, ConfiguredLatencySetsTheQuantum)
{
    struct row {
        int latency_ms;
        int quantum;
    };
    // The daemon rounds a node's latency down to a power of two: 6 ms
    // (288 frames) gives 256, 11 ms (528) 512; 60 ms is more than its largest
    // quantum (2048).
    const row rows[] = {{6, 256}, {11, 512}, {60, 2048}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.latency_ms);
        pw_capture cap(5);
        std::string why;
        ASSERT_TRUE(cap.start(daemon_->sink_name(), &why)) << why;
        mavo_instance *inst = make_inst("\"audio_latency_ms\":" + std::to_string(r.latency_ms));
        sine_source src(1000, 0.5f, 48000, 2);
        paced_writer w{inst, &src};
        w.run_until(1.0);
        cap.stop();
        std::map<int, int> sizes;
        for (const pw_capture_cycle &c : cap.cycles())
            sizes[c.frames]++;
        int common = std::max_element(sizes.begin(), sizes.end(), [](auto &x, auto &y) {
                         return x.second < y.second;
                     })->first;
        EXPECT_EQ(common, r.quantum);
        mavo_destroy(inst);
    }
}
