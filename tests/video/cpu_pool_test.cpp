// SPDX-License-Identifier: MIT
// The conversion's helper pool: every part of every job runs exactly once,
// parts can be awaited in any order, and a job finishes on the remaining
// threads while the side task holds a helper (it never waits for a helper
// that is busy or still asleep).
#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <vector>

#include "video/cpu_pool.h"

namespace {

struct count_ctx {
    std::atomic<int> runs[MAVO_POOL_PARTS];
    std::atomic<int> off_caller{0};
};

void count_part(void *arg, int part, int thread)
{
    count_ctx *c = static_cast<count_ctx *>(arg);
    c->runs[part].fetch_add(1);
    if (thread != 0)
        c->off_caller.fetch_add(1);
}

struct side_ctx {
    std::atomic<int> release{0};
    std::atomic<int> ran{0};
    std::atomic<int> thread{-1};
};

// Holds its helper until the test lets it go.
void hold(void *arg, int part, int thread)
{
    side_ctx *s = static_cast<side_ctx *>(arg);
    s->thread.store(thread);
    while (!s->release.load())
        sched_yield();
    s->ran.fetch_add(1);
}

} // namespace

// Jobs back to back, awaited in order, in reverse and by mavo_pool_run: a
// helper that comes late to a finished job must take nothing of the next.
TEST(CpuPool, EveryPartOnceInJobsBackToBack)
{
    mavo_cpu_pool pool{};
    int threads = mavo_pool_start(&pool, MAVO_POOL_MAX);
    ASSERT_GE(threads, 1);
    for (int job = 0; job < 300; job++) {
        count_ctx c;
        for (auto &r : c.runs)
            r.store(0);
        int parts = 1 + job % MAVO_POOL_PARTS;
        switch (job % 3) {
        case 0: mavo_pool_run(&pool, count_part, &c, parts); break;
        case 1:
            mavo_pool_post(&pool, count_part, &c, parts);
            for (int k = parts - 1; k >= 0; k--)
                mavo_pool_wait_part(&pool, k);
            break;
        default:
            mavo_pool_post(&pool, count_part, &c, parts);
            for (int k = 0; k < parts; k++) {
                mavo_pool_wait_part(&pool, k);
                ASSERT_EQ(c.runs[k].load(), 1) << "job " << job << " part " << k;
            }
        }
        for (int k = 0; k < MAVO_POOL_PARTS; k++)
            ASSERT_EQ(c.runs[k].load(), k < parts ? 1 : 0) << "job " << job << " part " << k;
    }
    mavo_pool_stop(&pool);
    EXPECT_EQ(mavo_pool_threads(&pool), 1);
}

// With one helper, held by the side task, the job runs on the caller alone
// and finishes while the side task still runs; with more helpers the others
// take parts. Without a helper the side task is refused.
TEST(CpuPool, JobFinishesWhileTheSideTaskHoldsAHelper)
{
    for (int threads : {1, 2, 4}) {
        SCOPED_TRACE(threads);
        mavo_cpu_pool pool{};
        int got = mavo_pool_start(&pool, threads);
        ASSERT_EQ(got, threads) << "helpers could not start";
        side_ctx s;
        int began = mavo_pool_side_begin(&pool, hold, &s);
        EXPECT_EQ(began, threads > 1 ? 1 : 0);
        // A helper takes it (the owner would run it only once it waits).
        while (began && s.thread.load() < 0)
            sched_yield();
        count_ctx c;
        for (auto &r : c.runs)
            r.store(0);
        mavo_pool_run(&pool, count_part, &c, MAVO_POOL_PARTS);
        for (int k = 0; k < MAVO_POOL_PARTS; k++)
            EXPECT_EQ(c.runs[k].load(), 1) << k;
        EXPECT_EQ(s.ran.load(), 0) << "the job waited for the side task";
        if (threads == 2)
            EXPECT_EQ(c.off_caller.load(), 0) << "a part ran on the helper of the side task";
        s.release.store(1);
        mavo_pool_side_wait(&pool);
        EXPECT_EQ(s.ran.load(), began);
        if (began)
            EXPECT_GE(s.thread.load(), 1) << "the side task ran on a helper";
        mavo_pool_stop(&pool);
    }
}
