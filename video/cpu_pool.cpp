// SPDX-License-Identifier: MIT
// The helper threads of the CPU conversion: they sleep on a condition until a
// job or a side task is handed over, take parts of the job until none are
// left, and report each part done. Nothing spins, so idle helpers cost no CPU
// time, and a job never waits for a helper that has not woken yet.
#include "video/cpu_pool.h"

#include <sched.h>

#include <csignal>
#include <cstring>

int mavo_pool_size_for_machine(void)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    int n = 0;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        n = CPU_COUNT(&set);
    if (n < 1)
        n = 1;
    return n < MAVO_POOL_MAX ? n : MAVO_POOL_MAX;
}

// The next part of job `job` (parts in all), or -1 when it has none left or
// another job has replaced it.
static int take_part(mavo_cpu_pool *p, uint32_t job, int parts)
{
    uint64_t v = __atomic_load_n(&p->next, __ATOMIC_RELAXED);
    for (;;) {
        if ((uint32_t)(v >> 32) != job || (int64_t)(uint32_t)v >= parts)
            return -1;
        if (__atomic_compare_exchange_n(&p->next, &v, v + 1, true, __ATOMIC_RELAXED,
                                        __ATOMIC_RELAXED))
            return (int)(uint32_t)v;
    }
}

// Marks a part done; the lock is held when helpers run.
static void part_finished(mavo_cpu_pool *p, int part)
{
    p->part_done[part] = 1;
    p->finished++;
    if (p->helpers > 0)
        pthread_cond_signal(&p->done);
}

static void *helper_main(void *arg)
{
    mavo_cpu_pool *p = static_cast<mavo_cpu_pool *>(arg);
    int thread = __atomic_add_fetch(&p->id, 1, __ATOMIC_RELAXED);
    pthread_mutex_lock(&p->lock);
    // A helper that starts while no job is out has nothing to catch up with.
    uint32_t seen = p->job;
    for (;;) {
        while (p->job == seen && p->side != 1 && !p->quit)
            pthread_cond_wait(&p->wake, &p->lock);
        if (p->quit)
            break;
        if (p->side == 1) {
            p->side = 2;
            mavo_pool_fn fn = p->side_fn;
            void *ctx = p->side_ctx;
            pthread_mutex_unlock(&p->lock);
            fn(ctx, 0, thread);
            pthread_mutex_lock(&p->lock);
            p->side = 0;
            pthread_cond_signal(&p->done);
            continue;
        }
        seen = p->job;
        mavo_pool_fn fn = p->fn;
        void *ctx = p->ctx;
        int parts = p->parts;
        for (;;) {
            pthread_mutex_unlock(&p->lock);
            int part = take_part(p, seen, parts);
            if (part < 0) {
                pthread_mutex_lock(&p->lock);
                break;
            }
            fn(ctx, part, thread);
            pthread_mutex_lock(&p->lock);
            part_finished(p, part);
        }
    }
    pthread_mutex_unlock(&p->lock);
    return nullptr;
}

static bool sync_init(mavo_cpu_pool *p)
{
    if (pthread_mutex_init(&p->lock, nullptr))
        return false;
    if (pthread_cond_init(&p->wake, nullptr)) {
        pthread_mutex_destroy(&p->lock);
        return false;
    }
    if (pthread_cond_init(&p->done, nullptr)) {
        pthread_cond_destroy(&p->wake);
        pthread_mutex_destroy(&p->lock);
        return false;
    }
    return true;
}

int mavo_pool_start(mavo_cpu_pool *p, int threads)
{
    if (threads > MAVO_POOL_MAX)
        threads = MAVO_POOL_MAX;
    if (p->running && p->helpers + 1 >= threads)
        return p->helpers + 1;
    if (threads <= 1)
        return mavo_pool_threads(p);
    if (!p->running) {
        if (!sync_init(p))
            return 1;
        p->running = 1;
        p->quit = 0;
        p->job = 0;
        p->parts = 0;
        p->finished = 0;
        p->side = 0;
        p->id = 0;
        p->helpers = 0;
        __atomic_store_n(&p->next, 0, __ATOMIC_RELAXED);
    }
    // The helpers take no signals meant for the host's threads. Helpers are
    // counted under the lock: those running read the count.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pthread_mutex_lock(&p->lock);
    while (p->helpers < threads - 1) {
        if (pthread_create(&p->thread[p->helpers], nullptr, helper_main, p))
            break;
        p->helpers++;
    }
    pthread_mutex_unlock(&p->lock);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return p->helpers + 1;
}

int mavo_pool_threads(const mavo_cpu_pool *p)
{
    return p->running ? p->helpers + 1 : 1;
}

void mavo_pool_post(mavo_cpu_pool *p, mavo_pool_fn fn, void *ctx, int parts)
{
    if (parts > MAVO_POOL_PARTS)
        parts = MAVO_POOL_PARTS;
    bool locked = p->running && p->helpers > 0;
    if (locked)
        pthread_mutex_lock(&p->lock);
    p->fn = fn;
    p->ctx = ctx;
    p->parts = parts;
    p->finished = 0;
    memset(p->part_done, 0, (size_t)parts);
    p->job++;
    __atomic_store_n(&p->next, (uint64_t)p->job << 32, __ATOMIC_RELAXED);
    if (locked) {
        pthread_cond_broadcast(&p->wake);
        pthread_mutex_unlock(&p->lock);
    }
}

void mavo_pool_wait_part(mavo_cpu_pool *p, int part)
{
    bool locked = p->running && p->helpers > 0;
    if (part < 0 || part >= p->parts)
        return;
    if (locked)
        pthread_mutex_lock(&p->lock);
    while (!p->part_done[part]) {
        mavo_pool_fn fn = p->fn;
        void *ctx = p->ctx;
        if (locked)
            pthread_mutex_unlock(&p->lock);
        int k = take_part(p, p->job, p->parts);
        if (k >= 0)
            fn(ctx, k, 0);
        if (locked)
            pthread_mutex_lock(&p->lock);
        if (k >= 0) {
            part_finished(p, k);
            continue;
        }
        // Every part is taken: the one awaited is running on a helper.
        while (locked && !p->part_done[part])
            pthread_cond_wait(&p->done, &p->lock);
    }
    if (locked)
        pthread_mutex_unlock(&p->lock);
}

void mavo_pool_run(mavo_cpu_pool *p, mavo_pool_fn fn, void *ctx, int parts)
{
    mavo_pool_post(p, fn, ctx, parts);
    for (int i = 0; i < p->parts; i++)
        mavo_pool_wait_part(p, i);
}

int mavo_pool_side_begin(mavo_cpu_pool *p, mavo_pool_fn fn, void *ctx)
{
    if (!p->running || p->helpers == 0)
        return 0;
    mavo_pool_side_wait(p);
    pthread_mutex_lock(&p->lock);
    p->side_fn = fn;
    p->side_ctx = ctx;
    p->side = 1;
    pthread_cond_broadcast(&p->wake);
    pthread_mutex_unlock(&p->lock);
    return 1;
}

void mavo_pool_side_wait(mavo_cpu_pool *p)
{
    if (!p->running)
        return;
    pthread_mutex_lock(&p->lock);
    // No helper has taken it yet (all busy or not yet woken on a loaded
    // machine): the waiting thread runs it rather than wait for one.
    if (p->side == 1) {
        p->side = 2;
        mavo_pool_fn fn = p->side_fn;
        void *ctx = p->side_ctx;
        pthread_mutex_unlock(&p->lock);
        fn(ctx, 0, 0);
        pthread_mutex_lock(&p->lock);
        p->side = 0;
    }
    while (p->side != 0)
        pthread_cond_wait(&p->done, &p->lock);
    pthread_mutex_unlock(&p->lock);
}

void mavo_pool_stop(mavo_cpu_pool *p)
{
    if (!p->running)
        return;
    mavo_pool_side_wait(p);
    pthread_mutex_lock(&p->lock);
    p->quit = 1;
    pthread_cond_broadcast(&p->wake);
    pthread_mutex_unlock(&p->lock);
    for (int i = 0; i < p->helpers; i++)
        pthread_join(p->thread[i], nullptr);
    pthread_cond_destroy(&p->done);
    pthread_cond_destroy(&p->wake);
    pthread_mutex_destroy(&p->lock);
    p->running = 0;
    p->helpers = 0;
    p->quit = 0;
}
