// SPDX-License-Identifier: MIT
// Reading one key of a JSON option text. Each call parses the text anew and
// keeps nothing; a missing text, key or root object gives the default.
#pragma once

#include <cstdint>

int mavo_json_int(const char *text, const char *key, int def);
int mavo_json_bool(const char *text, const char *key, int def);
int64_t mavo_json_i64(const char *text, const char *key, int64_t def);
void mavo_json_str(const char *text, const char *key, char *dst, int size);
