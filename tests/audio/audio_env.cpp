// SPDX-License-Identifier: MIT
// Shared pieces of the audio tests (see audio_env.h).
#include "audio_env.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

// A missing daemon is recorded as a non-fatal failure and null is returned, so the test itself
// must stop on null. The environment export comes before the return, so instances and tools
// started afterwards see it.
pw_daemon *need_daemon()
{
    std::string why;
    pw_daemon *d = pw_daemon::shared(&why);
    if (!d)
        ADD_FAILURE() << "no test PipeWire daemon: " << why;
    else
        pw_daemon_export_env(*d);
    return d;
}

// extra is a fragment of JSON members without braces or a leading comma: "abi":2 with quiet set
// gives {"gl":"off","log":"quiet","abi":2}.
mavo_instance *make_inst(const std::string &extra, bool quiet)
{
    std::string cfg = "{\"gl\":\"off\"";
    if (quiet)
        cfg += ",\"log\":\"quiet\"";
    if (!extra.empty())
        cfg += "," + extra;
    cfg += "}";
    return mavo_create(cfg.c_str());
}

nlohmann::json audio_report(mavo_instance *inst)
{
    return nlohmann::json::parse(mavo_audio_info_json(inst));
}

nlohmann::json stats_report(mavo_instance *inst)
{
    return nlohmann::json::parse(mavo_stats_json(inst));
}

int64_t mono_ns_now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

// mkdtemp rewrites the X's inside templ, so the returned string is the real path; it is empty on
// failure. An empty TMPDIR counts as unset.
std::string make_temp_dir(const char *prefix)
{
    const char *tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    return mkdtemp(templ.data()) ? templ : std::string();
}

void sleep_ms(int ms)
{
    // tv_nsec must stay below one second, hence the split: 1500 ms becomes 1 s and 500000000 ns.
    timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

bool stream_ready(const nlohmann::json &j)
{
    return j["connected"] == 1;
}

// The predicate runs before the deadline is checked, so even a timeout of 0 looks at one report.
bool wait_report(mavo_instance *inst, int timeout_ms, bool (*pred)(const nlohmann::json &))
{
    int64_t until = mono_ns_now() + (int64_t)timeout_ms * 1000000;
    for (;;) {
        if (pred(audio_report(inst)))
            return true;
        if (mono_ns_now() > until)
            return false;
        sleep_ms(5);
    }
}

float sine_source::at(int64_t k) const
{
    // Reducing to a fraction of a cycle in double keeps late frames precise: 1000 Hz at rate
    // 48000, k = 60 is 1.25 cycles, so ph is 0.25.
    double ph = std::fmod((double)k * freq_ / rate_, 1.0);
    return amp_ * (float)std::sin(2.0 * M_PI * ph);
}

int64_t ramp_source::frame_of(float v)
{
    // Only the exact value: a sample scaled on the way (a fade where a
    // stream is linked while it plays) belongs to no frame.
    long k = std::lround(std::fabs((double)v) * 80000.0) - 1;
    // Frame k has magnitude (k + 1) / 80000, so 0.5 is frame 39999 and silence yields -1 instead
    // of frame 0. The sign is ignored.
    return k >= 0 && k < 40000 && std::fabs(v) == (float)(k + 1) / 80000.0f ? k : -1;
}

std::vector<float> signal_source::next(int frames)
{
    std::vector<float> out((size_t)frames * channels_);
    for (int i = 0; i < frames; i++) {
        float v = at(pos_ + i);
        for (int c = 0; c < channels_; c++)
            out[(size_t)i * channels_ + c] = v;
    }
    pos_ += frames;
    return out;
}

int write_frames(mavo_instance *inst, const std::vector<float> &buf, int frames, int64_t pts)
{
    const uint8_t *planes[1] = {reinterpret_cast<const uint8_t *>(buf.data())};
    int bytes = (int)(buf.size() * sizeof(float));
    return lb_audio_write(inst, planes, &bytes, frames, pts);
}

// seconds counts from the source's start, not from this call: run_until(1) followed by
// run_until(2.5) adds 1.5 s.
void paced_writer::run_until(double seconds, void (*each)(void *), void *arg)
{
    int64_t target = (int64_t)(seconds * rate);
    while (src->produced() < target) {
        int n = (int)std::min<int64_t>(chunk, target - src->produced());
        // Ticks of 100 ns, taken before next() advances the source: frame 24000 at rate 48000 is
        // pts0 + 5000000.
        int64_t pts = pts0 + src->produced() * 10000000 / rate;
        std::vector<float> buf = src->next(n);
        // The first chunk starts the clock. Later ones record the lead left just before writing,
        // hence minus n: 100 ms already written after 120 ms elapsed gives -20 ms.
        if (t0_ns == 0)
            t0_ns = mono_ns_now();
        else
            min_ahead_ns = std::min(min_ahead_ns, (src->produced() - n) * 1000000000 / rate -
                                                      (mono_ns_now() - t0_ns - paused_total_ns));
        write_frames(inst, buf, n, pts);
        for (;;) {
            // Runs at least once per chunk, then about every millisecond while the lead is too
            // large.
            if (each)
                each(arg);
            int64_t ahead_ns = src->produced() * 1000000000 / rate -
                               (mono_ns_now() - t0_ns - paused_total_ns);
            if (ahead_ns < (int64_t)lead_ms * 1000000)
                break;
            sleep_ms(1);
        }
    }
}

bool scheduling_disturbed(const pw_capture &cap, mavo_instance *inst, const paced_writer &w)
{
    int late = audio_report(inst)["missed_cycles"];
    int64_t missed = cap.missed_cycles();
    bool behind = w.min_ahead_ns < 0;
    if (late == 0 && missed == 0 && !behind)
        return false;
    printf("held up by the machine: the stream missed %d cycles, the capture %lld, the writer "
           "%s (least lead %.1f ms)\n",
           late, (long long)missed, behind ? "fell behind" : "kept its lead",
           (double)w.min_ahead_ns / 1e6);
    return true;
}

nlohmann::json pw_dump()
{
    const char *argv[] = {"pw-dump", nullptr};
    std::string out;
    if (!pw_daemon::run_tool(argv, 5000, &out))
        return nlohmann::json::array();
    // Parsing without exceptions turns a malformed dump into an empty array, in which lookups find
    // nothing.
    nlohmann::json j = nlohmann::json::parse(out, nullptr, false);
    return j.is_discarded() ? nlohmann::json::array() : j;
}

// The result points into dump, which must outlive it.
static const nlohmann::json *find_node(const nlohmann::json &dump, const std::string &name)
{
    for (const auto &o : dump) {
        if (o.value("type", "") != "PipeWire:Interface:Node")
            continue;
        const auto &props = o["info"]["props"];
        if (props.is_object() && props.value("node.name", "") == name)
            return &o;
    }
    return nullptr;
}

nlohmann::json node_props(const nlohmann::json &dump, const std::string &name)
{
    const nlohmann::json *n = find_node(dump, name);
    return n ? (*n)["info"]["props"] : nlohmann::json();
}

int node_id(const nlohmann::json &dump, const std::string &name)
{
    const nlohmann::json *n = find_node(dump, name);
    return n ? (*n)["id"].get<int>() : -1;
}

std::vector<int> linked_to(const nlohmann::json &dump, const std::string &from)
{
    std::vector<int> ids;
    int id = node_id(dump, from);
    for (const auto &o : dump) {
        if (o.value("type", "") != "PipeWire:Interface:Link")
            continue;
        const auto &info = o["info"];
        // The default -2 differs from node_id's -1, so an absent source node does not match a link
        // lacking this field. Each matching link adds an entry, so ids can repeat.
        if (info.value("output-node-id", -2) == id)
            ids.push_back(info.value("input-node-id", -1));
    }
    return ids;
}
