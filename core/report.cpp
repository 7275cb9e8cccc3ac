// SPDX-License-Identifier: MIT
// The report buffer: one growing text per instance, and JSON string escaping.
#include "core/report.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/instance.h"

// Calls on one instance must not overlap (the buffer is not locked).
const char *mavo_json_out(mavo_instance *inst, const char *fmt, ...)
{
    if (!inst)
        return "";
    mavo_report *r = &inst->report;
    // A report that cannot be written says so in a document of its own: the
    // previous report's text would pass for this one.
    static const char fallback[] = "{\"error\":\"report not available: out of memory\"}";

    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    if (n < 0)
        return fallback;

    size_t need = (size_t)n + 1;
    if (r->cap < need) {
        char *grown = static_cast<char *>(realloc(r->buf, need));
        if (!grown)
            return fallback;
        r->buf = grown;
        r->cap = need;
    }
    va_start(ap, fmt);
    vsnprintf(r->buf, need, fmt, ap);
    va_end(ap);
    return r->buf;
}

const char *mavo_json_esc(char *dst, size_t cap, const char *src)
{
    if (!dst || cap == 0)
        return "";
    size_t o = 0;
    for (const unsigned char *p = (const unsigned char *)(src ? src : ""); *p; p++) {
        char esc[7];
        size_t n;
        switch (*p) {
        case '"': n = 2, esc[0] = '\\', esc[1] = '"'; break;
        case '\\': n = 2, esc[0] = '\\', esc[1] = '\\'; break;
        case '\n': n = 2, esc[0] = '\\', esc[1] = 'n'; break;
        case '\r': n = 2, esc[0] = '\\', esc[1] = 'r'; break;
        case '\t': n = 2, esc[0] = '\\', esc[1] = 't'; break;
        case '\b': n = 2, esc[0] = '\\', esc[1] = 'b'; break;
        case '\f': n = 2, esc[0] = '\\', esc[1] = 'f'; break;
        default:
            if (*p < 0x20) {
                snprintf(esc, sizeof esc, "\\u%04x", *p);
                n = 6;
            } else {
                esc[0] = (char)*p;
                n = 1;
            }
        }
        // Keeps one byte for the terminator: with cap 3, "a" then a newline needs 1 + 2 = 3, so
        // only "a" is kept.
        if (o + n >= cap)
            break;
        memcpy(dst + o, esc, n);
        o += n;
    }
    dst[o] = '\0';
    return dst;
}

void mavo_report_free(mavo_report *r)
{
    free(r->buf);
    // Clearing both fields lets a later mavo_json_out allocate afresh and makes a second free
    // harmless.
    r->buf = nullptr;
    r->cap = 0;
}
