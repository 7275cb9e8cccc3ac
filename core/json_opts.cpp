// SPDX-License-Identifier: MIT
// The four option accessors: one key of an option text, on the text (parsed
// anew per call) or on a text parsed once.
#include "core/json_opts.h"

#include <cstring>

// Answers an option query in two steps: lookup finds the member, then one rule per result type
// turns it into a value or a fallback. The overloads on a text and on a parsed mavo_opts differ
// only in the lookup, so both give the same answers. A mavo_opts points into its text, which must
// outlive it.
void mavo_opts_parse(const char *text, mavo_opts *out)
{
    out->status = text ? mavo_json_parse_root(text, strlen(text), &out->root)
                       : mavo_json_parse_root(nullptr, 0, &out->root);
}

// The member for key; false for a bad text, no root object or no such key.
static bool lookup(const mavo_opts &o, const char *key, mavo_json_member *m)
{
    if (!key || o.status != mavo_json_status::object)
        return false;
    // The first duplicate decides, even when mistyped: {"a":"x","a":2} read as an integer gives
    // def.
    return o.root.find(key, m);
}

static bool lookup(const char *text, const char *key, mavo_json_member *m)
{
    if (!text || !key)
        return false;
    // o may go at return, because a string member's span points into text, not into o.
    mavo_opts o;
    mavo_opts_parse(text, &o);
    return lookup(o, key, m);
}

// The accessors' rules, on the member found (or not).
static int int_of(bool found, const mavo_json_member &m, int def)
{
    if (!found)
        return def;
    // Keeps the low 32 bits: 4294967301 gives 5 and 3000000000 gives -1294967296. A real such as
    // 5.0 gives def.
    int32_t v;
    if (mavo_json_low32(m, &v))
        return v;
    if (m.type == mavo_json_type::boolean)
        return m.b ? 1 : 0;
    return def;
}

static int bool_of(bool found, const mavo_json_member &m, int def)
{
    if (!found)
        return def;
    // Numbers collapse to 0 or 1, so 7 and -1 both give 1; the string "true" gives def.
    int32_t v;
    if (mavo_json_low32(m, &v))
        return v != 0;
    if (m.type == mavo_json_type::boolean)
        return m.b ? 1 : 0;
    return def;
}

static int64_t i64_of(bool found, const mavo_json_member &m, int64_t def)
{
    if (!found)
        return def;
    // Booleans are not taken here: true gives def.
    if (m.type == mavo_json_type::sint)
        return m.i;
    // 18446744073709551615 comes back as -1.
    if (m.type == mavo_json_type::uint)
        return (int64_t)m.u; // taken bit for bit above the signed range
    return def;
}

static void str_of(bool found, const mavo_json_member &m, char *dst, int size)
{
    // Cleared first, so an absent or mistyped member gives an empty string.
    dst[0] = '\0';
    if (found && m.type == mavo_json_type::string)
        mavo_json_copy(m.s, dst, (size_t)size);
}

int mavo_json_int(const char *text, const char *key, int def)
{
    // Stays unfilled when the lookup fails, so int_of must test found before reading it.
    mavo_json_member m;
    bool found = lookup(text, key, &m);
    return int_of(found, m, def);
}

int mavo_json_bool(const char *text, const char *key, int def)
{
    mavo_json_member m;
    bool found = lookup(text, key, &m);
    return bool_of(found, m, def);
}

int64_t mavo_json_i64(const char *text, const char *key, int64_t def)
{
    mavo_json_member m;
    bool found = lookup(text, key, &m);
    return i64_of(found, m, def);
}

void mavo_json_str(const char *text, const char *key, char *dst, int size)
{
    // str_of writes dst[0] unchecked, and a negative size would turn huge in its cast.
    if (!dst || size <= 0)
        return;
    mavo_json_member m;
    bool found = lookup(text, key, &m);
    str_of(found, m, dst, size);
}

int mavo_json_int(const mavo_opts &o, const char *key, int def)
{
    mavo_json_member m;
    bool found = lookup(o, key, &m);
    return int_of(found, m, def);
}

int mavo_json_bool(const mavo_opts &o, const char *key, int def)
{
    mavo_json_member m;
    bool found = lookup(o, key, &m);
    return bool_of(found, m, def);
}

int64_t mavo_json_i64(const mavo_opts &o, const char *key, int64_t def)
{
    mavo_json_member m;
    bool found = lookup(o, key, &m);
    return i64_of(found, m, def);
}

void mavo_json_str(const mavo_opts &o, const char *key, char *dst, int size)
{
    // With size 4, "abcdef" is stored as "abc" and its terminator.
    if (!dst || size <= 0)
        return;
    mavo_json_member m;
    bool found = lookup(o, key, &m);
    str_of(found, m, dst, size);
}
