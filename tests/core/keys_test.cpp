// SPDX-License-Identifier: MIT
// Texts handed to the library: refused with a reason when they are not JSON
// objects, stray keys named without failing, the key table behind the parser
// and the documentation, the audio start's mode words, and a report that
// cannot be written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "support/alloc_count.h"
#include "core/config.h"
#include "core/instance.h"
#include "core/keys.h"

using json = nlohmann::json;

namespace {

// GL and audio off: nothing here needs a renderer or a stream, and a GL-off
// instance answers mavo_gl_init with -9 once its text has passed.
mavo_instance *quiet_inst(const char *audio = "off")
{
    std::string cfg = std::string(R"({"gl":"off","log":"quiet","audio":")") + audio + "\"}";
    return mavo_create(cfg.c_str());
}

struct entry {
    const char *name;
    int (*call)(mavo_instance *, const char *);
    int passed; // the answer once the text has passed the check
};

const entry k_entries[] = {
    {"mavo_gl_init", mavo_gl_init, MAVO_EUNSUPPORTED},
    {"mavo_audio_init", mavo_audio_init, MAVO_OK},
};

std::string read_text(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

} // namespace

TEST(OptionTexts, BadTextsAreRefusedWithAReason)
{
    struct bad {
        const char *text;
        const char *why;
    };
    const bad texts[] = {
        {"garbage", "invalid JSON at byte 0"},
        {"{\"width\":", "invalid JSON at byte 9"},
        {"{\"width\":100,}", "invalid JSON at byte 13"},
        {"{\"mode\":1} x", "invalid JSON at byte 11"},
        {"{'mode':1}", "invalid JSON at byte 1"},
        {"[1,2]", "the root is not an object"},
        {"\"mode\"", "the root is not an object"},
        {"42", "the root is not an object"},
    };
    for (const entry &e : k_entries) {
        for (const bad &b : texts) {
            SCOPED_TRACE(std::string(e.name) + " " + b.text);
            mavo_instance *inst = quiet_inst("virtual");
            const std::string before = mavo_audio_info_json(inst);
            EXPECT_EQ(e.call(inst, b.text), MAVO_EINVAL);
            EXPECT_EQ(mavo_last_error_code(inst), MAVO_EINVAL);
            const std::string err = mavo_last_error(inst);
            EXPECT_EQ(err.rfind(std::string(e.name) + ": options are not a JSON object (", 0), 0u)
                << err;
            EXPECT_NE(err.find(b.why), std::string::npos) << err;
            // Nothing was restarted: audio runs on as configured.
            EXPECT_EQ(mavo_audio_info_json(inst), before);
            mavo_destroy(inst);
        }
        // No text, or an empty one, means no options.
        mavo_instance *inst = quiet_inst();
        EXPECT_EQ(e.call(inst, nullptr), e.passed) << e.name;
        EXPECT_EQ(e.call(inst, ""), e.passed) << e.name;
        EXPECT_STREQ(mavo_last_error(inst), "");
        mavo_destroy(inst);
    }
}

TEST(OptionTexts, UnknownKeysAreNamedWithoutFailing)
{
    struct row {
        const char *entry; // null: mavo_create
        const char *text;
        const char *error; // "" when every key is known
    };
    const row rows[] = {
        {nullptr, R"({"gl":"off","audio":"off","widht":100})",
         "mavo_create: unknown key ignored: \"widht\""},
        {nullptr, R"({"gl":"off","audio":"off","x":1,"y":{"gl":1}})",
         "mavo_create: unknown keys ignored: \"x\", \"y\""},
        // Keys are compared decoded; a NUL inside makes another key.
        {nullptr, R"({"gl":"off","audio":"off","vid\u0065o_w":100})", ""},
        {nullptr, R"({"gl":"off","audio":"off","video_w\u0000":100})",
         "mavo_create: unknown key ignored: \"video_w\""},
        {nullptr, R"({"gl":"off","audio":"off","abi":1})", ""},
        {"mavo_gl_init", R"({"widht":100,"height":100})",
         "mavo_gl_init: unknown key ignored: \"widht\""},
        {"mavo_gl_init", R"({"width":100,"height":100,"es":2,"current":false})", ""},
        {"mavo_audio_init", R"({"mdoe":1})", "mavo_audio_init: unknown key ignored: \"mdoe\""},
        {"mavo_audio_init", R"({"mode":"off","rate":44100,"channels":1,"node":""})", ""},
        {"mavo_audio_init", R"({"video_w":100})",
         "mavo_audio_init: unknown key ignored: \"video_w\""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.text);
        // Notes are on here: the unknown key is named on standard error too.
        testing::internal::CaptureStderr();
        mavo_instance *inst = nullptr;
        if (!r.entry) {
            inst = mavo_create(r.text);
        } else {
            inst = mavo_create(R"({"gl":"off","audio":"off"})");
            for (const entry &e : k_entries)
                if (std::string(e.name) == r.entry)
                    EXPECT_EQ(e.call(inst, r.text), e.passed);
        }
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_NE(inst, nullptr);
        EXPECT_STREQ(mavo_last_error(inst), r.error);
        EXPECT_EQ(mavo_last_error_code(inst), r.error[0] ? MAVO_EINVAL : 0);
        EXPECT_EQ(err.find("unknown key") != std::string::npos, r.error[0] != 0) << err;
        mavo_destroy(inst);
    }

    // Every key of the table is known to the check, and a flood of strays
    // gives a bounded number of notes.
    std::string all = "{";
    for (int i = 0; i < mavo_cfg_key_count; i++)
        all += std::string(i ? "," : "") + "\"" + mavo_cfg_keys[i].name + "\":null";
    all += "}";
    mavo_instance *inst = mavo_create(all.c_str());
    EXPECT_STREQ(mavo_last_error(inst), "") << all;
    mavo_destroy(inst);
    std::string flood = R"({"gl":"off","audio":"off")";
    for (int i = 0; i < 200; i++)
        flood += ",\"k" + std::to_string(i) + "\":0";
    flood += "}";
    testing::internal::CaptureStderr();
    inst = mavo_create(flood.c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_LE(std::count(err.begin(), err.end(), '\n'), 10) << err;
    EXPECT_NE(err.find("192 more unknown keys"), std::string::npos) << err;
    EXPECT_LT(strlen(mavo_last_error(inst)), 512u);
    mavo_destroy(inst);
}

// The audio start's "mode" takes the configuration's words, and numbers still.
TEST(OptionTexts, AudioModeTakesTheConfigurationsWords)
{
    struct row {
        const char *opts;
        const char *mode;
    };
    const row rows[] = {
        {R"({"mode":"virtual"})", "virtual"}, {R"({"mode":"off"})", "off"},
        {R"({"mode":1})", "virtual"},         {R"({"mode":2})", "off"},
        {R"({"mode":null})", "off"}, // the configuration's mode (off here)
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.opts);
        mavo_instance *inst = quiet_inst("off");
        ASSERT_EQ(mavo_audio_init(inst, r.opts), MAVO_OK);
        EXPECT_EQ(json::parse(mavo_audio_info_json(inst))["mode"], r.mode);
        mavo_destroy(inst);
    }
    // The same words, read the same way, as the configuration's "audio".
    const char *words[] = {"sink", "virtual", "off", "pipewire", ""};
    for (const char *w : words) {
        mavo_config c;
        std::string cfg = std::string(R"({"audio":")") + w + "\"}";
        std::string opt = std::string(R"({"mode":")") + w + "\"}";
        ASSERT_EQ(mavo_cfg_parse(&c, cfg.c_str()), MAVO_OK);
        EXPECT_EQ(mavo_audio_mode_opt(opt.c_str(), -1), c.audio) << w;
    }
}

// The parser's defaults, clamps and the documented rows come from one table;
// the headers and the API page show every row as the table writes it.
TEST(OptionTexts, KeyTableIsWhatTheDocumentationShows)
{
    const std::string header = read_text(MAVO_TEST_DATA "/../../include/mavo/mavo.h");
    const std::string page = read_text(MAVO_TEST_DATA "/../../docs/api.md");
    ASSERT_FALSE(header.empty());
    ASSERT_FALSE(page.empty());
    mavo_config c;
    ASSERT_EQ(mavo_cfg_parse(&c, "{}"), MAVO_OK);
    for (int i = 0; i < mavo_cfg_key_count; i++) {
        const mavo_cfg_key &k = mavo_cfg_keys[i];
        char row[1024];
        mavo_cfg_key_doc_row(&k, row, sizeof row);
        SCOPED_TRACE(row);
        EXPECT_NE(header.find(std::string(" * ") + row + "\n"), std::string::npos);
        EXPECT_NE(page.find(std::string(row) + "\n"), std::string::npos);
        if (k.offset == MAVO_KEY_NOT_STORED || k.type == mavo_key_type::string)
            continue;
        const int32_t *field =
            reinterpret_cast<const int32_t *>(reinterpret_cast<const char *>(&c) + k.offset);
        EXPECT_EQ(*field, k.def);
        if (k.type == mavo_key_type::integer && k.lo <= k.hi) {
            mavo_config lo, hi;
            std::string t = std::string("{\"") + k.name + "\":";
            mavo_cfg_parse(&lo, (t + std::to_string((long long)k.lo - 1) + "}").c_str());
            mavo_cfg_parse(&hi, (t + std::to_string((long long)k.hi + 1) + "}").c_str());
            EXPECT_EQ(*reinterpret_cast<const int32_t *>(reinterpret_cast<const char *>(&lo) +
                                                          k.offset),
                      k.lo);
            EXPECT_EQ(*reinterpret_cast<const int32_t *>(reinterpret_cast<const char *>(&hi) +
                                                          k.offset),
                      k.hi);
        }
    }
    // Each key has one row on the page, and the page's configuration table
    // has no row the table does not write.
    size_t rows = 0;
    for (size_t p = 0; (p = page.find("\n| `", p)) != std::string::npos; p++) {
        const size_t end = page.find('\n', p + 1);
        const std::string line = page.substr(p + 1, end - p - 1);
        const std::string name = line.substr(3, line.find('`', 3) - 3);
        const mavo_cfg_key *k = mavo_cfg_key_find(name.c_str(), name.size());
        if (!k)
            continue;
        char row[1024];
        mavo_cfg_key_doc_row(k, row, sizeof row);
        EXPECT_EQ(line, row);
        rows++;
    }
    EXPECT_EQ(rows, (size_t)mavo_cfg_key_count);
}

// A report whose buffer cannot grow says so in a valid document of its own
// instead of handing back the previous report's text.
TEST(Reports, ABufferThatCannotGrowGivesAShortDocument)
{
    if (!alloc_count_supported())
        GTEST_SKIP() << "the sanitizer owns malloc here";
    mavo_instance *inst = quiet_inst();
    const std::string first = mavo_pending_info_json(inst); // short
    alloc_fail_set(true);
    const char *second = mavo_stats_json(inst); // longer: needs more room
    alloc_fail_set(false);
    ASSERT_NE(second, nullptr);
    const std::string text = second;
    EXPECT_NE(text, first);
    json j = json::parse(text, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << text;
    EXPECT_EQ(j["error"], "report not available: out of memory");
    // With memory again the report is whole.
    EXPECT_TRUE(json::parse(mavo_stats_json(inst)).contains("frames_presented"));
    mavo_destroy(inst);
}
