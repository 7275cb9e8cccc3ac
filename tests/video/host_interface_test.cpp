// SPDX-License-Identifier: MIT
// What a host writing from the headers relies on: the drawable formats as the
// library reports them (checked against the codec library itself and by
// drawing each), the size limits of the target and of deferred pictures, and
// a host that reads the counters and the frame log from its own thread while
// the renderer presents.
#include <dlfcn.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libavutil/version.h>
}

#include "video_env.h"

using json = nlohmann::json;

namespace {

// The codec library's own answers, opened the way the library opens it.
struct avutil_ref {
    void *h = nullptr;
    const char *(*name)(int) = nullptr;
    int (*planes)(int) = nullptr;
    avutil_ref()
    {
        h = dlopen("libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
        if (!h)
            return;
        name = reinterpret_cast<const char *(*)(int)>(dlsym(h, "av_get_pix_fmt_name"));
        planes = reinterpret_cast<int (*)(int)>(dlsym(h, "av_pix_fmt_count_planes"));
    }
    ~avutil_ref()
    {
        if (h)
            dlclose(h);
    }
};

// Peak resident memory of this process in KiB since the last peak_reset().
long peak_kib()
{
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

bool peak_reset()
{
    FILE *f = fopen("/proc/self/clear_refs", "w");
    if (!f)
        return false;
    bool ok = fputs("5", f) >= 0;
    return fclose(f) == 0 && ok;
}

} // namespace

TEST(HostInterface, FormatsReportMatchesTheCodecLibraryAndEachDraws)
{
    MAVO_REQUIRE_EGL();
    avutil_ref av;
    ASSERT_TRUE(av.name && av.planes) << dlerror();
    instance_ptr inst(test_config(false, "\"video_w\":16,\"video_h\":16"));
    ASSERT_EQ(inst->gl.ready, 1) << inst->gl.reason;
    const json j = json::parse(mavo_video_formats_json(inst));
    ASSERT_EQ(j["count"], 24);
    ASSERT_EQ(j["formats"].size(), 24u);
    std::vector<uint8_t> plane(16 * 16 * 8, 0x40);
    std::ifstream hf(MAVO_TEST_DATA "/../../include/mavo/backend.h");
    const std::string header((std::istreambuf_iterator<char>(hf)), std::istreambuf_iterator<char>());
    for (const json &f : j["formats"]) {
        const int fmt = f["pix_fmt"];
        SCOPED_TRACE(f.dump());
        // The header's table shows the same entry.
        char row[256];
        snprintf(row, sizeof row, " * | %d | `%s` | %s | %d | %d | %s | %s | %s |\n", fmt,
                 f["name"].get<std::string>().c_str(), f["plane_mode"].get<std::string>().c_str(),
                 f["planes"].get<int>(), f["bytes_per_pixel"].get<int>(),
                 f["chroma"].get<std::string>().c_str(), f["colour"].get<std::string>().c_str(),
                 f["full_range"] == 1 ? "full" : "limited");
        EXPECT_NE(header.find(row), std::string::npos) << row;
        EXPECT_EQ(f["name"], av.name(fmt));
        EXPECT_EQ(f["planes"], av.planes(fmt));
        EXPECT_EQ(f["drawn"], j["convert"] == "cpu" ? "converted" : "direct");
        // Every listed format draws; a stride of 0 is the format's own.
        lb_video_frame fr{};
        fr.width = 16;
        fr.height = 16;
        fr.pix_fmt = fmt;
        for (int p = 0; p < f["planes"].get<int>(); p++)
            fr.data[p] = plane.data();
        EXPECT_EQ(lb_video_present(inst, nullptr, &fr, 0, 0), MAVO_OK) << inst->gl.reason;
    }
    // A format the list leaves out is refused.
    const lb_video_frame other =
        video_frame(AV_PIX_FMT_YUV410P, 16, 16, {plane.data(), plane.data(), plane.data()});
    EXPECT_EQ(lb_video_present(inst, nullptr, &other, 0, 0), MAVO_EUNSUPPORTED);
}

TEST(HostInterface, TargetSizeHasOneLimit)
{
    MAVO_REQUIRE_EGL();
    // The configuration clamps to the limit; the resize refuses beyond it.
    instance_ptr inst(test_config(false, "\"video_w\":9000,\"video_h\":16"));
    ASSERT_EQ(inst->gl.ready, 1) << inst->gl.reason;
    EXPECT_EQ(inst->gl.target.width, MAVO_MAX_TARGET_SIZE);
    ASSERT_EQ(mavo_gl_resize(inst, 64, 64), MAVO_OK);
    EXPECT_EQ(mavo_gl_resize(inst, MAVO_MAX_TARGET_SIZE + 1, 64), MAVO_EUNSUPPORTED);
    EXPECT_EQ(mavo_gl_resize(inst, 64, MAVO_MAX_TARGET_SIZE + 1), MAVO_EUNSUPPORTED);
    EXPECT_NE(std::string(inst->gl.reason).find("MAVO_MAX_TARGET_SIZE"), std::string::npos);
    EXPECT_EQ(inst->gl.target.width, 64); // the old size stays
    EXPECT_EQ(inst->gl.target.height, 64);
    EXPECT_EQ(mavo_gl_resize(inst, MAVO_MAX_TARGET_SIZE, 16), MAVO_OK) << inst->gl.reason;
}

// A picture no renderer here can draw is refused before its gigabyte is
// copied, and the picture queued before it stays the one drawn.
TEST(HostInterface, DeferredOversizeIsRefusedBeforeTheCopy)
{
    MAVO_REQUIRE_EGL();
    instance_ptr inst(test_config(true));
    // One solid colour, told apart in the read-back.
    std::vector<uint8_t> rgb((size_t)64 * 48 * 3);
    for (size_t i = 0; i < rgb.size(); i += 3)
        rgb[i] = 200, rgb[i + 1] = 40, rgb[i + 2] = 10;
    const lb_video_frame small = video_frame(AV_PIX_FMT_RGB24, 64, 48, {rgb.data()});
    ASSERT_EQ(lb_video_present(inst, nullptr, &small, 100, 40), MAVO_OK);

    // Source rows that cost no memory: a reserved mapping reads as zero pages.
    const int w = MAVO_MAX_FRAME_SIZE, h = MAVO_MAX_FRAME_SIZE + 1;
    const size_t bytes = (size_t)w * 4 * h;
    void *src = mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(src, MAP_FAILED);
    lb_video_frame big =
        video_frame(AV_PIX_FMT_RGBA, w, h, {static_cast<const uint8_t *>(src)}, {w * 4});
    const bool measured = peak_reset();
    const long before = peak_kib();
    EXPECT_EQ(lb_video_present(inst, nullptr, &big, 200, 40), MAVO_EUNSUPPORTED);
    const long grown = peak_kib() - before;
    munmap(src, bytes);
    if (measured)
        EXPECT_LT(grown, 64 * 1024) << "peak memory grew by " << grown << " KiB";
    EXPECT_EQ(mavo_pending_serial(inst), 1u);
    EXPECT_EQ(json::parse(mavo_stats_json(inst))["gl_failures"], 1);

    // Once the shell's renderer runs, its own limit counts; the small picture
    // is still the one to draw.
    ASSERT_EQ(mavo_gl_init(inst, "{\"width\":64,\"height\":48}"), MAVO_OK) << inst->gl.reason;
    EXPECT_EQ(mavo_gl_present_pending(inst), 1);
    const std::vector<uint8_t> px = read_back(inst);
    ASSERT_GE(px.size(), 4u);
    EXPECT_NEAR(px[0], 200, 2);
    EXPECT_NEAR(px[1], 40, 2);
    EXPECT_NEAR(px[2], 10, 2);
    big.width = inst->gl.caps.max_tex + 1;
    big.height = 16;
    EXPECT_EQ(lb_video_present(inst, nullptr, &big, 300, 40), MAVO_EUNSUPPORTED);
    EXPECT_EQ(mavo_gl_present_pending(inst), 2);
}

// The host's own thread reads what the presenting thread writes: every read
// whole (each entry's pts matches its size) and, under a race checker, no
// report. Pictures of 256 KiB and more take the checksum helper's path.
TEST(HostInterface, ReportsReadWhilePresenting)
{
    MAVO_READY_RENDERER(inst, test_config(false, "\"video_w\":256,\"video_h\":256"));
    const int frames = 200;
    std::vector<uint8_t> pix((size_t)288 * 256 * 4, 0x80);
    std::atomic<bool> done{false};
    std::atomic<long> reads{0}, torn{0};
    std::string bad;
    std::thread host([&] {
        while (!done.load()) {
            int n = mavo_frame_count(inst);
            mavo_flog_set(inst, 1);
            if (n > 0) {
                json e = json::parse(mavo_frame_json(inst, n - 1), nullptr, false);
                if (!e.is_discarded() && e.contains("w")) {
                    const long long k = e["pts_ticks"].get<long long>() / 1000;
                    if (e["w"] != 256 + (k % 2) * 32 || e["dur_ticks"] != k) {
                        torn++;
                        bad = e.dump();
                    }
                }
            }
            json s = json::parse(mavo_stats_json(inst), nullptr, false);
            if (s.is_discarded() || s["frames_presented"] > frames)
                torn++;
            reads++;
        }
    });
    for (int i = 0; i < frames; i++) {
        const int w = 256 + (i % 2) * 32;
        const lb_video_frame fr = video_frame(AV_PIX_FMT_RGBA, w, 256, {pix.data()}, {w * 4});
        ASSERT_EQ(lb_video_present(inst, nullptr, &fr, (int64_t)i * 1000, i), MAVO_OK)
            << inst->gl.reason;
    }
    done = true;
    host.join();
    EXPECT_EQ(torn.load(), 0) << bad;
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(mavo_frame_count(inst), frames);
    EXPECT_EQ(json::parse(mavo_stats_json(inst))["frames_presented"], frames);
}
