// SPDX-License-Identifier: MIT
// The four option accessors: one key of an option text, parsed anew per call.
#include "core/json_opts.h"

#include <cstring>

#include "core/json_root.h"

// The member for key in text; false for a bad text, no root object or no such key.
static bool lookup(const char *text, const char *key, mavo_json_member *m)
{
    if (!text || !key)
        return false;
    mavo_json_root root;
    if (mavo_json_parse_root(text, strlen(text), &root) != mavo_json_status::object)
        return false;
    return root.find(key, m);
}

int mavo_json_int(const char *text, const char *key, int def)
{
    mavo_json_member mm;
    const mavo_json_member *m = &mm;
    if (!lookup(text, key, &mm))
        return def;
    int32_t v;
    if (mavo_json_low32(*m, &v))
        return v;
    if (m->type == mavo_json_type::boolean)
        return m->b ? 1 : 0;
    return def;
}

int mavo_json_bool(const char *text, const char *key, int def)
{
    mavo_json_member mm;
    const mavo_json_member *m = &mm;
    if (!lookup(text, key, &mm))
        return def;
    int32_t v;
    if (mavo_json_low32(*m, &v))
        return v != 0;
    if (m->type == mavo_json_type::boolean)
        return m->b ? 1 : 0;
    return def;
}

int64_t mavo_json_i64(const char *text, const char *key, int64_t def)
{
    mavo_json_member mm;
    const mavo_json_member *m = &mm;
    if (!lookup(text, key, &mm))
        return def;
    if (m->type == mavo_json_type::sint)
        return m->i;
    if (m->type == mavo_json_type::uint)
        return (int64_t)m->u; // taken bit for bit above the signed range
    return def;
}

void mavo_json_str(const char *text, const char *key, char *dst, int size)
{
    if (!dst || size <= 0)
        return;
    dst[0] = '\0';
    mavo_json_member m;
    if (!lookup(text, key, &m) || m.type != mavo_json_type::string)
        return;
    mavo_json_copy(m.s, dst, (size_t)size);
}
