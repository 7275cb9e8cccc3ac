// SPDX-License-Identifier: MIT
// The audio clock: the frame-count clock of virtual mode, the wall-held
// clock after a fallback, the stream clock's anchoring (driven on the test
// thread with a fake stream time), and the stream clock measured against
// what the null sink's monitor actually played.
#include <algorithm>
#include <cmath>
#include <thread>

#include "audio_env.h"
#include "audio/seams.h"
#include "delay_line.h"
#include "support/timing.h"
#include "fake_queue.h"
#include "support/pw_capture.h"

using nlohmann::json;

namespace {

std::vector<float> frames_of(int n)
{
    return std::vector<float>((size_t)n * 2, 0.25f);
}

} // namespace

// The virtual clock plays the frames written as a sink would: at real time
// from the first write, never past what was written, standing while paused
// and where the writing stopped; a flush restarts it at the next write. A
// base at either end of int64 saturates instead of wrapping.
TEST(VirtualClock, RunsAsASinkWould)
{
    struct row {
        const char *opts;
        int64_t pts;
        int frames;
        int64_t written; // ticks the frames last
    };
    const row rows[] = {
        {"{\"mode\":1}", 5000000, 24000, 5000000},
        {"{\"mode\":1}", 0, 480, 100000},
        {"{\"mode\":1,\"rate\":44100}", -20000000, 44100, 10000000},
        {"{\"mode\":1,\"rate\":8000}", 1, 1, 1250},
        {"{\"mode\":1}", INT64_MAX - 1000, 48000, 10000000},
        {"{\"mode\":1}", INT64_MIN, 48000, 10000000},
    };
    mavo_instance *inst = make_inst("\"audio\":\"virtual\"");
    for (const row &r : rows) {
        SCOPED_TRACE(r.frames);
        ASSERT_EQ(mavo_audio_init(inst, r.opts), MAVO_OK);
        EXPECT_EQ(lb_audio_clock_now(inst), -1); // nothing written yet
        int64_t w0 = mono_ns_now();
        ASSERT_EQ(write_frames(inst, frames_of(r.frames), r.frames, r.pts), MAVO_OK);
        int64_t w1 = mono_ns_now();
        sleep_ms(60);
        int64_t r0 = mono_ns_now();
        int64_t c = lb_audio_clock_now(inst);
        int64_t r1 = mono_ns_now();
        const int64_t lo = std::min(r.written, (r0 - w1) / 100);
        const int64_t hi = std::min(r.written, (r1 - w0) / 100);
        if (r.pts > INT64_MAX - r.written) {
            EXPECT_GE(c, r.pts);
            EXPECT_LE(c - r.pts, hi); // saturated at INT64_MAX at most
            continue;
        }
        EXPECT_GE(c - r.pts, lo);
        EXPECT_LE(c - r.pts, hi);
        EXPECT_EQ(audio_report(inst)["clock"], "virtual");
    }
    // Where the writing stopped it stands, and goes on from there when the
    // writer comes back; paused, it stands too; resumed, it goes on from
    // there.
    ASSERT_EQ(mavo_audio_init(inst, "{\"mode\":1}"), MAVO_OK);
    ASSERT_EQ(write_frames(inst, frames_of(4800), 4800, 42), MAVO_OK); // 0.1 s
    sleep_ms(150);
    EXPECT_EQ(lb_audio_clock_now(inst), 42 + 1000000);
    int64_t t_back = mono_ns_now();
    ASSERT_EQ(write_frames(inst, frames_of(48000), 48000, 0), MAVO_OK);
    EXPECT_EQ(mavo_audio_set_paused(inst, 1), MAVO_OK);
    int64_t held = lb_audio_clock_now(inst);
    EXPECT_GE(held, 42 + 1000000);
    EXPECT_LE(held - (42 + 1000000), (mono_ns_now() - t_back) / 100);
    sleep_ms(100);
    EXPECT_EQ(lb_audio_clock_now(inst), held);
    EXPECT_EQ(audio_report(inst)["paused"], 1);
    int64_t t_resume = mono_ns_now();
    EXPECT_EQ(mavo_audio_set_paused(inst, 0), MAVO_OK);
    sleep_ms(20);
    int64_t c = lb_audio_clock_now(inst);
    EXPECT_GE(c, held);
    EXPECT_LE(c - held, (mono_ns_now() - t_resume) / 100);
    // A flush restarts it at the next write.
    lb_audio_flush(inst);
    EXPECT_EQ(lb_audio_clock_now(inst), -1);
    mavo_destroy(inst);

    EXPECT_EQ(lb_audio_clock_now(nullptr), -1);
    EXPECT_EQ(mavo_audio_clock_ticks(nullptr), -1);
    EXPECT_EQ(mavo_audio_set_paused(nullptr, 1), MAVO_EINVAL);
}

// After a fallback the written frames may not run ahead of real time.
TEST(VirtualClock, FallbackIsHeldBackByWallTimeAndFrozenByPause)
{
    static const char *const missing[] = {"libmavo-test-no-such-pw.so.0", nullptr};
    mavo_seam_pw_libs(missing);
    mavo_instance *inst = make_inst();
    mavo_seam_pw_libs(nullptr);
    ASSERT_EQ(audio_report(inst)["degraded"], 1);
    const int64_t base = 30000000;
    std::vector<float> ten_seconds = frames_of(480000);
    ASSERT_EQ(write_frames(inst, frames_of(48000), 48000, base), MAVO_OK);
    int64_t t_first = mono_ns_now();
    sleep_ms(1000);
    ASSERT_EQ(write_frames(inst, ten_seconds, 480000, 0), MAVO_OK);
    int64_t c = lb_audio_clock_now(inst);
    double elapsed_ticks = (double)(mono_ns_now() - t_first) / 100;
    // Sanitizer builds run slowly enough that a thread can lose tens of ms
    // between two readings.
    const double slack = timing_reliable() ? 200000.0 : 2000000.0;
    EXPECT_NEAR((double)(c - base), elapsed_ticks, slack); // about 1 s, not 10
    EXPECT_LT(c - base, 20000000);
    ASSERT_EQ(mavo_audio_set_paused(inst, 1), MAVO_OK);
    int64_t held = lb_audio_clock_now(inst);
    sleep_ms(300);
    EXPECT_EQ(lb_audio_clock_now(inst), held);
    ASSERT_EQ(mavo_audio_set_paused(inst, 0), MAVO_OK);
    int64_t resumed = lb_audio_clock_now(inst);
    EXPECT_GE(resumed, held);
    EXPECT_LT(resumed - held, (int64_t)slack); // continues where it stopped
    int64_t t_resumed = mono_ns_now();
    sleep_ms(200);
    double since = (double)(mono_ns_now() - t_resumed) / 100;
    EXPECT_NEAR((double)(lb_audio_clock_now(inst) - resumed), since, slack);
    mavo_destroy(inst);
}

// The stream clock is what the callback took one cycle earlier, moved on
// with the time since the cycle began: it holds still until the cycle after
// the first one that took frames of the current base, freezes while paused,
// starts again after a resume or a flush, and follows neither a cycle the
// callback missed nor the ticks of a silent gap.
TEST(StreamClock, AnchorsOnTheCycleThatPlaysTheBase)
{
    char why[640];
    ASSERT_TRUE(mavo_pw_load(why, sizeof why)) << why;
    mavo_instance *inst = make_inst("\"audio\":\"virtual\"");
    mavo_audio *a = &inst->audio;
    a->host.mode = MAVO_AUDIO_SINK;
    a->pw.active = 1;
    a->pw.quantum = 1024;
    a->pw.stream = reinterpret_cast<pw_stream *>(0x1);
    a->pw.linked = 1; // a stream that streams
    fake_queue q;
    table_swap swap(&q);
    make_buffer(&q, 1024 * 8);
    auto cycle = [&](uint64_t ticks) {
        q.ticks = ticks;
        mavo_au_on_process(inst);
    };
    const int64_t base = 7000000;
    const int64_t q_ticks = 1024 * 10000000LL / 48000; // one cycle in clock ticks

    q.ticks = 96000; // the stream has run for two seconds before the first write
    cycle(94976);
    ASSERT_EQ(write_frames(inst, frames_of(48000), 48000, base), MAVO_OK);
    EXPECT_EQ(lb_audio_clock_now(inst), base);
    cycle(96000); // takes the first frames
    EXPECT_EQ(lb_audio_clock_now(inst), base);
    cycle(97024); // they are audible now
    EXPECT_EQ(lb_audio_clock_now(inst), base);
    EXPECT_EQ(a->host.clock_from_pipewire, 1);
    q.ticks = 97024 + 512;
    EXPECT_EQ(lb_audio_clock_now(inst), base + q_ticks / 2);
    cycle(98048);
    EXPECT_EQ(lb_audio_clock_now(inst), base + q_ticks);
    // Between cycles it runs on with the monotonic clock, for one cycle at most.
    q.now_ns = mono_ns_now() - 10000000;
    EXPECT_NEAR((double)(lb_audio_clock_now(inst) - base - q_ticks), 100000.0, 20000.0);
    q.now_ns = mono_ns_now() - 1000000000;
    EXPECT_EQ(lb_audio_clock_now(inst), base + 2 * q_ticks);
    q.now_ns = INT64_MAX / 2;

    // Paused: the callback plays silence from now on. The pause asked for
    // does not move the clock; it goes on through what the graph still
    // plays of the frames taken (three cycles) and stands there, whatever
    // the stream's ticks do, and nothing more is taken.
    const int64_t three = 3072 * 10000000LL / 48000;
    // (The reading a second after the cycle began gave two cycles; the
    // clock does not go back from there.)
    EXPECT_EQ(lb_audio_clock_now(inst), base + 2 * q_ticks);
    ASSERT_EQ(mavo_audio_set_paused(inst, 1), MAVO_OK);
    EXPECT_EQ(lb_audio_clock_now(inst), base + 2 * q_ticks);
    int64_t consumed = a->count.frames_consumed;
    int32_t underruns = a->count.underruns;
    const int64_t paused_at[3] = {base + 2 * q_ticks, base + three, base + three};
    for (uint64_t t = 99072; t < 99072 + 20 * 1024; t += 1024) {
        cycle(t);
        EXPECT_EQ(lb_audio_clock_now(inst), paused_at[std::min<uint64_t>((t - 99072) / 1024, 2)]);
        EXPECT_EQ(q.chunk.size, 1024u * 8);
        EXPECT_EQ(reinterpret_cast<const float *>(q.mem.data())[5], 0.0f);
    }
    EXPECT_EQ(a->count.frames_consumed, consumed);
    EXPECT_EQ(a->count.underruns, underruns);
    // Resumed after the ticks ran on by 20 cycles: no jump.
    ASSERT_EQ(mavo_audio_set_paused(inst, 0), MAVO_OK);
    EXPECT_EQ(lb_audio_clock_now(inst), base + three);
    cycle(200000); // takes frames 3072..4095
    EXPECT_EQ(lb_audio_clock_now(inst), base + three);
    cycle(201024);
    EXPECT_EQ(lb_audio_clock_now(inst), base + three);
    cycle(202048);
    EXPECT_EQ(lb_audio_clock_now(inst), base + three + q_ticks);

    // A flush (a seek): no clock until the next write, then its base.
    lb_audio_flush(inst);
    EXPECT_EQ(lb_audio_clock_now(inst), -1);
    cycle(203072);
    ASSERT_EQ(write_frames(inst, frames_of(4800), 4800, 900000000), MAVO_OK);
    EXPECT_EQ(lb_audio_clock_now(inst), 900000000);
    cycle(204096);
    cycle(205120);
    q.ticks = 205120 + 1024;
    EXPECT_EQ(lb_audio_clock_now(inst), 900000000 + q_ticks);

    // A cycle the callback missed: the ticks run on, what is heard does not.
    auto at = [](int64_t frames) { return 900000000 + frames * 10000000 / 48000; };
    cycle(206144);
    cycle(208192);
    EXPECT_EQ(lb_audio_clock_now(inst), at(2048));
    q.ticks = 209216; // the next cycle began, its callback not yet run
    EXPECT_EQ(lb_audio_clock_now(inst), at(3072));
    q.now_ns = mono_ns_now() - 1000000000; // ... for long: it plays what 208192 took
    EXPECT_EQ(lb_audio_clock_now(inst), at(4096));
    q.now_ns = INT64_MAX / 2;
    // The ring runs dry (4800 frames were written): the clock stops at the
    // last frame heard instead of running on with the ticks.
    cycle(209216); // takes the last 704
    cycle(210240); // takes nothing
    q.ticks = 212288;
    EXPECT_EQ(lb_audio_clock_now(inst), at(4800));

    // The device's delay (here in ticks of a 96 kHz graph) is heard after
    // what the graph has finished: the clock gives that much less. A delay
    // that grows holds the clock rather than stepping it back; one that
    // shrinks lets it move on by what it gave up.
    const int64_t now_at = at(4800);
    q.graph_rate = 96000;
    q.delay = 960; // 10 ms
    EXPECT_EQ(lb_audio_clock_now(inst), now_at); // not back by 10 ms
    lb_audio_flush(inst);
    ASSERT_EQ(write_frames(inst, frames_of(48000), 48000, 0), MAVO_OK);
    for (uint64_t t = 300000; t < 300000 + 4 * 1024; t += 1024)
        cycle(t); // heard from the third cycle on: two cycles
    auto ft = [](int64_t frames) { return frames * 10000000 / 48000; };
    EXPECT_EQ(lb_audio_clock_now(inst), ft(2048 - 480));
    q.delay = 1920; // 20 ms: the clock stands
    EXPECT_EQ(lb_audio_clock_now(inst), ft(2048 - 480));
    cycle(300000 + 4 * 1024);
    EXPECT_EQ(lb_audio_clock_now(inst), ft(3072 - 960));
    q.delay = 0;
    EXPECT_EQ(lb_audio_clock_now(inst), ft(3072));
    q.graph_rate = 48000;

    // The frames end while the device still holds a delay of them: it
    // plays them out over the silent cycles that follow, and the clock goes
    // on with it to the last frame instead of standing a delay short.
    lb_audio_flush(inst);
    ASSERT_EQ(write_frames(inst, frames_of(4096), 4096, 0), MAVO_OK);
    q.delay = 1536; // 32 ms
    const uint64_t t_end = 400000 + 5 * 1024;
    for (uint64_t t = 400000; t <= t_end; t += 1024)
        cycle(t); // four take 1024 each, the fifth nothing
    EXPECT_EQ(lb_audio_clock_now(inst), ft(4096 - 1536));
    q.ticks = t_end + 1024; // a silent cycle began, its callback not yet run
    EXPECT_EQ(lb_audio_clock_now(inst), ft(4096 - 512));
    cycle(t_end + 1024);
    EXPECT_EQ(lb_audio_clock_now(inst), ft(4096 - 512));
    for (uint64_t t = t_end + 2048; t <= t_end + 5 * 1024; t += 1024) {
        cycle(t);
        EXPECT_EQ(lb_audio_clock_now(inst), ft(4096));
    }
    q.delay = 0;

    // A base at the end of int64: the clock saturates instead of wrapping.
    lb_audio_flush(inst);
    ASSERT_EQ(write_frames(inst, frames_of(4800), 4800, INT64_MAX - 1000), MAVO_OK);
    for (uint64_t t = 213312; t < 213312 + 4 * 1024; t += 1024)
        cycle(t);
    EXPECT_EQ(lb_audio_clock_now(inst), INT64_MAX);

    a->pw.stream = nullptr;
    a->pw.active = 0;
    mavo_destroy(inst);
}

// --- against what was played ------------------------------------------------

namespace {

// Which ramp frame was audible when, from the capture of the null sink.
class audible_map {
public:
    explicit audible_map(const pw_capture &cap) : cap_(cap)
    {
        // When capture frame 0 was heard, from each cycle: the start the
        // graph's driver gives it (its callback time when unknown) less its
        // position, with what jitter remains taken out by a running median
        // over neighbouring cycles.
        const std::vector<pw_capture_cycle> &cy = cap.cycles();
        std::vector<double> raw;
        for (const pw_capture_cycle &c : cy)
            raw.push_back((double)(c.graph_ns ? c.graph_ns : c.mono_ns) -
                          (double)c.first * 1e9 / 48000.0);
        for (size_t i = 0; i < raw.size(); i++) {
            size_t lo = i >= 25 ? i - 25 : 0, hi = std::min(raw.size(), i + 26);
            std::vector<double> w(raw.begin() + (long)lo, raw.begin() + (long)hi);
            std::nth_element(w.begin(), w.begin() + (long)w.size() / 2, w.end());
            start_.push_back(w[w.size() / 2]);
        }
        const std::vector<float> &s = cap.samples();
        size_t n = s.size() / 2;
        last_.assign(n, {0, -1});
        int64_t unwrapped[2] = {-1, -1};
        int64_t raw_prev[2] = {0, 0};
        content last{0, -1};
        for (size_t i = 0; i < n; i++) {
            float v = s[i * 2];
            int64_t raw = ramp_source::frame_of(v);
            if (raw >= 0) {
                int seg = v > 0 ? 0 : 1;
                if (unwrapped[seg] < 0)
                    unwrapped[seg] = raw;
                else
                    unwrapped[seg] += (raw - raw_prev[seg] + 40000) % 40000;
                raw_prev[seg] = raw;
                last = {seg, unwrapped[seg]};
            }
            last_[i] = last;
        }
    }

    // Whether the capture recorded what was heard at monotonic time t. A
    // capture held up past the graph's next cycle loses that cycle's frames,
    // so the ones it records next are heard later than their place in the
    // capture says: until its late run arrives, a time past what its last
    // cycle covered maps onto those and reads the sound ahead by the loss.
    bool recorded(int64_t t) const
    {
        const std::vector<pw_capture_cycle> &cy = cap_.cycles();
        auto it = std::upper_bound(cy.begin(), cy.end(), t, [](int64_t v, const pw_capture_cycle &c) {
            return v < c.mono_ns;
        });
        if (it == cy.begin() || it == cy.end())
            return true;
        const pw_capture_cycle &last = *(it - 1), &next = *it;
        auto origin = [](const pw_capture_cycle &c) {
            return (double)(c.graph_ns ? c.graph_ns : c.mono_ns) - (double)c.first * 1e9 / 48000.0;
        };
        const double lost_ns = origin(next) - origin(last);
        if (lost_ns < 0.5 * last.frames * 1e9 / 48000.0)
            return true;
        const size_t i = (size_t)(it - 1 - cy.begin());
        return (double)(t - start_[i]) * 48000.0 / 1e9 < (double)(last.first + last.frames);
    }

    // The audible frame of ramp seg at monotonic time t: the newest frame of
    // that ramp played by then (-1 before its first), counting the time
    // since the start of the cycle that played it.
    double frame_at(int64_t t, int seg) const
    {
        const std::vector<pw_capture_cycle> &cy = cap_.cycles();
        auto it = std::upper_bound(cy.begin(), cy.end(), t, [](int64_t v, const pw_capture_cycle &c) {
            return v < c.mono_ns;
        });
        if (it == cy.begin())
            return -1;
        --it;
        int64_t idx = (int64_t)((double)(t - start_[(size_t)(it - cy.begin())]) * 48000.0 / 1e9);
        if (idx < 0 || idx >= (int64_t)last_.size())
            return -1;
        const content &c = last_[(size_t)idx];
        if (c.frame < 0)
            return -1;
        if (c.seg != seg)
            return seg == 1 ? -1 : 1e18; // the other ramp is playing
        return (double)c.frame;
    }

private:
    struct content {
        int seg;
        int64_t frame;
    };
    const pw_capture &cap_;
    std::vector<content> last_;
    std::vector<double> start_;
};

struct clock_sample {
    int64_t t;
    int64_t clock;
};

struct sampler {
    mavo_instance *inst;
    std::vector<clock_sample> *out;
    // A reading with the time at its middle; one that this thread was
    // preempted in is dropped, since its time says nothing.
    static void take(void *p)
    {
        auto *s = static_cast<sampler *>(p);
        int64_t t0 = mono_ns_now();
        int64_t c = lb_audio_clock_now(s->inst);
        int64_t t1 = mono_ns_now();
        if (t1 - t0 < 200000)
            s->out->push_back({(t0 + t1) / 2, c});
    }
};

// Scheduling allowance in ticks: 3 ms, or how late this run's capture
// callbacks came after the start of their cycles (99th percentile, or the
// latest of all), if later.
double capture_slack(const pw_capture &cap, bool latest = false)
{
    std::vector<int64_t> late;
    for (const pw_capture_cycle &c : cap.cycles())
        if (c.graph_ns)
            late.push_back(c.mono_ns - c.graph_ns);
    double slack = 30000;
    if (!late.empty()) {
        std::sort(late.begin(), late.end());
        size_t at = latest ? late.size() - 1 : late.size() * 99 / 100;
        slack = std::max(slack, (double)late[at] / 100);
    }
    return slack;
}

// The longest wall time (ticks) over which the clock stood still between
// readings taken before until, and the largest step back.
struct clock_steps {
    int64_t longest_stand = 0;
    int64_t worst_back = 0;
};

clock_steps steps_of(const std::vector<clock_sample> &v, int64_t until)
{
    clock_steps r;
    size_t still_from = 0;
    for (size_t i = 1; i < v.size() && v[i].t < until; i++) {
        r.worst_back = std::max(r.worst_back, v[i - 1].clock - v[i].clock);
        if (v[i].clock != v[still_from].clock)
            still_from = i;
        else
            r.longest_stand = std::max(r.longest_stand, (v[i].t - v[still_from].t) / 100);
    }
    return r;
}

// Readings of the clock against the frame heard at their time: how many,
// how many beyond their bound, and the worst (ticks).
struct heard_tally {
    int64_t checked = 0, outside = 0;
    double worst = 0;

    void add(double diff, double bound)
    {
        worst = std::max(worst, diff);
        checked++;
        if (diff > bound)
            outside++;
    }
    // More than at_least readings, and at most one in one_in beyond its
    // bound.
    void expect_mostly_within(const char *what, int64_t at_least = 200, int64_t one_in = 50) const
    {
        EXPECT_GT(checked, at_least) << what;
        EXPECT_LE(outside * one_in, checked)
            << what << ": " << outside << " readings beyond their bound, worst " << worst / 1e4
            << " ms";
        printf("clock vs heard %s: worst %.1f ms, %lld of %lld readings beyond their bound\n",
               what, worst / 1e4, (long long)outside, (long long)checked);
    }
};

} // namespace

// Run at the default latency (the daemon's largest quantum, 2048 frames) and
// at a small one (256 frames), where each cycle asks for less than the cap.
class StreamClockAudible : public on_daemon<::testing::TestWithParam<int>> {
protected:
    std::string latency_cfg() const
    {
        return "\"audio_latency_ms\":" + std::to_string(GetParam());
    }
};

INSTANTIATE_TEST_SUITE_P(Latency, StreamClockAudible, ::testing::Values(60, 6),
                         [](const ::testing::TestParamInfo<int> &i) {
                             return std::to_string(i.param) + "ms";
                         });

// The goal the playback core relies on: the clock stays within one quantum
// of what is audible, does not drift, freezes while paused and restarts at
// the new base after a flush.
TEST_P(StreamClockAudible, TracksWhatIsHeard)
{
    pw_capture cap(30);
    mavo_instance *inst = start_playing(cap, latency_cfg());
    ASSERT_TRUE(inst);
    sleep_ms(200); // the stream runs on silence first: its ticks are ahead of the content

    const int64_t base_a = 50000000, base_b = 3000000000LL;
    std::vector<clock_sample> a_samples, pause_samples, b_samples;
    ramp_source ramp_a(2);
    paced_writer wa{inst, &ramp_a};
    wa.pts0 = base_a;
    sampler sa{inst, &a_samples};
    wa.run_until(7.0, sampler::take, &sa);

    ASSERT_EQ(mavo_audio_set_paused(inst, 1), MAVO_OK);
    int64_t p0 = mono_ns_now();
    while (mono_ns_now() - p0 < 500000000) {
        pause_samples.push_back({mono_ns_now(), lb_audio_clock_now(inst)});
        sleep_ms(2);
    }
    ASSERT_EQ(mavo_audio_set_paused(inst, 0), MAVO_OK);
    wa.paused_total_ns += mono_ns_now() - p0;
    size_t resumed_at = a_samples.size();
    wa.run_until(9.0, sampler::take, &sa);

    ASSERT_EQ(lb_audio_flush(inst), MAVO_OK);
    ramp_source ramp_b(2, -1.0f);
    paced_writer wb{inst, &ramp_b};
    wb.pts0 = base_b;
    sampler sb{inst, &b_samples};
    wb.run_until(2.0, sampler::take, &sb);
    sleep_ms(300);
    cap.stop();
    EXPECT_EQ(audio_report(inst)["clock"], "pipewire");

    const int quantum = cap.quantum();
    const double q_ticks = quantum * 1e7 / 48000;
    const double slack = capture_slack(cap);
    // One reading may be off by as much as the run's latest cycle.
    const double worst_late = capture_slack(cap, true);
    printf("scheduling allowance %.1f ms, latest cycle %.1f ms\n", slack / 1e4, worst_late / 1e4);
    audible_map heard(cap);

    struct span {
        const char *name;
        const std::vector<clock_sample> *samples;
        int seg;
        int64_t base;
    };
    const span spans[] = {{"before the flush", &a_samples, 0, base_a},
                          {"after the flush", &b_samples, 1, base_b}};
    for (const span &s : spans) {
        SCOPED_TRACE(s.name);
        // Within a quantum; a shared machine without real-time scheduling
        // may make a rare cycle late, which may cost a reading or two a
        // quantum more, never a lasting offset.
        heard_tally tally;
        for (const clock_sample &c : *s.samples) {
            double f = heard.frame_at(c.t, s.seg);
            if (f > 1e17)
                continue; // the other ramp's last cycle
            double heard_ticks = s.base + (f < 0 ? 0.0 : f * 1e7 / 48000);
            double diff = std::fabs((double)c.clock - heard_ticks);
            tally.add(diff, q_ticks + slack);
            ASSERT_LE(diff, 3 * q_ticks + worst_late)
                << "at " << (c.t - s.samples->front().t) / 1000000 << " ms: clock "
                << c.clock << ", heard " << (int64_t)heard_ticks << ", quantum " << quantum;
        }
        printf("quantum %d frames\n", quantum);
        tally.expect_mostly_within(s.name, 500, 200);
    }
    // The first reading after the flush's first write is the new base.
    ASSERT_FALSE(b_samples.empty());
    EXPECT_EQ(b_samples.front().clock, base_b);

    // Paused: no jump when the pause is asked for; the clock goes on
    // through what the graph still plays, never ahead of what is heard, and
    // then stands still; the resume continues from there.
    ASSERT_FALSE(pause_samples.empty());
    ASSERT_GT(resumed_at, 0u);
    const clock_sample &before = a_samples[resumed_at - 1];
    EXPECT_LE((double)(pause_samples.front().clock - before.clock),
              (double)(pause_samples.front().t - before.t) / 100 + slack);
    const int64_t still_from = pause_samples.front().t + (int64_t)((3 * q_ticks + slack) * 100);
    for (size_t i = 0; i < pause_samples.size(); i++) {
        const clock_sample &c = pause_samples[i];
        if (i > 0)
            EXPECT_GE(c.clock, pause_samples[i - 1].clock);
        double f = heard.frame_at(c.t, 0);
        EXPECT_LE((double)c.clock, base_a + (f < 0 ? 0.0 : f * 1e7 / 48000) + q_ticks + slack)
            << "paused clock ahead of what is heard";
        if (c.t >= still_from)
            EXPECT_EQ(c.clock, pause_samples.back().clock);
    }
    ASSERT_GT(a_samples.size(), resumed_at);
    EXPECT_GE(a_samples[resumed_at].clock, pause_samples.back().clock);
    EXPECT_LE(a_samples[resumed_at].clock - pause_samples.back().clock, q_ticks + slack);

    // Drift: the slope of the offset from what is heard, fitted over the
    // 7 s run after its first second. What six seconds can resolve depends
    // on how much the offsets scatter in this run: the bound is 1 ms per
    // minute or five standard errors of the slope, whichever is wider,
    // counting one independent sample per graph cycle (readings within a
    // cycle share its timing).
    std::vector<double> xs, ys;
    int64_t t_begin = a_samples.front().t;
    for (size_t i = 0; i < resumed_at; i++) {
        const clock_sample &c = a_samples[i];
        double at = (double)(c.t - t_begin) / 1e9;
        double f = heard.frame_at(c.t, 0);
        if (at < 1.0 || f < 0)
            continue;
        xs.push_back(at);
        ys.push_back(((double)c.clock - (base_a + f * 1e7 / 48000)) / 1e4); // ms
    }
    ASSERT_GT(xs.size(), 1000u);
    double n = (double)xs.size(), mx = 0, my = 0;
    for (size_t i = 0; i < xs.size(); i++)
        mx += xs[i] / n, my += ys[i] / n;
    double sxx = 0, sxy = 0;
    for (size_t i = 0; i < xs.size(); i++)
        sxx += (xs[i] - mx) * (xs[i] - mx), sxy += (xs[i] - mx) * (ys[i] - my);
    double slope = sxy / sxx; // ms per second
    double ss = 0;
    for (size_t i = 0; i < xs.size(); i++) {
        double r = ys[i] - my - slope * (xs[i] - mx);
        ss += r * r;
    }
    double window = xs.back() - xs.front();
    double cycles = window * 48000 / quantum;
    double scatter = std::sqrt(ss / n); // ms
    double slope_se = scatter * std::sqrt(12.0 / cycles) / window;
    double drift_ms_per_min = slope * 60.0;
    double bound = std::max(1.0, 5 * slope_se * 60.0);
    printf("clock drift against what is heard: %.3f ms per minute (bound %.2f, offset scatter "
           "%.2f ms over %.1f s)\n",
           drift_ms_per_min, bound, scatter, window);
    mavo_destroy(inst);
    // Under a sanitizer the readings themselves are late by varying amounts.
    if (!timing_reliable())
        GTEST_SKIP() << "drift bound not applied under a sanitizer (measured "
                     << drift_ms_per_min << " ms per minute)";
    EXPECT_LT(std::fabs(drift_ms_per_min), bound);
}

class StreamClockStart : public on_daemon<> {};

// From the first write of a fresh stream on, while its source changes from
// the held start to the stream's time, and across a pause, the clock never
// goes backwards, and it ends where the sound does.
TEST_F(StreamClockStart, NeverGoesBackwards)
{
    pw_capture cap(10);
    ASSERT_TRUE(capture_sink(cap));
    mavo_instance *inst = make_inst();
    const int rounds = timing_reliable() ? 3 : 2;
    for (int round = 0; round < rounds; round++) {
        SCOPED_TRACE(round);
        if (round > 0)
            ASSERT_EQ(mavo_audio_init(inst, nullptr), MAVO_OK); // a fresh stream
        std::vector<clock_sample> samples;
        sampler s{inst, &samples};
        ramp_source src(2);
        paced_writer w{inst, &src};
        w.pts0 = 10000000LL * round;
        w.run_until(0.5, sampler::take, &s);
        if (round == 1) {
            ASSERT_EQ(mavo_audio_set_paused(inst, 1), MAVO_OK);
            int64_t p0 = mono_ns_now();
            for (int i = 0; i < 100; i++, sleep_ms(2))
                sampler::take(&s);
            ASSERT_EQ(mavo_audio_set_paused(inst, 0), MAVO_OK);
            w.paused_total_ns += mono_ns_now() - p0;
        }
        w.run_until(0.8, sampler::take, &s);
        int64_t until = mono_ns_now() + 300000000;
        while (mono_ns_now() < until) {
            sampler::take(&s);
            sleep_ms(1);
        }
        ASSERT_GT(samples.size(), 100u);
        int64_t backs = 0, worst = 0;
        for (size_t i = 1; i < samples.size(); i++) {
            if (samples[i].clock < samples[i - 1].clock) {
                backs++;
                worst = std::max(worst, samples[i - 1].clock - samples[i].clock);
            }
        }
        EXPECT_EQ(backs, 0) << "worst step back " << worst / 10000 << " ms";
        // The first reading: the base, moved on by no more than the wall
        // time since the first write (a reading's time is its middle, and
        // the sampler keeps only readings shorter than 0.2 ms).
        EXPECT_GE(samples.front().clock, w.pts0);
        EXPECT_LE(samples.front().clock - w.pts0, (samples.front().t - w.t0_ns) / 100 + 1000);
        // All was played: the clock stands at the end of what was written.
        EXPECT_NEAR((double)samples.back().clock, (double)(w.pts0 + 8000000), 1.0);
    }
    cap.stop();
    mavo_destroy(inst);
}

// A host that queues more than the ring holds: the oldest frames are never
// heard, and the clock counts them as passed, so that it still gives the
// frame being heard.
TEST_F(StreamClockStart, CountsTheFramesAFullRingDrops)
{
    pw_capture cap(5);
    mavo_instance *inst = start_playing(cap);
    ASSERT_TRUE(inst);
    sleep_ms(200);
    ramp_source src(2);
    std::vector<float> block = src.next(72000); // 1.5 s into a ring of 1 s
    ASSERT_EQ(write_frames(inst, block, 72000, 0), MAVO_OK);
    std::vector<clock_sample> samples;
    sampler s{inst, &samples};
    int64_t until = mono_ns_now() + 900000000;
    while (mono_ns_now() < until) {
        sampler::take(&s);
        sleep_ms(1);
    }
    cap.stop();
    mavo_destroy(inst);

    const double q_ticks = cap.quantum() * 1e7 / 48000;
    audible_map heard(cap);
    heard_tally tally;
    for (const clock_sample &c : samples) {
        double f = heard.frame_at(c.t, 0);
        if (f < 0 || f > 1e17)
            continue; // not yet audible
        EXPECT_GE(f, 24000.0); // the dropped half second was never heard
        tally.add(std::fabs((double)c.clock - f * 1e7 / 48000), q_ticks + 30000);
    }
    tally.expect_mostly_within("after a drop");
}

// A stream that nothing links runs its clock on the wall clock from the
// first write; when a session manager comes late and links it, the clock
// goes on from the wall reading without a step back or a stand, and from
// then on gives the frame being heard (the sound starts at the frame the
// wall clock has reached, not at the oldest one still in the ring).
TEST_F(StreamClockStart, LateLinkGoesOnFromTheWallClock)
{
    pw_daemon lonely(pw_daemon::options::unlinked());
    std::string why;
    ASSERT_TRUE(lonely.start(&why)) << why;
    mavo_instance *inst = make_inst();
    EXPECT_EQ(audio_report(inst)["connected"], 0);

    const double seconds = 4.0;
    std::vector<clock_sample> samples;
    ramp_source src(2);
    paced_writer w{inst, &src};
    int64_t end_t = 0;
    std::thread host([&] {
        sampler s{inst, &samples};
        w.run_until(seconds, sampler::take, &s);
        end_t = mono_ns_now();
        for (int64_t until = end_t + 400000000; mono_ns_now() < until; sleep_ms(1))
            sampler::take(&s);
    });
    sleep_ms(1500); // well past what the ring holds
    pw_capture cap(8);
    int64_t link_t = mono_ns_now();
    bool session = lonely.start_session(&why);
    bool capturing = session && cap.start(lonely.sink_name(), &why);
    host.join();
    cap.stop();
    json rep = audio_report(inst);
    mavo_destroy(inst);
    lonely.stop();
    need_daemon(); // back to the binary's daemon
    ASSERT_TRUE(session && capturing) << why;
    // A session manager that starts late may first say it found no sink
    // for the stream: that is no failure of the stream.
    EXPECT_EQ(rep["connected"], 1);
    EXPECT_EQ(rep["degraded"], 0);
    EXPECT_EQ(rep["reason"], "connected to PipeWire");
    ASSERT_GT(samples.size(), 500u);

    const int quantum = cap.quantum();
    ASSERT_GT(quantum, 0);
    const double q_ticks = quantum * 1e7 / 48000;
    const double slack = capture_slack(cap);
    // Never back, never ahead of the wall time since the first write, and
    // no stand longer than the cycles a link takes to be heard, once the
    // half second is over in which the clock stands at its base waiting
    // for a link.
    std::vector<clock_sample> after_grace;
    for (const clock_sample &c : samples) {
        if (c.t - w.t0_ns < 500000000)
            EXPECT_EQ(c.clock, 0) << "moved before the link's grace ran out";
        else
            after_grace.push_back(c);
    }
    clock_steps st = steps_of(after_grace, end_t);
    EXPECT_LE(st.worst_back, 0) << "step back";
    for (const clock_sample &c : samples)
        ASSERT_LE(c.clock, std::max<int64_t>(0, (c.t - w.t0_ns) / 100 - 5000000) + (int64_t)slack)
            << "clock ahead of the wall";
    // Nothing played the stream before the link: no underrun, nothing consumed
    // beyond what the wall run passed over.
    EXPECT_EQ(rep["underruns"], 0);
    printf("late link after %.2f s: quantum %d, longest stand %.1f ms\n",
           (link_t - w.t0_ns) / 1e9, quantum, st.longest_stand / 1e4);
    if (timing_reliable())
        EXPECT_LE(st.longest_stand, 2 * q_ticks + slack);

    // Once heard, the clock gives the frame being heard. The capture began
    // after the link, so its ramp frames are known modulo the ramp's
    // period; the first audible reading fixes the period.
    audible_map heard(cap);
    int64_t offset = -1;
    heard_tally tally;
    for (const clock_sample &c : samples) {
        double f = heard.frame_at(c.t, 0);
        if (f < 0 || f > 1e17 || c.t >= end_t)
            continue;
        if (offset < 0)
            offset = std::llround(((double)c.clock * 48000 / 1e7 - f) / 40000) * 40000;
        tally.add(std::fabs((double)c.clock - (f + (double)offset) * 1e7 / 48000), q_ticks + slack);
    }
    tally.expect_mostly_within("after the link");
}

// What the graph may do under a playing stream: change its rate (forced
// here, as a device that must follow its content would), or lose the sink
// the stream plays to (the session manager moves the stream to the default
// sink). The clock never steps back nor jumps ahead, runs at wall speed
// after the change, and what is heard keeps its pitch; a change of the
// graph's rate moves the clock no further from the wall clock than a cycle.
TEST_F(StreamClockStart, GraphChangesNeitherJumpNorStepBack)
{
    struct row {
        const char *what;
        bool move; // play to a sink that goes away; otherwise force the graph's rate
    };
    const row rows[] = {{"forced graph rate", false}, {"sink removed", true}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        std::string out, target;
        int gone_id = -1;
        if (r.move) {
            target = "mavo-test-sink-gone";
            const char *create[] = {"pw-cli", "create-node", "adapter",
                                    "{ factory.name=support.null-audio-sink "
                                    "node.name=mavo-test-sink-gone media.class=Audio/Sink "
                                    "audio.position=[FL FR] object.linger=true }",
                                    nullptr};
            ASSERT_TRUE(pw_daemon::run_tool(create, 5000, &out)) << out;
            for (int i = 0; i < 100 && (gone_id = node_id(pw_dump(), target)) < 0; i++)
                sleep_ms(20);
            ASSERT_GE(gone_id, 0) << "the sink to remove did not appear";
        }
        pw_capture cap(8);
        mavo_instance *inst =
            start_playing(cap, target.empty() ? "" : "\"audio_node\":\"" + target + "\"");
        ASSERT_TRUE(inst);
        sine_source src(1000, 0.5f, 48000, 2);
        paced_writer w{inst, &src};
        w.lead_ms = 300; // the tools below hold the writer up
        std::vector<clock_sample> samples;
        sampler s{inst, &samples};
        w.run_until(1.0, sampler::take, &s);
        const size_t before_change = samples.size();
        const int64_t change_t = mono_ns_now();
        const std::string id = std::to_string(gone_id);
        const char *destroy[] = {"pw-cli", "destroy", id.c_str(), nullptr};
        const char *force[] = {"pw-metadata", "-n", "settings", "0", "clock.force-rate", "44100",
                               nullptr};
        EXPECT_TRUE(pw_daemon::run_tool(r.move ? destroy : force, 5000, &out)) << out;
        w.run_until(3.0, sampler::take, &s);
        const int64_t end_t = mono_ns_now();
        if (!r.move) {
            const char *unforce[] = {"pw-metadata", "-n", "settings", "0", "clock.force-rate",
                                     "0", nullptr};
            EXPECT_TRUE(pw_daemon::run_tool(unforce, 5000, &out)) << out;
        }
        sleep_ms(w.lead_ms + 300);
        cap.stop();
        json rep = audio_report(inst);
        mavo_destroy(inst);
        EXPECT_EQ(rep["rate"], 48000);
        EXPECT_EQ(rep["degraded"], 0);
        EXPECT_EQ(rep["reason"], "connected to PipeWire");
        ASSERT_GT(samples.size(), before_change + 200);

        const int quantum = std::max(cap.quantum(), 1);
        const double q_ticks = quantum * 1e7 / 48000;
        const double slack = capture_slack(cap);
        clock_steps st = steps_of(samples, end_t);
        EXPECT_LE(st.worst_back, 0) << "step back";
        // Ahead by more than the wall time passed between two readings
        // (from the second half of the first second on: before, the start
        // holds the clock until the sound is heard).
        double worst_jump = 0;
        for (size_t i = 1; i < samples.size(); i++) {
            if (samples[i].t - samples.front().t < 500000000 || samples[i].t >= end_t)
                continue;
            double jump = (double)(samples[i].clock - samples[i - 1].clock) -
                          (double)(samples[i].t - samples[i - 1].t) / 100;
            worst_jump = std::max(worst_jump, jump);
        }
        // Clock against wall: its offset just before the change and at the
        // end of the writing, and its speed over the last second.
        auto offset_at = [&](size_t i) {
            return (double)samples[i].clock - (double)(samples[i].t - w.t0_ns) / 100;
        };
        size_t last = samples.size() - 1;
        while (last > 0 && samples[last].t >= end_t)
            last--;
        double moved = offset_at(last) - offset_at(before_change - 1);
        double sx = 0, sy = 0, sxx = 0, sxy = 0, n = 0;
        for (size_t i = before_change; i <= last; i++) {
            if (samples[i].t < end_t - 1000000000)
                continue;
            double x = samples[i].t / 1e9, y = samples[i].clock / 1e7;
            sx += x, sy += y, sxx += x * x, sxy += x * y, n++;
        }
        double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
        printf("%s: quantum %d, worst jump %.1f ms, longest stand %.1f ms, offset moved "
               "%.1f ms, clock/wall %.5f\n",
               r.what, quantum, worst_jump / 1e4, st.longest_stand / 1e4, moved / 1e4, slope);
        // The captured sine after the change: its pitch, and no gap.
        std::vector<float> mono = cap.left(0, (int64_t)cap.samples().size() / 2);
        int64_t loud_end = -1;
        for (size_t i = 0; i < mono.size(); i++)
            if (std::fabs(mono[i]) > 0.25f)
                loud_end = (int64_t)i;
        const int R = pw_capture::RATE;
        ASSERT_GT(loud_end, (int64_t)R) << "nothing heard after the change";
        const int64_t from = loud_end - R * 12 / 10, len = R;
        EXPECT_NEAR(capture_frequency(mono, from, len, R), 1000.0, 5.0);
        if (!timing_reliable()) {
            printf("jump, drift and gap bounds not applied under a sanitizer\n");
            continue;
        }
        EXPECT_LE(capture_longest_quiet(mono, from, len, 0.05f), 2);
        EXPECT_LE(worst_jump, q_ticks + slack);
        EXPECT_NEAR(slope, 1.0, 0.005);
        if (!r.move)
            EXPECT_LE(std::fabs(moved), 2 * q_ticks + slack);
    }
}

// The daemon dies under a playing or a paused stream and comes back: the
// clock goes on by itself from where it stood (never back, no jump ahead),
// and the sound comes back within a second of the daemon's return at the
// host's format, with no call of the host's but its writes and reads; the
// report says what is true at each moment.
TEST_F(StreamClockStart, DaemonRestartBringsTheSoundBack)
{
    const bool rows[] = {false, true}; // paused while the daemon is away
    for (bool paused : rows) {
        SCOPED_TRACE(paused ? "paused" : "playing");
        mavo_instance *inst = make_inst();
        ASSERT_EQ(mavo_audio_init(inst, "{\"rate\":44100}"), MAVO_OK);
        ASSERT_TRUE(wait_report(inst, 3000, stream_ready));
        // The new stream plays at the volume the host set on the old one.
        ASSERT_EQ(mavo_audio_set_volume(inst, 0.8f), MAVO_OK);
        sine_source src(1000, 0.5f, 44100, 2);
        paced_writer w{inst, &src};
        w.rate = 44100;
        // The sound goes on where the clock stands: a cycle past the frames
        // the outage passed over, which the writer's lead must cover.
        w.lead_ms = 300;
        std::vector<clock_sample> samples;
        // The host's thread reads the clock and, once the daemon is gone,
        // the report until it says so (audio calls do not overlap).
        struct host_reads {
            sampler s;
            std::atomic<bool> gone{false}, seen{false};
            json lost;
            static void each(void *p)
            {
                auto *h = static_cast<host_reads *>(p);
                sampler::take(&h->s);
                if (!h->gone || h->seen)
                    return;
                h->lost = audio_report(h->s.inst);
                if (h->lost["degraded"] == 1)
                    h->seen = true;
            }
        } h{{inst, &samples}};
        w.run_until(0.6, host_reads::each, &h);
        std::thread host;
        int64_t p0 = 0;
        if (paused) {
            ASSERT_EQ(mavo_audio_set_paused(inst, 1), MAVO_OK);
            p0 = mono_ns_now();
        } else {
            host = std::thread([&] { w.run_until(4.0, host_reads::each, &h); });
        }
        sleep_ms(200);
        int64_t clock_at_death = paused ? lb_audio_clock_now(inst) : 0;
        daemon_->kill_daemon();
        h.gone = true;
        for (int i = 0; i < 100 && !h.seen; i++) {
            if (paused)
                host_reads::each(&h);
            sleep_ms(10);
        }
        json lost = h.lost;
        std::string why;
        ASSERT_TRUE(daemon_->restart(&why)) << why;
        const int64_t back_t = mono_ns_now();
        // The capture is this process's own use of PipeWire, which the
        // library cannot serialise with its own: it starts once the new
        // stream is connected (so it may only see the sound later than it
        // came back).
        for (int i = 0; i < 300 && au_get(inst->audio.count.reconnects) < 1; i++)
            sleep_ms(10);
        pw_capture cap(6);
        bool capturing = cap.start(daemon_->sink_name(), &why);
        if (paused) {
            // Still paused: the clock stood where the pause left it.
            for (int i = 0; i < 50; i++, sleep_ms(4))
                sampler::take(&h.s);
            EXPECT_EQ(samples.back().clock, clock_at_death);
            ASSERT_EQ(mavo_audio_set_paused(inst, 0), MAVO_OK);
            w.paused_total_ns += mono_ns_now() - p0;
            w.run_until(2.6, sampler::take, &h.s);
        } else {
            host.join();
        }
        for (int64_t until = mono_ns_now() + 300000000; mono_ns_now() < until; sleep_ms(2))
            sampler::take(&h.s);
        cap.stop();
        json rep = audio_report(inst);
        mavo_destroy(inst);
        ASSERT_TRUE(capturing) << why;

        EXPECT_EQ(lost["degraded"], 1);
        EXPECT_EQ(lost["mode"], "sink");
        EXPECT_EQ(lost["clock"], "virtual");
        EXPECT_EQ(lost["reason"].get<std::string>().rfind("PipeWire stream lost", 0), 0u)
            << lost["reason"];
        EXPECT_EQ(rep["degraded"], 0);
        EXPECT_EQ(rep["connected"], 1);
        EXPECT_EQ(rep["reconnects"], 1);
        EXPECT_EQ(rep["rate"], 44100);
        EXPECT_EQ(rep["reason"], "connected to PipeWire");
        EXPECT_EQ(rep["clock"], "pipewire");

        // The sound is back within a second of the daemon's return.
        std::vector<float> mono = cap.left(0, (int64_t)cap.samples().size() / 2);
        int64_t onset = capture_onset(mono, 0.25f);
        ASSERT_GE(onset, 0) << "no sound after the daemon came back";
        int64_t heard_t = -1;
        for (const pw_capture_cycle &c : cap.cycles())
            if (c.first + c.frames > onset) {
                heard_t = c.mono_ns;
                break;
            }
        printf("%s: sound back %.0f ms after the daemon\n", paused ? "paused" : "playing",
               (heard_t - back_t) / 1e6);
        // (A sanitizer's build takes longer to set a stream up.)
        EXPECT_LT(heard_t - back_t, timing_reliable() ? 1000000000 : 3000000000);
        EXPECT_NEAR(capture_frequency(mono, onset + 4800, 24000, pw_capture::RATE), 1000.0, 5.0);
        EXPECT_NEAR(capture_rms(mono, onset + 4800, 24000), 0.8 * 0.5 / std::sqrt(2.0), 0.005);
        EXPECT_EQ(rep["volume"], 0.8);
        EXPECT_EQ(rep["volume_control"], "stream"); // the new stream's own control

        // Never back; no jump ahead of the wall time between two readings
        // beyond a cycle (the daemon's largest quantum at 48 kHz) and the
        // scheduling allowance.
        clock_steps st = steps_of(samples, INT64_MAX);
        EXPECT_LE(st.worst_back, 0) << "step back";
        double worst_jump = 0;
        int64_t worst_at = 0;
        for (size_t i = 1; i < samples.size(); i++) {
            double jump = (double)(samples[i].clock - samples[i - 1].clock) -
                          (double)(samples[i].t - samples[i - 1].t) / 100;
            if (jump > worst_jump)
                worst_jump = jump, worst_at = samples[i].t;
        }
        printf("worst jump %.1f ms, %.0f ms after the daemon came back\n", worst_jump / 1e4,
               (worst_at - back_t) / 1e6);
        EXPECT_LE(worst_jump, 2048 * 1e7 / 48000 + 30000);
    }
}

// A new stream written at once, as a host does: the clock stands at the
// first frame's pts until that frame is heard, then moves with the sound,
// at every quantum the graph may run (forced here, from 64 to 8192 frames).
TEST_F(StreamClockStart, FirstSoundIsWhereTheClockStands)
{
    struct setting {
        const char *key;
        const char *value;
    };
    auto set = [](const setting &s) {
        std::string out;
        const char *argv[] = {"pw-metadata", "-n", "settings", "0", s.key, s.value, nullptr};
        return pw_daemon::run_tool(argv, 5000, &out);
    };
    ASSERT_TRUE(set({"clock.max-quantum", "8192"}));
    const int quanta[] = {64, 256, 1024, 2048, 8192};
    for (int quantum : quanta) {
        SCOPED_TRACE(quantum);
        const std::string q = std::to_string(quantum);
        ASSERT_TRUE(set({"clock.force-quantum", q.c_str()}));
        for (int attempt = 0; attempt < 3; attempt++) {
            pw_capture cap(4);
            ASSERT_TRUE(capture_sink(cap));
            const double q_ticks = quantum * 1e7 / 48000;
            mavo_instance *inst = make_inst();
            ramp_source src(2);
            paced_writer w{inst, &src};
            w.pts0 = 20000000;
            w.lead_ms = std::max(100, 2 * quantum * 1000 / 48000);
            std::vector<clock_sample> samples;
            sampler s{inst, &samples};
            w.run_until(1.2, sampler::take, &s);
            cap.stop();
            mavo_destroy(inst);
            ASSERT_EQ(cap.quantum(), quantum);

            const double slack = capture_slack(cap);
            audible_map heard(cap);
            // A session manager that links the stream only after the half
            // second of grace (a loaded machine) rightly lets the clock run
            // on the wall clock first: that run says nothing here.
            int64_t first_heard = -1;
            for (const clock_sample &c : samples)
                if (first_heard < 0 && heard.recorded(c.t) && heard.frame_at(c.t, 0) >= 0)
                    first_heard = c.t - w.t0_ns;
            if (first_heard > 450000000 && attempt < 2) {
                printf("quantum %d: first sound %.0f ms after the first write, past the grace; "
                       "again\n", quantum, first_heard / 1e6);
                continue;
            }
            double worst_before = 0, worst_after = 0;
            int64_t before = 0, after = 0, outside = 0;
            for (const clock_sample &c : samples) {
                double f = heard.frame_at(c.t, 0);
                bool early = first_heard < 0 || c.t - w.t0_ns < first_heard;
                // (Past the first sound, a reading the capture has no frame
                // for, at its end or in a cycle it lost, says nothing.)
                if (f > 1e17 || (f < 0 && !early) || !heard.recorded(c.t))
                    continue;
                double lead = (double)(c.clock - w.pts0) - (f < 0 ? 0.0 : f * 1e7 / 48000);
                if (early) {
                    worst_before = std::max(worst_before, lead);
                    before++;
                } else if (c.t - w.t0_ns < 1000000000) {
                    worst_after = std::max(worst_after, std::fabs(lead));
                    after++;
                    if (std::fabs(lead) > q_ticks + slack)
                        outside++;
                }
            }
            printf("quantum %d: lead before the first sound %.1f ms (%lld readings), after it "
                   "%.1f ms (%lld readings); allowance %.1f ms\n",
                   quantum, worst_before / 1e4, (long long)before, worst_after / 1e4,
                   (long long)after, (q_ticks + slack) / 1e4);
            EXPECT_GT(before, 0);
            EXPECT_GT(after, 0);
            // Not one reading ahead of the first sound by more than a quantum;
            // after it, a rare cycle held up on a loaded machine may cost a
            // reading, never a lasting offset.
            EXPECT_LE(worst_before, q_ticks + slack);
            EXPECT_LE(outside * 50, after) << "worst after the first sound " << worst_after / 1e4;
            break;
        }
    }
    EXPECT_TRUE(set({"clock.force-quantum", "0"}));
    EXPECT_TRUE(set({"clock.max-quantum", "0"}));
}


// A sink heard later than the graph finishes it (its port declares the
// delay, as an ALSA sink declares its device queue; here the delay is real
// and exact): the clock gives the frame being heard, not the one the graph
// has just finished, from the first sound on, through a pause (the sink
// plays out what it holds) and to the end. When the delay grows, the
// sound stands still for the difference: the clock stands too instead of
// stepping back, and follows the sound again once the stream knows the new
// delay.
TEST_F(StreamClockStart, FollowsASinkHeardLater)
{
    const int delay_before = 4800, delay_after = 9600; // 100 ms, then 200 ms
    delay_line line;
    std::string why;
    ASSERT_TRUE(line.start("mavo-test-delay-sink", daemon_->sink_name(), delay_before, &why))
        << why;
    pw_capture cap(6);
    ASSERT_TRUE(cap.start(daemon_->sink_name(), &why)) << why;
    mavo_instance *inst =
        make_inst("\"audio_node\":\"mavo-test-delay-sink\",\"audio_latency_ms\":6");
    ASSERT_TRUE(wait_report(inst, 3000, stream_ready));
    // The stream's time has the delay from its link: the report counts it.
    EXPECT_TRUE(wait_report(inst, 3000, [](const json &j) {
        return j["latency_frames"] >= 4800 && j["latency_frames"] < 4800 + 4096;
    })) << audio_report(inst)["latency_frames"];

    const int64_t pts0 = 40000000;
    ramp_source src(2);
    paced_writer w{inst, &src};
    w.pts0 = pts0;
    std::vector<clock_sample> samples;
    sampler s{inst, &samples};
    w.run_until(0.7, sampler::take, &s);
    // Paused: the sink plays out what it holds, the clock with it.
    ASSERT_EQ(mavo_audio_set_paused(inst, 1), MAVO_OK);
    const int64_t p0 = mono_ns_now();
    while (mono_ns_now() - p0 < 400000000) {
        sampler::take(&s);
        sleep_ms(1);
    }
    ASSERT_EQ(mavo_audio_set_paused(inst, 0), MAVO_OK);
    w.paused_total_ns += mono_ns_now() - p0;
    w.run_until(1.5, sampler::take, &s);
    const int64_t grow_t = mono_ns_now();
    ASSERT_TRUE(line.set_delay(delay_after));
    w.run_until(2.5, sampler::take, &s);
    // What the sink still holds is heard out.
    const int64_t until = mono_ns_now() + 450000000;
    while (mono_ns_now() < until) {
        sampler::take(&s);
        sleep_ms(1);
    }
    cap.stop();
    EXPECT_EQ(audio_report(inst)["clock"], "pipewire");
    EXPECT_GE(audio_report(inst)["latency_frames"], delay_after);
    mavo_destroy(inst);
    line.stop();

    const int quantum = cap.quantum();
    ASSERT_GT(quantum, 0);
    const double q_ticks = quantum * 1e7 / 48000;
    const double slack = capture_slack(cap);
    audible_map heard(cap);
    ASSERT_GT(samples.size(), 500u);
    EXPECT_LE(steps_of(samples, INT64_MAX).worst_back, 0) << "step back";

    // The new delay reaches the stream through the daemon some cycles after
    // the sink began to play with it: until then the clock may run ahead of
    // the sound that stands, by the difference at most.
    const int64_t settle_ns = 400000000;
    struct phase {
        const char *name;
        int64_t from, to;
        double bound;
        double worst = 0;
        int64_t checked = 0, outside = 0, before_sound = 0;
        std::string examples; // the first readings beyond the bound: when, and the lead
    };
    phase phases[] = {
        {"before the delay grew", 0, grow_t, q_ticks + slack},
        {"while the new delay comes", grow_t, grow_t + settle_ns,
         (delay_after - delay_before) * 1e7 / 48000 + q_ticks + slack},
        {"after it came", grow_t + settle_ns, INT64_MAX, q_ticks + slack},
    };
    bool sounded = false;
    for (const clock_sample &c : samples) {
        double f = heard.frame_at(c.t, 0);
        // (Past the first sound, a reading the capture has no frame for, at
        // its end, says nothing.)
        if (f > 1e17 || (f < 0 && sounded))
            continue;
        sounded = sounded || f >= 0;
        for (phase &p : phases) {
            if (c.t < p.from || c.t >= p.to)
                continue;
            // Before the first frame is heard the clock stands at the base.
            double lead = (double)(c.clock - pts0) - (f < 0 ? 0.0 : f * 1e7 / 48000);
            if (f < 0)
                p.before_sound++;
            p.worst = std::max(p.worst, std::fabs(lead));
            p.checked++;
            if (std::fabs(lead) > p.bound && p.outside++ < 3)
                p.examples += " " + std::to_string((c.t - samples.front().t) / 1000000) +
                              " ms: " + std::to_string((int64_t)lead / 10) + " us;";
        }
    }
    for (const phase &p : phases) {
        SCOPED_TRACE(p.name);
        printf("clock vs heard through a %d then %d frame delay, %s: worst %.1f ms over %lld "
               "readings (%lld before the first sound), %lld beyond %.1f ms (quantum %d)\n",
               delay_before, delay_after, p.name, p.worst / 1e4, (long long)p.checked,
               (long long)p.before_sound, (long long)p.outside, p.bound / 1e4, quantum);
        EXPECT_GT(p.checked, 100);
        EXPECT_LE(p.outside * 50, p.checked) << p.examples;
    }
    // Every frame written was heard: the clock ends where the sound does.
    EXPECT_NEAR((double)samples.back().clock, (double)(pts0 + 25000000), 1.0);
}
