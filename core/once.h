// SPDX-License-Identifier: MIT
// Once-only guard for process-wide tables (EGL, PipeWire, codec libraries):
// the first caller runs the fill while later callers wait; every caller then
// sees the finished table.
#pragma once

#include <atomic>

#include <pthread.h>

// A plain POSIX mutex: the standard one reports a failed lock by throwing.
struct mavo_once {
    std::atomic<bool> done{false};
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
};

template <typename Fn> inline void mavo_once_run(mavo_once &once, Fn &&fill)
{
    if (once.done.load(std::memory_order_acquire))
        return;
    pthread_mutex_lock(&once.lock);
    if (!once.done.load(std::memory_order_relaxed)) {
        fill();
        once.done.store(true, std::memory_order_release);
    }
    pthread_mutex_unlock(&once.lock);
}

// Runs set under the guard unless the fill has already run: 1 when it ran.
// For what the fill reads (a seam), so that a change is either seen by the
// fill or refused because the fill is done.
template <typename Fn> inline int mavo_once_before(mavo_once &once, Fn &&set)
{
    pthread_mutex_lock(&once.lock);
    bool before = !once.done.load(std::memory_order_relaxed);
    if (before)
        set();
    pthread_mutex_unlock(&once.lock);
    return before;
}
