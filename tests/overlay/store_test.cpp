// SPDX-License-Identifier: MIT
// The overlay store without GL: pushes, clears, copy-back, the report, bad
// input, failed growth and the deferred-mode lock.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/instance.h"
#include "overlay/overlay.h"
#include "overlay/seams.h"
#include "overlay_support.h"
#include "support/alloc_count.h"

// Huge requests must come back as null from the sanitizers' allocators too,
// as they do from glibc, rather than aborting the test binary.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char *__asan_default_options()
{
    // The sanitizer runtime looks this function up by its unmangled name at start-up, so it needs
    // C linkage and nothing in the tests calls it.
    return "allocator_may_return_null=1";
}
#endif
#if defined(__SANITIZE_THREAD__)
extern "C" const char *__tsan_default_options()
{
    return "allocator_may_return_null=1";
}
#endif

namespace {

using ovt::Instance;

// Everything observable about a store, to prove that a refused call changed
// nothing: the record, the bitmap bytes and the report.
struct Snapshot {
    mavo_overlay rec;
    // A deep copy of the bitmap is needed because rec is a plain struct copy: its rgba pointer
    // still refers to the live buffer and would follow any change made there.
    std::vector<uint8_t> bytes;
    std::string report;

    static Snapshot of(const Instance &in)
    {
        Snapshot s;
        s.rec = in.inst->overlay;
        // The copy spans the whole capacity, not just w * h * 4, so bytes left over behind a
        // smaller bitmap are guarded too.
        if (s.rec.rgba)
            s.bytes.assign(s.rec.rgba, s.rec.rgba + s.rec.capacity);
        s.report = in.report();
        return s;
    }
    void expect_same(const Instance &in) const
    {
        // Comparing the whole record includes the rgba pointer and the counters, so a refused push
        // that moved the buffer to a new address or raised generation fails even if the pixels are
        // equal.
        EXPECT_EQ(memcmp(&rec, &in.inst->overlay, sizeof rec), 0);
        if (rec.rgba)
            EXPECT_EQ(memcmp(bytes.data(), in.inst->overlay.rgba, bytes.size()), 0);
        EXPECT_EQ(report, in.report());
    }
};

// Returns just the bytes the copy reported, or an empty vector when it failed, so comparing with a
// bitmap also checks its size. The 65536-byte buffer bounds the bitmaps this helper can fetch; the
// largest one used with it is 16x16, 1024 bytes.
std::vector<uint8_t> copy_back(const Instance &in, int *w = nullptr, int *h = nullptr,
                               int *x = nullptr, int *y = nullptr)
{
    std::vector<uint8_t> out(1 << 16);
    int n = mavo_overlay_copy_rgba(in, out.data(), (int)out.size(), w, h, x, y);
    out.resize(n > 0 ? (size_t)n : 0);
    return out;
}

TEST(OverlayStore, EveryStrideStoresThePackedRows)
{
    const int w = 5, h = 3;
    const std::vector<uint8_t> packed = ovt::pattern(w, h, 1);
    const uint32_t crc = ovt::ref_fnv(packed.data(), packed.size());
    // 0 and negative mean w * 4; a longer stride carries padding that must not
    // be stored.
    for (int stride : {0, -7, w * 4, w * 4 + 12}) {
        SCOPED_TRACE(stride);
        // The distance between source rows: 20 bytes for the strides 0, -7 and 20, and 32 for the
        // padded one.
        const int s = stride > 0 ? stride : w * 4;
        // The last row has no padding after it: at stride 32 the source is 2 * 32 + 20 = 84 bytes,
        // so a push that read three full strides would run off the end. The 0xEE filler makes
        // padding that was stored by mistake show in the comparison.
        std::vector<uint8_t> src((size_t)(h - 1) * s + w * 4, 0xEE);
        for (int r = 0; r < h; r++)
            memcpy(&src[(size_t)r * s], &packed[(size_t)r * w * 4], w * 4);
        Instance in(ovt::kDirect);
        ASSERT_EQ(in.push(src.data(), w, h, stride, 0, 0), MAVO_OK);
        EXPECT_EQ(copy_back(in), packed);
        EXPECT_EQ(in.inst->overlay.crc, crc);
        // The store keeps rows packed, so its stride is 20 whatever the source used.
        EXPECT_EQ(in.inst->overlay.stride, w * 4);
    }
}

TEST(OverlayStore, ReportOfOneRedPixel)
{
    Instance in(ovt::kDirect);
    const uint8_t red[4] = {255, 0, 0, 255};
    ASSERT_EQ(in.push(red, 1, 1, 0, 7, -9, 123, 456), MAVO_OK);
    // FNV-1a of FF 00 00 FF from the offset basis.
    EXPECT_EQ(in.report(), "{\"visible\":1,\"w\":1,\"h\":1,\"x\":7,\"y\":-9,\"stride\":4,"
                           "\"pts_ticks\":123,\"dur_ticks\":456,\"crc\":3331205267,"
                           "\"generation\":1,\"pushes\":1,\"clears\":0}");
}

TEST(OverlayStore, ClearHidesButKeepsTheLastBitmap)
{
    Instance in(ovt::kDirect);
    EXPECT_EQ(in.report(), "{\"visible\":0,\"w\":0,\"h\":0,\"x\":0,\"y\":0,\"stride\":0,"
                           "\"pts_ticks\":0,\"dur_ticks\":0,\"crc\":0,\"generation\":0,"
                           "\"pushes\":0,\"clears\":0}");
    const std::vector<uint8_t> a = ovt::pattern(4, 4, 2), b = ovt::pattern(3, 2, 3);
    ASSERT_EQ(in.push(a, 4, 4, 10, 20), MAVO_OK);
    ASSERT_EQ(in.push(b.data(), 3, 2, 0, 30, 40, -5000, 20000000), MAVO_OK);
    ASSERT_EQ(in.clear(), MAVO_OK);
    // The generation counts pushes and clears together, here 2 + 1 = 3, while the size, position,
    // times and checksum remain those of the second push.
    EXPECT_EQ(in.report(), "{\"visible\":0,\"w\":3,\"h\":2,\"x\":30,\"y\":40,\"stride\":12,"
                           "\"pts_ticks\":-5000,\"dur_ticks\":20000000,\"crc\":" +
                               std::to_string(ovt::ref_fnv(b.data(), b.size())) +
                               ",\"generation\":3,\"pushes\":2,\"clears\":1}");
    int w = 0, h = 0, x = 0, y = 0;
    EXPECT_EQ(copy_back(in, &w, &h, &x, &y), b);
    EXPECT_EQ((std::vector<int>{w, h, x, y}), (std::vector<int>{3, 2, 30, 40}));

    const std::string stats = mavo_stats_json(in);
    // The closing comma in the needle matters: without it a count of 10 or more clears would match
    // as well.
    EXPECT_NE(stats.find("\"overlay_pushes\":2,\"overlay_clears\":1,"), std::string::npos) << stats;

    // Clearing twice still counts; the next push shows again.
    ASSERT_EQ(in.clear(), MAVO_OK);
    ASSERT_EQ(in.push(a, 4, 4), MAVO_OK);
    EXPECT_EQ(in.inst->overlay.visible, 1);
    // Three pushes and two clears. The second clear raised the generation although the overlay was
    // already hidden.
    EXPECT_EQ(in.inst->overlay.generation, 5);
    EXPECT_EQ(in.inst->overlay.clears, 2);
}

TEST(OverlayStore, BufferGrowsToExactSizeAndNeverShrinks)
{
    Instance in(ovt::kDirect);
    const struct {
        int w, h;
        // Capacity is the largest w * h * 4 seen so far: 8x8 needs 256 and 10x10 needs exactly
        // 400, with no rounding up. The 2x2 and 1x1 pushes use 16 and 4 bytes of the larger
        // buffer, and the copy must return just those.
        uint64_t capacity;
    } steps[] = {{8, 8, 256}, {2, 2, 256}, {8, 8, 256}, {10, 10, 400}, {1, 1, 400}};
    for (const auto &s : steps) {
        SCOPED_TRACE(testing::Message() << s.w << "x" << s.h);
        const std::vector<uint8_t> px = ovt::pattern(s.w, s.h, s.w);
        ASSERT_EQ(in.push(px, s.w, s.h), MAVO_OK);
        EXPECT_EQ(in.inst->overlay.capacity, s.capacity);
        EXPECT_EQ(copy_back(in), px);
    }
}

TEST(OverlayStore, CopyChecksDestinationAndStore)
{
    Instance in(ovt::kDirect);
    std::vector<uint8_t> dst(64, 0x5A);
    // A store that has never had a push answers "not ready" rather than "invalid", although the
    // destination is good.
    EXPECT_EQ(mavo_overlay_copy_rgba(in, dst.data(), 64, nullptr, nullptr, nullptr, nullptr),
              MAVO_ENOTREADY);
    EXPECT_EQ(mavo_overlay_copy_rgba(nullptr, dst.data(), 64, nullptr, nullptr, nullptr, nullptr),
              MAVO_EINVAL);

    const std::vector<uint8_t> px = ovt::pattern(3, 2, 4); // 24 bytes
    ASSERT_EQ(in.push(px, 3, 2, -1, 5), MAVO_OK);
    const struct {
        bool null_dst;
        int capacity;
        int result;
    } cases[] = {
        {true, 64, MAVO_EINVAL}, {false, 23, MAVO_EINVAL}, {false, -1, MAVO_EINVAL},
        {false, INT_MIN, MAVO_EINVAL}, {false, 0, MAVO_EINVAL}, {false, 24, 24}, {false, 64, 24},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << " null " << c.null_dst);
        std::vector<uint8_t> out(64, 0x5A);
        // The start value -100 differs from every value of the pushed overlay, whose x is -1, so
        // an out-parameter written on a refused copy is noticed.
        int w = -100, h = -100, x = -100, y = -100;
        int n = mavo_overlay_copy_rgba(in, c.null_dst ? nullptr : out.data(), c.capacity, &w, &h,
                                       &x, &y);
        EXPECT_EQ(n, c.result);
        if (n < 0) {
            EXPECT_EQ(out, std::vector<uint8_t>(64, 0x5A)) << "nothing written";
            EXPECT_EQ((std::vector<int>{w, h, x, y}), (std::vector<int>(4, -100)));
        } else {
            EXPECT_TRUE(std::equal(px.begin(), px.end(), out.begin()));
            EXPECT_EQ(out[24], 0x5A) << "nothing past the bitmap";
            EXPECT_EQ((std::vector<int>{w, h, x, y}), (std::vector<int>{3, 2, -1, 5}));
        }
    }
    // Every out-pointer may be null.
    EXPECT_EQ(mavo_overlay_copy_rgba(in, dst.data(), 64, nullptr, nullptr, nullptr, nullptr), 24);
}

// A store holding more than INT32_MAX bytes cannot be copied into any int32
// capacity; the size must not be cut to 32 bits on the way. The store is
// filled by hand: only the copy's arithmetic is under test, and it must read
// nothing from a bitmap it refuses.
TEST(OverlayStore, CopyRefusesBitmapsBeyondInt32)
{
    // Each size defeats a cut to 32 bits differently. 40000x20000 is 3200000000 bytes, negative as
    // an int32; 32768x16384 is 2^31, one past the limit; 65536x65536 is 2^34, whose low 32 bits
    // are 0; and the INT_MAX square leaves 4 there, which would seem to fit any buffer.
    const struct {
        int w, h;
    } sizes[] = {{40000, 20000}, {32768, 16384}, {65536, 65536}, {INT_MAX, INT_MAX}};
    for (const auto &s : sizes) {
        SCOPED_TRACE(testing::Message() << s.w << "x" << s.h);
        Instance in(ovt::kDirect);
        mavo_overlay &ov = in.inst->overlay;
        ov.rgba = static_cast<uint8_t *>(malloc(16));
        ov.w = s.w;
        ov.h = s.h;
        // The cast on the first factor makes the whole product 64-bit. The largest case gives 2^64
        // - 2^34 + 4, which still fits unsigned but not a signed 64-bit integer.
        ov.capacity = (uint64_t)s.w * s.h * 4;
        std::vector<uint8_t> out(64, 0x5A);
        int w = -1;
        // INT_MAX is the largest capacity a caller can state, so the refusal must come from the
        // bitmap's size. The real buffer has 64 bytes, hence a copy that went ahead would overrun
        // it.
        EXPECT_EQ(mavo_overlay_copy_rgba(in, out.data(), INT_MAX, &w, nullptr, nullptr, nullptr),
                  MAVO_EINVAL);
        EXPECT_EQ(out, std::vector<uint8_t>(64, 0x5A));
        EXPECT_EQ(w, -1);
    }
}

TEST(OverlayStore, BadPushesChangeNothing)
{
    Instance in(ovt::kDirect);
    const std::vector<uint8_t> px = ovt::pattern(4, 3, 5);
    ASSERT_EQ(in.push(px, 4, 3, 1, 2), MAVO_OK);
    const Snapshot before = Snapshot::of(in);
    const uint8_t tiny[16] = {};
    // The two source extent cases count (h - 1) * stride + w * 4, the bytes from the first pixel
    // to the end of the last row. For 8x2 with stride INT_MAX - 31 that is INT_MAX - 31 + 32, one
    // past the limit, though the stored bitmap would be just 64 bytes.
    const struct {
        const char *what;
        const uint8_t *rgba;
        int w, h, stride;
    } cases[] = {
        {"null bitmap", nullptr, 4, 3, 0},
        {"zero width", tiny, 0, 3, 0},
        {"zero height", tiny, 4, 0, 0},
        {"negative width", tiny, -4, 3, 0},
        {"negative height", tiny, 4, INT_MIN, 0},
        // w * 4 wraps an int32 row size
        {"row beyond int32", tiny, 1 << 29, 1, 0},
        {"widest row", tiny, INT_MAX, 1, 0},
        {"both at the limit", tiny, INT_MAX, INT_MAX, INT_MAX},
        // the stored bitmap one past an int32 byte count (2^31 bytes)
        {"bitmap just past int32", tiny, 32768, 16384, 0},
        {"tallest bitmap", tiny, 1, INT_MAX, 0},
        // the rows fit, the source the push would read does not
        {"source extent past int32", tiny, 1, 3, INT_MAX},
        {"source extent just past int32", tiny, 8, 2, INT_MAX - 31},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The position 9, 9 differs from the stored 1, 2, so a push that updated the position
        // before checking its input would be caught.
        EXPECT_EQ(in.push(c.rgba, c.w, c.h, c.stride, 9, 9), MAVO_EINVAL);
        before.expect_same(in);
    }
    EXPECT_EQ(in.push(px, 4, 3), MAVO_OK) << "the store still takes good pushes";
}

// Fails the way realloc does: it returns null and leaves the old block alone, so the store still
// owns its previous buffer.
void *refuse_growth(void *, size_t)
{
    return nullptr;
}

TEST(OverlayStore, FailedGrowthKeepsThePreviousBitmap)
{
    Instance in(ovt::kDirect);
    const std::vector<uint8_t> small = ovt::pattern(2, 2, 6), big = ovt::pattern(16, 16, 7);
    ASSERT_EQ(in.push(small, 2, 2, 3, 4), MAVO_OK);
    const Snapshot before = Snapshot::of(in);

    mavo_seam_overlay_realloc(refuse_growth);
    EXPECT_EQ(in.push(big, 16, 16), MAVO_ENOMEM);
    before.expect_same(in);
    // A push that fits the buffer needs no growth and still works.
    const std::vector<uint8_t> other = ovt::pattern(1, 4, 8);
    EXPECT_EQ(in.push(other, 1, 4), MAVO_OK);
    EXPECT_EQ(copy_back(in), other);
    mavo_seam_overlay_realloc(nullptr);

    // The largest bitmaps still taken reach the allocator (which refuses
    // here); the source is never read before the growth. One byte more in
    // the bitmap or in the source extent is refused before any allocation.
    mavo_seam_overlay_realloc(refuse_growth);
    const uint8_t tiny[16] = {};
    EXPECT_EQ(in.push(tiny, 32767, 16384, 0, 0, 0), MAVO_ENOMEM);
    EXPECT_EQ(in.push(tiny, 8, 2, INT_MAX - 32, 0, 0), MAVO_ENOMEM); // needs growth: 64 > 16
    EXPECT_EQ(copy_back(in), other);
    mavo_seam_overlay_realloc(nullptr);
    ASSERT_EQ(in.push(small, 2, 2, 3, 4), MAVO_OK);
    const Snapshot again = Snapshot::of(in);
    EXPECT_EQ(in.push(tiny, (INT_MAX - 3) / 4, INT_MAX, 0, 0, 0), MAVO_EINVAL);
    again.expect_same(in);

    EXPECT_EQ(in.push(big, 16, 16), MAVO_OK);
    EXPECT_EQ(copy_back(in), big);
}

TEST(OverlayStore, WarmPushesAllocateNothing)
{
    if (!alloc_count_supported())
        GTEST_SKIP() << "allocation counting is unavailable under a sanitizer";
    Instance in(ovt::kDirect);
    const std::vector<uint8_t> big = ovt::pattern(64, 32, 9), small = ovt::pattern(8, 8, 10);
    std::vector<uint8_t> dst(big.size());
    // The largest bitmap goes first and grows the buffer to 8192 bytes, so that no push in the
    // counted loop needs more.
    ASSERT_EQ(in.push(big, 64, 32), MAVO_OK);
    in.report();
    alloc_count_begin();
    for (int i = 0; i < 10; i++) {
        // Both branches name existing vectors, so the choice binds a reference and makes no
        // temporary copy that would be counted.
        in.push(i % 2 ? big : small, i % 2 ? 64 : 8, i % 2 ? 32 : 8);
        in.clear();
        mavo_overlay_copy_rgba(in, dst.data(), (int)dst.size(), nullptr, nullptr, nullptr,
                               nullptr);
    }
    EXPECT_EQ(alloc_count_end(), 0u);
}

// Deferred presentation: every store operation waits while the GL thread
// holds the pending-slot mutex (it composites under it).
TEST(OverlayStoreDeferred, EveryOperationTakesThePendingMutex)
{
    const std::vector<uint8_t> px = ovt::pattern(4, 4, 11);
    const struct {
        const char *what;
        void (*op)(const Instance &, const std::vector<uint8_t> &);
    } ops[] = {
        {"push", [](const Instance &in, const std::vector<uint8_t> &p) { in.push(p, 4, 4); }},
        {"clear", [](const Instance &in, const std::vector<uint8_t> &) { in.clear(); }},
        {"copy",
         [](const Instance &in, const std::vector<uint8_t> &) {
             uint8_t dst[64];
             mavo_overlay_copy_rgba(in, dst, 64, nullptr, nullptr, nullptr, nullptr);
         }},
        {"report", [](const Instance &in, const std::vector<uint8_t> &) { in.report(); }},
    };
    for (const auto &o : ops) {
        SCOPED_TRACE(o.what);
        Instance in(ovt::kDeferred);
        ASSERT_TRUE(in.inst->pending_lock.inited);
        // This push has to come before the lock: it takes the same mutex, and this thread would
        // otherwise wait for itself. It also gives the copy a bitmap to return.
        ASSERT_EQ(in.push(px, 4, 4), MAVO_OK);
        std::atomic<bool> done{false};
        pthread_mutex_lock(&in.inst->pending_lock.mutex);
        std::thread t([&] {
            o.op(in, px);
            done = true;
        });
        // The pause gives an operation that ignores the mutex time to finish and be noticed; one
        // that waits cannot fail here, however slow the machine.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // A non-fatal check, because returning early would leave the mutex locked and destroy a
        // thread that has not been joined, which ends the process.
        EXPECT_FALSE(done) << "finished while the mutex was held";
        pthread_mutex_unlock(&in.inst->pending_lock.mutex);
        t.join();
        EXPECT_TRUE(done);
    }
}

// The core pushes bitmaps of changing size and content while the shell copies
// and reports; every copy and every report must describe one whole push.
TEST(OverlayStoreDeferred, ShellNeverSeesAHalfWrittenStore)
{
    Instance in(ovt::kDeferred);
    const int n = 400;
    auto dims = [](int k) { return std::pair<int, int>{16 + k % 7 * 9, 4 + k % 5 * 3}; };
    std::vector<std::vector<uint8_t>> bitmaps;
    std::vector<uint32_t> crcs;
    for (int k = 0; k < n; k++) {
        auto [w, h] = dims(k);
        bitmaps.push_back(ovt::solid(w, h, (uint8_t)k, (uint8_t)(k >> 8), 0x33, 0x80));
        crcs.push_back(ovt::ref_fnv(bitmaps.back().data(), bitmaps.back().size()));
    }
    ASSERT_EQ(in.push(bitmaps[0], dims(0).first, dims(0).second), MAVO_OK);

    std::atomic<bool> stop{false};
    // A joining thread: a failed assertion below returns from the test with
    // the core thread joined, instead of ending the binary on a running one.
    std::jthread core([&] {
        for (int k = 1; k < n; k++)
            in.push(bitmaps[k], dims(k).first, dims(k).second, k, -k);
        stop = true;
    });
    std::vector<uint8_t> dst(100 * 20 * 4);
    int checked = 0;
    while (!stop || checked == 0) {
        int w = 0, h = 0, x = 0, y = 0;
        int len = mavo_overlay_copy_rgba(in, dst.data(), (int)dst.size(), &w, &h, &x, &y);
        ASSERT_GT(len, 0);
        const int k = dst[0] | dst[1] << 8;
        ASSERT_LT(k, n);
        ASSERT_EQ(std::make_pair(w, h), dims(k));
        ASSERT_EQ(len, w * h * 4);
        ASSERT_EQ(memcmp(dst.data(), bitmaps[k].data(), (size_t)len), 0) << "copy of push " << k;
        if (k > 0)
            ASSERT_EQ(std::make_pair(x, y), std::make_pair(k, -k));

        const std::string r = in.report();
        const int pushes = std::stoi(r.substr(r.find("\"pushes\":") + 9));
        const unsigned long crc = std::stoul(r.substr(r.find("\"crc\":") + 6));
        const int w2 = std::stoi(r.substr(r.find("\"w\":") + 4));
        ASSERT_EQ(crc, crcs[pushes - 1]) << r;
        ASSERT_EQ(w2, dims(pushes - 1).first) << r;
        checked++;
    }
    core.join();
    EXPECT_EQ(in.inst->overlay.pushes, n);
}

} // namespace
