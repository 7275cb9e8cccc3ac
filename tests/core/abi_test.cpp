// SPDX-License-Identifier: MIT
// The boundary: record layouts as C sees them, the table in both versions,
// every entry point's null-instance answer, and the real shared library's exports.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "mavo/mavo.h"
#include "support/null_entry.h"

// Pins the binary interface a host relies on: record sizes and offsets, the function table in both
// versions, the answers to null arguments, and the symbols the built library exports. The two
// functions declared here are compiled as C, so the C and C++ views of the same header meet in one
// test. The table tests create an instance, copy its lb_backend out, and then either compare the
// slots as raw words or call them. The last test loads the library with dlopen and works only
// through symbols it has looked up.
extern "C" void abi_c_layout(size_t out[8]);
extern "C" int abi_c_host(void);

namespace {

// With the renderer and audio off, creating an instance starts neither, so the tests stay
// independent of the machine's display and sound setup.
const char *kQuiet = R"({"gl":"off","audio":"off","log":"quiet"})";

TEST(Abi, CLayoutMatchesCpp)
{
    size_t c[8];
    abi_c_layout(c);
    // The sizes are literals, so a record that grows fails here even while C and C++ still agree;
    // the offsets are compared with what the C++ compiler computes. 248 is a 24-byte header plus
    // 28 slots of 8 bytes.
    EXPECT_EQ(c[0], 248u);
    EXPECT_EQ(c[1], 64u);
    EXPECT_EQ(c[2], 104u);
    EXPECT_EQ(c[3], 88u);
    EXPECT_EQ(c[4], 40u);
    EXPECT_EQ(c[5], offsetof(lb_backend, audio_configure_ex));
    EXPECT_EQ(c[6], offsetof(lb_video_frame, stride));
    EXPECT_EQ(c[7], offsetof(lb_hw_stream_info, codec_params));
    // A non-zero result tells which step failed: 1 creation, 2 version or user pointer, 3 name, 4
    // subtitle_clear, 5 the null user pointer.
    EXPECT_EQ(abi_c_host(), 0);
}

// The 28 slots as raw words, in table order.
void slots(const lb_backend &t, const void *out[28])
{
    // Skips version, reserved, name and user: 4 + 4 + 8 + 8 bytes with 64-bit pointers. A field
    // added ahead of the slots would shift the indexes used below, and out must have room for 28
    // entries.
    memcpy(out, reinterpret_cast<const char *>(&t) + 24, 28 * sizeof(void *));
}

TEST(Table, VersionTwoByDefault)
{
    mavo_instance *inst = mavo_create(kQuiet);
    ASSERT_NE(inst, nullptr);
    lb_backend t;
    // A non-zero fill, so that a field left unwritten, such as reserved or an empty slot, cannot
    // pass for zero.
    memset(&t, 0xAB, sizeof t);
    ASSERT_EQ(mavo_backend(inst, &t), 2);
    EXPECT_EQ(t.version, 2);
    EXPECT_EQ(t.reserved, 0);
    EXPECT_STREQ(t.name, "linux-egl-pipewire");
    EXPECT_EQ(t.user, inst);
    const void *s[28];
    slots(t, s);
    for (int i = 0; i < 28; i++) {
        // 17 slots are filled: 0 to 14, plus 18 and 19, which are audio_configure_ex and
        // audio_discontinuity. The rest are null, so a host has to test a slot before calling it.
        bool provided = i <= 14 || i == 18 || i == 19;
        EXPECT_EQ(s[i] != nullptr, provided) << "slot " << i;
    }
    // The borrowed table is the same bytes as the copy.
    EXPECT_EQ(memcmp(mavo_backend_ptr(inst), &t, sizeof t), 0);
    mavo_destroy(inst);
}

TEST(Table, AbiOptionSelectsVersion)
{
    // Among these values, true and integers whose low 32 bits are 1 give version 1. 1.0 is a real
    // and "1" a string, so both end up at 2, as do the integers 0 and 3.
    struct {
        const char *abi;
        int version;
    } cases[] = {
        {"1", 1}, {"true", 1}, {"0", 2}, {"2", 2}, {"3", 2}, {"1.0", 2}, {"\"1\"", 2},
        {"false", 2}, {"4294967297", 1}, // low 32 bits of 2^32 + 1
    };
    for (const auto &c : cases) {
        // The value is pasted in without quotes, so each row sets its own JSON type.
        std::string cfg = std::string(R"({"gl":"off","audio":"off","log":"quiet","abi":)") +
                          c.abi + "}";
        mavo_instance *inst = mavo_create(cfg.c_str());
        ASSERT_NE(inst, nullptr);
        lb_backend v1;
        EXPECT_EQ(mavo_backend(inst, &v1), c.version) << c.abi;
        if (c.version == 1) {
            EXPECT_EQ(v1.audio_configure_ex, nullptr);
            EXPECT_EQ(v1.audio_discontinuity, nullptr);
            // Every other slot is as in version 2.
            mavo_instance *two = mavo_create(kQuiet);
            lb_backend v2;
            mavo_backend(two, &v2);
            const void *a[28], *b[28];
            slots(v1, a);
            slots(v2, b);
            for (int i = 0; i < 28; i++)
                if (i != 18 && i != 19)
                    EXPECT_EQ(a[i], b[i]) << "slot " << i;
            mavo_destroy(two);
        }
        mavo_destroy(inst);
    }
}

TEST(Table, NullTableArgument)
{
    mavo_instance *inst = mavo_create(kQuiet);
    EXPECT_EQ(mavo_backend(inst, nullptr), MAVO_EINVAL);
    mavo_destroy(inst);
}

// Every exported function that takes an instance, and every slot of the
// table, answers a null one as the table of null_entry.h says; none of the
// slots' calls touches the instance the table came from. The table covers
// every export: one added without a row here fails.
TEST(Abi, NullInstanceAnswersEveryEntryPoint)
{
    mavo_instance *inst = mavo_create(kQuiet);
    ASSERT_NE(inst, nullptr);
    null_entry::inputs in;
    ASSERT_EQ(mavo_backend(inst, &in.table), 2);
    EXPECT_EQ(null_entry::check(in, "slot "), 17); // every slot version 2 provides
    EXPECT_EQ(null_entry::check(in, "mavo_"), 34);

    // None of it touched the instance.
    std::string before = mavo_stats_json(inst);
    EXPECT_NE(before.find("\"hw_probes\":0,\"hdr_calls\":0"), std::string::npos) << before;
    EXPECT_NE(before.find("\"overlay_clears\":0"), std::string::npos) << before;
    mavo_destroy(inst);

    std::set<std::string> covered;
    for (const null_entry::row &r : null_entry::rows())
        covered.insert(r.entry);
    FILE *f = fopen(MAVO_TEST_DATA "/exports.txt", "r");
    ASSERT_NE(f, nullptr);
    char name[128];
    while (fscanf(f, "%127s", name) == 1) {
        const bool takes_instance =
            strcmp(name, "mavo_create") != 0 && strcmp(name, "mavo_version") != 0;
        EXPECT_EQ(covered.count(name) == 1, takes_instance) << name;
    }
    fclose(f);
}

// The shared library as a host loads it: every declared function resolves.
TEST(Abi, SharedLibraryExportsTheInterface)
{
    void *h = dlopen(MAVO_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    FILE *f = fopen(MAVO_TEST_DATA "/exports.txt", "r");
    ASSERT_NE(f, nullptr);
    char name[128];
    int n = 0;
    while (fscanf(f, "%127s", name) == 1) {
        EXPECT_NE(dlsym(h, name), nullptr) << name;
        n++;
    }
    fclose(f);
    EXPECT_EQ(n, 36);
    EXPECT_EQ(dlsym(h, "mavo_fail"), nullptr); // internals stay hidden
    EXPECT_EQ(dlsym(h, "mavo_json_out"), nullptr);

    auto create = reinterpret_cast<mavo_instance *(*)(const char *)>(dlsym(h, "mavo_create"));
    auto destroy = reinterpret_cast<void (*)(mavo_instance *)>(dlsym(h, "mavo_destroy"));
    auto version = reinterpret_cast<const char *(*)()>(dlsym(h, "mavo_version"));
    ASSERT_TRUE(create && destroy && version);
    EXPECT_STREQ(version(), "1.3.1");
    mavo_instance *inst = create(kQuiet);
    ASSERT_NE(inst, nullptr);
    destroy(inst);
    dlclose(h);
}

} // namespace
