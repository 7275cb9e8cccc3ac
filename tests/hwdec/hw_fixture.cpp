// SPDX-License-Identifier: MIT
// Shared pieces of the hardware-decoding tests (see hw_fixture.h).
#include "hw_fixture.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "hwdec/codec_table.h"
#include "hwdec/libva.h"
#include "hwdec/seams.h"

extern "C" {
#include <libavcodec/codec_par.h>
}

// Connects tests to the fake codec library and gives them instances, stream records, packets and
// parsed reports to work with. The first call to fake() redirects the codec and libva tables and
// resolves the control functions; later calls reuse that result. FakeCodec builds on it, taking a
// baseline of live objects in SetUp and comparing against it in TearDown.
const fake_api &fake()
{
    static const char *const names[] = {MAVO_FAKE_CODEC_PATH, nullptr};
    static fake_api api = [] {
        // The redirection must happen before anything loads the codec table, so it sits inside the
        // one-time initialiser.
        mavo_seam_codec_libs(names, names);
        mavo_seam_va_libs(names); // the fake is libva too
        fake_api a{};
        void *h = dlopen(MAVO_FAKE_CODEC_PATH, RTLD_NOW);
        if (!h)
            return a;
        a.reset = reinterpret_cast<void (*)(void)>(dlsym(h, "fake_codec_reset"));
        a.set = reinterpret_cast<void (*)(int, long long)>(dlsym(h, "fake_codec_set"));
        a.get = reinterpret_cast<long long (*)(int)>(dlsym(h, "fake_codec_get"));
        a.last_device = reinterpret_cast<const char *(*)(void)>(dlsym(h, "fake_codec_last_device"));
        return a;
    }();
    // Runs on every call, so each test that uses an unresolved fake reports the failure itself.
    EXPECT_TRUE(api.reset && api.set && api.get && api.last_device) << dlerror();
    return api;
}

void fresh_process_exit()
{
    const testing::TestResult *result =
        testing::UnitTest::GetInstance()->current_test_info()->result();
    // Failures recorded in the child do not reach the parent's results, so they are printed here
    // and condensed into the exit status, where 0 is what IN_FRESH_PROCESS expects.
    for (int i = 0; i < result->total_part_count(); i++) {
        const testing::TestPartResult &part = result->GetTestPartResult(i);
        if (part.failed())
            fprintf(stderr, "%s:%d: %s\n", part.file_name() ? part.file_name() : "?",
                    part.line_number(), part.message());
    }
    fflush(stdout);
    fflush(stderr);
    exit(testing::Test::HasFailure() ? 1 : 0);
}

mavo_instance *hw_instance(const std::string &extra)
{
    std::string cfg = R"({"gl":"off","audio":"off","log":"quiet")";
    if (!extra.empty())
        cfg += "," + extra;
    cfg += "}";
    // The caller owns the result and must pass it to mavo_destroy, for instance through
    // instance_ptr.
    return mavo_create(cfg.c_str());
}

stream::stream(AVCodecID id, const char *codec_name, int tb_num, int tb_den, int width,
               int height)
{
    par = avcodec_parameters_alloc();
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = id;
    par->width = width;
    par->height = height;
    if (codec_name)
        name = codec_name;
    // Points into this record's own string, so name must be set first and not changed afterwards.
    // A null codec_name stays null.
    info.codec_name = codec_name ? name.c_str() : nullptr;
    info.time_base_num = tb_num;
    info.time_base_den = tb_den;
    info.codec_params = par;
}

stream::~stream()
{
    avcodec_parameters_free(&par);
}

std::vector<uint8_t> fake_packet(int flags)
{
    std::vector<uint8_t> p(16, 0);
    memcpy(p.data(), FAKE_MAGIC, 4);
    // Only the low eight bits of flags survive; the bytes after this one stay zero.
    p[4] = (uint8_t)flags;
    return p;
}

std::vector<std::pair<std::string, std::string>> hw_report(mavo_instance *inst)
{
    std::vector<std::pair<std::string, std::string>> out;
    // With exceptions off, malformed text yields a discarded value that fails the is_object check.
    // The ordered type keeps the report's key order.
    auto j = nlohmann::ordered_json::parse(mavo_hw_info_json(inst), nullptr, false);
    EXPECT_TRUE(j.is_object()) << mavo_hw_info_json(inst);
    if (!j.is_object())
        return out;
    for (auto &[k, v] : j.items())
        out.emplace_back(k, v.is_string() ? v.get<std::string>() : v.dump());
    return out;
}

std::string hw_value(mavo_instance *inst, const std::string &key)
{
    // Parses a new report on each call, so values read before and after a present can differ.
    for (auto &[k, v] : hw_report(inst))
        if (k == key)
            return v;
    ADD_FAILURE() << "no key " << key << " in " << mavo_hw_info_json(inst);
    return "";
}

// The names in TearDown follow this order; a new key needs its label at the same position.
static const int k_live_keys[] = {FAKE_LIVE_FRAMES, FAKE_LIVE_PACKETS, FAKE_LIVE_BUFFERS,
                                  FAKE_LIVE_CONTEXTS, FAKE_LIVE_FDS};

void FakeCodec::SetUp()
{
    fake().reset();
    // Taken after the reset and indexed by key, so TearDown looks for a change since this point
    // rather than for zero.
    for (int k : k_live_keys)
        base_[k] = fake().get(k);
}

void FakeCodec::TearDown()
{
    static const char *const names[] = {"frames", "packets", "buffers", "contexts", "fds"};
    for (size_t i = 0; i < sizeof k_live_keys / sizeof k_live_keys[0]; i++)
        EXPECT_EQ(fake().get(k_live_keys[i]), base_[k_live_keys[i]])
            << "fake objects still alive: " << names[i];
    fake().reset();
}
