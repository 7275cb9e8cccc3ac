// SPDX-License-Identifier: MIT
// The last-error record and notes on standard error.
#pragma once

#include <cstdint>

struct mavo_instance;

struct mavo_error_record {
    char text[512];
    int32_t code;
};

// Stores code and the formatted text (cut to 511 bytes) in the last-error
// record. Does not log; the caller returns the code itself.
void mavo_fail(mavo_instance *inst, int code, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

// Writes "[mavo] " + message + newline to standard error in one write,
// unless the configuration says "log":"quiet" or inst is null.
void mavo_note(mavo_instance *inst, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
