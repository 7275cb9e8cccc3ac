// SPDX-License-Identifier: MIT
// The one place that knows JSON: a strict parse of a text into the members of
// its root object, in document order. It allocates nothing: members are read
// in place, their keys and strings are spans of the text (escapes still in
// them), so a parse can never fail for want of memory.
#pragma once

#include <cstddef>
#include <cstdint>

enum class mavo_json_type { null_, boolean, sint, uint, real, string, array, object };

// Bytes between a string's quotes, escapes not yet decoded.
struct mavo_json_span {
    const char *p = nullptr;
    size_t n = 0;
};

struct mavo_json_member {
    mavo_json_span key;
    mavo_json_type type = mavo_json_type::null_;
    bool b = false;
    int64_t i = 0;      // sint
    uint64_t u = 0;     // uint
    mavo_json_span s;   // string; reals are classified but not read (no option takes one)
};

enum class mavo_json_status { invalid, not_object, object };

// A parsed text: the text itself (it must outlive the record) and the count of
// its root members. Lookups scan the already validated text again.
struct mavo_json_root {
    const char *text = nullptr;
    size_t len = 0;
    size_t count = 0;
    size_t error_at = 0; // an invalid text: the byte where it went wrong
    // First member whose decoded key equals key byte for byte (same length).
    bool find(const char *key, size_t klen, mavo_json_member *out) const;
    bool find(const char *key, mavo_json_member *out) const;
    // Every root member in document order (duplicates included).
    void each(void (*fn)(const mavo_json_member &m, void *ctx), void *ctx) const;
};

// Deepest nesting accepted (a 16 KB bit stack on the caller's stack); deeper
// texts are refused as invalid.
constexpr int MAVO_JSON_MAX_DEPTH = 131072;

// Parses len bytes of text (RFC 8259: no comments, no byte-order mark, valid
// UTF-8, paired surrogate escapes only).
mavo_json_status mavo_json_parse_root(const char *text, size_t len, mavo_json_root *out);

// Copies the decoded string into dst, truncated to cap - 1 bytes and
// NUL-terminated (cap > 0).
void mavo_json_copy(mavo_json_span s, char *dst, size_t cap);
// The configuration's integer rule: an integer member (of either sign) gives
// its low 32 bits as a signed int; false for every other type.
bool mavo_json_low32(const mavo_json_member &m, int32_t *v);
// Whether the decoded string equals the n bytes at text.
bool mavo_json_equals(mavo_json_span s, const char *text, size_t n);
bool mavo_json_equals(mavo_json_span s, const char *text);
