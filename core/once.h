// Once-only guard for process-wide tables (EGL, PipeWire, codec libraries):
// the first caller runs the fill while later callers wait; every caller then
// sees the finished table.
#pragma once

#include <atomic>
#include <mutex>

struct mavo_once {
    std::atomic<bool> done{false};
    std::mutex lock;
};

template <typename Fn> inline void mavo_once_run(mavo_once &once, Fn &&fill)
{
    if (once.done.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> hold(once.lock);
    if (once.done.load(std::memory_order_relaxed))
        return;
    fill();
    once.done.store(true, std::memory_order_release);
}
