// SPDX-License-Identifier: MIT
// Shared pieces of the hardware-decoding tests: the fake codec library's
// control functions, instances, stream records and fake packets.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/instance.h"
#include "core/ops.h"
#include "fake_codec.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

// The fake's control functions, resolved from the copy the back end loaded.
struct fake_api {
    void (*reset)(void);
    void (*set)(int key, long long value);
    long long (*get)(int key);
    const char *(*last_device)(void);
};

// Points the codec table at the fake (must precede the process's first load)
// and returns its control functions; fails the test when they are missing.
const fake_api &fake();

// Ends a fresh-process child: its failed expectations go to standard error
// (which the parent shows) and decide the exit status.
[[noreturn]] void fresh_process_exit();

// Runs a statement in a freshly started copy of the test binary, so that the
// process-wide codec table starts empty there. Passes when the statement
// leaves no failed expectation in the child.
#define IN_FRESH_PROCESS(statement)                                                             \
    do {                                                                                        \
        GTEST_FLAG_SET(death_test_style, "threadsafe");                                         \
        EXPECT_EXIT(                                                                            \
            {                                                                                   \
                statement;                                                                      \
                fresh_process_exit();                                                           \
            },                                                                                  \
            ::testing::ExitedWithCode(0), "");                                                  \
    } while (0)

// An instance with GL and audio off and notes silenced; extra JSON members
// (without braces) are appended to the configuration.
mavo_instance *hw_instance(const std::string &extra = "");

struct instance_deleter {
    void operator()(mavo_instance *inst) const { mavo_destroy(inst); }
};
using instance_ptr = std::unique_ptr<mavo_instance, instance_deleter>;

// A stream record over codec parameters owned by the record.
struct stream {
    lb_hw_stream_info info{};
    AVCodecParameters *par = nullptr;
    std::string name;

    stream(AVCodecID id, const char *codec_name, int tb_num = 1, int tb_den = 1000,
           int width = 64, int height = 48);
    ~stream();
    stream(const stream &) = delete;
    stream &operator=(const stream &) = delete;
};

// A payload the fake decodes (flags: FAKE_PKT_*).
std::vector<uint8_t> fake_packet(int flags = 0);

// The instance's hardware report parsed into key -> raw value text, in order.
std::vector<std::pair<std::string, std::string>> hw_report(mavo_instance *inst);
// One value of the report: strings unquoted and unescaped, others as written.
std::string hw_value(mavo_instance *inst, const std::string &key);

// Fixture for tests running on the fake: resets its behaviour before each test
// and checks afterwards that every object it handed out was released.
class FakeCodec : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    long long live(int key) const { return fake().get(key); }
    long long base_[FAKE_KEY_COUNT] = {};
};
