// SPDX-License-Identifier: MIT
// The configuration record: defaults, accepted types, clamps, truncation,
// first-key-wins and rejected texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/config.h"
#include "core/instance.h"
#include "video/gl_state.h"

namespace {

// Parses a text into a record prefilled with 0x7F bytes and returns it by value; the parser's code
// goes to rc only when the caller passes one. An integer field the parser skipped would read
// 2139062143 instead of a plausible 0, so a matching value also shows that the field was written.
mavo_config parse(const char *text, int *rc = nullptr)
{
    mavo_config c;
    memset(&c, 0x7F, sizeof c); // the parser must overwrite everything
    int r = mavo_cfg_parse(&c, text);
    if (rc)
        *rc = r;
    return c;
}

// Called for accepted and for rejected texts, so both must end in the same record. The checks are
// EXPECT, so one wrong field does not hide the others. A changed default also has to be changed in
// the tables below, where wrong-typed rows expect the default value.
void expect_defaults(const mavo_config &c)
{
    EXPECT_EQ(c.video_w, 1280);
    EXPECT_EQ(c.video_h, 720);
    EXPECT_EQ(c.audio_rate, 48000);
    EXPECT_EQ(c.audio_ch, 2);
    EXPECT_STREQ(c.audio_node, "");
    EXPECT_EQ(c.audio_latency_ms, 60);
    EXPECT_EQ(c.gl, 1);
    EXPECT_EQ(c.audio, MAVO_AUDIO_SINK);
    EXPECT_STREQ(c.spdif, "");
    EXPECT_EQ(c.iec_rate, 0);
    EXPECT_EQ(c.iec_wait_ms, 1500);
    EXPECT_EQ(c.log, 1);
    EXPECT_EQ(c.present, 0);
    EXPECT_STREQ(c.hwdec, "");
    EXPECT_STREQ(c.hw_device, "");
    EXPECT_EQ(c.hw_zero_copy, 1);
    EXPECT_EQ(c.convert, MAVO_CONVERT_AUTO);
    EXPECT_EQ(c.frame_log, 1);
}

TEST(Config, DefaultsForEmptyTexts)
{
    // The cast gives the list a single element type; a bare nullptr beside string literals would
    // not deduce. Unknown members, nested ones included, are accepted and leave the defaults
    // alone.
    for (const char *t : {(const char *)nullptr, "", "{}", " { } ", "{\"other\":[1,{\"x\":2}]}"}) {
        // Starts at a value other than 0, so the success code can only have come from the parser.
        int rc = -1;
        mavo_config c = parse(t, &rc);
        EXPECT_EQ(rc, 0) << (t ? t : "(null)");
        expect_defaults(c);
    }
}

TEST(Config, RejectedTextsKeepDefaults)
{
    // Some rows hold a well-formed video_w of 800 next to the fault. The text is refused as a
    // whole, so the record must still say 1280, not 800. The byte rows are a lead byte without its
    // continuation, an encoded surrogate and a byte order mark; the last row has a raw tab inside
    // a string.
    const char *bad[] = {
        "not json", "[1,2]", "\"text\"", "42", "null", "{", "{\"video_w\":800,}",
        "{\"video_w\":800 /* c */}", "// c\n{}", "{\"a\":NaN}", "{\"a\":Infinity}",
        "{\"video_w\":800}{}", "\xEF\xBB\xBF{\"video_w\":800}", "{\"a\":\"\xC3\x28\"}",
        "{\"a\":\"\xED\xA0\x80\"}", "{\"a\":'x'}", "{\"a\":01}", "{\"a\":\"tab\there\"}",
    };
    for (const char *t : bad) {
        // Starts at the success value here, so a parser that never reported the failure would be
        // noticed.
        int rc = 0;
        mavo_config c = parse(t, &rc);
        EXPECT_EQ(rc, MAVO_EINVAL) << t;
        expect_defaults(c);
    }
}

// One table row. The pointer to member lets a single loop check a different field per row; it fits
// int32_t fields only, so the string fields have their own test.
struct IntCase {
    const char *json;
    int32_t mavo_config::*field;
    int32_t expect;
};

TEST(Config, NumbersClampAndTypesCount)
{
    // Two outcomes are told apart: an integer out of range moves to the nearest bound (10 gives
    // 16, 9000 gives 8192), while a value of the wrong type leaves the default, so 1e3 gives 1280
    // and not 1000. iec_wait_ms keeps -1 and 100000 as given.
    const IntCase cases[] = {
        {R"({"video_w":10})", &mavo_config::video_w, 16},
        {R"({"video_w":9000})", &mavo_config::video_w, 8192},
        {R"({"video_w":-5})", &mavo_config::video_w, 16},
        {R"({"video_w":1920})", &mavo_config::video_w, 1920},
        {R"({"video_w":1280.0})", &mavo_config::video_w, 1280},
        {R"({"video_w":1e3})", &mavo_config::video_w, 1280},
        {R"({"video_w":"800"})", &mavo_config::video_w, 1280},
        {R"({"video_w":true})", &mavo_config::video_w, 1280},
        {R"({"video_w":null})", &mavo_config::video_w, 1280},
        // Low 32 bits of a 64-bit integer: 2^32 + 800 is 800.
        {R"({"video_w":4294968096})", &mavo_config::video_w, 800},
        // Beyond 64 bits the number is a real and ignored.
        {R"({"video_w":18446744073709551616})", &mavo_config::video_w, 1280},
        {R"({"video_h":5})", &mavo_config::video_h, 16},
        {R"({"video_h":10000})", &mavo_config::video_h, 8192},
        {R"({"audio_rate":7999})", &mavo_config::audio_rate, 8000},
        {R"({"audio_rate":400000})", &mavo_config::audio_rate, 384000},
        {R"({"audio_rate":44100})", &mavo_config::audio_rate, 44100},
        {R"({"audio_ch":0})", &mavo_config::audio_ch, 1},
        {R"({"audio_ch":12})", &mavo_config::audio_ch, 8},
        {R"({"audio_latency_ms":1})", &mavo_config::audio_latency_ms, 5},
        {R"({"audio_latency_ms":900})", &mavo_config::audio_latency_ms, 500},
        {R"({"audio_latency_ms":20})", &mavo_config::audio_latency_ms, 20},
        {R"({"iec_wait_ms":-1})", &mavo_config::iec_wait_ms, -1},
        {R"({"iec_wait_ms":100000})", &mavo_config::iec_wait_ms, 100000},
        // The first member counts, even when its type is wrong.
        {R"({"video_w":640,"video_w":800})", &mavo_config::video_w, 640},
        {R"({"video_w":"x","video_w":800})", &mavo_config::video_w, 1280},
        // Nested members are not the root's.
        {R"({"inner":{"video_w":800}})", &mavo_config::video_w, 1280},
    };
    for (const IntCase &c : cases) {
        int rc = -1;
        mavo_config cfg = parse(c.json, &rc);
        // A wrong type or an out-of-range number is not an error; the code stays 0 as long as the
        // text is a valid object.
        EXPECT_EQ(rc, 0) << c.json;
        // Member access binds tighter than .*, so this reads c.field first and then applies it to
        // cfg.
        EXPECT_EQ(cfg.*c.field, c.expect) << c.json;
    }
}

TEST(Config, FlagWords)
{
    // Words match exactly and by case: "OFF" leaves gl at 1. An unknown word or wrong type keeps
    // the default, so gl ignores false, while hw_zero_copy and frame_log obey only JSON booleans
    // and ignore 0 and strings.
    const IntCase cases[] = {
        {R"({"gl":"off"})", &mavo_config::gl, 0},
        {R"({"gl":"OFF"})", &mavo_config::gl, 1},
        {R"({"gl":false})", &mavo_config::gl, 1},
        {R"({"gl":"on"})", &mavo_config::gl, 1},
        {R"({"audio":"sink"})", &mavo_config::audio, MAVO_AUDIO_SINK},
        {R"({"audio":"pipewire"})", &mavo_config::audio, MAVO_AUDIO_SINK},
        {R"({"audio":""})", &mavo_config::audio, MAVO_AUDIO_SINK},
        {R"({"audio":"virtual"})", &mavo_config::audio, MAVO_AUDIO_VIRTUAL},
        {R"({"audio":"off"})", &mavo_config::audio, MAVO_AUDIO_OFF},
        {R"({"audio":2})", &mavo_config::audio, MAVO_AUDIO_SINK},
        {R"({"iec_rate":"codec"})", &mavo_config::iec_rate, 1},
        {R"({"iec_rate":"Codec"})", &mavo_config::iec_rate, 0},
        {R"({"log":"quiet"})", &mavo_config::log, 0},
        {R"({"log":"verbose"})", &mavo_config::log, 1},
        {R"({"present":"deferred"})", &mavo_config::present, 1},
        {R"({"present":"direct"})", &mavo_config::present, 0},
        {R"({"present":true})", &mavo_config::present, 0},
        {R"({"hw_zero_copy":false})", &mavo_config::hw_zero_copy, 0},
        {R"({"hw_zero_copy":true})", &mavo_config::hw_zero_copy, 1},
        {R"({"hw_zero_copy":0})", &mavo_config::hw_zero_copy, 1},
        {R"({"hw_zero_copy":"false"})", &mavo_config::hw_zero_copy, 1},
        {R"({"frame_log":false})", &mavo_config::frame_log, 0},
        {R"({"frame_log":true})", &mavo_config::frame_log, 1},
        {R"({"frame_log":0})", &mavo_config::frame_log, 1},
        {R"({"frame_log":"off"})", &mavo_config::frame_log, 1},
        {R"({"convert":"auto"})", &mavo_config::convert, MAVO_CONVERT_AUTO},
        {R"({"convert":"gpu"})", &mavo_config::convert, MAVO_CONVERT_GPU},
        {R"({"convert":"cpu"})", &mavo_config::convert, MAVO_CONVERT_CPU},
        {R"({"convert":"CPU"})", &mavo_config::convert, MAVO_CONVERT_AUTO},
        {R"({"convert":2})", &mavo_config::convert, MAVO_CONVERT_AUTO},
    };
    for (const IntCase &c : cases)
        EXPECT_EQ(parse(c.json).*c.field, c.expect) << c.json;
}

TEST(Config, StringsAreCutToTheirFields)
{
    // Each string is longer than its field, so every copy has to cut: 300 to 255, 200 to 127 and
    // 100 to 63.
    std::string node(300, 'n'), dev(200, 'd'), spdif(100, 's');
    std::string text = R"({"hwdec":"vaapi-and-much-more","audio_node":")" + node +
                       R"(","hw_device":")" + dev + R"(","spdif":")" + spdif + R"("})";
    mavo_config c = parse(text.c_str());
    EXPECT_STREQ(c.hwdec, "vaapi-and-much-"); // 15 bytes
    // The length also proves the terminator: the prefill has no zero byte, so an unterminated copy
    // would not stop at 255.
    EXPECT_EQ(strlen(c.audio_node), 255u);
    EXPECT_EQ(strlen(c.hw_device), 127u);
    EXPECT_EQ(strlen(c.spdif), 63u);

    c = parse(R"({"audio_node":"alsa_output.\u00e9\n","hwdec":7})");
    EXPECT_STREQ(c.audio_node, "alsa_output.\xC3\xA9\n");
    EXPECT_STREQ(c.hwdec, "");
}

// A rejected text does not make creation fail: the caller still gets a working instance and learns
// of the problem only from the last error.
TEST(Lifecycle, CreationRecordsARejectedConfig)
{
    struct {
        const char *text;
        int code;
    } cases[] = {{nullptr, 0}, {"", 0}, {"{}", 0}, {"nope", MAVO_EINVAL}, {"[]", MAVO_EINVAL}};
    for (const auto &c : cases) {
        // Silence, no GL and no audio come from the defaults here: a rejected
        // text cannot switch them off, so these instances start both.
        mavo_instance *inst = mavo_create(c.text);
        ASSERT_NE(inst, nullptr);
        EXPECT_EQ(mavo_last_error_code(inst), c.code);
        // Without an error the message is an empty string, not null; EXPECT_STREQ would tell the
        // two apart.
        EXPECT_STREQ(mavo_last_error(inst), c.code ? "config is not a JSON object" : "");
        lb_backend t;
        EXPECT_EQ(mavo_backend(inst, &t), 2);
        mavo_destroy(inst);
    }
}

// A failure followed by a success must leave the failure's code and text in place, so a caller
// judges a call by its return value and not by the last error.
TEST(Lifecycle, LastErrorIsNeverCleared)
{
    mavo_instance *inst = mavo_create(R"({"gl":"off","audio":"off","log":"quiet"})");
    lb_backend t;
    mavo_backend(inst, &t);
    // The sample format is checked even though audio is off; format 3 below succeeds on the same
    // instance.
    EXPECT_EQ(t.audio_configure(inst, 48000, 2, 1), MAVO_EUNSUPPORTED);
    EXPECT_EQ(mavo_last_error_code(inst), MAVO_EUNSUPPORTED);
    EXPECT_STREQ(mavo_last_error(inst),
                 "audio_configure: sample_fmt 1, only interleaved float (3) is accepted");
    EXPECT_EQ(t.audio_configure(inst, 48000, 2, 3), MAVO_OK);
    EXPECT_EQ(mavo_last_error_code(inst), MAVO_EUNSUPPORTED);
    EXPECT_NE(strstr(mavo_last_error(inst), "sample_fmt 1"), nullptr);
    mavo_destroy(inst);
}

TEST(Lifecycle, VersionAndPendingMutex)
{
    EXPECT_STREQ(mavo_version(), "1.3.1");
    // gl is left at its default of 1 here, so the ready flag staying 0 is due to deferred mode,
    // not to a disabled renderer.
    mavo_instance *d = mavo_create(R"({"present":"deferred","audio":"off","log":"quiet"})");
    EXPECT_EQ(d->pending_lock.inited, 1);
    EXPECT_EQ(d->gl.ready, 0); // the shell starts the renderer on its own thread
    mavo_destroy(d);
    mavo_instance *off = mavo_create(R"({"gl":"off","audio":"off","log":"quiet"})");
    // Without deferred mode the pending mutex is not initialised.
    EXPECT_EQ(off->pending_lock.inited, 0);
    EXPECT_EQ(off->gl.ready, 0);
    // The frame log is separate from the log option: "quiet" leaves it on, and only frame_log
    // false, as below, turns it off.
    EXPECT_EQ(off->flog.enabled, 1);
    mavo_destroy(off);
    mavo_instance *unlogged = mavo_create(R"({"gl":"off","audio":"off","log":"quiet","frame_log":false})");
    EXPECT_EQ(unlogged->flog.enabled, 0);
    mavo_destroy(unlogged);
}

} // namespace
