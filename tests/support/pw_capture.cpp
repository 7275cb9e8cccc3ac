// SPDX-License-Identifier: MIT
// The monitor capture helper and the sine analysis used by the audio tests.
#include "pw_capture.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include <pipewire/pipewire.h>
#include <pipewire/thread-loop.h>
#include <spa/param/audio/raw.h>

#include "pw_test_lib.h"

namespace {

// Monotonic time does not jump when the wall clock is set, so differences between cycles and
// timeouts hold.
int64_t mono_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

// Declared ahead because CAP_EVENTS needs its address, while its body needs the complete impl
// type.
void on_cap_process(void *data);

const pw_stream_events CAP_EVENTS = pw_test_events(nullptr, on_cap_process);

} // namespace

// Handed to PipeWire as the callback's data, so it must outlive the stream; stop() closes the
// connection before deleting it.
struct pw_capture::impl {
    pw_capture *owner;
    pw_test_conn conn;
    pw_stream *stream = nullptr;
};

namespace {

// Runs on PipeWire's realtime data thread, as the stream connects with PW_STREAM_FLAG_RT_PROCESS,
// so nothing here should block or allocate.
void on_cap_process(void *data)
{
    auto *p = static_cast<pw_capture::impl *>(data);
    const pw_test_api *a = pw_test_lib();
    pw_buffer *b = a->dequeue(p->stream);
    if (!b)
        return;
    uint32_t size = 0;
    if (const float *f = pw_test_samples(b->buffer, &size)) {
        pw_time t{};
        // Zero stands for "graph time unknown", and missed_cycles() then relies on the monotonic
        // times alone.
        int64_t graph_ns = a->get_time && a->get_time(p->stream, &t) == 0 ? t.now : 0;
        // Turns bytes into frames: 8192 bytes of stereo float are 8192 / (2 * 4) = 1024 frames.
        p->owner->on_buffer(
            f, (int32_t)(size / ((uint32_t)p->owner->channels() * sizeof(float))), graph_ns);
    }
    // Queued back even when it held no samples; buffers kept here would leave the stream with none
    // to fill.
    a->queue(p->stream, b);
}

} // namespace

pw_capture::pw_capture(int max_seconds)
    : pw_capture(max_seconds, {SPA_AUDIO_CHANNEL_FL, SPA_AUDIO_CHANNEL_FR})
{
}

// Both vectors get their full size here so that on_buffer() never allocates on the data thread. An
// empty list or more than eight positions falls back to stereo.
pw_capture::pw_capture(int max_seconds, const std::vector<uint32_t> &positions)
    : positions_(positions), max_frames_((int64_t)max_seconds * RATE)
{
    if (positions_.empty() || positions_.size() > 8)
        positions_ = {SPA_AUDIO_CHANNEL_FL, SPA_AUDIO_CHANNEL_FR};
    samples_.resize((size_t)max_frames_ * positions_.size());
    // Room for cycles of 16 frames on average, plus 16 spare: 48000 frames give 3016 entries.
    cycles_.resize((size_t)(max_frames_ / 16 + 16));
}

pw_capture::~pw_capture()
{
    stop();
}

// The only writer of the buffers and both counters, which is why it can read the counters relaxed.
// Once either vector is full, further audio is dropped.
void pw_capture::on_buffer(const float *data, int32_t frames, int64_t graph_ns)
{
    int64_t have = frames_.load(std::memory_order_relaxed);
    int64_t n = frames;
    // Clips the last buffer: with 47900 of 48000 frames taken, 1024 new ones become 100, and the
    // next call finds n at 0 and returns.
    if (have + n > max_frames_)
        n = max_frames_ - have;
    int64_t c = ncycles_.load(std::memory_order_relaxed);
    if (n <= 0 || c >= (int64_t)cycles_.size())
        return;
    const size_t ch = positions_.size();
    memcpy(&samples_[(size_t)have * ch], data, (size_t)n * ch * sizeof(float));
    cycles_[(size_t)c] = {mono_ns(), graph_ns, have, (int32_t)n};
    // The release stores come after the data they cover, so a reader that acquires a counter sees
    // complete entries. The cycle goes first, so whoever sees the new frame count also sees its
    // cycle.
    ncycles_.store(c + 1, std::memory_order_release);
    frames_.store(have + n, std::memory_order_release);
}

int64_t pw_capture::missed_cycles() const
{
    // Only the cycles published so far: the capture's data thread is still
    // writing the next one.
    size_t n = (size_t)ncycles_.load(std::memory_order_acquire);
    int64_t missed = 0;
    // A cycle the graph went on from without the capture shows in the
    // graph's times; a run of the capture held up past its cycle, which then
    // reads the next cycle's time, shows only in when it ran.
    for (size_t k = 1; k < n; k++) {
        const pw_capture_cycle &a = cycles_[k - 1], &b = cycles_[k];
        if (a.frames <= 0)
            continue;
        double cycle_ns = (double)a.frames * 1e9 / RATE;
        double gap = a.graph_ns && b.graph_ns ? (double)(b.graph_ns - a.graph_ns) : 0;
        gap = std::max(gap, (double)(b.mono_ns - a.mono_ns));
        // Below one and a half cycles counts as jitter. A gap of 3 cycles gives (int)(3 + 0.5) - 1
        // = 2 missed, and one of 1.6 gives 1.
        if (gap > 1.5 * cycle_ns)
            missed += std::max<int64_t>((int64_t)(gap / cycle_ns + 0.5) - 1, 1);
    }
    return missed;
}

// Picks the most frequent cycle size; on a tie the smaller wins, as the map is ordered. It reads
// all of cycles_, which holds unused zero entries until stop() trims it, so call it after stop().
int pw_capture::quantum() const
{
    std::map<int, int> sizes;
    for (const pw_capture_cycle &c : cycles_)
        sizes[c.frames]++;
    if (sizes.empty())
        return 0;
    return std::max_element(sizes.begin(), sizes.end(), [](auto &x, auto &y) {
               return x.second < y.second;
           })->first;
}

// An object serves one capture: the vectors are sized only in the constructor, and stop() trims
// them. Failures after impl is made go through stop(), and why must be non-null.
bool pw_capture::start(const std::string &target, std::string *why)
{
    p_ = new impl;
    p_->owner = this;
    if (!p_->conn.open("mavo-test-capture", "capture", why)) {
        stop();
        return false;
    }
    const pw_test_api *a = pw_test_lib();
    // stream.capture.sink makes the stream record what a sink plays, and target.object names that
    // sink. The null ends the argument list, and the new stream takes ownership of props.
    pw_properties *props = a->props_new(
        "media.type", "Audio", "media.category", "Capture", "media.role", "Music",
        "node.name", "mavo-test-capture", "stream.capture.sink", "true", "target.object",
        target.c_str(), nullptr);
    p_->stream = a->stream_new_simple(a->get_loop(p_->conn.loop), "mavo-test-capture", props,
                                      &CAP_EVENTS, p_);
    if (!p_->stream) {
        *why = "capture: no stream";
        stop();
        return false;
    }
    uint8_t buf[512];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buf, sizeof buf);
    const spa_pod *params[1] = {
        pw_test_f32_format(&b, RATE, positions_.data(), (uint32_t)positions_.size())};
    a->loop_start(p_->conn.loop);
    // Once the loop thread runs, stream calls from this thread need its lock. It is released
    // before waiting, so the loop can carry on with the connection.
    a->lock(p_->conn.loop);
    int r = a->stream_connect(p_->stream, PW_DIRECTION_INPUT, PW_ID_ANY,
                              (pw_stream_flags)(PW_STREAM_FLAG_AUTOCONNECT |
                                                PW_STREAM_FLAG_MAP_BUFFERS |
                                                PW_STREAM_FLAG_RT_PROCESS),
                              params, 1);
    a->unlock(p_->conn.loop);
    if (r < 0) {
        *why = "capture: connect failed " + std::to_string(r);
        stop();
        return false;
    }
    // Connecting is asynchronous, so only an arriving frame shows that the capture is linked and
    // running.
    if (!wait_frames(1, 5000)) {
        *why = "capture: no frames from the monitor of " + target;
        stop();
        return false;
    }
    return true;
}

// Polls every 2 ms. The count stops at max_frames_, so asking for more than that always ends in
// the timeout.
bool pw_capture::wait_frames(int64_t n, int timeout_ms) const
{
    int64_t until = mono_ns() + (int64_t)timeout_ms * 1000000;
    while (frames() < n) {
        if (mono_ns() > until)
            return false;
        timespec ts = {0, 2000000};
        nanosleep(&ts, nullptr);
    }
    return true;
}

void pw_capture::stop()
{
    if (!p_)
        return;
    // Closing comes before the delete and the resizes, because on_cap_process uses impl and both
    // vectors.
    p_->conn.close(&p_->stream, 1);
    delete p_;
    p_ = nullptr;
    int64_t n = frames_.load(std::memory_order_acquire);
    samples_.resize((size_t)n * positions_.size());
    cycles_.resize((size_t)ncycles_.load(std::memory_order_acquire));
}

std::vector<float> pw_capture::left(int64_t from, int64_t n) const
{
    return channel(0, from, n);
}

// Pulls one channel out of the interleaved samples: in stereo, frame 10 of channel 1 is at index
// 21. c must be a valid channel and from not negative. A range past the end gives a shorter
// result.
std::vector<float> pw_capture::channel(int c, int64_t from, int64_t n) const
{
    std::vector<float> out;
    const size_t ch = positions_.size();
    int64_t total = (int64_t)(samples_.size() / ch);
    for (int64_t i = from; i < from + n && i < total; i++)
        out.push_back(samples_[(size_t)i * ch + (size_t)c]);
    return out;
}

int64_t capture_onset(const std::vector<float> &mono, float threshold)
{
    for (size_t i = 0; i < mono.size(); i++) {
        if (std::fabs(mono[i]) > threshold)
            return (int64_t)i;
    }
    return -1;
}

// Counts rising zero crossings and divides the whole periods between the first and last by their
// time. At rate 48000, crossings at 100, 148 and 196 give 2 * 48000 / 96 = 1000 Hz. Fewer than two
// crossings span no period and give 0.
double capture_frequency(const std::vector<float> &mono, int64_t from, int64_t n, int rate)
{
    int64_t end = std::min<int64_t>(from + n, (int64_t)mono.size());
    int64_t first = -1, last = -1, count = 0;
    for (int64_t i = from + 1; i < end; i++) {
        if (mono[(size_t)i - 1] < 0.0f && mono[(size_t)i] >= 0.0f) {
            if (first < 0)
                first = i;
            last = i;
            count++;
        }
    }
    if (count < 2)
        return 0.0;
    return (double)(count - 1) * rate / (double)(last - first);
}

// A full-scale sine gives about 0.707 over whole periods; an empty range gives 0.
double capture_rms(const std::vector<float> &mono, int64_t from, int64_t n)
{
    int64_t end = std::min<int64_t>(from + n, (int64_t)mono.size());
    double sum = 0.0;
    int64_t k = 0;
    for (int64_t i = from; i < end; i++, k++)
        sum += (double)mono[(size_t)i] * mono[(size_t)i];
    return k ? std::sqrt(sum / (double)k) : 0.0;
}

// Length in samples of the longest unbroken run below the threshold; a sample exactly at it ends
// the run. With threshold 0.1, the samples 0, 0, 0.5, 0, 0, 0 give 3.
int64_t capture_longest_quiet(const std::vector<float> &mono, int64_t from, int64_t n,
                              float threshold)
{
    int64_t end = std::min<int64_t>(from + n, (int64_t)mono.size());
    int64_t best = 0, run = 0;
    for (int64_t i = from; i < end; i++) {
        run = std::fabs(mono[(size_t)i]) < threshold ? run + 1 : 0;
        best = std::max(best, run);
    }
    return best;
}
