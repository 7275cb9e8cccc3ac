// SPDX-License-Identifier: MIT
// The audio start's options: what a host's text settles to, read from one
// parse, and the starts the library makes itself (a new format from the
// core, passthrough), which must settle as their option text would.
#include <climits>
#include <cstring>
#include <string>

#include "audio_env.h"
#include "core/config.h"
#include "core/json_opts.h"
#include "support/alloc_count.h"

namespace {

// The configuration the defaults come from: none of them is a default of
// the record itself.
const char *k_config =
    R"({"audio":"virtual","audio_rate":44100,"audio_ch":6,"audio_node":"cfg-node"})";

mavo_config config()
{
    mavo_config cfg;
    EXPECT_EQ(mavo_cfg_parse(&cfg, k_config), MAVO_OK);
    return cfg;
}

struct settled {
    int mode, rate, channels, iec, codec_rate;
    std::string iec_fmt, node;
};

void expect_record(const mavo_au_start_opts &o, const settled &want)
{
    EXPECT_EQ(o.mode, want.mode);
    EXPECT_EQ(o.rate, want.rate);
    EXPECT_EQ(o.channels, want.channels);
    EXPECT_EQ(o.iec, want.iec);
    EXPECT_EQ(o.codec_rate, want.codec_rate);
    EXPECT_EQ(o.iec_fmt, want.iec_fmt);
    EXPECT_EQ(o.node, want.node);
}

} // namespace

// Each key's type rule, default, clamp and cut, the first of duplicate keys,
// members past the ones the parse records, texts that are no object; the
// reads allocate nothing.
TEST(AudioStartOptions, SettleFromOneParse)
{
    const mavo_config cfg = config();
    const settled defaults = {MAVO_AUDIO_VIRTUAL, 44100, 6, 0, 44100, "", "cfg-node"};
    std::string many = "{";
    for (int i = 0; i < 70; i++)
        many += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    many += R"("rate":32000,"node":"late"})";
    const std::string long_node = std::string(300, 'n');
    const std::string long_opts = R"({"node":")" + long_node + "\"}";
    struct row {
        const char *opts;
        settled want;
    };
    const row rows[] = {
        {nullptr, defaults},
        {"", defaults},
        {"{}", defaults},
        {R"({"rate":32000)", defaults},  // invalid: no keys
        {R"([{"rate":32000}])", defaults}, // not an object
        {R"({"mode":"off","rate":96000,"channels":2})",
         {MAVO_AUDIO_OFF, 96000, 2, 0, 96000, "", "cfg-node"}},
        {R"({"mode":0})", {MAVO_AUDIO_SINK, 44100, 6, 0, 44100, "", "cfg-node"}},
        {R"({"mode":true})", {MAVO_AUDIO_VIRTUAL, 44100, 6, 0, 44100, "", "cfg-node"}},
        {R"({"mode":"pipewire"})", {MAVO_AUDIO_SINK, 44100, 6, 0, 44100, "", "cfg-node"}},
        {R"({"mode":null})", defaults},
        {R"({"rate":7999})", {MAVO_AUDIO_VIRTUAL, 8000, 6, 0, 8000, "", "cfg-node"}},
        {R"({"rate":384001})", {MAVO_AUDIO_VIRTUAL, 384000, 6, 0, 384000, "", "cfg-node"}},
        {R"({"rate":false})", {MAVO_AUDIO_VIRTUAL, 8000, 6, 0, 8000, "", "cfg-node"}},
        {R"({"rate":-1})", {MAVO_AUDIO_VIRTUAL, 8000, 6, 0, 8000, "", "cfg-node"}},
        {R"({"rate":"48000"})", defaults},
        {R"({"rate":48000.0})", defaults},
        // An integer's low 32 bits: 2^32 + 48000.
        {R"({"rate":4295015296})", {MAVO_AUDIO_VIRTUAL, 48000, 6, 0, 48000, "", "cfg-node"}},
        {R"({"rate":32000,"rate":96000})",
         {MAVO_AUDIO_VIRTUAL, 32000, 6, 0, 32000, "", "cfg-node"}},
        {R"({"channels":0})", {MAVO_AUDIO_VIRTUAL, 44100, 1, 0, 44100, "", "cfg-node"}},
        {R"({"channels":-2})", {MAVO_AUDIO_VIRTUAL, 44100, 1, 0, 44100, "", "cfg-node"}},
        {R"({"channels":9})", {MAVO_AUDIO_VIRTUAL, 44100, 8, 0, 44100, "", "cfg-node"}},
        {R"({"iec":6,"iec_fmt":"eac3","rate":192000,"codec_rate":48000,"channels":2})",
         {MAVO_AUDIO_VIRTUAL, 192000, 2, 6, 48000, "eac3", "cfg-node"}},
        // The codec's rate is taken as given.
        {R"({"codec_rate":0})", {MAVO_AUDIO_VIRTUAL, 44100, 6, 0, 0, "", "cfg-node"}},
        {R"({"codec_rate":500000})", {MAVO_AUDIO_VIRTUAL, 44100, 6, 0, 500000, "", "cfg-node"}},
        {R"({"iec_fmt":"truehd-and-then-some"})",
         {MAVO_AUDIO_VIRTUAL, 44100, 6, 0, 44100, "truehd-and-then", "cfg-node"}},
        {R"({"iec_fmt":3})", defaults},
        {R"({"node":""})", defaults},
        {R"({"node":7})", defaults},
        {R"({"node":"my-sink"})", {MAVO_AUDIO_VIRTUAL, 44100, 6, 0, 44100, "", "my-sink"}},
        {R"({"node":"a\u00e9\"b\\"})", {MAVO_AUDIO_VIRTUAL, 44100, 6, 0, 44100, "", "a\xc3\xa9\"b\\"}},
        {long_opts.c_str(), {MAVO_AUDIO_VIRTUAL, 44100, 6, 0, 44100, "", long_node.substr(0, 255)}},
        {many.c_str(), {MAVO_AUDIO_VIRTUAL, 32000, 6, 0, 32000, "", "late"}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.opts ? r.opts : "(null)");
        mavo_opts parsed;
        mavo_opts_parse(r.opts, &parsed);
        mavo_au_start_opts o;
        memset(&o, 0x5a, sizeof o); // every field is written
        if (alloc_count_supported())
            alloc_count_begin();
        mavo_au_read_opts(cfg, parsed, &o);
        if (alloc_count_supported())
            EXPECT_EQ(alloc_count_end(), 0u);
        expect_record(o, r.want);
    }
}

// The library restarts the stream for a new format from the core, and for
// passthrough or back from it, at a format of its own making: that start is
// the one the option text {"mode":M,"rate":R,"channels":C} would give, at
// the ends of int32 too, and into an instance the audio start runs on.
TEST(AudioStartOptions, LibraryRestartsSettleAsTheirText)
{
    const mavo_config cfg = config();
    struct row {
        int mode, rate, channels;
    };
    const row rows[] = {
        {MAVO_AUDIO_SINK, 48000, 2},      {MAVO_AUDIO_VIRTUAL, 44100, 6},
        {MAVO_AUDIO_OFF, 96000, 8},       {MAVO_AUDIO_VIRTUAL, INT_MAX, INT_MAX},
        {MAVO_AUDIO_VIRTUAL, INT_MIN, INT_MIN}, {MAVO_AUDIO_VIRTUAL, 0, 0},
        {MAVO_AUDIO_VIRTUAL, 7999, 9},    {MAVO_AUDIO_VIRTUAL, 384001, -1},
    };
    for (const row &r : rows) {
        const std::string text = "{\"mode\":" + std::to_string(r.mode) +
                                 ",\"rate\":" + std::to_string(r.rate) +
                                 ",\"channels\":" + std::to_string(r.channels) + "}";
        SCOPED_TRACE(text);
        mavo_opts parsed;
        mavo_opts_parse(text.c_str(), &parsed);
        mavo_au_start_opts from_text, made;
        mavo_au_read_opts(cfg, parsed, &from_text);
        memset(&made, 0x5a, sizeof made);
        mavo_au_pcm_opts(cfg, r.mode, r.rate, r.channels, &made);
        expect_record(made, {from_text.mode, from_text.rate, from_text.channels, from_text.iec,
                             from_text.codec_rate, from_text.iec_fmt, from_text.node});
    }

    // Through the core's announcements on a running instance: each one
    // restarts at what it asked for (clamped), in the mode the instance had.
    mavo_instance *inst = make_inst(std::string(k_config).substr(1, strlen(k_config) - 2) +
                                    ",\"spdif\":\"all\"");
    ASSERT_NE(inst, nullptr);
    mavo_audio *a = &inst->audio;
    ASSERT_EQ(lb_audio_configure(inst, 500000, 12, 3), MAVO_OK);
    EXPECT_EQ(a->rt.ring_frames, 384000);
    EXPECT_EQ(a->host.channels, 8);
    EXPECT_EQ(a->host.codec_rate, 384000);
    ASSERT_EQ(lb_audio_configure_ex(inst, 192000, 2, 1, 0, "truehd"), MAVO_OK);
    EXPECT_EQ(a->host.iec_codec, 7);
    EXPECT_STREQ(a->host.iec_fmt, "truehd");
    EXPECT_EQ(a->host.codec_rate, 48000);
    EXPECT_EQ(a->host.frame_bytes, 4);
    EXPECT_EQ(au_get(a->host.mode), MAVO_AUDIO_VIRTUAL);
    mavo_destroy(inst);
}
