// SPDX-License-Identifier: MIT
// Reading one key of a JSON option text. The calls on a text parse it anew
// and keep nothing; the calls on a parsed text (mavo_opts) read its recorded
// members, so a caller reading many keys parses once. A missing text, key or
// root object gives the default.
#pragma once

#include <cstdint>

#include "core/json_root.h"

// An option text parsed once; anything but a JSON object reads as no keys.
struct mavo_opts {
    mavo_json_status status = mavo_json_status::invalid;
    mavo_json_root root;
};
// Parses text (null or empty: no keys) into *out.
void mavo_opts_parse(const char *text, mavo_opts *out);

int mavo_json_int(const char *text, const char *key, int def);
int mavo_json_bool(const char *text, const char *key, int def);
int64_t mavo_json_i64(const char *text, const char *key, int64_t def);
void mavo_json_str(const char *text, const char *key, char *dst, int size);

int mavo_json_int(const mavo_opts &o, const char *key, int def);
int mavo_json_bool(const mavo_opts &o, const char *key, int def);
int64_t mavo_json_i64(const mavo_opts &o, const char *key, int64_t def);
void mavo_json_str(const mavo_opts &o, const char *key, char *dst, int size);
