// SPDX-License-Identifier: MIT
// `mavo info`: every report of a fresh instance, readable and as JSON.
#include <gtest/gtest.h>

#include "tool_support.h"

using tool::json;

// Runs without --config, so the expected values are the defaults: table 2, no hardware decoding
// and no frame presented yet.
TEST(Info, JsonHoldsEveryReportAsParsedObjects)
{
    tool::Run r = tool::mavo({"info", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    // With exceptions off, malformed output gives a discarded value, which the next assertion
    // reports together with the text.
    json doc = json::parse(r.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << r.out;
    EXPECT_EQ(doc["table"]["name"], "linux-egl-pipewire");
    EXPECT_EQ(doc["table"]["version"], 2);
    EXPECT_TRUE(doc["version"].is_string());
    EXPECT_TRUE(doc["hdmi_codecs"].is_string());
    // A report embedded as a string of JSON text would fail here; it has to be a nested object.
    for (const char *key : {"gl", "audio", "hwdec", "overlay", "pending", "stats"})
        EXPECT_TRUE(doc[key].is_object()) << key << " is " << doc[key].dump();
    EXPECT_EQ(doc["stats"]["frames_presented"], 0);
    EXPECT_EQ(doc["hwdec"]["hwdec"], "none");
    EXPECT_FALSE(doc.contains("last_error"));
}

// The configuration reaches the instance: an older table; a text that is not
// a JSON object is refused as `play --config` refuses it.
TEST(Info, ConfigurationIsTheInstances)
{
    tool::Run bad = tool::mavo({"info", "--json", "--config", "not json"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("--config is not a JSON object"), std::string::npos) << bad.err;
    struct Case {
        const char *config;
        int table;
        // 0 stands for a document without last_error.
        int error;
    } cases[] = {{"{\"abi\":1}", 1, 0}, {"{\"hwdec\":\"vaapi\"}", 2, 0}};
    for (const Case &c : cases) {
        tool::Run r = tool::mavo({"info", "--json", "--config", c.config});
        ASSERT_EQ(r.status, 0) << r.err;
        json doc = json::parse(r.out, nullptr, false);
        // A discarded parse result is not an object either, so this also catches malformed output.
        ASSERT_TRUE(doc.is_object()) << c.config;
        EXPECT_EQ(doc["table"]["version"], c.table) << c.config;
        // contains() goes first: indexing a missing last_error would insert null, and get<int>()
        // on null throws.
        EXPECT_EQ(doc.contains("last_error") ? doc["last_error"]["code"].get<int>() : 0, c.error)
            << c.config;
    }
}

TEST(Info, ReadableListsEverySection)
{
    tool::Run r = tool::mavo({"info"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Entries ending in a newline fix the rest of their line; "version " or "  ready " leave the
    // value open. The order of sections is not checked.
    for (const char *line : {"version ", "table\n", "  name               linux-egl-pipewire\n",
                             "gl\n", "  ready ", "audio\n", "hdmi_codecs ", "hwdec\n",
                             "  reason             software decode (cfg hwdec not set)\n",
                             "stats\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << "'" << line << "' missing:\n" << r.out;
    EXPECT_EQ(r.out.find('{'), std::string::npos) << "raw JSON in the readable output";
}
