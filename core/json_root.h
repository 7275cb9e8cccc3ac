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

// Where one root member lies in the text: its key between the quotes (escapes
// still in it) and its value, from its first byte to just past its last.
struct mavo_json_slot {
    uint32_t key_at, key_n;
    uint32_t value_at, value_n;
};

// Root members the parse records; a text with more keeps the first ones and
// the rest are found by scanning the validated text again.
constexpr size_t MAVO_JSON_SLOTS = 64;

// A parsed text: the text itself (it must outlive the record), the count of
// its root members and where the first MAVO_JSON_SLOTS of them lie, so that
// lookups read the recorded members instead of scanning the text again.
// Fixed size and on the caller's stack: the parse allocates nothing.
struct mavo_json_root {
    const char *text = nullptr;
    size_t len = 0;
    size_t count = 0;
    size_t error_at = 0; // an invalid text: the byte where it went wrong
    size_t slots = 0;    // members recorded in slot[], the first ones
    mavo_json_slot slot[MAVO_JSON_SLOTS]; // only the first `slots` are set
    // First member whose decoded key equals key byte for byte (same length).
    bool find(const char *key, size_t klen, mavo_json_member *out) const;
    bool find(const char *key, mavo_json_member *out) const;
    // Every root member in document order (duplicates included).
    void each(void (*fn)(const mavo_json_member &m, void *ctx), void *ctx) const;
};

// Deepest nesting accepted (a 16 KB bit stack on the caller's stack, written
// as containers open, never cleared as a whole); deeper texts are refused as
// invalid.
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
