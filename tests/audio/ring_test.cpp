// SPDX-License-Identifier: MIT
// The sample ring on its own: the writer, the drain, overflow, padding,
// positions past 32 bits, flush, invalid input, IEC 61937 burst counting, and the process
// callback on buffers built here (PipeWire never hands out the unusable
// ones) with the PipeWire queue functions swapped for the test's own.
#include <cstring>
#include <random>

#include "audio_env.h"
#include "audio/pw_table.h"
#include "fake_queue.h"
#include "support/alloc_count.h"

using nlohmann::json;

namespace {

// An instance whose audio writes into the ring as a sink does, with no
// stream draining it (the test drains it with mavo_au_ring_read).
mavo_instance *ring_inst(const char *opts = "{\"mode\":1}", bool quiet = true)
{
    mavo_instance *inst = make_inst("\"audio\":\"virtual\"", quiet);
    if (opts)
        mavo_audio_init(inst, opts);
    inst->audio.host.mode = MAVO_AUDIO_SINK;
    return inst;
}

// Frames whose value is their index, so order and loss are visible.
std::vector<float> counting_frames(int64_t first, int frames, int channels = 2)
{
    std::vector<float> v((size_t)frames * channels);
    for (int i = 0; i < frames; i++)
        for (int c = 0; c < channels; c++)
            v[(size_t)i * channels + c] = (float)(first + i);
    return v;
}

int64_t held(const mavo_audio *a)
{
    return (int64_t)(a->rt.write_pos - a->rt.read_pos);
}

std::vector<float> drain(mavo_instance *inst, int frames, int *taken = nullptr)
{
    std::vector<float> out((size_t)frames * inst->audio.host.channels, -1.0f);
    int t = mavo_au_ring_read(&inst->audio, reinterpret_cast<uint8_t *>(out.data()), frames);
    if (taken)
        *taken = t;
    return out;
}

} // namespace

TEST(Ring, OverflowKeepsTheNewestSecondAndSaysSo)
{
    mavo_instance *inst = ring_inst("{\"mode\":1}", false);
    mavo_audio *a = &inst->audio;
    for (int k : {1, 480, 48000, 100000}) {
        SCOPED_TRACE(k);
        lb_audio_flush(inst);
        int32_t underruns = a->count.underruns;
        std::vector<float> in = counting_frames(0, 48000 + k);
        testing::internal::CaptureStderr();
        ASSERT_EQ(write_frames(inst, in, 48000 + k, 0), MAVO_OK);
        std::string notes = testing::internal::GetCapturedStderr();
        EXPECT_EQ(notes, "[mavo] audio ring full: dropped " + std::to_string(k) + " frames\n");
        EXPECT_EQ(a->count.underruns, underruns + 1);
        EXPECT_EQ(held(a), 48000);
        EXPECT_EQ(a->host.frames_written, 48000 + k);
        std::vector<float> out = drain(inst, 48000);
        EXPECT_EQ(out[0], (float)k);
        EXPECT_EQ(out[2 * 47999], (float)(48000 + k - 1));
        EXPECT_EQ(held(a), 0);
    }
    mavo_destroy(inst);
}

TEST(Ring, ShortRingIsPaddedWithSilenceAndCountedOnceTheHostWritesAgain)
{
    mavo_instance *inst = ring_inst();
    mavo_audio *a = &inst->audio;
    struct row {
        int stored;
        int asked;
        int taken;
        int underruns;
        int age_ms; // of the first write when the cycle comes
    };
    // A short cycle is an underrun once the host writes again; before the
    // first write after a flush nothing was owed. The first cycle after a
    // first write waits for a whole cycle's frames, two cycles long at most
    // (48000 frames asked: two seconds).
    const row rows[] = {{0, 1024, 0, 0, 0},       {100, 48000, 0, 0, 0},
                        {100, 1024, 100, 1, 50},  {1024, 1024, 1024, 0, 0},
                        {4096, 1024, 1024, 0, 0}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.stored);
        SCOPED_TRACE(r.asked);
        lb_audio_flush(inst);
        if (r.stored)
            ASSERT_EQ(write_frames(inst, counting_frames(1, r.stored), r.stored, 0), MAVO_OK);
        sleep_ms(r.age_ms);
        int32_t underruns = a->count.underruns;
        int64_t consumed = a->count.frames_consumed;
        int taken = 0;
        std::vector<float> out = drain(inst, r.asked, &taken);
        EXPECT_EQ(taken, r.taken);
        EXPECT_EQ(a->count.underruns, underruns); // not yet: it may be the end
        ASSERT_EQ(write_frames(inst, counting_frames(1, 1), 1, 0), MAVO_OK);
        EXPECT_EQ(a->count.underruns - underruns, r.underruns);
        EXPECT_EQ(a->count.frames_consumed - consumed, r.taken);
        for (int i = 0; i < r.asked; i++) {
            float want = i < r.taken ? (float)(1 + i) : 0.0f;
            ASSERT_EQ(out[(size_t)i * 2], want) << i;
            ASSERT_EQ(out[(size_t)i * 2 + 1], want) << i;
        }
    }
    mavo_destroy(inst);
}

// Random write and read sizes over many turns of the ring, with positions
// that start just short of 2^32 and run past it (they only grow): the output
// is the input, in order, less exactly the frames an overflow dropped.
TEST(Ring, OrderSurvivesWrapsPastThirtyTwoBits)
{
    mavo_instance *inst = ring_inst("{\"mode\":1,\"rate\":8000,\"channels\":1}");
    mavo_audio *a = &inst->audio;
    a->rt.write_pos = a->rt.read_pos = (1ull << 32) - 20000;
    std::mt19937 rng(7);
    int64_t next_in = 0, next_out = 0;
    for (int step = 0; step < 4000; step++) {
        int w = (int)(rng() % 3000) + 1;
        ASSERT_EQ(write_frames(inst, counting_frames(next_in, w, 1), w, 0), MAVO_OK);
        next_in += w;
        // Frames lost to an overflow are the oldest: skip them.
        int64_t oldest = next_in - held(a);
        ASSERT_GE(oldest, next_out);
        next_out = oldest;
        int r = (int)(rng() % 3000) + 1;
        int taken = 0;
        std::vector<float> out = drain(inst, r, &taken);
        for (int i = 0; i < taken; i++)
            ASSERT_EQ(out[(size_t)i], (float)(next_out + i)) << "step " << step;
        next_out += taken;
        ASSERT_LE(held(a), 8000);
    }
    mavo_destroy(inst);
}

TEST(Ring, WriterRefusesBadInputAndLeavesStateAlone)
{
    mavo_instance *inst = ring_inst();
    mavo_audio *a = &inst->audio;
    std::vector<float> buf = counting_frames(0, 64);
    const uint8_t *planes[1] = {reinterpret_cast<const uint8_t *>(buf.data())};
    const uint8_t *null_plane[1] = {nullptr};
    int full = 64 * 8, short_by_one = 64 * 8 - 1, negative = -8, int_max = INT_MAX,
        int_min = INT_MIN;
    struct row {
        void *user;
        const uint8_t *const *planes;
        const int *bytes;
        int frames;
    };
    const row rows[] = {
        {nullptr, planes, &full, 64},     {inst, nullptr, &full, 64},
        {inst, null_plane, &full, 64},    {inst, planes, &full, 0},
        {inst, planes, &full, -5},        {inst, planes, &short_by_one, 64},
        {inst, planes, &negative, 64},    {inst, planes, &int_min, 64},
        // frame counts whose bytes pass what any int32 count can hold
        {inst, planes, &full, INT_MAX},   {inst, planes, &int_max, INT_MAX},
        {inst, planes, &int_max, INT_MAX / 8 + 1},
    };
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; i++) {
        SCOPED_TRACE(i);
        const row &r = rows[i];
        EXPECT_EQ(lb_audio_write(r.user, r.planes, r.bytes, r.frames, 0), MAVO_EINVAL);
        EXPECT_EQ(a->count.writes, 0);
        EXPECT_EQ(a->host.frames_written, 0);
        EXPECT_EQ(a->rt.write_pos, 0u);
        EXPECT_EQ(a->host.started, 0);
    }
    // A null byte count means the frames say how much there is.
    EXPECT_EQ(lb_audio_write(inst, planes, nullptr, 64, 0), MAVO_OK);
    EXPECT_EQ(lb_audio_write(inst, planes, &full, 64, 0), MAVO_OK);
    EXPECT_EQ(a->count.writes, 2);
    EXPECT_EQ(held(a), 128);
    mavo_destroy(inst);
}

TEST(Ring, ModesDecideWhatAWriteDoes)
{
    std::vector<float> buf = counting_frames(0, 480);
    {
        mavo_instance *inst = make_inst("\"audio\":\"off\"");
        EXPECT_EQ(write_frames(inst, buf, 480, 0), MAVO_OK);
        json st = stats_report(inst);
        EXPECT_EQ(st["audio_writes"], 0);
        EXPECT_EQ(st["audio_frames"], 0);
        EXPECT_EQ(inst->audio.rt.write_pos, 0u);
        EXPECT_EQ(lb_audio_clock_now(inst), -1);
        mavo_destroy(inst);
    }
    {
        mavo_instance *inst = make_inst("\"audio\":\"virtual\"");
        EXPECT_EQ(write_frames(inst, buf, 480, 0), MAVO_OK);
        json st = stats_report(inst);
        EXPECT_EQ(st["audio_writes"], 1);
        EXPECT_EQ(st["audio_frames"], 480);
        EXPECT_EQ(inst->audio.rt.write_pos, 0u); // counted, not stored
        mavo_destroy(inst);
    }
}

TEST(Ring, FlushEmptiesAndRestartsTheClock)
{
    mavo_instance *inst = ring_inst();
    mavo_audio *a = &inst->audio;
    ASSERT_EQ(write_frames(inst, counting_frames(0, 4800), 4800, 777), MAVO_OK);
    EXPECT_EQ(lb_audio_flush(inst), MAVO_OK);
    EXPECT_EQ(lb_audio_flush(nullptr), MAVO_EINVAL);
    EXPECT_EQ(held(a), 0);
    EXPECT_EQ(a->host.frames_written, 0);
    EXPECT_EQ(a->count.flushes, 1);
    EXPECT_EQ(lb_audio_clock_now(inst), -1);
    int taken = 0;
    std::vector<float> out = drain(inst, 256, &taken);
    EXPECT_EQ(taken, 0);
    EXPECT_EQ(out[0], 0.0f);
    json st = stats_report(inst);
    EXPECT_EQ(st["audio_flushes"], 1);
    EXPECT_EQ(st["audio_frames"], 0);
    EXPECT_EQ(st["clock_ticks"], 0);
    mavo_destroy(inst);
}

TEST(Ring, StatisticsShowAndResetTheAudioCounters)
{
    mavo_instance *inst = ring_inst();
    ASSERT_EQ(write_frames(inst, counting_frames(0, 48000 + 10), 48000 + 10, 0), MAVO_OK);
    ASSERT_EQ(write_frames(inst, counting_frames(0, 10), 10, 0), MAVO_OK);
    lb_audio_flush(inst);
    ASSERT_EQ(write_frames(inst, counting_frames(0, 10), 10, 0), MAVO_OK);
    json st = stats_report(inst);
    EXPECT_EQ(st["audio_writes"], 3);
    EXPECT_EQ(st["audio_frames"], 10);
    EXPECT_EQ(st["audio_flushes"], 1);
    EXPECT_EQ(st["audio_underruns"], 2);
    mavo_stats_reset(inst);
    st = stats_report(inst);
    EXPECT_EQ(st["audio_writes"], 0);
    EXPECT_EQ(st["audio_flushes"], 0);
    EXPECT_EQ(st["audio_underruns"], 0);
    EXPECT_EQ(st["audio_frames"], 10);
    mavo_destroy(inst);
}

TEST(Ring, IecBurstsAreRecognisedByTheirSyncWords)
{
    const uint8_t burst[8] = {0x72, 0xF8, 0x1F, 0x4E, 0x01, 0x00, 0x00, 0x40};
    const uint8_t other[8] = {0x00, 0x00, 0x00, 0x00, 0x72, 0xF8, 0x1F, 0x4E};
    const uint8_t swapped[8] = {0xF8, 0x72, 0x4E, 0x1F, 0, 0, 0, 0};
    struct row {
        const char *opts;
        const uint8_t *data;
        int bytes; // -1: no byte count
        int frames;
        int result;
        int bursts, bad;
    };
    const row rows[] = {
        {"{\"mode\":1,\"iec\":3,\"iec_fmt\":\"ac3\"}", burst, 8, 2, MAVO_OK, 1, 0},
        {"{\"mode\":1,\"iec\":3,\"iec_fmt\":\"ac3\"}", burst, -1, 2, MAVO_OK, 1, 0},
        {"{\"mode\":1,\"iec\":3,\"iec_fmt\":\"ac3\"}", other, 8, 2, MAVO_OK, 0, 1},
        {"{\"mode\":1,\"iec\":3,\"iec_fmt\":\"ac3\"}", swapped, 8, 2, MAVO_OK, 0, 1},
        // Three bytes cannot hold one 4-byte frame: refused before anything counts.
        {"{\"mode\":1,\"iec\":3,\"iec_fmt\":\"ac3\"}", burst, 3, 1, MAVO_EINVAL, 0, 0},
        {"{\"mode\":1}", burst, 8, 1, MAVO_OK, 0, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.opts);
        mavo_instance *inst = make_inst("\"audio\":\"virtual\"");
        ASSERT_EQ(mavo_audio_init(inst, r.opts), MAVO_OK);
        const uint8_t *planes[1] = {r.data};
        int bytes = r.bytes;
        EXPECT_EQ(lb_audio_write(inst, planes, r.bytes < 0 ? nullptr : &bytes, r.frames, 0),
                  r.result);
        json rep = audio_report(inst);
        EXPECT_EQ(rep["iec_bursts"], r.bursts);
        EXPECT_EQ(rep["iec_bad"], r.bad);
        mavo_destroy(inst);
    }
}

// --- the process callback on buffers built here ----------------------------


TEST(ProcessCallback, DeliversTheCappedCycleOrReturnsTheBufferUnchanged)
{
    mavo_instance *inst = ring_inst();
    mavo_audio *a = &inst->audio;
    a->pw.stream = reinterpret_cast<pw_stream *>(0x1); // never dereferenced by the fakes
    a->pw.linked = 1;                                  // a stream that streams
    fake_queue q;
    table_swap swap(&q);
    ASSERT_EQ(write_frames(inst, counting_frames(0, 16384), 16384, 0), MAVO_OK);

    struct row {
        const char *what;
        int quantum;
        uint32_t maxsize;
        uint64_t requested;
        uint32_t want_frames; // 0: queued back unchanged
    };
    const row rows[] = {
        {"before the first pause: the whole buffer", 0, 4096 * 8, 0, 4096},
        {"after it: the cap", 1024, 4096 * 8, 0, 1024},
        {"cap above capacity", 1024, 512 * 8 + 7, 0, 512},
        {"what the graph asks for", 1024, 4096 * 8, 256, 256},
        {"asked for more than the cap", 1024, 4096 * 8, 2048, 2048},
        {"asked for more than the buffer holds", 1024, 4096 * 8, 9000, 4096},
        {"room for less than a frame", 1024, 7, 0, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        make_buffer(&q, r.maxsize);
        q.chunk = spa_chunk{11, 22, 33, 0};
        q.pwb.requested = r.requested;
        a->pw.quantum = r.quantum;
        int queued = q.queued;
        int64_t consumed = a->count.frames_consumed;
        mavo_au_on_process(inst);
        EXPECT_EQ(q.queued, queued + 1);
        if (r.want_frames == 0) {
            EXPECT_EQ(q.chunk.offset, 11u);
            EXPECT_EQ(q.chunk.size, 22u);
            EXPECT_EQ(a->count.frames_consumed, consumed);
            continue;
        }
        EXPECT_EQ(q.chunk.offset, 0u);
        EXPECT_EQ(q.chunk.stride, 8);
        EXPECT_EQ(q.chunk.size, r.want_frames * 8);
        EXPECT_EQ(a->count.frames_consumed - consumed, (int64_t)r.want_frames);
        const float *f = reinterpret_cast<const float *>(q.mem.data());
        EXPECT_EQ(f[0], (float)consumed);
        EXPECT_EQ(f[2 * (r.want_frames - 1)], (float)(consumed + r.want_frames - 1));
    }

    // Unusable buffers go back as they came; no buffer at all is no cycle.
    struct bad {
        const char *what;
        void (*spoil)(fake_queue *);
    };
    q.pwb.requested = 0;
    const bad bads[] = {
        {"no spa buffer", [](fake_queue *f) { f->pwb.buffer = nullptr; }},
        {"no data blocks", [](fake_queue *f) { f->sb.n_datas = 0; }},
        {"not mapped", [](fake_queue *f) { f->data.data = nullptr; }},
    };
    for (const bad &b : bads) {
        SCOPED_TRACE(b.what);
        make_buffer(&q, 4096);
        q.chunk = spa_chunk{11, 22, 33, 0};
        b.spoil(&q);
        int queued = q.queued;
        int64_t consumed = a->count.frames_consumed;
        mavo_au_on_process(inst);
        EXPECT_EQ(q.queued, queued + 1);
        EXPECT_EQ(q.chunk.size, 22u);
        EXPECT_EQ(a->count.frames_consumed, consumed);
    }
    q.give = false;
    int queued = q.queued;
    mavo_au_on_process(inst);
    EXPECT_EQ(q.queued, queued);
    a->pw.stream = nullptr;
    mavo_destroy(inst);
}

// The writer, the drain and the callback allocate nothing (the callback runs
// on a real-time thread; here it runs on the test thread so that the counting
// allocator sees it).
TEST(ProcessCallback, HotPathsAllocateNothing)
{
    if (!alloc_count_supported())
        GTEST_SKIP() << "allocation counting is unavailable under a sanitizer";
    mavo_instance *inst = ring_inst();
    mavo_audio *a = &inst->audio;
    a->pw.stream = reinterpret_cast<pw_stream *>(0x1);
    a->pw.linked = 1;
    a->pw.quantum = 1024;
    fake_queue q;
    table_swap swap(&q);
    make_buffer(&q, 1024 * 8);
    std::vector<float> chunk = counting_frames(0, 480);
    const uint8_t *planes[1] = {reinterpret_cast<const uint8_t *>(chunk.data())};
    int bytes = (int)(chunk.size() * sizeof(float));
    std::vector<float> out(2048);

    alloc_count_begin();
    for (int i = 0; i < 200; i++) {
        q.ticks += 1024;
        lb_audio_write(inst, planes, &bytes, 480, i * 100000);
        mavo_au_on_process(inst);
        mavo_au_ring_read(a, reinterpret_cast<uint8_t *>(out.data()), 1024);
        lb_audio_clock_now(inst);
    }
    uint64_t n = alloc_count_end();
    EXPECT_EQ(n, 0u);
    a->pw.stream = nullptr;
    mavo_destroy(inst);
}
