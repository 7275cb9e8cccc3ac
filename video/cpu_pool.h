// SPDX-License-Identifier: MIT
// A small pool of helper threads that runs one job split into parts, the
// calling thread taking parts too, and beside it at most one side task (the
// frame log's checksum) on a helper of its own. Used by the CPU conversion of
// pictures and by the frame log of directly presented frames.
#pragma once

#include <pthread.h>
#include <cstdint>

enum {
    MAVO_POOL_MAX = 8,    // threads of a job, the caller included
    MAVO_POOL_PARTS = 64, // parts of one job at most
};

// One part of a job: part in 0..parts-1, thread in 0..threads-1 (0 is the
// caller) names the scratch space the part may use. A side task runs as part
// 0 on its helper's thread index, or on the waiting thread (index 0) when no
// helper had taken it by then.
typedef void (*mavo_pool_fn)(void *ctx, int part, int thread);

struct mavo_cpu_pool {
    pthread_t thread[MAVO_POOL_MAX];
    pthread_mutex_t lock;
    pthread_cond_t wake; // a new job or side task, or quit
    pthread_cond_t done; // a part or the side task finished
    int32_t running;     // sync objects exist (helpers may be fewer than asked)
    int32_t helpers;     // helper threads running
    int32_t quit;
    // The current job, under the lock. Its parts are handed out through
    // `next`, which carries the job's number in its upper half: a helper that
    // comes late to a job already finished finds no part to take, so a job
    // ends when its parts are done, whoever is still asleep.
    uint32_t job;
    mavo_pool_fn fn;
    void *ctx;
    int32_t parts;
    int32_t finished;
    uint8_t part_done[MAVO_POOL_PARTS];
    uint64_t next; // job << 32 | next part to take (atomic)
    // The side task, under the lock: 0 none, 1 handed over, 2 running.
    int32_t side;
    mavo_pool_fn side_fn;
    void *side_ctx;
    int32_t id; // thread index handed to the next helper that starts (atomic)
};

// Threads a job should run on for this machine: the CPUs this process may
// use, at most MAVO_POOL_MAX.
int mavo_pool_size_for_machine(void);

// Starts helpers (or adds to those running) so that a job runs on `threads`
// threads, the caller being one. Returns the threads a job will run on: 1
// when no helper could start. The owner's thread; allocates nothing on the
// heap itself.
int mavo_pool_start(mavo_cpu_pool *p, int threads);

// Runs fn for every part (at most MAVO_POOL_PARTS) and returns when all are
// done. The owner's thread.
void mavo_pool_run(mavo_cpu_pool *p, mavo_pool_fn fn, void *ctx, int parts);

// Hands a job over and returns at once; the caller then waits for its parts
// with mavo_pool_wait_part (in any order) and must have waited for every part
// before ctx goes away or another job is handed over. The owner's thread.
void mavo_pool_post(mavo_cpu_pool *p, mavo_pool_fn fn, void *ctx, int parts);

// Returns once the given part of the posted job is done, running parts of it
// on the calling thread (thread index 0) while it waits. The owner's thread.
void mavo_pool_wait_part(mavo_cpu_pool *p, int part);

// Runs fn(ctx, 0, thread) on a helper and returns at once: 1, or 0 when no
// helper runs (the caller does the work itself). Jobs handed over meanwhile
// run on the other threads. The owner's thread.
int mavo_pool_side_begin(mavo_cpu_pool *p, mavo_pool_fn fn, void *ctx);

// Waits until the side task has finished (returns at once when none was
// handed over), running it here when no helper has taken it yet. The owner's
// thread.
void mavo_pool_side_wait(mavo_cpu_pool *p);

// Threads a job runs on (1 when the pool is not started).
int mavo_pool_threads(const mavo_cpu_pool *p);

// Ends the helpers, after a side task still running; the pool can be started
// again. The owner's thread.
void mavo_pool_stop(mavo_cpu_pool *p);
