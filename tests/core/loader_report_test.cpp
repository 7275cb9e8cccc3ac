// SPDX-License-Identifier: MIT
// The run-time loader's tried text, the report buffer and report escaping,
// FNV-1a, and the notes written to standard error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/fnv1a.h"
#include "core/instance.h"
#include "core/loader.h"
#include "core/log.h"
#include "core/report.h"

namespace {

// Exercises library lookup, report text, hashing and the messages of an instance. mavo_dl walks a
// null-terminated list of names, appends each attempt to the caller's record and returns a handle
// for mavo_sym, or takes the handle from a filled cache. The library tests rely on libm.so.6 and
// on the system loader's own error wording. Tests that need an instance create it with gl and
// audio off and destroy it at the end, and capture_stderr lets the note tests read what reached
// descriptor 2.
TEST(Loader, TriedTextRecordsEveryAttempt)
{
    const char *names[] = {"libmavo-missing-for-test.so.9", "libm.so.6", nullptr};
    char tried[512] = {};
    void *h = mavo_dl(nullptr, names, tried, sizeof tried);
    ASSERT_NE(h, nullptr);
    std::string t = tried;
    // A failed name is followed by a colon and the system loader's message, while the name that
    // loads stands bare at the end.
    std::string first = "libmavo-missing-for-test.so.9:";
    ASSERT_EQ(t.compare(0, first.size(), first), 0) << t;
    EXPECT_NE(t.find("cannot open shared object file"), std::string::npos) << t;
    EXPECT_EQ(t.substr(t.size() - 10), " libm.so.6") << t;
    EXPECT_NE(mavo_sym(h, "cos"), nullptr);
    EXPECT_EQ(mavo_sym(h, "mavo_no_such_symbol"), nullptr);
    EXPECT_EQ(mavo_sym(nullptr, "cos"), nullptr);
}

TEST(Loader, CacheAndEmptyLists)
{
    const char *names[] = {"libm.so.6", nullptr};
    void *cache = nullptr;
    char tried[64] = {};
    void *h = mavo_dl(&cache, names, tried, sizeof tried);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(cache, h);
    EXPECT_STREQ(tried, "libm.so.6");

    // A filled cache answers at once and records nothing.
    char again[64] = {};
    // This name cannot load, so getting h back proves that the list was not tried.
    const char *missing[] = {"libmavo-missing-for-test.so.9", nullptr};
    EXPECT_EQ(mavo_dl(&cache, missing, again, sizeof again), h);
    EXPECT_STREQ(again, "");

    // No candidates: null, nothing recorded, the cache left as it was.
    void *empty_cache = nullptr;
    const char *none[] = {nullptr};
    EXPECT_EQ(mavo_dl(&empty_cache, none, again, sizeof again), nullptr);
    EXPECT_EQ(empty_cache, nullptr);
    EXPECT_STREQ(again, "");
    // A failure leaves the cache empty.
    EXPECT_EQ(mavo_dl(&empty_cache, missing, nullptr, 0), nullptr);
    EXPECT_EQ(empty_cache, nullptr);
}

TEST(Loader, TriedTextNeverOverruns)
{
    const char *names[] = {"libmavo-missing-a.so", "libmavo-missing-b.so", nullptr};
    // A small buffer is cut and stays terminated; guard bytes stay untouched.
    char buf[24 + 8];
    // The record is appended to the string already in the buffer, so the buffer must start out
    // terminated.
    memset(buf, 0, 24);
    memset(buf + 24, 'G', 8);
    EXPECT_EQ(mavo_dl(nullptr, names, buf, 24), nullptr);
    EXPECT_EQ(strlen(buf), 23u);
    EXPECT_EQ(memcmp(buf + 24, "GGGGGGGG", 8), 0);

    // A full buffer receives nothing more.
    char full[8];
    // Eight bytes include the terminator: seven digits and the NUL leave no room.
    memcpy(full, "1234567", 8);
    mavo_dl(nullptr, names, full, sizeof full);
    EXPECT_STREQ(full, "1234567");

    // Size 0 means no record at all.
    char zero[4] = {'z', 0, 0, 0};
    mavo_dl(nullptr, names, zero, 0);
    EXPECT_EQ(zero[0], 'z');
}

TEST(Report, EscapesStringValues)
{
    struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"plain", "plain"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"back\\slash", "back\\\\slash"},
        {"\n\r\t\b\f", "\\n\\r\\t\\b\\f"},
        {"\x01\x1f", "\\u0001\\u001f"},
        {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"}, // UTF-8 passes through
        {"\x7f", "\x7f"},
        {nullptr, ""},
    };
    for (const auto &c : cases) {
        char buf[64];
        EXPECT_STREQ(mavo_json_esc(buf, sizeof buf, c.in), c.out) << (c.in ? c.in : "(null)");
    }
    // An escape that does not fit is left out whole.
    char small[4];
    EXPECT_STREQ(mavo_json_esc(small, sizeof small, "ab\x01"), "ab");
    // The a, the two-byte escape and the terminator fill all four bytes, so b is dropped.
    EXPECT_STREQ(mavo_json_esc(small, sizeof small, "a\"b"), "a\\\"");
}

TEST(Report, BufferGrowsToTheLargestAndIsReused)
{
    mavo_instance *inst = mavo_create(R"({"gl":"off","audio":"off","log":"quiet"})");
    ASSERT_NE(inst, nullptr);
    const char *a = mavo_json_out(inst, "{\"n\":%d}", 12345);
    EXPECT_STREQ(a, "{\"n\":12345}");
    // The capacity is exact, here 11 characters and the terminator, 12 bytes.
    EXPECT_EQ(inst->report.cap, strlen(a) + 1);
    const char *b = mavo_json_out(inst, "{\"n\":%d}", 1);
    // The second call overwrites the text a points to, so a report must be used or copied before
    // the next one on the same instance.
    EXPECT_EQ(a, b); // shorter: same buffer
    EXPECT_STREQ(b, "{\"n\":1}");
    std::string big(5000, 'x');
    const char *c = mavo_json_out(inst, "{\"s\":\"%s\"}", big.c_str());
    EXPECT_EQ(strlen(c), 5008u);
    EXPECT_EQ(inst->report.cap, 5009u);
    EXPECT_STREQ(mavo_json_out(nullptr, "{}"), "");
    mavo_destroy(inst);
}

TEST(Fnv1a, StandardValuesAndContinuation)
{
    EXPECT_EQ(mavo_fnv1a("", 0, 0), 2166136261u);
    EXPECT_EQ(mavo_fnv1a("a", 1, 0), 0xE40C292Cu);
    EXPECT_EQ(mavo_fnv1a("foobar", 6, 0), 0xBF9CF968u);
    const char *text = "the quick brown fox jumps over the lazy dog";
    size_t n = strlen(text);
    uint32_t whole = mavo_fnv1a(text, n, 0);
    for (size_t cut = 0; cut <= n; cut++) {
        uint32_t first = mavo_fnv1a(text, cut, 0);
        // A third argument of 0 starts a new hash, so a prefix that hashed to 0 could not be
        // continued.
        ASSERT_NE(first, 0u);
        EXPECT_EQ(mavo_fnv1a(text + cut, n - cut, first), whole) << cut;
    }
}

// Captures what the calls write to standard error.
std::string capture_stderr(void (*fn)(mavo_instance *), mavo_instance *inst)
{
    // Text still buffered from earlier must reach the real standard error, not the capture.
    fflush(stderr);
    int saved = dup(2);
    FILE *tf = tmpfile();
    int fd = fileno(tf);
    dup2(fd, 2);
    fn(inst);
    // Flushed before descriptor 2 is put back, or buffered text would miss the file.
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string out;
    char buf[512];
    // Descriptor 2 shared its file offset with fd, and the writes left it at the end; without the
    // rewind the read would return nothing.
    lseek(fd, 0, SEEK_SET);
    ssize_t r;
    while ((r = read(fd, buf, sizeof buf)) > 0)
        out.append(buf, (size_t)r);
    fclose(tf);
    return out;
}

TEST(Notes, FormatAndQuiet)
{
    mavo_instance *loud = mavo_create(R"({"gl":"off","audio":"off"})");
    mavo_instance *quiet = mavo_create(R"({"gl":"off","audio":"off","log":"quiet"})");
    // Without captures the lambda converts to the plain function pointer that capture_stderr
    // takes.
    auto note = [](mavo_instance *i) { mavo_note(i, "audio rate negotiated: %d", 44100); };
    EXPECT_EQ(capture_stderr(note, loud), "[mavo] audio rate negotiated: 44100\n");
    EXPECT_EQ(capture_stderr(note, quiet), "");
    EXPECT_EQ(capture_stderr(note, nullptr), "");
    // A very long note is cut but still one line.
    auto longnote = [](mavo_instance *i) { mavo_note(i, "%s", std::string(4000, 'y').c_str()); };
    std::string l = capture_stderr(longnote, loud);
    EXPECT_EQ(l.compare(0, 7, "[mavo] "), 0);
    EXPECT_EQ(l.back(), '\n');
    // One newline in total, and the check above puts it last, so the cut falls on the text and not
    // on the line end.
    EXPECT_EQ(std::count(l.begin(), l.end(), '\n'), 1);
    mavo_destroy(loud);
    mavo_destroy(quiet);
}

TEST(LastError, FailTruncates)
{
    mavo_instance *inst = mavo_create(R"({"gl":"off","audio":"off","log":"quiet"})");
    mavo_fail(inst, -12, "%s", std::string(2000, 'e').c_str());
    EXPECT_EQ(mavo_last_error_code(inst), -12);
    // Of 2000 characters 511 are kept, and the cut does not disturb the code.
    EXPECT_EQ(strlen(mavo_last_error(inst)), 511u);
    // With no instance to hold the error, the call only has to return.
    mavo_fail(nullptr, -4, "ignored");
    mavo_destroy(inst);
}

} // namespace
