// SPDX-License-Identifier: MIT
// The parser module: number classes, string bytes, root-only members, and the
// once-only guard that process-wide tables are filled with.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/json_root.h"
#include "core/once.h"

namespace {

TEST(JsonRoot, NumberClassesAndValues)
{
    const char *text = R"({"u":1,"z":0,"m0":-0,"n":-1,"r":1.0,"e":1e2,"umax":18446744073709551615,)"
                       R"("smin":-9223372036854775808,"big":-9223372036854775809,"s":"a\u0000b\"",)"
                       R"("t":true,"nul":null,"arr":[1],"obj":{"u":2},"over":18446744073709551616})";
    mavo_json_root root;
    ASSERT_EQ(mavo_json_parse_root(text, strlen(text), &root), mavo_json_status::object);
    ASSERT_EQ(root.count, 15u); // nested members are not the root's
    struct {
        const char *key;
        mavo_json_type type;
    } cases[] = {
        {"u", mavo_json_type::uint},      {"z", mavo_json_type::uint},
        {"m0", mavo_json_type::sint},     {"n", mavo_json_type::sint},
        {"r", mavo_json_type::real},      {"e", mavo_json_type::real},
        {"umax", mavo_json_type::uint},   {"smin", mavo_json_type::sint},
        {"big", mavo_json_type::real},    {"s", mavo_json_type::string},
        {"t", mavo_json_type::boolean},   {"nul", mavo_json_type::null_},
        {"arr", mavo_json_type::array},   {"obj", mavo_json_type::object},
        {"over", mavo_json_type::real},
    };
    mavo_json_member m;
    for (const auto &c : cases) {
        ASSERT_TRUE(root.find(c.key, &m)) << c.key;
        EXPECT_EQ(m.type, c.type) << c.key;
    }
    ASSERT_TRUE(root.find("umax", &m));
    EXPECT_EQ(m.u, UINT64_MAX);
    ASSERT_TRUE(root.find("smin", &m));
    EXPECT_EQ(m.i, INT64_MIN);
    ASSERT_TRUE(root.find("n", &m));
    EXPECT_EQ(m.i, -1);
    ASSERT_TRUE(root.find("u", &m)); // the root's, not the nested one
    EXPECT_EQ(m.u, 1u);
    ASSERT_TRUE(root.find("s", &m));
    EXPECT_TRUE(mavo_json_equals(m.s, "a\0b\"", 4)); // all four decoded bytes, no more
    EXPECT_FALSE(root.find("nope", &m));
    EXPECT_FALSE(root.find(nullptr, &m));
}

// Escapes decode to the same bytes as the plain text, in keys and values;
// only well-formed UTF-8 and paired surrogates are accepted.
TEST(JsonRoot, StringsAndEscapes)
{
    const char *text = R"({"k\u00e9y":"\ud83d\ude00\t\/",)" "\"caf\xc3\xa9\":\"x\"," R"("k":1,"k":2})";
    mavo_json_root root;
    ASSERT_EQ(mavo_json_parse_root(text, strlen(text), &root), mavo_json_status::object);
    mavo_json_member m;
    ASSERT_TRUE(root.find("k\xc3\xa9y", &m));
    char buf[16];
    mavo_json_copy(m.s, buf, sizeof buf);
    EXPECT_STREQ(buf, "\xf0\x9f\x98\x80\t/");
    mavo_json_copy(m.s, buf, 3); // truncated and terminated
    EXPECT_STREQ(buf, "\xf0\x9f");
    EXPECT_TRUE(root.find("caf\xc3\xa9", &m));
    ASSERT_TRUE(root.find("k", &m)); // the first of two equal keys
    EXPECT_EQ(m.u, 1u);

    const char *bad[] = {
        "{\"a\":\"\xc3\"}",         "{\"a\":\"\xc0\xaf\"}",   "{\"a\":\"\xed\xa0\x80\"}",
        "{\"a\":\"\xf4\x90\x80\x80\"}", "{\"a\":\"\\ud800\"}", "{\"a\":\"\\udc00\"}",
        "{\"a\":\"\\ud800\\u0041\"}", "{\"a\":\"\\x\"}",       "{\"a\":\"\\u12\"}",
        "{\"a\":\"\t\"}",           "{\"a\":01}",               "{\"a\":1.}",
        "{\"a\":-}",                 "{\"a\":1e}",               "{\"a\":tru}",
        "{\"a\":[1,]}",              "{\"a\":[1}",               "{\"a\":{\"b\"}}",
        "{/*c*/}",                   "{\"a\":NaN}",              "{\"a\":\"x",
        // reals beyond the double range
        "{\"a\":1e309}",             "{\"a\":-2e308}",           "{\"a\":1.8e308}",
        "{\"a\":0.0000018e314}",     "{\"a\":1e99999999999999}",
    };
    for (const char *t : bad)
        EXPECT_EQ(mavo_json_parse_root(t, strlen(t), &root), mavo_json_status::invalid) << t;
    // The largest doubles and what rounds to them still parse; tiny values
    // become zero.
    for (const char *t : {"{\"a\":1.7976931348623157e308}", "{\"a\":-1.7976931348623158e308}",
                          "{\"a\":179769313486231570000e288}", "{\"a\":1e308}",
                          "{\"a\":1e-99999}", "{\"a\":0e99999}", "{\"a\":9.99e307}"})
        EXPECT_EQ(mavo_json_parse_root(t, strlen(t), &root), mavo_json_status::object) << t;
    std::string digits = "{\"a\":" + std::string(309, '9') + "}"; // an integer past the range
    EXPECT_EQ(mavo_json_parse_root(digits.data(), digits.size(), &root), mavo_json_status::invalid);
    // The length given is the text: a NUL inside it is not an end.
    EXPECT_EQ(mavo_json_parse_root("{}\0", 3, &root), mavo_json_status::invalid);
}

// Nesting is bounded by a fixed stack, not by memory: deep texts within the
// bound parse, deeper ones are refused, neither allocates.
TEST(JsonRoot, DeepNesting)
{
    std::string deep = "{\"a\":";
    int levels = MAVO_JSON_MAX_DEPTH - 1;
    deep += std::string((size_t)levels, '[') + std::string((size_t)levels, ']') + ",\"b\":7}";
    mavo_json_root root;
    ASSERT_EQ(mavo_json_parse_root(deep.data(), deep.size(), &root), mavo_json_status::object);
    mavo_json_member m;
    ASSERT_TRUE(root.find("b", &m));
    EXPECT_EQ(m.u, 7u);
    std::string deeper = std::string(MAVO_JSON_MAX_DEPTH + 1, '[') +
                         std::string(MAVO_JSON_MAX_DEPTH + 1, ']');
    EXPECT_EQ(mavo_json_parse_root(deeper.data(), deeper.size(), &root), mavo_json_status::invalid);
}

TEST(JsonRoot, RootKinds)
{
    struct {
        const char *text;
        mavo_json_status status;
    } cases[] = {
        {"{}", mavo_json_status::object},        {" \n{\"a\":1}\t", mavo_json_status::object},
        {"[]", mavo_json_status::not_object},    {"1", mavo_json_status::not_object},
        {"\"x\"", mavo_json_status::not_object}, {"", mavo_json_status::invalid},
        {"{} x", mavo_json_status::invalid},     {"\xEF\xBB\xBF{}", mavo_json_status::invalid},
        {"{\"a\":1,}", mavo_json_status::invalid}, {"{\"a\" 1}", mavo_json_status::invalid},
    };
    for (const auto &c : cases) {
        mavo_json_root root;
        EXPECT_EQ(mavo_json_parse_root(c.text, strlen(c.text), &root), c.status) << c.text;
        if (c.status != mavo_json_status::object)
            EXPECT_EQ(root.count, 0u) << c.text;
    }
    mavo_json_root root;
    EXPECT_EQ(mavo_json_parse_root(nullptr, 0, &root), mavo_json_status::invalid);
}

// More root members than the parse records: those past the recorded ones are
// found and visited like the first ones, in document order, the first of a
// duplicated key winning across the boundary; keys spelt with escapes match
// their decoded bytes whatever their written length.
TEST(JsonRoot, MembersBeyondTheRecordedOnes)
{
    const size_t n = MAVO_JSON_SLOTS + 40;
    std::string text = "{";
    for (size_t i = 0; i < n; i++)
        text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i * 3);
    text += ",\"k1\":\"late\",\"tail\":\"x\\u0041\",\"\\u006bz\":[2],\"kz\":1}";
    mavo_json_root root;
    ASSERT_EQ(mavo_json_parse_root(text.data(), text.size(), &root), mavo_json_status::object);
    ASSERT_EQ(root.count, n + 4);
    mavo_json_member m;
    for (size_t i : {(size_t)0, MAVO_JSON_SLOTS - 1, MAVO_JSON_SLOTS, n - 1}) {
        ASSERT_TRUE(root.find(("k" + std::to_string(i)).c_str(), &m)) << i;
        EXPECT_EQ(m.type, mavo_json_type::uint);
        EXPECT_EQ(m.u, i * 3) << i;
    }
    ASSERT_TRUE(root.find("k1", &m)); // the first of the two
    EXPECT_EQ(m.type, mavo_json_type::uint);
    ASSERT_TRUE(root.find("tail", &m));
    EXPECT_TRUE(mavo_json_equals(m.s, "xA"));
    ASSERT_TRUE(root.find("kz", &m)); // "\u006bz" decodes to it and comes first
    EXPECT_EQ(m.type, mavo_json_type::array);
    EXPECT_FALSE(root.find("k", &m));
    EXPECT_FALSE(root.find("k1000", &m));

    struct seen {
        std::vector<std::string> keys;
    } all;
    root.each(
        [](const mavo_json_member &mm, void *ctx) {
            char key[32];
            mavo_json_copy(mm.key, key, sizeof key);
            static_cast<seen *>(ctx)->keys.push_back(key);
        },
        &all);
    ASSERT_EQ(all.keys.size(), n + 4);
    for (size_t i = 0; i < n; i++)
        EXPECT_EQ(all.keys[i], "k" + std::to_string(i));
    EXPECT_EQ(all.keys[n], "k1");
    EXPECT_EQ(all.keys[n + 2], "kz");
}

TEST(Once, FillRunsOnceAcrossThreads)
{
    static mavo_once once;
    static std::atomic<int> fills{0};
    static int table = 0; // written by the fill only, read by everyone after
    std::vector<std::thread> threads;
    std::atomic<int> seen{0};
    for (int i = 0; i < 8; i++)
        threads.emplace_back([&] {
            mavo_once_run(once, [] {
                fills++;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                table = 42;
            });
            if (table == 42)
                seen++;
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(fills.load(), 1);
    EXPECT_EQ(seen.load(), 8);
}

} // namespace
