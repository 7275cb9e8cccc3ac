// SPDX-License-Identifier: MIT
// What the stream really plays, captured from the null sink's monitor: a
// sine arrives whole and exact, a pause loses nothing, an overflow keeps the
// newest second, an empty ring plays silence, and the configured latency
// sets the graph's quantum.
#include <algorithm>
#include <cmath>

#include <spa/param/audio/raw.h>

#include "audio_env.h"
#include "support/pw_capture.h"
#include "support/timing.h"

using nlohmann::json;

namespace {

class Playback : public on_daemon<> {
protected:
    // Starts the capture, then the instance, and waits until the stream runs.
    mavo_instance *start(const std::string &cfg = "")
    {
        EXPECT_TRUE(capture_sink(cap_));
        mavo_instance *inst = make_inst(cfg);
        EXPECT_TRUE(wait_report(inst, 3000, stream_ready));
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

// The left channel of a captured 1 kHz sine at half scale, as played from
// its first frame: frame 0 is sin(0) = 0, so it starts the frame before the
// first sound. n frames of it are judged, and after more must follow.
struct heard_sine {
    std::vector<float> mono;
    int64_t onset = -1;
    int64_t quiet = 0; // the longest gap
    int64_t bad = 0;   // frames that differ from the sine written
};

void hear_sine(const pw_capture &cap, int64_t n, int64_t after, heard_sine *h)
{
    h->mono = cap.left(0, (int64_t)cap.samples().size() / 2);
    h->onset = capture_onset(h->mono, 1e-7f) - 1;
    ASSERT_GT(h->onset, 0);
    ASSERT_GE((int64_t)h->mono.size(), h->onset + n + after);
    h->quiet = capture_longest_quiet(h->mono, h->onset + 1, n - 2, 0.05f);
    const sine_source ref(1000, 0.5f, 48000, 2);
    h->bad = mismatches(h->mono, h->onset, ref, 0, n);
}

} // namespace

TEST_F(Playback, SineArrivesWholeAndExact)
{
    // A run that shows a gap while the machine held up one of its threads
    // says nothing about the library: it runs again, twice at most.
    for (int attempt = 0;; attempt++) {
        pw_capture cap(8);
        mavo_instance *inst = start_playing(cap);
        ASSERT_TRUE(inst);
        sine_source src(1000, 0.5f, 48000, 2);
        paced_writer w{inst, &src};
        // Five seconds: many turns of the ring.
        w.run_until(5.0);
        sleep_ms(300);
        cap.stop();

        const int64_t n = 5 * 48000;
        heard_sine h;
        ASSERT_NO_FATAL_FAILURE(hear_sine(cap, n, 480, &h));
        if ((h.quiet > 2 || h.bad > 0) && attempt < 2 && scheduling_disturbed(cap, inst, w)) {
            mavo_destroy(inst);
            continue;
        }
        EXPECT_NEAR(capture_frequency(h.mono, h.onset, n, 48000), 1000.0, 0.1);
        EXPECT_NEAR(capture_rms(h.mono, h.onset, n), 0.5 / std::sqrt(2.0), 1e-3);
        EXPECT_LE(h.quiet, 2); // no gap
        EXPECT_EQ(h.bad, 0);
        // Exactly the frames written: silence right after the last one.
        EXPECT_EQ(capture_rms(h.mono, h.onset + n, 480), 0.0);
        // Both channels carry it.
        const std::vector<float> &s = cap.samples();
        for (int64_t i = h.onset; i < h.onset + n; i += 997)
            ASSERT_EQ(s[(size_t)i * 2], s[(size_t)i * 2 + 1]);
        json rep = audio_report(inst);
        EXPECT_EQ(rep["frames_written"], n);
        EXPECT_EQ(rep["frames_consumed"], n);
        mavo_destroy(inst);
        return;
    }
}

// A host's first write may be shorter than a graph cycle and its next come a
// moment later (a decoder's first packet, then the rest): the sound still
// starts whole, not with a cycle's rest of silence after its first frames.
TEST_F(Playback, ShortFirstWriteStartsWithoutAGap)
{
    for (int attempt = 0;; attempt++) {
        pw_capture cap(4);
        mavo_instance *inst = start_playing(cap);
        ASSERT_TRUE(inst);
        // A cycle has run once the report gives the graph's quantum.
        sleep_ms(200);
        const int quantum = audio_report(inst)["quantum"];
        ASSERT_GT(quantum, 480);
        const int64_t cycle_ns = (int64_t)quantum * 1000000000 / 48000;
        sine_source src(1000, 0.5f, 48000, 2);
        int64_t t0 = mono_ns_now();
        ASSERT_EQ(write_frames(inst, src.next(480), 480, 0), MAVO_OK);
        // Past one cycle, so that one has run since the first write.
        sleep_ms((int)(cycle_ns * 5 / 4 / 1000000));
        int64_t waited = mono_ns_now() - t0;
        paced_writer w{inst, &src};
        w.run_until(1.0);
        sleep_ms(300);
        cap.stop();

        heard_sine h;
        ASSERT_NO_FATAL_FAILURE(hear_sine(cap, 48000, 0, &h));
        // The test's own thread held up past two cycles between its writes
        // makes a gap that is not the library's.
        bool held = waited > 2 * cycle_ns - cycle_ns / 8;
        if ((h.quiet > 2 || h.bad > 0) && attempt < 2 &&
            (held || scheduling_disturbed(cap, inst, w))) {
            mavo_destroy(inst);
            continue;
        }
        EXPECT_LE(h.quiet, 2) << "quantum " << quantum << ", second write after "
                              << (double)waited / 1e6 << " ms";
        EXPECT_EQ(h.bad, 0);
        EXPECT_EQ(audio_report(inst)["underruns"], 0);
        mavo_destroy(inst);
        return;
    }
}

// A sound shorter than a cycle, and nothing after it, still plays whole.
TEST_F(Playback, SoundShorterThanACyclePlaysWhole)
{
    mavo_instance *inst = start();
    sleep_ms(200);
    sine_source src(1000, 0.5f, 48000, 2);
    sine_source ref(1000, 0.5f, 48000, 2);
    ASSERT_EQ(write_frames(inst, src.next(480), 480, 0), MAVO_OK);
    ASSERT_TRUE(wait_report(inst, 2000, [](const json &j) { return j["frames_consumed"] == 480; }));
    sleep_ms(300);
    cap_.stop();
    std::vector<float> mono = cap_.left(0, (int64_t)cap_.samples().size() / 2);
    int64_t onset = capture_onset(mono, 1e-7f) - 1;
    ASSERT_GT(onset, 0);
    EXPECT_EQ(mismatches(mono, onset, ref, 0, 480), 0);
    EXPECT_EQ(capture_rms(mono, onset + 480, 480), 0.0);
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
    sleep_ms(300);
    // The stream itself rests: its node is no longer running.
    json dump = pw_dump();
    std::string node_state;
    for (const auto &o : dump) {
        const auto &info = o["info"];
        if (o.value("type", "") == "PipeWire:Interface:Node" && info["props"].is_object() &&
            info["props"].value("node.name", "") == "vestral")
            node_state = info.value("state", "");
    }
    EXPECT_NE(node_state, "running");
    EXPECT_NE(node_state, "");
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
    double pause_s = (double)w.paused_total_ns / 1e9;
    EXPECT_GT((double)quiet / 48000, pause_s - 0.15) << pause_s;
    EXPECT_LT((double)quiet / 48000, pause_s + 0.3) << pause_s;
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

// A ring that runs dry plays silence. Before the first frames and after the
// last ones that is no underrun; a gap the host fills again later counts
// each cycle it lasted.
TEST_F(Playback, EmptyRingPlaysSilenceAndCountsTheCyclesOfAGap)
{
    mavo_instance *inst = start();
    sleep_ms(300);
    EXPECT_EQ(audio_report(inst)["underruns"], 0); // nothing written yet
    sine_source src(1000, 0.5f, 48000, 2);
    paced_writer w{inst, &src};
    w.run_until(0.2);
    int64_t t_end = mono_ns_now();
    sleep_ms(800); // the content ended: the idle cycles owe nothing
    EXPECT_EQ(audio_report(inst)["underruns"], 0);
    int64_t t_again = mono_ns_now();
    sine_source src2(1000, 0.5f, 48000, 2);
    paced_writer w2{inst, &src2};
    w2.pts0 = 2000000;
    w2.run_until(0.2);
    sleep_ms(300);
    json b = audio_report(inst);
    cap_.stop();
    // The gap: from when the ring ran dry (the lead after the last write)
    // to the next write.
    double gap_s = (double)(t_again - t_end) / 1e9 - w.lead_ms / 1000.0;
    int quantum = cap_.quantum();
    ASSERT_GT(quantum, 0);
    EXPECT_NEAR((double)b["underruns"].get<int>(), gap_s * 48000 / quantum, 4.0);
    EXPECT_EQ(b["frames_consumed"], b["frames_written"]);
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
        ASSERT_TRUE(capture_sink(cap));
        mavo_instance *inst = make_inst("\"audio_latency_ms\":" + std::to_string(r.latency_ms));
        sine_source src(1000, 0.5f, 48000, 2);
        paced_writer w{inst, &src};
        w.run_until(1.0);
        cap.stop();
        EXPECT_EQ(cap.quantum(), r.quantum);
        mavo_destroy(inst);
    }
}

namespace {

// Least-squares slope of y over x, and its standard error.
struct fit {
    double slope = 0, stderr_slope = 0;
};

fit line_fit(const std::vector<double> &x, const std::vector<double> &y)
{
    double n = (double)x.size(), sx = 0, sy = 0;
    for (size_t i = 0; i < x.size(); i++)
        sx += x[i], sy += y[i];
    double mx = sx / n, my = sy / n, sxx = 0, sxy = 0;
    for (size_t i = 0; i < x.size(); i++)
        sxx += (x[i] - mx) * (x[i] - mx), sxy += (x[i] - mx) * (y[i] - my);
    fit f;
    f.slope = sxy / sxx;
    double ss = 0;
    for (size_t i = 0; i < x.size(); i++) {
        double r = y[i] - my - f.slope * (x[i] - mx);
        ss += r * r;
    }
    f.stderr_slope = std::sqrt(ss / (n - 2) / sxx);
    return f;
}

struct clock_reading {
    std::vector<double> wall_s, clock_s;
    mavo_instance *inst;
    static void take(void *p)
    {
        auto *r = static_cast<clock_reading *>(p);
        int64_t t0 = mono_ns_now();
        int64_t c = lb_audio_clock_now(r->inst);
        int64_t t1 = mono_ns_now();
        if (c < 0 || t1 - t0 > 200000)
            return; // preempted in the middle: its time says nothing
        r->wall_s.push_back((double)(t0 + t1) / 2e9);
        r->clock_s.push_back((double)c / 1e7);
    }
};

} // namespace

// Whatever rate the host writes at, the graph (48 kHz) plays its samples at
// their own pitch and length, and the clock runs at wall speed.
TEST_F(Playback, EveryRatePlaysAtItsOwnPitchAndLength)
{
    std::vector<int> rates = {8000, 11025, 22050, 44100, 88200, 96000, 192000};
    if (!timing_reliable())
        rates = {8000, 44100, 192000}; // every thread runs several times slower
    const double seconds = timing_reliable() ? 1.0 : 0.6;
    for (size_t row = 0, attempt = 0; row < rates.size(); row++) {
        const int rate = rates[row];
        SCOPED_TRACE(rate);
        pw_capture cap(4);
        mavo_instance *inst = start_playing(cap, "\"audio_rate\":" + std::to_string(rate));
        ASSERT_TRUE(inst);
        sine_source src(1000, 0.5f, rate, 2);
        paced_writer w{inst, &src};
        w.rate = rate;
        w.chunk = rate / 100;
        w.lead_ms = timing_reliable() ? 100 : 300;
        clock_reading clk;
        clk.inst = inst;
        w.run_until(seconds, clock_reading::take, &clk);
        sleep_ms(w.lead_ms + 250);
        cap.stop();
        json rep = audio_report(inst);
        EXPECT_EQ(rep["rate"], rate);
        EXPECT_EQ(rep["frames_consumed"], rep["frames_written"]);

        std::vector<float> mono = cap.left(0, (int64_t)cap.samples().size() / 2);
        const int R = pw_capture::RATE;
        int64_t first = -1, last = -1;
        for (size_t i = 0; i < mono.size(); i++) {
            if (std::fabs(mono[i]) > 0.25f) {
                if (first < 0)
                    first = (int64_t)i;
                last = (int64_t)i;
            }
        }
        ASSERT_GE(first, 0) << "nothing heard";
        // Half the amplitude is passed within a quarter period of either
        // end, so the heard length is the written one to within a period.
        double heard_s = (double)(last - first) / R;
        int64_t from = first + R / 100, n = last - first - R / 50;
        int64_t quiet = capture_longest_quiet(mono, from, n, 0.05f);
        // A gap while the machine held up a thread of the run: the row runs
        // again (at most twice in the table).
        if ((quiet > 2 || std::fabs(heard_s - seconds) > 0.005) && attempt < 2 &&
            scheduling_disturbed(cap, inst, w)) {
            mavo_destroy(inst);
            attempt++;
            row--;
            continue;
        }
        EXPECT_NEAR(heard_s, seconds, 0.005);
        EXPECT_NEAR(capture_frequency(mono, from, n, R), 1000.0, 5.0);
        EXPECT_NEAR(capture_rms(mono, from, n), 0.5 / std::sqrt(2.0), 0.02);
        // No steps: no gap, and no jump larger than the sine's own slope.
        EXPECT_LE(quiet, 2) << "underruns " << rep["underruns"] << ", stream missed cycles "
                            << rep["missed_cycles"] << ", capture missed "
                            << cap.missed_cycles() << ", writer's least lead "
                            << (double)w.min_ahead_ns / 1e6 << " ms";
        double max_step = 0;
        for (int64_t i = from + 1; i < from + n; i++)
            max_step = std::max(max_step, (double)std::fabs(mono[(size_t)i] - mono[(size_t)i - 1]));
        EXPECT_LT(max_step, 1.2 * 0.5 * 2 * M_PI * 1000.0 / R);

        // Clock against wall time over the last 60 % of the run (at the
        // start it may hold until the sound has caught up with the wall
        // clock it ran on before the stream's first cycle): the bound is
        // 0.5 % or what the readings' own scatter allows, whichever is wider.
        std::vector<double> x, y;
        for (size_t i = 0; i < clk.wall_s.size(); i++) {
            if (clk.wall_s[i] - clk.wall_s.front() < 0.4 * seconds)
                continue;
            x.push_back(clk.wall_s[i]);
            y.push_back(clk.clock_s[i]);
        }
        // Readings a preempted thread took are dropped: on a loaded machine
        // fewer remain, and the fit's own scatter widens the bound for it.
        ASSERT_GT(x.size(), 20u);
        fit f = line_fit(x, y);
        EXPECT_NEAR(f.slope, 1.0, std::max(0.005, 4 * f.stderr_slope))
            << "stderr " << f.stderr_slope;
        printf("rate %6d: heard %.4f s at %.2f Hz, clock/wall %.5f (+-%.5f)\n", rate, heard_s,
               capture_frequency(mono, from, n, R), f.slope, f.stderr_slope);
        mavo_destroy(inst);
    }
}

// Stopping a stream that has played, or restarting it for a new rate, is
// no stream error: the next start plays to the sink again.
TEST_F(Playback, StopAndRestartPlayAgain)
{
    ASSERT_TRUE(capture_sink(cap_));
    mavo_instance *inst = make_inst();
    auto running = stream_ready;
    ASSERT_TRUE(wait_report(inst, 3000, running));
    const double each = timing_reliable() ? 0.4 : 0.3;
    // The writers' least lead: with the capture's and the stream's missed
    // cycles, once the capture has stopped, it tells whether the machine held
    // up a thread of a burst.
    paced_writer lead{inst, nullptr};
    lead.min_ahead_ns = INT64_MAX;
    auto play = [&](int rate) {
        sine_source src(1000, 0.5f, rate, 2);
        paced_writer w{inst, &src};
        w.rate = rate;
        w.chunk = rate / 100;
        w.lead_ms = timing_reliable() ? 100 : 300;
        w.run_until(each);
        sleep_ms(w.lead_ms + 100);
        lead.min_ahead_ns = std::min(lead.min_ahead_ns, w.min_ahead_ns);
    };
    play(48000);
    int64_t heard_first = cap_.frames();
    mavo_audio_shutdown(inst);
    json stopped = audio_report(inst);
    EXPECT_EQ(stopped["degraded"], 0);
    EXPECT_EQ(stopped["mode"], "sink");
    EXPECT_EQ(stopped["reason"].get<std::string>().find("stream error"), std::string::npos)
        << stopped["reason"];
    ASSERT_EQ(mavo_audio_init(inst, nullptr), MAVO_OK);
    ASSERT_TRUE(wait_report(inst, 3000, running));
    play(48000);
    // A new rate while playing restarts the stream.
    ASSERT_EQ(lb_audio_configure(inst, 44100, 2, 3), MAVO_OK);
    ASSERT_TRUE(wait_report(inst, 3000, running));
    play(44100);
    cap_.stop();
    const bool disturbed = scheduling_disturbed(cap_, inst, lead);
    json rep = audio_report(inst);
    EXPECT_EQ(rep["degraded"], 0);
    EXPECT_EQ(rep["mode"], "sink");
    EXPECT_EQ(rep["rate"], 44100);
    EXPECT_EQ(rep["reason"], "connected to PipeWire");

    // Three bursts of tone, each of its written length, after the stop too.
    // Bursts are at least 100 ms apart; a shorter silence inside one is a
    // gap, which only a thread the machine held up may make.
    std::vector<float> mono = cap_.left(0, (int64_t)cap_.samples().size() / 2);
    struct burst {
        int64_t span, gaps;
    };
    std::vector<burst> bursts;
    const int64_t gap = pw_capture::RATE / 100, apart = pw_capture::RATE / 20;
    int64_t run_start = -1, last_loud = -1, gaps = 0;
    for (size_t i = 0; i <= mono.size(); i++) {
        bool loud = i < mono.size() && std::fabs(mono[i]) > 0.25f;
        if (loud) {
            if (run_start < 0)
                run_start = (int64_t)i;
            else if ((int64_t)i - last_loud > gap)
                gaps += (int64_t)i - last_loud;
            last_loud = (int64_t)i;
        } else if (run_start >= 0 && ((int64_t)i - last_loud > apart || i == mono.size())) {
            bursts.push_back({last_loud - run_start, gaps});
            run_start = -1;
            gaps = 0;
        }
    }
    ASSERT_EQ(bursts.size(), 3u) << "heard before the stop: " << heard_first;
    for (const burst &b : bursts) {
        EXPECT_NEAR((double)(b.span - b.gaps) / pw_capture::RATE, each, 0.005);
        if (!disturbed)
            EXPECT_EQ(b.gaps, 0);
    }
    mavo_destroy(inst);
}

namespace {

// Amplitude of the tone freq in mono[from, from + n).
double tone_amp(const std::vector<float> &mono, int64_t from, int64_t n, double freq, int rate)
{
    double re = 0, im = 0;
    for (int64_t i = 0; i < n; i++) {
        double ph = 2 * M_PI * freq * (double)i / rate;
        re += mono[(size_t)(from + i)] * std::cos(ph);
        im -= mono[(size_t)(from + i)] * std::sin(ph);
    }
    return 2 * std::hypot(re, im) / (double)n;
}

double tone_freq(int c)
{
    return 400.0 + 200.0 * c; // a whole number of periods per 10 ms
}

// Writes `frames` of a tone of its own in each of ch channels, paced.
void write_tones(mavo_instance *inst, int ch, int frames)
{
    const int rate = 48000;
    std::vector<float> buf((size_t)frames * ch);
    for (int i = 0; i < frames; i++)
        for (int c = 0; c < ch; c++)
            buf[(size_t)i * ch + c] = 0.2f * (float)std::sin(2 * M_PI * tone_freq(c) * i / rate);
    const int lead_ms = timing_reliable() ? 100 : 300;
    int64_t t0 = mono_ns_now();
    for (int done = 0; done < frames; done += 480) {
        const uint8_t *planes[1] = {reinterpret_cast<const uint8_t *>(&buf[(size_t)done * ch])};
        ASSERT_EQ(lb_audio_write(inst, planes, nullptr, 480, (int64_t)done * 10000000 / rate),
                  MAVO_OK);
        while ((int64_t)(done + 480) * 1000000000 / rate - (mono_ns_now() - t0) >
               (int64_t)lead_ms * 1000000)
            sleep_ms(1);
    }
    sleep_ms(lead_ms + 250);
}

// First frame where any channel of the capture is above threshold, or -1.
int64_t any_onset(const pw_capture &cap, float threshold)
{
    const std::vector<float> &s = cap.samples();
    for (size_t i = 0; i < s.size(); i++)
        if (std::fabs(s[i]) > threshold)
            return (int64_t)(i / (size_t)cap.channels());
    return -1;
}

} // namespace

// A tone of its own in each channel, written in the codec library's default
// order for the count, arrives on a stereo sink where it belongs: front left
// on the left only, front right on the right only, centre and mono on both.
TEST_F(Playback, ChannelsOfEachCountLandInTheirPlaces)
{
    std::vector<int> counts = {1, 2, 3, 4, 5, 6, 7, 8};
    if (!timing_reliable())
        counts = {1, 2, 6, 8};
    const int rate = 48000;
    const int frames = rate * 4 / 10;
    for (int ch : counts) {
        SCOPED_TRACE(ch);
        pw_capture cap(3);
        mavo_instance *inst = start_playing(cap, "\"audio_ch\":" + std::to_string(ch));
        ASSERT_TRUE(inst);
        EXPECT_EQ(audio_report(inst)["channels"], ch);
        write_tones(inst, ch, frames);
        cap.stop();
        mavo_destroy(inst);

        int64_t total = (int64_t)cap.samples().size() / 2;
        std::vector<float> left = cap.left(0, total), right(total);
        for (int64_t i = 0; i < total; i++)
            right[(size_t)i] = cap.samples()[(size_t)i * 2 + 1];
        int64_t onset = -1;
        for (int64_t i = 0; i < total && onset < 0; i++)
            if (std::fabs(left[(size_t)i]) > 0.02f || std::fabs(right[(size_t)i]) > 0.02f)
                onset = i;
        ASSERT_GE(onset, 0) << "nothing heard";
        const int64_t from = onset + rate / 20, n = rate / 5; // the middle 200 ms
        ASSERT_LE(from + n, total);
        auto amp = [&](const std::vector<float> &side, int c) {
            return tone_amp(side, from, n, tone_freq(c), rate);
        };
        // Where each channel belongs: left only, right only, both sides
        // alike (centres, mono), or anywhere (the LFE, which a stereo
        // downmix may leave out).
        static const char *const SIDES[8] = {"B", "LR", "LRx", "LRBB", "LRBLR", "LRBxLR",
                                             "LRBxBLR", "LRBxLRLR"};
        for (int c = 0; c < ch; c++) {
            SCOPED_TRACE(c);
            double l = amp(left, c), r = amp(right, c);
            switch (SIDES[ch - 1][c]) {
            case 'L':
                EXPECT_GT(l, 0.05);
                EXPECT_LT(r, 0.002);
                break;
            case 'R':
                EXPECT_GT(r, 0.05);
                EXPECT_LT(l, 0.002);
                break;
            case 'B':
                EXPECT_GT(l, 0.05);
                EXPECT_NEAR(l, r, 0.01);
                break;
            default:
                break;
            }
        }
        // The front pair passes at full level.
        if (ch >= 2) {
            EXPECT_NEAR(amp(left, 0), 0.2, 0.01);
            EXPECT_NEAR(amp(right, 1), 0.2, 0.01);
        }
        printf("%d ch: FL %.3f/%.3f FR %.3f/%.3f", ch, amp(left, 0), amp(right, 0), amp(left, 1),
               amp(right, 1));
        for (int c = 2; c < ch; c++)
            printf(" c%d %.3f/%.3f", c, amp(left, c), amp(right, c));
        printf("\n");
    }
}

// On surround sinks in ALSA's order (FL FR RL RR FC LFE SL SR) and in the
// codec library's (FL FR FC LFE RL RR SL SR) every channel of the codec
// library's default layout lands on its own speaker; 7.1 on a 5.1 sink folds
// its sides into the rears instead of losing them; mono plays from the front
// pair alike, stereo's left from the front left and its right from the front
// right (what PipeWire's converter spreads over the other speakers is the
// user's upmix setting, not checked).
TEST_F(Playback, SurroundSinksGetEachChannelInItsPlace)
{
    const std::vector<uint32_t> s51 = {SPA_AUDIO_CHANNEL_FL, SPA_AUDIO_CHANNEL_FR,
                                       SPA_AUDIO_CHANNEL_RL, SPA_AUDIO_CHANNEL_RR,
                                       SPA_AUDIO_CHANNEL_FC, SPA_AUDIO_CHANNEL_LFE};
    std::vector<uint32_t> s71 = s51;
    s71.push_back(SPA_AUDIO_CHANNEL_SL);
    s71.push_back(SPA_AUDIO_CHANNEL_SR);
    const std::vector<uint32_t> w51 = {SPA_AUDIO_CHANNEL_FL,  SPA_AUDIO_CHANNEL_FR,
                                       SPA_AUDIO_CHANNEL_FC,  SPA_AUDIO_CHANNEL_LFE,
                                       SPA_AUDIO_CHANNEL_RL,  SPA_AUDIO_CHANNEL_RR};
    std::vector<uint32_t> w71 = w51;
    w71.push_back(SPA_AUDIO_CHANNEL_SL);
    w71.push_back(SPA_AUDIO_CHANNEL_SR);
    struct row {
        const char *sink;
        const std::vector<uint32_t> *layout;
        int ch;
        std::vector<std::vector<int>> lands; // sink channels of each content channel
        bool fronts_only = false;            // only the front pair is checked
    };
    // 5.1's rears on a 7.1 sink play from its rears and its sides alike.
    std::vector<row> rows = {
        {"mavo-test-sink-51", &s51, 6, {{0}, {1}, {4}, {5}, {2}, {3}}},
        {"mavo-test-sink-71", &s71, 8, {{0}, {1}, {4}, {5}, {2}, {3}, {6}, {7}}},
        {"mavo-test-sink-51", &s51, 8, {{0}, {1}, {4}, {5}, {2}, {3}, {2}, {3}}},
        {"mavo-test-sink-71", &s71, 6, {{0}, {1}, {4}, {5}, {2, 6}, {3, 7}}},
        {"mavo-test-sink-51-wav", &w51, 6, {{0}, {1}, {2}, {3}, {4}, {5}}},
        {"mavo-test-sink-71-wav", &w71, 8, {{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}}},
        {"mavo-test-sink-51", &s51, 1, {{0, 1}}, true},
        {"mavo-test-sink-71-wav", &w71, 1, {{0, 1}}, true},
        {"mavo-test-sink-71", &s71, 2, {{0}, {1}}, true},
        {"mavo-test-sink-51-wav", &w51, 2, {{0}, {1}}, true},
    };
    if (!timing_reliable()) // one row of each content and sink kind
        rows = {rows[0], rows[5], rows[6], rows[9]};
    const int rate = 48000;
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.sink) + " " + std::to_string(r.ch));
        pw_capture cap(3, *r.layout);
        std::string why;
        ASSERT_TRUE(cap.start(r.sink, &why)) << why;
        mavo_instance *inst = make_inst("\"audio_ch\":" + std::to_string(r.ch) +
                                        ",\"audio_node\":\"" + r.sink + "\"");
        ASSERT_TRUE(wait_report(inst, 3000, stream_ready));
        write_tones(inst, r.ch, rate * 4 / 10);
        cap.stop();
        mavo_destroy(inst);
        int64_t onset = any_onset(cap, 0.02f);
        ASSERT_GE(onset, 0) << "nothing heard";
        const int64_t from = onset + rate / 20, n = rate / 5;
        int64_t total = (int64_t)(cap.samples().size() / (size_t)cap.channels());
        ASSERT_LE(from + n, total);
        for (int c = 0; c < r.ch; c++) {
            SCOPED_TRACE(c);
            for (int k = 0; k < (r.fronts_only ? 2 : cap.channels()); k++) {
                double amp = tone_amp(cap.channel(k, from, n), 0, n, tone_freq(c), rate);
                const std::vector<int> &to = r.lands[(size_t)c];
                if (std::find(to.begin(), to.end(), k) != to.end())
                    EXPECT_GT(amp, 0.05) << "sink channel " << k;
                else
                    EXPECT_LT(amp, 0.002) << "sink channel " << k;
            }
        }
    }
}
