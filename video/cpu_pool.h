// SPDX-License-Identifier: MIT
// A small pool of helper threads that runs one job split into parts, the
// calling thread taking parts too. Used by the CPU conversion of pictures.
#pragma once

#include <pthread.h>
#include <cstdint>

enum { MAVO_POOL_MAX = 8 }; // threads of a job, the caller included

// One part of a job: part in 0..parts-1, thread in 0..threads-1 (0 is the
// caller) names the scratch space the part may use.
typedef void (*mavo_pool_fn)(void *ctx, int part, int thread);

struct mavo_cpu_pool {
    pthread_t thread[MAVO_POOL_MAX];
    pthread_mutex_t lock;
    pthread_cond_t wake; // a new job, or quit
    pthread_cond_t done; // the last helper finished its share
    int32_t running;     // sync objects exist (helpers may be fewer than asked)
    int32_t helpers;     // helper threads running
    int32_t quit;
    uint64_t job;        // job generation, raised for every job
    int32_t active;      // helpers still inside the current job
    mavo_pool_fn fn;
    void *ctx;
    int32_t parts;
    int32_t next; // next part to take (atomic)
    int32_t id;   // thread index handed to the next helper that starts (atomic)
};

// Threads a job should run on for this machine: the CPUs this process may
// use, at most MAVO_POOL_MAX.
int mavo_pool_size_for_machine(void);

// Starts helpers so that a job runs on `threads` threads (the caller being
// one). Returns the threads a job will run on: 1 when no helper could start.
// The thread that owns the pool; allocates nothing on the heap itself.
int mavo_pool_start(mavo_cpu_pool *p, int threads);

// Runs fn for every part and returns when all are done. The owner's thread.
void mavo_pool_run(mavo_cpu_pool *p, mavo_pool_fn fn, void *ctx, int parts);

// Threads a job runs on (1 when the pool is not started).
int mavo_pool_threads(const mavo_cpu_pool *p);

// Ends the helpers; the pool can be started again. The owner's thread.
void mavo_pool_stop(mavo_cpu_pool *p);
