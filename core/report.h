// SPDX-License-Identifier: MIT
// The per-instance report buffer and JSON string escaping for reports.
#pragma once

#include <cstddef>

struct mavo_instance;

struct mavo_report {
    char *buf;
    size_t cap;
};

// Formats into the instance's report buffer, growing it to exactly the text's
// size when needed. On a format or growth failure returns the previous report
// (or "{}" when there is none); "" for a null instance.
const char *mavo_json_out(mavo_instance *inst, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));

// Escapes src as the inside of a JSON string into dst (always NUL-terminated;
// an escape that does not fit is left out whole). A null src gives "".
// MAVO_ESC_CAP(n) is the room that escaping n bytes can need.
const char *mavo_json_esc(char *dst, size_t cap, const char *src);
#define MAVO_ESC_CAP(n) ((n) * 6 + 1)

void mavo_report_free(mavo_report *r);
