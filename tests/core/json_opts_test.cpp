// SPDX-License-Identifier: MIT
// The option accessors: one key of an option text, each type rule, on the
// text and on the text parsed once (the same answers).
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "core/json_opts.h"

namespace {

// The text parsed once, as a caller reading many keys holds it.
struct parsed {
    mavo_opts o;
    explicit parsed(const char *text) { mavo_opts_parse(text, &o); }
};

TEST(JsonOpts, IntAndBool)
{
    struct {
        const char *text;
        const char *key;
        int as_int;  // default 7
        int as_bool; // default 7
    } cases[] = {
        {nullptr, "k", 7, 7},
        {R"({"k":5})", nullptr, 7, 7},
        {R"({"x":5})", "k", 7, 7},
        {R"([{"k":5}])", "k", 7, 7},
        {"broken", "k", 7, 7},
        {R"({"k":null})", "k", 7, 7},
        {R"({"k":5})", "k", 5, 1},
        {R"({"k":2})", "k", 2, 1},
        {R"({"k":0})", "k", 0, 0},
        {R"({"k":-3})", "k", -3, 1},
        {R"({"k":true})", "k", 1, 1},
        {R"({"k":false})", "k", 0, 0},
        {R"({"k":1.5})", "k", 7, 7},
        {R"({"k":"5"})", "k", 7, 7},
        {R"({"k":[5]})", "k", 7, 7},
        {R"({"k":{"k":5}})", "k", 7, 7},
        {R"({"k":4294967296})", "k", 0, 0}, // low 32 bits are zero
        {R"({"k":4294967295})", "k", -1, 1},
        {R"({"k":-9223372036854775808})", "k", 0, 0},
        {R"({"k":1,"k":2})", "k", 1, 1},
        {R"({"K":1})", "k", 7, 7},
        {R"({"k\u0000x":1})", "k", 7, 7}, // same prefix, different length
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        EXPECT_EQ(mavo_json_int(c.text, c.key, 7), c.as_int);
        EXPECT_EQ(mavo_json_bool(c.text, c.key, 7), c.as_bool);
        const parsed p(c.text);
        EXPECT_EQ(mavo_json_int(p.o, c.key, 7), c.as_int);
        EXPECT_EQ(mavo_json_bool(p.o, c.key, 7), c.as_bool);
    }
}

TEST(JsonOpts, Int64)
{
    struct {
        const char *text;
        int64_t expect;
    } cases[] = {
        {R"({"h":140737488355328})", 140737488355328LL},
        {R"({"h":-1})", -1},
        {R"({"h":18446744073709551615})", -1}, // taken bit for bit
        {R"({"h":9223372036854775808})", INT64_MIN},
        {R"({"h":true})", 42},
        {R"({"h":1e3})", 42},
        {R"({"h":"1"})", 42},
        {R"({"h":18446744073709551616})", 42}, // beyond 64 bits: a real
    };
    for (const auto &c : cases) {
        EXPECT_EQ(mavo_json_i64(c.text, "h", 42), c.expect) << c.text;
        EXPECT_EQ(mavo_json_i64(parsed(c.text).o, "h", 42), c.expect) << c.text;
    }
}

TEST(JsonOpts, String)
{
    char buf[8];
    memset(buf, 'x', sizeof buf);
    mavo_json_str(R"({"s":"abcdefghij"})", "s", buf, sizeof buf);
    EXPECT_STREQ(buf, "abcdefg");

    struct {
        const char *text;
        const char *expect;
    } cases[] = {
        {nullptr, ""},          {R"({"s":5})", ""},       {R"({"s":true})", ""},
        {R"({"s":null})", ""},  {R"({"t":"x"})", ""},     {R"({"s":"\u00e9"})", "\xC3\xA9"},
        {"not json", ""},       {R"({"s":"a","s":"b"})", "a"},
    };
    for (const auto &c : cases) {
        memset(buf, 'x', sizeof buf);
        mavo_json_str(c.text, "s", buf, sizeof buf);
        EXPECT_STREQ(buf, c.expect) << (c.text ? c.text : "(null)");
        memset(buf, 'x', sizeof buf);
        mavo_json_str(parsed(c.text).o, "s", buf, sizeof buf);
        EXPECT_STREQ(buf, c.expect) << (c.text ? c.text : "(null)");
    }

    // A null buffer or a size of 0 or less is left alone.
    mavo_json_str(R"({"s":"a"})", "s", nullptr, 8);
    buf[0] = 'q';
    mavo_json_str(R"({"s":"a"})", "s", buf, 0);
    mavo_json_str(R"({"s":"a"})", "s", buf, -1);
    EXPECT_EQ(buf[0], 'q');
    mavo_json_str(R"({"s":"a"})", "s", buf, 1);
    EXPECT_STREQ(buf, "");
}

// Deep nesting is parsed without recursion and skipped.
TEST(JsonOpts, DeepNestingInsideTheRoot)
{
    std::string deep = R"({"k":3,"d":)";
    deep += std::string(100000, '[') + std::string(100000, ']') + "}";
    EXPECT_EQ(mavo_json_int(deep.c_str(), "k", 0), 3);
    // The whole text must parse before a member counts: k stands ahead of the unclosed arrays, yet
    // the default 0 comes back.
    std::string unclosed = R"({"k":3,"d":)" + std::string(100000, '[');
    EXPECT_EQ(mavo_json_int(unclosed.c_str(), "k", 0), 0);
}

} // namespace
