// SPDX-License-Identifier: MIT
// The helper threads of the CPU conversion: they sleep on a condition until a
// job is handed over, take parts of it until none are left, and report back.
// Nothing spins, so idle helpers cost no CPU time.
#include "video/cpu_pool.h"

#include <sched.h>

#include <csignal>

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

// Takes parts of the current job until none are left.
static void take_parts(mavo_cpu_pool *p, mavo_pool_fn fn, void *ctx, int parts, int thread)
{
    for (;;) {
        int part = __atomic_fetch_add(&p->next, 1, __ATOMIC_RELAXED);
        if (part >= parts)
            return;
        fn(ctx, part, thread);
    }
}

static void *helper_main(void *arg)
{
    mavo_cpu_pool *p = static_cast<mavo_cpu_pool *>(arg);
    int thread = __atomic_add_fetch(&p->id, 1, __ATOMIC_RELAXED);
    pthread_mutex_lock(&p->lock);
    // Jobs are numbered from 1 after every start: a helper that first runs
    // after a job was handed over still sees it as new.
    uint64_t seen = 0;
    for (;;) {
        while (p->job == seen && !p->quit)
            pthread_cond_wait(&p->wake, &p->lock);
        if (p->quit)
            break;
        seen = p->job;
        mavo_pool_fn fn = p->fn;
        void *ctx = p->ctx;
        int parts = p->parts;
        pthread_mutex_unlock(&p->lock);
        take_parts(p, fn, ctx, parts, thread);
        pthread_mutex_lock(&p->lock);
        if (--p->active == 0)
            pthread_cond_signal(&p->done);
    }
    pthread_mutex_unlock(&p->lock);
    return nullptr;
}

int mavo_pool_start(mavo_cpu_pool *p, int threads)
{
    if (p->running)
        return p->helpers + 1;
    if (threads > MAVO_POOL_MAX)
        threads = MAVO_POOL_MAX;
    if (threads <= 1)
        return 1;
    if (pthread_mutex_init(&p->lock, nullptr))
        return 1;
    if (pthread_cond_init(&p->wake, nullptr)) {
        pthread_mutex_destroy(&p->lock);
        return 1;
    }
    if (pthread_cond_init(&p->done, nullptr)) {
        pthread_cond_destroy(&p->wake);
        pthread_mutex_destroy(&p->lock);
        return 1;
    }
    p->running = 1;
    p->quit = 0;
    p->job = 0;
    p->active = 0;
    p->id = 0;
    p->helpers = 0;
    // The helpers take no signals meant for the host's threads.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    for (int i = 0; i < threads - 1; i++) {
        if (pthread_create(&p->thread[p->helpers], nullptr, helper_main, p))
            break;
        p->helpers++;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return p->helpers + 1;
}

int mavo_pool_threads(const mavo_cpu_pool *p)
{
    return p->running ? p->helpers + 1 : 1;
}

void mavo_pool_run(mavo_cpu_pool *p, mavo_pool_fn fn, void *ctx, int parts)
{
    if (!p->running || p->helpers == 0) {
        for (int i = 0; i < parts; i++)
            fn(ctx, i, 0);
        return;
    }
    pthread_mutex_lock(&p->lock);
    p->fn = fn;
    p->ctx = ctx;
    p->parts = parts;
    __atomic_store_n(&p->next, 0, __ATOMIC_RELAXED);
    p->active = p->helpers;
    p->job++;
    pthread_cond_broadcast(&p->wake);
    pthread_mutex_unlock(&p->lock);
    take_parts(p, fn, ctx, parts, 0);
    pthread_mutex_lock(&p->lock);
    while (p->active > 0)
        pthread_cond_wait(&p->done, &p->lock);
    pthread_mutex_unlock(&p->lock);
}

void mavo_pool_stop(mavo_cpu_pool *p)
{
    if (!p->running)
        return;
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
