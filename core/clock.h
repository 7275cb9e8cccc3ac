// SPDX-License-Identifier: MIT
// Monotonic and CPU clocks.
#pragma once

#include <cstdint>

int64_t mavo_now_ns(void);       // CLOCK_MONOTONIC in nanoseconds
double mavo_thread_cpu_ms(void); // this thread's CPU time; 0.0 when unreadable
double mavo_proc_cpu_ms(void);   // process user + system time; 0.0 when unreadable
