// SPDX-License-Identifier: MIT
// Video statistics inside the instance. The present and draw paths update
// them through the function below while any thread may read them
// (mavo_stats_json): each field is a relaxed atomic, so a reader sees every
// value whole (though not all of one moment) and a host's race checker has
// nothing to report.
#pragma once

#include <cstdint>
#include <type_traits>

#include "mavo/backend.h"

struct mavo_instance;

// One counter: relaxed loads, stores and additions (integers add atomically,
// as the core's and the shell's threads both count failures in deferred
// mode; the times are added by the drawing thread alone). A plain value
// inside, so the zero-filled records that hold counters need no construction.
template <typename T> struct mavo_counter {
    T v;
    operator T() const
    {
        T x;
        __atomic_load(&v, &x, __ATOMIC_RELAXED);
        return x;
    }
    mavo_counter &operator=(T x)
    {
        __atomic_store(&v, &x, __ATOMIC_RELAXED);
        return *this;
    }
    mavo_counter &operator+=(T x)
    {
        if constexpr (std::is_integral_v<T>)
            __atomic_fetch_add(&v, x, __ATOMIC_RELAXED);
        else
            *this = (T)(*this + x);
        return *this;
    }
    mavo_counter &operator++(int) { return *this += (T)1; }
    mavo_counter &operator++() { return *this += (T)1; }
};
static_assert(std::is_trivial_v<mavo_counter<int64_t>> && std::is_trivial_v<mavo_counter<double>>);
static_assert(__atomic_always_lock_free(sizeof(int64_t), 0) &&
              __atomic_always_lock_free(sizeof(double), 0));

struct mavo_stats {
    mavo_counter<int64_t> frames_presented;
    mavo_counter<int64_t> frames_sw;
    mavo_counter<int64_t> frames_hw;
    mavo_counter<int64_t> unsupported_fmt;
    mavo_counter<int64_t> gl_failures;
    mavo_counter<int64_t> last_pts_ticks;
    mavo_counter<int64_t> first_pts_ticks;
    mavo_counter<int32_t> first_pts_set; // a pts of 0 is a pts like any other
    mavo_counter<double> cpu_ms_total;
    mavo_counter<double> cpu_ms_max;
    mavo_counter<double> pcpu_ms_total;
    mavo_counter<double> pcpu_ms_max;
    mavo_counter<int64_t> cpu_frames;
    mavo_counter<int64_t> frames_cpu;      // software frames converted on the CPU
    mavo_counter<double> convert_ms_total; // wall time of those conversions (with the upload when it overlaps)
    mavo_counter<int32_t> convert_threads; // threads the last conversion ran on
};

// A completed draw: counts it, records its pts and its CPU time measured from
// cpu0_ms (thread) and pcpu0_ms (process) taken when its GL work began.
void mavo_stats_draw_done(mavo_instance *inst, int64_t pts, double cpu0_ms, double pcpu0_ms);
