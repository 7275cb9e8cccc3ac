// SPDX-License-Identifier: MIT
// Monotonic and CPU clocks.
#include "core/clock.h"

#include <sys/resource.h>
#include <ctime>

// Reads system clocks and joins their seconds and sub-second parts into one number.
int64_t mavo_now_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Widening before the multiplication keeps the product in 64 bits, even where time_t is
    // narrower.
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

double mavo_thread_cpu_ms(void)
{
    struct timespec ts;
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0)
        return 0.0;
    return (double)ts.tv_sec * 1000.0 + (double)ts.tv_nsec / 1e6;
}

double mavo_proc_cpu_ms(void)
{
    struct rusage ru;
    if (getrusage(RUSAGE_SELF, &ru) != 0)
        return 0.0;
    return (double)ru.ru_utime.tv_sec * 1000.0 + (double)ru.ru_utime.tv_usec / 1000.0 +
           (double)ru.ru_stime.tv_sec * 1000.0 + (double)ru.ru_stime.tv_usec / 1000.0;
}
