// SPDX-License-Identifier: MIT
// Audio start and stop: modes, options, the stream's properties and format,
// every fallback with its reason text, and the daemon going away.
#include <dlfcn.h>
#include <link.h>
#include <stdlib.h>
#include <unistd.h>

#include <spa/param/audio/format-utils.h>
#include <spa/param/audio/iec958.h>
#include <spa/param/audio/raw-types.h>
#include <spa/pod/parser.h>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include "audio_env.h"
#include "audio/seams.h"
#include "audio/pw_table.h"
#include "support/pw_test_lib.h"

using nlohmann::json;

namespace {

struct env_var_guard {
    std::string name;
    std::string saved;
    bool had;
    explicit env_var_guard(const char *n) : name(n)
    {
        const char *v = getenv(n);
        had = v != nullptr;
        if (v)
            saved = v;
    }
    ~env_var_guard()
    {
        if (had)
            setenv(name.c_str(), saved.c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

// Restores the default candidates (and a fresh load) when a test swapped them.
struct candidates_guard {
    ~candidates_guard() { mavo_seam_pw_libs(nullptr); }
};

} // namespace

TEST(AudioStart, ConfiguredModesNeedNoDaemon)
{
    struct row {
        const char *cfg;
        const char *mode;
        const char *clock;
        const char *reason;
    };
    const row rows[] = {
        {"\"audio\":\"off\"", "off", "none", "audio sink disabled by config (mode=off)"},
        {"\"audio\":\"virtual\"", "virtual", "virtual", "virtual clock by config (mode=virtual)"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.cfg);
        mavo_instance *inst = make_inst(r.cfg);
        ASSERT_TRUE(inst);
        json rep = audio_report(inst);
        EXPECT_EQ(rep["mode"], r.mode);
        EXPECT_EQ(rep["clock"], r.clock);
        EXPECT_EQ(rep["reason"], r.reason);
        EXPECT_EQ(rep["active"], 0);
        EXPECT_EQ(rep["connected"], 0);
        EXPECT_EQ(rep["degraded"], 0);
        EXPECT_EQ(rep["format"], "pcm-f32");
        // The ring exists in every mode.
        EXPECT_NE(inst->audio.rt.ring, nullptr);
        EXPECT_EQ(inst->audio.rt.ring_frames, 48000);
        mavo_destroy(inst);
    }
}

TEST(AudioStart, OptionsAreClampedAndDefaulted)
{
    struct row {
        const char *opts;
        int rate;
        int channels;
        int frame_bytes;
        const char *format;
    };
    const row rows[] = {
        {"{\"mode\":1}", 48000, 2, 8, "pcm-f32"},
        {"{\"mode\":1,\"rate\":7999}", 8000, 2, 8, "pcm-f32"},
        {"{\"mode\":1,\"rate\":400000}", 384000, 2, 8, "pcm-f32"},
        {"{\"mode\":1,\"rate\":true}", 8000, 2, 8, "pcm-f32"},
        {"{\"mode\":1,\"rate\":\"44100\"}", 48000, 2, 8, "pcm-f32"},
        {"{\"mode\":1,\"channels\":0}", 48000, 1, 4, "pcm-f32"},
        {"{\"mode\":1,\"channels\":-3}", 48000, 1, 4, "pcm-f32"},
        {"{\"mode\":1,\"channels\":12}", 48000, 8, 32, "pcm-f32"},
        {"{\"mode\":1,\"iec\":3,\"iec_fmt\":\"ac3\",\"channels\":2}", 48000, 2, 4, "ac3"},
        {"{\"mode\":1,\"iec\":0,\"iec_fmt\":\"ac3\"}", 48000, 2, 8, "pcm-f32"},
        {"{\"mode\":1,\"iec\":3,\"iec_fmt\":\"a-very-long-format-name\"}", 48000, 2, 4,
         "a-very-long-for"},
    };
    mavo_instance *inst = make_inst("\"audio\":\"virtual\"");
    ASSERT_TRUE(inst);
    for (const row &r : rows) {
        SCOPED_TRACE(r.opts);
        ASSERT_EQ(mavo_audio_init(inst, r.opts), MAVO_OK);
        json rep = audio_report(inst);
        EXPECT_EQ(rep["rate"], r.rate);
        EXPECT_EQ(rep["channels"], r.channels);
        EXPECT_EQ(rep["format"], r.format);
        EXPECT_EQ(inst->audio.host.frame_bytes, r.frame_bytes);
        EXPECT_EQ(inst->audio.rt.ring_frames, r.rate);
        EXPECT_EQ(rep["quantum"], 0);
    }
    mavo_destroy(inst);
}

TEST(AudioStart, NullAndRepeatedCallsAreHarmless)
{
    EXPECT_EQ(mavo_audio_init(nullptr, nullptr), MAVO_EINVAL);
    mavo_audio_shutdown(nullptr);
    mavo_au_stop(nullptr);
    EXPECT_STREQ(mavo_audio_info_json(nullptr), "{}");

    mavo_instance *inst = make_inst("\"audio\":\"virtual\"");
    mavo_au_stop(inst);
    mavo_au_stop(inst);
    mavo_audio_shutdown(inst);
    EXPECT_EQ(inst->audio.rt.ring, nullptr);
    // A write or a flush after the stop finds no ring and touches nothing.
    std::vector<float> buf(16, 0.0f);
    EXPECT_EQ(write_frames(inst, buf, 8, 0), MAVO_EINVAL);
    EXPECT_EQ(lb_audio_flush(inst), MAVO_OK);
    EXPECT_EQ(lb_audio_clock_now(inst), -1);
    json rep = audio_report(inst);
    EXPECT_EQ(rep["mode"], "virtual");
    EXPECT_EQ(rep["reason"], "virtual clock by config (mode=virtual)");
    mavo_destroy(inst);
}

TEST(AudioStart, ReasonWithQuoteStaysValidJson)
{
    mavo_instance *inst = make_inst("\"audio\":\"virtual\",\"spdif\":\"ac3\\\"\\\\x\"");
    ASSERT_EQ(lb_audio_configure_ex(inst, 48000, 2, 1, 0, "dts"), MAVO_EUNSUPPORTED);
    json rep = audio_report(inst); // parse failure would throw
    EXPECT_EQ(rep["reason"], "iec958 dts not in the sink capability list (spdif=\"ac3\"\\x\")");
    EXPECT_EQ(rep["spdif"], "ac3\"\\x");
    mavo_destroy(inst);
}

// --- the offered format ----------------------------------------------------

static uint32_t id_prop(const spa_pod *pod, uint32_t key)
{
    const spa_pod_prop *p = spa_pod_find_prop(pod, nullptr, key);
    uint32_t v = 0;
    if (!p || spa_pod_get_id(&p->value, &v) < 0)
        return 0;
    return v;
}

static int32_t int_prop(const spa_pod *pod, uint32_t key)
{
    const spa_pod_prop *p = spa_pod_find_prop(pod, nullptr, key);
    int32_t v = -1;
    if (!p || spa_pod_get_int(&p->value, &v) < 0)
        return -1;
    return v;
}

// PipeWire's position for a channel the codec library names: the same short
// names, but for the channels behind the listener (the codec library's "back"
// ones, PipeWire's "rear" ones).
static uint32_t spa_position(const char *av_name)
{
    static const char *const renamed[][2] = {{"BL", "RL"}, {"BR", "RR"}, {"BC", "RC"}};
    std::string name = av_name;
    for (const auto &r : renamed)
        if (name == r[0])
            name = r[1];
    for (const spa_type_info *t = spa_type_audio_channel; t->name; t++) {
        const char *shortname = strrchr(t->name, ':');
        if (shortname && name == shortname + 1)
            return t->type;
    }
    return SPA_AUDIO_CHANNEL_UNKNOWN;
}

// The positions of the codec library's default layout for a channel count,
// read from the codec library itself; one channel is PipeWire's mono (the
// codec library's front centre alone).
static std::vector<uint32_t> default_positions(int ch, std::string *description)
{
    AVChannelLayout layout;
    av_channel_layout_default(&layout, ch);
    char text[64];
    av_channel_layout_describe(&layout, text, sizeof text);
    *description = text;
    std::vector<uint32_t> out;
    for (int i = 0; i < ch; i++) {
        char name[16];
        av_channel_name(name, sizeof name, av_channel_layout_channel_from_index(&layout, (unsigned)i));
        out.push_back(spa_position(name));
    }
    av_channel_layout_uninit(&layout);
    if (ch == 1)
        out = {SPA_AUDIO_CHANNEL_MONO};
    return out;
}

// The offer is the host's rate and count exactly (the converter in front of
// the sink resamples), with the positions of the codec library's default
// layout for that count.
TEST(StreamFormat, PcmOfferIsTheHostsRateAndLayout)
{
    std::vector<uint32_t> layouts[8];
    std::string described[8];
    for (int ch = 1; ch <= 8; ch++) {
        layouts[ch - 1] = default_positions(ch, &described[ch - 1]);
        for (uint32_t pos : layouts[ch - 1])
            ASSERT_NE(pos, (uint32_t)SPA_AUDIO_CHANNEL_UNKNOWN) << described[ch - 1];
    }
    for (int rate : {8000, 44100, 48000, 192000, 384000}) {
        for (int ch = 1; ch <= 8; ch++) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, " + described[ch - 1]);
            uint8_t buf[1024];
            const spa_pod *pod = mavo_au_build_format(buf, sizeof buf, 0, rate, ch, rate, 0);
            ASSERT_NE(pod, nullptr);
            EXPECT_TRUE(spa_pod_is_object_id(pod, SPA_PARAM_EnumFormat));
            EXPECT_EQ(id_prop(pod, SPA_FORMAT_mediaType), SPA_MEDIA_TYPE_audio);
            EXPECT_EQ(id_prop(pod, SPA_FORMAT_mediaSubtype), SPA_MEDIA_SUBTYPE_raw);
            EXPECT_EQ(int_prop(pod, SPA_FORMAT_AUDIO_rate), rate);
            EXPECT_EQ(int_prop(pod, SPA_FORMAT_AUDIO_channels), ch);
            const spa_pod_prop *fp = spa_pod_find_prop(pod, nullptr, SPA_FORMAT_AUDIO_format);
            ASSERT_NE(fp, nullptr);
            uint32_t nv = 0, kind = 0;
            const spa_pod *fv = spa_pod_get_values(&fp->value, &nv, &kind);
            EXPECT_EQ(*static_cast<const uint32_t *>(SPA_POD_BODY_CONST(fv)),
                      (uint32_t)SPA_AUDIO_FORMAT_F32_LE);
            // What the stream negotiates from it, as PipeWire parses it.
            spa_audio_info_raw info{};
            ASSERT_GE(spa_format_audio_raw_parse(pod, &info), 0);
            EXPECT_EQ(info.rate, (uint32_t)rate);
            ASSERT_EQ(info.channels, (uint32_t)ch);
            EXPECT_EQ(std::vector<uint32_t>(info.position, info.position + ch), layouts[ch - 1]);
        }
    }
}

TEST(StreamFormat, IecOfferNamesOneCodecAndOneRate)
{
    struct row {
        int codec, rate, codec_rate, from_codec, want_rate;
    };
    const row rows[] = {
        {SPA_AUDIO_IEC958_CODEC_AC3, 48000, 48000, 0, 48000},
        {SPA_AUDIO_IEC958_CODEC_EAC3, 192000, 48000, 0, 192000},
        {SPA_AUDIO_IEC958_CODEC_EAC3, 192000, 48000, 1, 48000},
        {SPA_AUDIO_IEC958_CODEC_TRUEHD, 192000, 0, 1, 0}, // rate left out
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.codec * 1000 + r.from_codec);
        uint8_t buf[1024];
        const spa_pod *pod =
            mavo_au_build_format(buf, sizeof buf, r.codec, r.rate, 2, r.codec_rate, r.from_codec);
        ASSERT_NE(pod, nullptr);
        uint32_t mt = 0, mst = 0, codec = 0;
        int32_t rate = 0;
        ASSERT_GE(spa_pod_parse_object(pod, SPA_TYPE_OBJECT_Format, nullptr, SPA_FORMAT_mediaType,
                                       SPA_POD_Id(&mt), SPA_FORMAT_mediaSubtype, SPA_POD_Id(&mst),
                                       SPA_FORMAT_AUDIO_iec958Codec, SPA_POD_Id(&codec),
                                       SPA_FORMAT_AUDIO_rate, SPA_POD_OPT_Int(&rate)),
                  0);
        EXPECT_EQ(mt, SPA_MEDIA_TYPE_audio);
        EXPECT_EQ(mst, SPA_MEDIA_SUBTYPE_iec958);
        EXPECT_EQ((int)codec, r.codec);
        EXPECT_EQ(rate, r.want_rate);
        EXPECT_EQ(spa_pod_find_prop(pod, nullptr, SPA_FORMAT_AUDIO_format), nullptr);
        EXPECT_EQ(spa_pod_find_prop(pod, nullptr, SPA_FORMAT_AUDIO_channels), nullptr);
    }
}

TEST(StreamFormat, TooSmallBufferGivesNoFormat)
{
    uint8_t buf[32];
    EXPECT_EQ(mavo_au_build_format(buf, sizeof buf, 0, 48000, 2, 48000, 0), nullptr);
    EXPECT_EQ(mavo_au_build_format(nullptr, 1024, 0, 48000, 2, 48000, 0), nullptr);
}

// --- fallbacks -------------------------------------------------------------

TEST(AudioFallback, LibraryMissingOrIncomplete)
{
    candidates_guard restore;
    static const char *const missing[] = {"libmavo-test-no-such-pw.so.0",
                                          "libmavo-test-no-such-pw.so", nullptr};
    static const char *const incomplete[] = {"libm.so.6", nullptr};
    struct row {
        const char *const *candidates;
        const char *reason_prefix;
    };
    const row rows[] = {
        {missing, "libpipewire-0.3 not found: libmavo-test-no-such-pw.so.0:"},
        {incomplete, "libpipewire missing symbol pw_init"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.reason_prefix);
        mavo_seam_pw_libs(r.candidates);
        mavo_instance *inst = make_inst();
        json rep = audio_report(inst);
        EXPECT_EQ(rep["mode"], "virtual");
        EXPECT_EQ(rep["degraded"], 1);
        EXPECT_EQ(rep["connected"], 0);
        EXPECT_EQ(rep["active"], 0);
        std::string reason = rep["reason"];
        EXPECT_EQ(reason.rfind(r.reason_prefix, 0), 0u) << reason;
        if (r.candidates == missing) {
            // Every candidate is listed with the loader's error.
            EXPECT_NE(reason.find(" libmavo-test-no-such-pw.so:"), std::string::npos) << reason;
        }
        EXPECT_FALSE(mavo_pw_ok());
        // The virtual clock runs on.
        std::vector<float> buf(960, 0.0f);
        EXPECT_EQ(write_frames(inst, buf, 480, 1000), MAVO_OK);
        EXPECT_GE(lb_audio_clock_now(inst), 1000);
        mavo_destroy(inst);
    }
}

TEST(AudioFallback, NoSessionOrNoDaemon)
{
    env_var_guard keep("XDG_RUNTIME_DIR");
    {
        unsetenv("XDG_RUNTIME_DIR");
        mavo_instance *inst = make_inst();
        json rep = audio_report(inst);
        EXPECT_EQ(rep["mode"], "virtual");
        EXPECT_EQ(rep["degraded"], 0);
        EXPECT_EQ(rep["reason"], "XDG_RUNTIME_DIR unset \u2014 no PipeWire session (virtual clock)");
        mavo_destroy(inst);
    }
    {
        std::string dir = make_temp_dir("mavo-no-daemon");
        ASSERT_FALSE(dir.empty());
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        int64_t t0 = mono_ns_now();
        mavo_instance *inst = make_inst();
        int64_t took_ms = (mono_ns_now() - t0) / 1000000;
        json rep = audio_report(inst);
        EXPECT_EQ(rep["mode"], "virtual");
        EXPECT_EQ(rep["degraded"], 1);
        EXPECT_EQ(rep["reason"], "pw_context_connect failed \u2014 is the PipeWire daemon running? "
                                 "(virtual clock)");
        EXPECT_LT(took_ms, 1000);
        mavo_destroy(inst);
        rmdir(dir.c_str());
    }
}

// --- a connected stream ----------------------------------------------------

class AudioSink : public on_daemon<> {};

TEST_F(AudioSink, ConnectsReportsAndNotes)
{
    // A fresh load makes the next instance the one that loaded the library.
    mavo_seam_pw_libs(nullptr);
    testing::internal::CaptureStderr();
    mavo_instance *first = make_inst("", false);
    std::string notes = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(first);
    json rep = audio_report(first);
    EXPECT_EQ(rep["mode"], "sink");
    EXPECT_EQ(rep["active"], 1);
    EXPECT_EQ(rep["degraded"], 0);
    // Until the session manager links it the stream plays nowhere, and the
    // reason says so; then it says connected.
    EXPECT_EQ(rep["connected"], 0);
    EXPECT_EQ(rep["reason"], "connected to PipeWire; the stream is not linked to a sink");
    EXPECT_TRUE(wait_report(first, 3000, stream_ready));
    EXPECT_EQ(audio_report(first)["reason"], "connected to PipeWire");
    EXPECT_EQ(rep["node_latency"], "2880/48000");
    EXPECT_EQ(rep["clock"], "virtual");
    EXPECT_NE(notes.find("[mavo] audio: PipeWire 0.3"), std::string::npos) << notes;
    EXPECT_NE(notes.find(" stream, 48000 Hz 2 ch, node "), std::string::npos) << notes;
    // The session links the stream and it streams: connected; its node id
    // is known from then on, and the report gives what the graph really
    // runs: its quantum and the stream's latency.
    EXPECT_TRUE(wait_report(first, 3000, stream_ready));
    json dump = pw_dump();
    rep = audio_report(first);
    EXPECT_EQ(rep["node_id"], node_id(dump, "vestral"));
    // The default latency asks more than the daemon's largest quantum. The
    // graph runs the least any of its nodes asks: a node an earlier test
    // left may hold it lower until the daemon has removed it.
    EXPECT_TRUE(wait_report(first, 3000, [](const json &j) { return j["quantum"] == 2048; }))
        << audio_report(first)["quantum"];
    rep = audio_report(first);
    // The null sink has no device queue: its stream's delay is what the
    // graph holds, under a few quanta.
    EXPECT_GE(rep["latency_frames"], 0);
    EXPECT_LT(rep["latency_frames"], 3 * 2048);

    // Connected is each stream's own, whichever instance loaded the library.
    mavo_instance *second = make_inst();
    EXPECT_TRUE(wait_report(second, 3000, stream_ready));
    EXPECT_EQ(audio_report(second)["active"], 1);

    // A second start while active leaves the stream as it is.
    pw_stream *stream = first->audio.pw.stream;
    EXPECT_EQ(mavo_au_start(first, "{\"rate\":44100}"), MAVO_OK);
    EXPECT_EQ(first->audio.pw.stream, stream);
    EXPECT_EQ(audio_report(first)["rate"], 48000);
    // mavo_audio_init restarts it.
    EXPECT_EQ(mavo_audio_init(first, "{\"rate\":44100}"), MAVO_OK);
    json rep3 = audio_report(first);
    EXPECT_EQ(rep3["rate"], 44100);
    EXPECT_EQ(rep3["active"], 1);
    EXPECT_EQ(rep3["node_latency"], "2646/44100");
    mavo_destroy(second);
    mavo_destroy(first);
}

TEST_F(AudioSink, StreamCarriesItsProperties)
{
    struct row {
        const char *cfg;
        const char *opts;
        const char *target;
        const char *latency;
    };
    const char *const host_identity = "\"audio_name\":\"host-out\",\"audio_description\":"
                                      "\"Host \\\"Out\\\"\",\"audio_app_name\":\"Host\","
                                      "\"audio_app_id\":\"org.example.Host\"";
    const row rows[] = {
        {"", nullptr, nullptr, "2880/48000"},
        {"\"audio_node\":\"mavo-iec-sink\",\"audio_latency_ms\":5", nullptr, "mavo-iec-sink",
         "240/48000"},
        {"\"audio_node\":\"mavo-iec-sink\"", "{\"node\":\"mavo-test-sink\",\"rate\":44100}",
         "mavo-test-sink", "2646/44100"},
        {host_identity, nullptr, nullptr, "2880/48000"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.cfg);
        // The identity is the host's when it names one, the defaults' when not.
        const bool host = r.cfg == host_identity;
        const std::string name = host ? "host-out" : "vestral";
        mavo_instance *inst = make_inst(r.cfg);
        if (r.opts)
            ASSERT_EQ(mavo_audio_init(inst, r.opts), MAVO_OK);
        ASSERT_EQ(audio_report(inst)["active"], 1);
        json props;
        for (int i = 0; i < 100 && props.is_null(); i++) {
            props = node_props(pw_dump(), name);
            if (props.is_null())
                sleep_ms(20);
        }
        ASSERT_FALSE(props.is_null());
        EXPECT_EQ(props["media.type"], "Audio");
        EXPECT_EQ(props["media.category"], "Playback");
        EXPECT_EQ(props["media.role"], "Movie");
        EXPECT_EQ(props["node.description"], host ? "Host \"Out\"" : "VESTRAL");
        EXPECT_EQ(props["application.name"], host ? "Host" : "VESTRAL");
        EXPECT_EQ(props["application.id"], host ? "org.example.Host" : "org.vestral.Vestral");
        EXPECT_EQ(props["node.latency"], r.latency);
        if (r.target)
            EXPECT_EQ(props["target.object"], r.target);
        else
            EXPECT_FALSE(props.contains("target.object"));
        EXPECT_EQ(audio_report(inst)["node_latency"], r.latency);
        mavo_destroy(inst);
    }
}

TEST_F(AudioSink, TargetNodeIsWhereTheStreamPlays)
{
    mavo_instance *inst = make_inst("\"audio_node\":\"mavo-iec-sink\"");
    ASSERT_EQ(audio_report(inst)["active"], 1);
    std::vector<int> links;
    json dump;
    for (int i = 0; i < 100 && links.empty(); i++) {
        dump = pw_dump();
        links = linked_to(dump, "vestral");
        if (links.empty())
            sleep_ms(20);
    }
    ASSERT_FALSE(links.empty());
    int iec = node_id(dump, daemon_->iec_sink_name());
    for (int id : links)
        EXPECT_EQ(id, iec);
    mavo_destroy(inst);
}

// Every PipeWire step that can fail falls back to the virtual clock with its
// reason and leaves nothing behind (the leak checker sees the stop). The real
// daemon makes none of them fail, so each step's entry in the library's
// PipeWire table is swapped for one that fails, around one start.
namespace fail_step {
mavo_pw_table real;
// The library resolves no pw_properties_free (it never frees properties
// itself: the calls it makes take them over); the fakes that take them
// over free them through the tests' own libpipewire table.
void props_free(pw_properties *props)
{
    const pw_test_api *a = pw_test_lib();
    if (props && a)
        a->props_free(props);
}
pw_thread_loop *loop_new(const char *, const spa_dict *) { return nullptr; }
pw_context *context_new(pw_loop *, pw_properties *props, size_t)
{
    props_free(props);
    return nullptr;
}
pw_core *connect(pw_context *, pw_properties *props, size_t)
{
    props_free(props);
    return nullptr;
}
pw_stream *stream_new(pw_loop *, const char *, pw_properties *props, const pw_stream_events *,
                      void *)
{
    props_free(props); // its ownership passed here
    return nullptr;
}
int loop_start(pw_thread_loop *) { return -1; }
int stream_connect(pw_stream *, spa_direction, uint32_t, pw_stream_flags, const spa_pod **,
                   uint32_t)
{
    return -112; // what a lost daemon gives, while the state still says "connecting"
}
} // namespace fail_step

TEST_F(AudioSink, EachFailingStepFallsBack)
{
    char why[640];
    ASSERT_TRUE(mavo_pw_load(why, sizeof why)) << why;
    fail_step::real = g_pw;
    struct row {
        void (*swap)();
        const char *reason;
    };
    const row rows[] = {
        {[] { g_pw.thread_loop_new = fail_step::loop_new; },
         "pw_thread_loop_new failed (virtual clock)"},
        {[] { g_pw.context_new = fail_step::context_new; }, "pw_context_new failed (virtual clock)"},
        {[] { g_pw.context_connect = fail_step::connect; },
         "pw_context_connect failed \u2014 is the PipeWire daemon running? (virtual clock)"},
        {[] { g_pw.stream_new_simple = fail_step::stream_new; },
         "pw_stream_new_simple failed (virtual clock)"},
        {[] { g_pw.thread_loop_start = fail_step::loop_start; },
         "pw_thread_loop_start failed (virtual clock)"},
        {[] { g_pw.stream_connect = fail_step::stream_connect; },
         "pw_stream_connect failed: -112 (virtual clock)"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.reason);
        r.swap();
        mavo_instance *inst = make_inst();
        g_pw = fail_step::real;
        json rep = audio_report(inst);
        EXPECT_EQ(rep["reason"], r.reason);
        EXPECT_EQ(rep["mode"], "virtual");
        EXPECT_EQ(rep["degraded"], 1);
        EXPECT_EQ(rep["active"], 0);
        std::vector<float> buf(960, 0.0f);
        EXPECT_EQ(write_frames(inst, buf, 480, 0), MAVO_OK);
        EXPECT_GE(lb_audio_clock_now(inst), 0);
        // A start in the current mode stays virtual; one without a mode tries again.
        EXPECT_EQ(lb_audio_configure(inst, 44100, 2, 3), MAVO_OK);
        EXPECT_EQ(audio_report(inst)["mode"], "virtual");
        EXPECT_EQ(mavo_audio_init(inst, nullptr), MAVO_OK);
        // Linked yet or not: connected to the daemon.
        EXPECT_EQ(audio_report(inst)["reason"].get<std::string>().rfind("connected to PipeWire", 0),
                  0u);
        mavo_destroy(inst);
    }
}

// The daemon dies under a playing stream: the stream drops to unconnected
// (never to error) and its time freezes; audio must fall back to the virtual
// clock, and nothing may hang.
TEST_F(AudioSink, DaemonDeathRunsTheClockOnItsOwn)
{
    mavo_instance *inst = make_inst();
    ASSERT_EQ(audio_report(inst)["active"], 1);
    sine_source src(1000, 0.5f, 48000, 2);
    paced_writer w{inst, &src};
    w.run_until(0.5);
    int64_t before = lb_audio_clock_now(inst);
    EXPECT_EQ(inst->audio.host.clock_from_pipewire, 1);

    daemon_->kill_daemon();
    EXPECT_TRUE(wait_report(inst, 2000, [](const json &j) { return j["degraded"] == 1; }));
    json rep = audio_report(inst);
    EXPECT_EQ(rep["mode"], "sink");
    EXPECT_EQ(rep["active"], 0);
    EXPECT_EQ(rep["reason"], "PipeWire stream lost (connection error) \u2014 virtual clock until "
                             "the daemon is back");

    // Writes still count and the clock keeps moving on the wall clock.
    w.run_until(1.0);
    int64_t after = lb_audio_clock_now(inst);
    EXPECT_EQ(inst->audio.host.clock_from_pipewire, 0);
    EXPECT_GT(after, before + 3000000);

    int64_t t0 = mono_ns_now();
    EXPECT_EQ(mavo_audio_set_paused(inst, 1), MAVO_OK);
    EXPECT_EQ(mavo_audio_set_paused(inst, 0), MAVO_OK);
    EXPECT_EQ(lb_audio_flush(inst), MAVO_OK);
    mavo_audio_shutdown(inst);
    EXPECT_LT(mono_ns_now() - t0, 500000000LL);

    std::string why;
    ASSERT_TRUE(daemon_->restart(&why)) << why;
    // A start after the daemon is back connects, and the report says so.
    EXPECT_EQ(mavo_audio_init(inst, nullptr), MAVO_OK);
    rep = audio_report(inst);
    EXPECT_EQ(rep["mode"], "sink");
    EXPECT_EQ(rep["active"], 1);
    EXPECT_EQ(rep["degraded"], 0);
    EXPECT_EQ(rep["reconnects"], 0);
    mavo_destroy(inst);
}

// A load that failed is tried again at the next start: once the library
// can be found, the same instance connects.
TEST_F(AudioSink, FailedLoadIsRetriedAtTheNextStart)
{
    candidates_guard restore;
    void *h = dlopen("libpipewire-0.3.so.0", RTLD_NOW);
    ASSERT_NE(h, nullptr);
    link_map *lm = nullptr;
    ASSERT_EQ(dlinfo(h, RTLD_DI_LINKMAP, &lm), 0);
    std::string real = lm->l_name;
    std::string dir = make_temp_dir("mavo-pw-later");
    ASSERT_FALSE(dir.empty());
    static std::string later;
    later = dir + "/libpw-later.so.0";
    static const char *names[2];
    names[0] = later.c_str();
    names[1] = nullptr;
    ASSERT_EQ(mavo_seam_pw_libs(names), MAVO_OK);
    mavo_instance *inst = make_inst();
    json rep = audio_report(inst);
    EXPECT_EQ(rep["mode"], "virtual");
    EXPECT_EQ(rep["reason"].get<std::string>().rfind("libpipewire-0.3 not found", 0), 0u);
    ASSERT_EQ(symlink(real.c_str(), later.c_str()), 0);
    ASSERT_EQ(mavo_audio_init(inst, "{\"mode\":0}"), MAVO_OK);
    rep = audio_report(inst);
    EXPECT_EQ(rep["mode"], "sink");
    EXPECT_EQ(rep["active"], 1);
    // Linked yet or not: connected to the daemon.
    EXPECT_EQ(rep["reason"].get<std::string>().rfind("connected to PipeWire", 0), 0u);
    // Its loop calls through the loaded table: the list cannot change (and
    // the table is not forgotten) until the loop is gone.
    EXPECT_EQ(mavo_seam_pw_libs(nullptr), MAVO_ETOOLATE);
    EXPECT_EQ(audio_report(inst)["active"], 1);
    mavo_destroy(inst);
    EXPECT_EQ(mavo_seam_pw_libs(nullptr), MAVO_OK);
    unlink(later.c_str());
    rmdir(dir.c_str());
    dlclose(h);
}
