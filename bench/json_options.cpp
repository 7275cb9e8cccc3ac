// SPDX-License-Identifier: MIT
// Cost of reading option texts against a floor measured in the same run: one
// validating parse of the same text. The ratio is what the reading costs in
// parses, so a reader that scans the text again for every key shows it.
//  - creation: the configuration read key by key and its unknown-key check
//    from the same parse, as the instance's creation does, on a text of 16
//    keys;
//  - renderer start: the unknown-key check and the twenty key reads the
//    renderer's start makes, from the check's parse;
//  - audio start: the unknown-key check and the seven reads of the audio
//    start's options, from the check's parse.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "audio/stream.h"
#include "core/config.h"
#include "core/instance.h"
#include "core/json_opts.h"
#include "core/json_root.h"
#include "core/keys.h"
#include "mavo/mavo.h"

namespace {

const int SAMPLES = 31;
const int ROUNDS = 2000;

const char *k_config =
    R"({"video_w":1920,"video_h":1080,"gl":"off","present":"direct","convert":"auto",)"
    R"("audio":"off","audio_rate":48000,"audio_ch":2,"audio_latency_ms":40,)"
    R"("audio_name":"bench stream","hwdec":"auto","hw_device":"","hw_zero_copy":true,)"
    R"("frame_log":true,"log":"quiet","abi":2})";

const char *k_audio_options =
    R"({"mode":"sink","rate":48000,"channels":6,"node":"alsa_output.hdmi-stereo"})";

const char *k_gl_options =
    R"({"width":1280,"height":720,"es":3,"vsync":0,"shader_es":0,"current":false,)"
    R"("own_display":false,"own_context":false,"own_surface":false})";

// Keeps the results alive (a plain store through a volatile, not a compound one).
volatile int64_t g_sink;
void keep(int64_t v)
{
    g_sink = v;
}

double now_ns()
{
    return (double)std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

template <typename F> double median_ns(F &&f)
{
    std::vector<double> t;
    for (int s = 0; s < SAMPLES; s++) {
        double t0 = now_ns();
        for (int r = 0; r < ROUNDS; r++)
            f();
        t.push_back((now_ns() - t0) / ROUNDS);
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

void parse_once(const char *text)
{
    mavo_json_root root;
    keep((int64_t)mavo_json_parse_root(text, strlen(text), &root) + (int64_t)root.count);
}

// The reads of the renderer's start, in its order, from the check's parse
// as the start makes them.
void renderer_reads(mavo_instance *inst, const char *text)
{
    mavo_opts o;
    int64_t v = mavo_opts_check(inst, "mavo_gl_init", text, mavo_gl_option_keys, &o);
    v += mavo_json_int(o, "width", 0) + mavo_json_int(o, "height", 0) +
         mavo_json_int(o, "shader_es", 0);
    v += mavo_json_i64(o, "display", 0) + mavo_json_i64(o, "context", 0) +
         mavo_json_i64(o, "surface", 0) + mavo_json_int(o, "framebuffer", -1) +
         mavo_json_bool(o, "current", 0) + mavo_json_bool(o, "current", 0);
    v += mavo_json_i64(o, "get_proc_address", 0) + mavo_json_bool(o, "own_display", 0) +
         mavo_json_bool(o, "own_context", 0) + mavo_json_bool(o, "own_surface", 0);
    v += mavo_json_int(o, "width", 0) + mavo_json_int(o, "height", 0) +
         mavo_json_i64(o, "display", 0) + mavo_json_i64(o, "context", 0) +
         mavo_json_i64(o, "surface", 0) + mavo_json_int(o, "es", 3) + mavo_json_int(o, "vsync", 0) +
         mavo_json_int(o, "framebuffer", -1) + mavo_json_int(o, "shader_es", 0);
    keep(v);
}

// The audio start's reads, from the unknown-key check's parse as
// mavo_audio_init makes them.
void audio_reads(mavo_instance *inst, const char *text)
{
    mavo_opts o;
    int64_t v = mavo_opts_check(inst, "mavo_audio_init", text, mavo_audio_option_keys, &o);
    mavo_au_start_opts so;
    mavo_au_read_opts(inst->cfg, o, &so);
    keep(v + so.mode + so.rate + so.channels + so.iec + so.codec_rate + so.iec_fmt[0] +
         so.node[0]);
}

} // namespace

int main()
{
    mavo_instance *inst = mavo_create(R"({"gl":"off","audio":"off","log":"quiet"})");
    if (!inst) {
        fprintf(stderr, "no instance\n");
        return 1;
    }
    mavo_config cfg;
    const double cfg_floor = median_ns([] { parse_once(k_config); });
    const double cfg_read = median_ns([&] {
        mavo_json_root root;
        keep(mavo_cfg_parse(&cfg, k_config, &root) +
             mavo_opts_check_keys(inst, "mavo_create", root, nullptr));
    });
    const double gl_floor = median_ns([] { parse_once(k_gl_options); });
    const double gl_read = median_ns([&] { renderer_reads(inst, k_gl_options); });
    const double au_floor = median_ns([] { parse_once(k_audio_options); });
    const double au_read = median_ns([&] { audio_reads(inst, k_audio_options); });
    printf("creation's configuration read: %8.0f ns, one parse %6.0f ns, ratio %5.1f\n", cfg_read,
           cfg_floor, cfg_read / cfg_floor);
    printf("renderer start's option reads: %8.0f ns, one parse %6.0f ns, ratio %5.1f\n", gl_read,
           gl_floor, gl_read / gl_floor);
    printf("audio start's option reads:    %8.0f ns, one parse %6.0f ns, ratio %5.1f\n", au_read,
           au_floor, au_read / au_floor);
    mavo_destroy(inst);
    return 0;
}
