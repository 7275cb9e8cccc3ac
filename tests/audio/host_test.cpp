// SPDX-License-Identifier: MIT
// The audio output as a host sees it: the shared library opened with
// dlopen, audio played through the copied operation table, the reports read
// through the exported functions.
#include <dlfcn.h>

#include "audio_env.h"
#include "support/pw_capture.h"
#include "support/timing.h"

using nlohmann::json;

TEST(AudioHost, PlaysThroughTheSharedLibrarysTable)
{
    pw_daemon *d = need_daemon();
    if (!d)
        GTEST_SKIP();
    void *lib = dlopen(MAVO_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(lib) << dlerror();
    auto create = reinterpret_cast<mavo_instance *(*)(const char *)>(dlsym(lib, "mavo_create"));
    auto destroy = reinterpret_cast<void (*)(mavo_instance *)>(dlsym(lib, "mavo_destroy"));
    auto backend = reinterpret_cast<int (*)(mavo_instance *, lb_backend *)>(dlsym(lib, "mavo_backend"));
    auto info = reinterpret_cast<const char *(*)(mavo_instance *)>(dlsym(lib, "mavo_audio_info_json"));
    auto ticks = reinterpret_cast<int64_t (*)(mavo_instance *)>(dlsym(lib, "mavo_audio_clock_ticks"));
    ASSERT_TRUE(create && destroy && backend && info && ticks);

    pw_capture cap(10);
    std::string why;
    ASSERT_TRUE(cap.start(d->sink_name(), &why)) << why;
    mavo_instance *inst = create("{\"gl\":\"off\",\"log\":\"quiet\"}");
    ASSERT_TRUE(inst);
    lb_backend t{};
    ASSERT_EQ(backend(inst, &t), 2);
    ASSERT_TRUE(t.audio_write && t.audio_clock_now && t.audio_configure && t.audio_flush);
    EXPECT_EQ(t.audio_configure(t.user, 48000, 2, 3), MAVO_OK);
    int64_t until = mono_ns_now() + 3000000000LL;
    while (json::parse(info(inst))["connected"] != 1 && mono_ns_now() < until)
        sleep_ms(5);
    EXPECT_EQ(json::parse(info(inst))["connected"], 1); // linked and streaming

    sine_source src(1000, 0.5f, 48000, 2);
    // Under a sanitizer every thread runs several times slower: a longer
    // lead keeps a held-up writer from leaving a gap.
    const int64_t lead_ns = timing_reliable() ? 100000000 : 300000000;
    int64_t t0 = mono_ns_now();
    while (src.produced() < 48000) {
        std::vector<float> buf = src.next(480);
        const uint8_t *planes[1] = {reinterpret_cast<const uint8_t *>(buf.data())};
        int bytes = (int)(buf.size() * sizeof(float));
        ASSERT_EQ(t.audio_write(t.user, planes, &bytes, 480, src.produced() * 10000000 / 48000),
                  MAVO_OK);
        while (src.produced() * 1000000000 / 48000 - (mono_ns_now() - t0) > lead_ns)
            sleep_ms(2);
    }
    sleep_ms((int)(lead_ns / 1000000) + 300); // all of it played out
    int64_t clock = t.audio_clock_now(t.user);
    EXPECT_EQ(clock, ticks(inst));
    EXPECT_NEAR((double)clock, 10000000.0, 300000.0); // one second, all of it heard
    json rep = json::parse(info(inst));
    EXPECT_EQ(rep["frames_consumed"], 48000);
    EXPECT_EQ(rep["clock"], "pipewire");
    EXPECT_EQ(t.audio_flush(t.user), MAVO_OK);
    destroy(inst);
    cap.stop();
    std::vector<float> mono = cap.left(0, (int64_t)cap.samples().size() / 2);
    int64_t onset = capture_onset(mono, 1e-7f) - 1;
    ASSERT_GT(onset, 0);
    EXPECT_NEAR(capture_frequency(mono, onset, 48000, 48000), 1000.0, 0.1);
    EXPECT_NEAR(capture_rms(mono, onset, 48000), 0.5 / std::sqrt(2.0), 1e-3);
    // The library stays loaded for the life of the process (its PipeWire
    // table and threads with it), so it is not closed here.
}
