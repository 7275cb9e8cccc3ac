// SPDX-License-Identifier: MIT
// Cost of the audio hot paths against a floor measured in the same run: the
// process callback per cycle of 1024 stereo float frames (floor: one locked
// memcpy of the cycle's bytes out of a one-second buffer) and the writer per
// second of audio in 480-frame writes (floor: the same copies in, locked).
// The callback runs on this thread with PipeWire's buffer queue and stream
// time replaced by plain functions, so only the library's own work is timed.
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "audio/ring.h"
#include "audio/pw_table.h"
#include "core/instance.h"
#include "core/ops.h"
#include "mavo/mavo.h"

namespace {

const int RATE = 48000;
const int FRAME = 8; // stereo float
const int CYCLE = 1024;
const int CYCLES = RATE / CYCLE; // what a full ring holds
const int WRITE = 480;
const int WRITES = RATE / WRITE; // a second of audio
const int SAMPLES = 31;

pw_buffer g_buf;
spa_buffer g_sb;
spa_data g_data;
spa_chunk g_chunk;
uint64_t g_ticks;

pw_buffer *bench_dequeue(pw_stream *)
{
    return &g_buf;
}

int bench_queue(pw_stream *, pw_buffer *)
{
    return 0;
}

int bench_time(pw_stream *, pw_time *t)
{
    t->ticks = g_ticks;
    t->rate.num = 1;
    t->rate.denom = RATE;
    return 0;
}

double now_ns()
{
    return (double)std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Median over SAMPLES of the time of `timed` divided by per, with `setup`
// run untimed before each sample.
template <typename Setup, typename Timed> double median_ns(int per, Setup &&setup, Timed &&timed)
{
    setup(); // once untimed: pages touched, caches warm
    timed();
    std::vector<double> v;
    for (int s = 0; s < SAMPLES; s++) {
        setup();
        double t0 = now_ns();
        timed();
        v.push_back((now_ns() - t0) / per);
    }
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The floor's ring: a locked copy between a linear buffer and a one-second
// circular one, in two pieces at the wrap as any ring must.
struct plain_ring {
    std::vector<uint8_t> mem = std::vector<uint8_t>((size_t)RATE * FRAME, 0);
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    int64_t pos = 0;

    void copy(uint8_t *lin, int n, bool in)
    {
        pthread_mutex_lock(&lock);
        int64_t slot = pos % RATE;
        int first = (int)std::min<int64_t>(n, RATE - slot);
        uint8_t *at = mem.data() + slot * FRAME;
        if (in) {
            memcpy(at, lin, (size_t)first * FRAME);
            memcpy(mem.data(), lin + (size_t)first * FRAME, (size_t)(n - first) * FRAME);
        } else {
            memcpy(lin, at, (size_t)first * FRAME);
            memcpy(lin + (size_t)first * FRAME, mem.data(), (size_t)(n - first) * FRAME);
        }
        pos += n;
        pthread_mutex_unlock(&lock);
    }
};

} // namespace

int main()
{
    mavo_instance *inst = mavo_create("{\"gl\":\"off\",\"audio\":\"virtual\",\"log\":\"quiet\"}");
    if (!inst) {
        fprintf(stderr, "audio_cycle: no instance\n");
        return 1;
    }
    // A sink whose stream is this program.
    mavo_audio *a = &inst->audio;
    a->host.mode = MAVO_AUDIO_SINK;
    a->pw.quantum = CYCLE;
    a->pw.stream = reinterpret_cast<pw_stream *>(&g_buf);
    mavo_pw_table saved = g_pw;
    g_pw.stream_dequeue_buffer = bench_dequeue;
    g_pw.stream_queue_buffer = bench_queue;
    g_pw.stream_get_time = bench_time;

    std::vector<uint8_t> out((size_t)CYCLE * FRAME);
    g_data.data = out.data();
    g_data.maxsize = (uint32_t)out.size();
    g_data.chunk = &g_chunk;
    g_sb.n_datas = 1;
    g_sb.datas = &g_data;
    g_buf.buffer = &g_sb;

    std::vector<uint8_t> second((size_t)RATE * FRAME, 1);
    const uint8_t *second_planes[1] = {second.data()};
    int second_bytes = (int)second.size();
    std::vector<uint8_t> chunk((size_t)WRITE * FRAME, 2);
    const uint8_t *planes[1] = {chunk.data()};
    int bytes = (int)chunk.size();
    plain_ring floor;

    // A full ring, drained one cycle per callback.
    double callback = median_ns(
        CYCLES,
        [&] {
            lb_audio_flush(inst);
            lb_audio_write(inst, second_planes, &second_bytes, RATE, 0);
        },
        [&] {
            for (int i = 0; i < CYCLES; i++) {
                g_ticks += CYCLE;
                mavo_au_on_process(inst);
            }
        });
    double callback_floor = median_ns(
        CYCLES, [] {},
        [&] {
            for (int i = 0; i < CYCLES; i++)
                floor.copy(out.data(), CYCLE, false);
        });

    double writer = median_ns(
        1, [&] { lb_audio_flush(inst); },
        [&] {
            for (int i = 0; i < WRITES; i++)
                lb_audio_write(inst, planes, &bytes, WRITE, 0);
        });
    double writer_floor = median_ns(
        1, [] {},
        [&] {
            for (int i = 0; i < WRITES; i++)
                floor.copy(chunk.data(), WRITE, true);
        });

    printf("audio_cycle: %d stereo float frames a cycle, %d-frame writes, one-second ring, "
           "median of %d\n",
           CYCLE, WRITE, SAMPLES);
    printf("%-32s %12s %12s %8s\n", "", "ns", "floor ns", "ratio");
    printf("%-32s %12.0f %12.0f %8.2f\n", "process callback, a cycle", callback, callback_floor,
           callback / callback_floor);
    printf("%-32s %12.0f %12.0f %8.2f\n", "writer, a second of audio", writer, writer_floor,
           writer / writer_floor);
    printf("target: callback ratio at most 1.50\n");

    // The callback beside a writer of large blocks at the highest rate and
    // channel count (384 kHz x 8, a second per write): how long a cycle's
    // callback takes at worst, against the cycle's length and against one
    // copy of a whole block (what a writer holding the lock for all of it
    // would make the callback wait).
    {
        const int BIG_RATE = 384000, BIG_CH = 8, BIG_FRAME = 4 * BIG_CH, BIG_CYCLE = 1024;
        mavo_instance *big =
            mavo_create("{\"gl\":\"off\",\"audio\":\"virtual\",\"log\":\"quiet\"}");
        if (!big || mavo_audio_init(big, "{\"mode\":1,\"rate\":384000,\"channels\":8}") != 0) {
            fprintf(stderr, "audio_cycle: no 384 kHz instance\n");
            return 1;
        }
        mavo_audio *b = &big->audio;
        b->host.mode = MAVO_AUDIO_SINK;
        b->pw.quantum = BIG_CYCLE;
        b->pw.stream = reinterpret_cast<pw_stream *>(&g_buf);
        std::vector<uint8_t> big_out((size_t)BIG_CYCLE * BIG_FRAME);
        g_data.data = big_out.data();
        g_data.maxsize = (uint32_t)big_out.size();
        std::vector<uint8_t> block((size_t)BIG_RATE * BIG_FRAME, 3);
        std::vector<uint8_t> copy_dst(block.size());
        double block_copy = median_ns(1, [] {}, [&] {
            memcpy(copy_dst.data(), block.data(), block.size());
        });

        // The same callbacks alone: what this machine's scheduling costs.
        std::vector<double> alone;
        for (double t_end = now_ns() + 3e8; now_ns() < t_end;) {
            g_ticks += BIG_CYCLE;
            double t0 = now_ns();
            mavo_au_on_process(big);
            alone.push_back(now_ns() - t0);
        }
        std::sort(alone.begin(), alone.end());

        struct writer_arg {
            mavo_instance *inst;
            const std::vector<uint8_t> *block;
            volatile bool stop;
            int writes;
        } w{big, &block, false, 0};
        pthread_t th;
        pthread_create(
            &th, nullptr,
            [](void *p) -> void * {
                auto *w = static_cast<writer_arg *>(p);
                const uint8_t *pl[1] = {w->block->data()};
                int by = (int)w->block->size();
                while (!w->stop) {
                    lb_audio_write(w->inst, pl, &by, 384000, 0);
                    w->writes++;
                }
                return nullptr;
            },
            &w);
        std::vector<double> took;
        double t_end = now_ns() + 1e9;
        while (now_ns() < t_end) {
            g_ticks += BIG_CYCLE;
            double t0 = now_ns();
            mavo_au_on_process(big);
            took.push_back(now_ns() - t0);
        }
        w.stop = true;
        pthread_join(th, nullptr);
        std::sort(took.begin(), took.end());
        double cycle_ns = BIG_CYCLE * 1e9 / BIG_RATE;
        printf("callback beside a writer of 384000-frame blocks at 384 kHz x 8 (%d writes, %zu "
               "callbacks):\n",
               w.writes, took.size());
        printf("%-32s %12s %12s\n", "", "with writer", "alone");
        printf("%-32s %12.0f %12.0f\n", "median callback ns", took[took.size() / 2],
               alone[alone.size() / 2]);
        printf("%-32s %12.0f %12.0f\n", "99.9th percentile ns", took[took.size() * 999 / 1000],
               alone[alone.size() * 999 / 1000]);
        printf("%-32s %12.0f %12.0f\n", "worst callback ns", took.back(), alone.back());
        printf("%-32s %12.0f\n", "one cycle ns", cycle_ns);
        printf("%-32s %12.0f\n", "one whole-block copy ns", block_copy);
        b->pw.stream = nullptr;
        mavo_destroy(big);
    }

    g_pw = saved;
    a->pw.stream = nullptr;
    mavo_destroy(inst);
    return 0;
}
