// SPDX-License-Identifier: MIT
// The stream's state and format callbacks, called here with the states and
// parameters PipeWire reports (built with the SPA POD builder), on an
// instance without a stream, so that every branch is reached on demand.
#include <spa/param/audio/format-utils.h>
#include <spa/param/audio/iec958.h>
#include <spa/param/props.h>
#include <spa/pod/builder.h>

#include "audio_env.h"
#include "audio/pw_table.h"

using nlohmann::json;

namespace {

// The table holds plain function pointers, so the tests call them on their own thread with the
// instance as the first argument; no PipeWire loop takes part.
const pw_stream_events *events()
{
    return mavo_au_stream_events();
}

// An instance that believes it has a connected stream in the given start.
mavo_instance *connected(const char *opts)
{
    // The third kind of start, virtual, opens no stream. Notes are left on (quiet is false)
    // because the format test compares what the callback prints to stderr.
    mavo_instance *inst = make_inst("\"audio\":\"virtual\"", false);
    mavo_audio_init(inst, opts);
    // Set by hand after the init so that a row can tell a stream that was kept (mode "sink") from
    // one that was given up (mode "virtual").
    inst->audio.host.mode = MAVO_AUDIO_SINK;
    inst->audio.pw.active = 1;
    // As a sink's start does: the rate its stream is made for.
    inst->audio.host.host_rate = inst->audio.host.rate;
    // The caller owns the instance and ends it with mavo_destroy. pw.linked is left as the init
    // made it; a test that depends on it sets it itself.
    return inst;
}

// Memory for one pod and the builder that writes it. The pods returned below point into mem, so a
// pod_buf must outlive the callback that reads it, and each pod takes a fresh one.
struct pod_buf {
    uint8_t mem[1024];
    // The builder keeps the address of this object's mem; a copied pod_buf would go on writing
    // into the original.
    spa_pod_builder b = SPA_POD_BUILDER_INIT(mem, sizeof mem);
};

// A PCM format as negotiation reports it. A rate or channels of 0 leaves that property out of the
// object instead of writing a zero.
const spa_pod *raw_format(pod_buf *p, uint32_t rate, uint32_t channels)
{
    spa_pod_frame f;
    spa_pod_builder_push_object(&p->b, &f, SPA_TYPE_OBJECT_Format, SPA_PARAM_Format);
    // The 0 at the end is the key that stops the variadic list; without it the builder would read
    // arguments that were not passed.
    spa_pod_builder_add(&p->b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_audio),
                        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
                        SPA_FORMAT_AUDIO_format, SPA_POD_Id(SPA_AUDIO_FORMAT_F32), 0);
    if (rate)
        spa_pod_builder_add(&p->b, SPA_FORMAT_AUDIO_rate, SPA_POD_Int(rate), 0);
    if (channels)
        spa_pod_builder_add(&p->b, SPA_FORMAT_AUDIO_channels, SPA_POD_Int(channels), 0);
    // The pop closes the object begun with frame f, writing its final size into the header, and
    // gives its address inside mem.
    return static_cast<const spa_pod *>(spa_pod_builder_pop(&p->b, &f));
}

// The codec is fixed to AC3, matching the "iec_fmt" that the passthrough test asks for.
const spa_pod *iec_format(pod_buf *p, uint32_t subtype)
{
    spa_pod_frame f;
    spa_pod_builder_push_object(&p->b, &f, SPA_TYPE_OBJECT_Format, SPA_PARAM_Format);
    spa_pod_builder_add(&p->b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_audio),
                        SPA_FORMAT_mediaSubtype, SPA_POD_Id(subtype),
                        SPA_FORMAT_AUDIO_iec958Codec, SPA_POD_Id(SPA_AUDIO_IEC958_CODEC_AC3),
                        SPA_FORMAT_AUDIO_rate, SPA_POD_Int(48000), 0);
    return static_cast<const spa_pod *>(spa_pod_builder_pop(&p->b, &f));
}

// The volume properties a stream reports right after it connects.
const spa_pod *props(pod_buf *p)
{
    spa_pod_frame f;
    spa_pod_builder_push_object(&p->b, &f, SPA_TYPE_OBJECT_Props, SPA_PARAM_Props);
    spa_pod_builder_add(&p->b, SPA_PROP_volume, SPA_POD_Float(1.0f), 0);
    return static_cast<const spa_pod *>(spa_pod_builder_pop(&p->b, &f));
}

// A well-formed pod of the wrong type: a bare integer, which has no properties to look up.
const spa_pod *not_an_object(pod_buf *p)
{
    spa_pod_builder_int(&p->b, 7);
    // No frame was pushed, so there is no pop to give the address. The pod is the first thing in
    // the buffer and therefore starts at mem.
    return reinterpret_cast<const spa_pod *>(p->mem);
}

} // namespace

TEST(StreamCallbacks, StatesKeepOrEndTheStream)
{
    const pw_stream_events *ev = events();
    ASSERT_EQ(ev->version, 2u);
    ASSERT_TRUE(ev->state_changed && ev->param_changed && ev->process);
    // PipeWire skips null entries in an events table, so these events simply go unhandled.
    EXPECT_EQ(ev->destroy, nullptr);
    EXPECT_EQ(ev->add_buffer, nullptr);
    EXPECT_EQ(ev->drained, nullptr);

    // The first fields set up the instance and the call; those from active on are what must hold
    // after it.
    struct row {
        const char *what;
        const char *opts;
        int active_before;
        int linked; // the stream has streamed
        pw_stream_state state;
        const char *error;
        int active, degraded, iec_state;
        const char *mode, *reason; // reason null: unchanged
        int quantum;
    };
    // The outcome depends on the instance as much as on the state. An error with linked 1 degrades
    // to virtual, with linked 0 it only changes the reason; unconnected degrades only while active
    // is 1; and an error during a pending passthrough answer sets iec_state to -1 and clears
    // active, yet keeps mode "sink" without degrading.
    const row rows[] = {
        {"paused sets the cap", "{}", 1, 1, PW_STREAM_STATE_PAUSED, nullptr, 1, 0, 0, "sink",
         nullptr, 1024},
        {"streaming", "{}", 0, 1, PW_STREAM_STATE_STREAMING, nullptr, 1, 0, 0, "sink", nullptr, 0},
        {"connecting does nothing", "{}", 1, 1, PW_STREAM_STATE_CONNECTING, nullptr, 1, 0, 0, "sink",
         nullptr, 0},
        {"error degrades", "{}", 1, 1, PW_STREAM_STATE_ERROR, "no target node", 0, 1, 0, "virtual",
         "stream error: no target node \u2014 degraded to the virtual clock", 0},
        {"error without a text", "{}", 1, 1, PW_STREAM_STATE_ERROR, nullptr, 0, 1, 0, "virtual",
         "stream error: ? \u2014 degraded to the virtual clock", 0},
        {"the daemon lost: unconnected after connecting", "{}", 1, 1,
         PW_STREAM_STATE_UNCONNECTED, "connection error", 0, 1, 0, "virtual",
         "stream error: connection error \u2014 degraded to the virtual clock", 0},
        {"unconnected when not connected does nothing", "{}", 0, 1, PW_STREAM_STATE_UNCONNECTED,
         nullptr, 0, 0, 0, "sink", nullptr, 0},
        {"an error before the first link keeps the stream", "{}", 1, 0, PW_STREAM_STATE_ERROR,
         "no node available", 1, 0, 0, "sink",
         "connected to PipeWire; the stream is not linked to a sink (no node available)", 0},
        {"error while a passthrough answer is pending", "{\"iec\":3,\"iec_fmt\":\"ac3\"}", 1, 1,
         PW_STREAM_STATE_ERROR, "no node available", 0, 0, -1, "sink",
         "iec958 ac3 refused: no node available", 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        // A new instance for each row, since a degraded one would carry its mode and reason into
        // the next.
        mavo_instance *inst = connected(r.opts);
        inst->audio.pw.active = r.active_before;
        inst->audio.pw.linked = r.linked;
        // Copied before the call, as the callback may rewrite the field; rows with a null reason
        // compare against this copy.
        std::string reason = inst->audio.pw.reason;
        // The old state passed is STREAMING in every row, even where active starts at 0, so the
        // rows differ only in the new state and the instance's fields.
        ev->state_changed(inst, PW_STREAM_STATE_STREAMING, r.state, r.error);
        json rep = audio_report(inst);
        EXPECT_EQ(rep["active"], r.active);
        EXPECT_EQ(rep["degraded"], r.degraded);
        EXPECT_EQ(rep["mode"], r.mode);
        EXPECT_EQ(rep["reason"], r.reason ? r.reason : reason);
        EXPECT_EQ(rep["quantum"], r.quantum);
        EXPECT_EQ(inst->audio.pw.iec_state, r.iec_state);
        mavo_destroy(inst);
    }
}

TEST(StreamCallbacks, NegotiatedPcmFormatUpdatesRateAndChannels)
{
    const pw_stream_events *ev = events();
    // The want fields are absolute values, while configs is the number of configurations this one
    // call adds.
    struct row {
        const char *what;
        int kind; // 0 null, 1 raw format, 2 props, 3 not an object
        uint32_t rate, channels;
        int want_rate, want_channels, configs;
        const char *note;
    };
    // Each instance starts at 48000 Hz and 2 channels. A new rate counts as one configuration, new
    // channels alone as none, and both together as one. A format with 65 channels is ignored
    // whole: its 44100 is not taken either.
    const row rows[] = {
        {"new rate", 1, 44100, 2, 44100, 2, 1, "[mavo] audio rate negotiated: 44100\n"},
        {"new channels", 1, 48000, 6, 48000, 6, 0, "[mavo] audio channels negotiated: 6\n"},
        {"both", 1, 96000, 1, 96000, 1, 1,
         "[mavo] audio rate negotiated: 96000\n[mavo] audio channels negotiated: 1\n"},
        {"the same", 1, 48000, 2, 48000, 2, 0, ""},
        {"no rate or channels given", 1, 0, 0, 48000, 2, 0, ""},
        {"more than 64 channels", 1, 44100, 65, 48000, 2, 0, ""},
        {"no parameter", 0, 0, 0, 48000, 2, 0, ""},
        {"volume properties", 2, 0, 0, 48000, 2, 0, ""},
        {"not an object", 3, 0, 0, 48000, 2, 0, ""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        mavo_instance *inst = connected("{}");
        // The init may already have counted configurations, so only the difference is checked.
        int64_t configs = inst->audio.count.configs;
        pod_buf p;
        const spa_pod *param = r.kind == 1   ? raw_format(&p, r.rate, r.channels)
                               : r.kind == 2 ? props(&p)
                               : r.kind == 3 ? not_an_object(&p)
                                             : nullptr;
        // Capturing starts after the set-up, so that only the callback's own notes are compared.
        testing::internal::CaptureStderr();
        // Null and the bare integer arrive under the Format id, so it is the parameter itself that
        // must be turned down there.
        ev->param_changed(inst, r.kind == 2 ? SPA_PARAM_Props : SPA_PARAM_Format, param);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), r.note);
        json rep = audio_report(inst);
        EXPECT_EQ(rep["rate"], r.want_rate);
        EXPECT_EQ(rep["channels"], r.want_channels);
        EXPECT_EQ(inst->audio.count.configs - configs, r.configs);
        // The ring and its frame size stay as the start made them.
        EXPECT_EQ(inst->audio.host.frame_bytes, 8);
        // One second at the starting 48000 Hz, also in the rows that negotiate 44100 or 96000.
        // Likewise the 8 bytes above are 2 channels of 4-byte floats even after 6 channels are
        // negotiated.
        EXPECT_EQ(inst->audio.rt.ring_frames, 48000);
        mavo_destroy(inst);
    }
}

// The core thread sets a new rate before it replaces the stream; the old
// stream negotiating its own rate meanwhile must not undo it (the new stream
// would start at the old rate) nor count as a configuration.
TEST(StreamCallbacks, AStreamAboutToBeReplacedLeavesTheNewRate)
{
    mavo_instance *inst = connected("{}");
    int64_t configs = inst->audio.count.configs;
    inst->audio.host.rate = 44100; // lb_audio_configure's first step
    pod_buf p;
    // host_rate is still 48000 from connected() while host.rate is now 44100. In the test above
    // the two were equal, and there a differing format did replace the rate.
    events()->param_changed(inst, SPA_PARAM_Format, raw_format(&p, 48000, 2));
    EXPECT_EQ(audio_report(inst)["rate"], 44100);
    EXPECT_EQ(inst->audio.count.configs, configs);
    mavo_destroy(inst);
}

TEST(StreamCallbacks, OnlyTheNegotiatedFormatAnswersPassthrough)
{
    const pw_stream_events *ev = events();
    // In start_state and want, 0 is a pending answer, 1 accepted and -1 refused.
    struct row {
        const char *what;
        uint32_t id;
        int kind; // 0 null, 1 iec958 format, 2 raw format, 3 props, 4 not an object
        int start_state, want;
    };
    // The id decides first: the same bare integer refuses passthrough as a Format but changes
    // nothing as a Latency. A cleared format refuses only from 0; from 1 the earlier answer
    // stands.
    const row rows[] = {
        {"iec958 format: accepted", SPA_PARAM_Format, 1, 0, 1},
        {"raw format: refused", SPA_PARAM_Format, 2, 0, -1},
        {"not an object: refused", SPA_PARAM_Format, 4, 0, -1},
        {"format cleared while pending: refused", SPA_PARAM_Format, 0, 0, -1},
        {"format cleared after the answer: kept", SPA_PARAM_Format, 0, 1, 1},
        {"volume properties say nothing", SPA_PARAM_Props, 3, 0, 0},
        {"other parameters say nothing", SPA_PARAM_Latency, 4, 0, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        mavo_instance *inst = connected("{\"iec\":3,\"iec_fmt\":\"ac3\"}");
        // Set directly so that a row can begin after an answer was already given.
        inst->audio.pw.iec_state = r.start_state;
        pod_buf p;
        const spa_pod *param = r.kind == 1   ? iec_format(&p, SPA_MEDIA_SUBTYPE_iec958)
                               : r.kind == 2 ? raw_format(&p, 48000, 2)
                               : r.kind == 3 ? props(&p)
                               : r.kind == 4 ? not_an_object(&p)
                                             : nullptr;
        ev->param_changed(inst, r.id, param);
        EXPECT_EQ(inst->audio.pw.iec_state, r.want);
        EXPECT_EQ(audio_report(inst)["rate"], 48000); // PCM negotiation does not apply
        mavo_destroy(inst);
    }
}
