// SPDX-License-Identifier: MIT
// The last-error record and notes on standard error.
#include "core/log.h"

#include <unistd.h>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/instance.h"

void mavo_fail(mavo_instance *inst, int code, const char *fmt, ...)
{
    if (!inst)
        return;
    inst->err.code = code;
    va_list ap;
    va_start(ap, fmt);
    if (vsnprintf(inst->err.text, sizeof inst->err.text, fmt, ap) < 0)
        inst->err.text[0] = '\0';
    va_end(ap);
}

// Any thread. The line is assembled first and written with one call so that
// notes from several threads do not interleave.
void mavo_note(mavo_instance *inst, const char *fmt, ...)
{
    if (!inst || !inst->cfg.log)
        return;
    char line[1024];
    static const char prefix[] = "[mavo] ";
    const size_t plen = sizeof prefix - 1;
    memcpy(line, prefix, plen);

    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(line + plen, sizeof line - plen - 1, fmt, ap);
    va_end(ap);
    if (n < 0)
        return;
    size_t len = plen + ((size_t)n < sizeof line - plen - 1 ? (size_t)n : sizeof line - plen - 2);
    line[len++] = '\n';

    const char *p = line;
    while (len > 0) {
        ssize_t w = write(STDERR_FILENO, p, len);
        if (w <= 0)
            return;
        p += w;
        len -= (size_t)w;
    }
}
