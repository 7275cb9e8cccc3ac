// SPDX-License-Identifier: MIT
// The few helpers every file of the tool uses (see common.h).
#include "common.h"

#include <cstdio>
#include <ctime>

void say(const char *fmt, ...)
{
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    // One write per line so that the progress display and the library's own
    // notes never interleave inside a line.
    fprintf(stderr, "mavo: %s\n", line);
}

std::string av_error_text(int err)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(err, text, sizeof text);
    return text;
}

int64_t mono_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}
