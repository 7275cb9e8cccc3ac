// The parser module: number classes, string bytes, root-only members, and the
// once-only guard that process-wide tables are filled with.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "core/json_root.h"
#include "core/once.h"

namespace {

TEST(JsonRoot, NumberClassesAndValues)
{
    const char *text = R"({"u":1,"z":0,"m0":-0,"n":-1,"r":1.0,"e":1e2,"umax":18446744073709551615,)"
                       R"("smin":-9223372036854775808,"big":-9223372036854775809,"s":"a\u0000b\"",)"
                       R"("t":true,"nul":null,"arr":[1],"obj":{"u":2}})";
    mavo_json_root root;
    ASSERT_EQ(mavo_json_parse_root(text, strlen(text), &root), mavo_json_status::object);
    ASSERT_EQ(root.members.size(), 14u); // nested members are not the root's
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
    };
    for (const auto &c : cases) {
        const mavo_json_member *m = root.find(c.key);
        ASSERT_NE(m, nullptr) << c.key;
        EXPECT_EQ(m->type, c.type) << c.key;
    }
    EXPECT_EQ(root.find("umax")->u, UINT64_MAX);
    EXPECT_EQ(root.find("smin")->i, INT64_MIN);
    EXPECT_EQ(root.find("n")->i, -1);
    EXPECT_EQ(root.find("e")->d, 100.0);
    EXPECT_EQ(root.find("s")->s, std::string("a\0b\"", 4));
    EXPECT_EQ(root.find("nope"), nullptr);
    EXPECT_EQ(root.find(nullptr), nullptr);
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
            EXPECT_TRUE(root.members.empty()) << c.text;
    }
    mavo_json_root root;
    EXPECT_EQ(mavo_json_parse_root(nullptr, 0, &root), mavo_json_status::invalid);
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
