// SPDX-License-Identifier: MIT
// Parsing the creation text into mavo_config, key by key through the table of
// core/keys.cpp: defaults, accepted types, clamps.
#include "core/config.h"

#include <cstdio>
#include <cstring>

#include "core/json_opts.h"
#include "core/json_root.h"
#include "core/keys.h"
#include "core/status.h"

// Fills the configuration record by byte offset: a table key's offset becomes a field pointer, so
// one loop serves fields of every type. mavo_cfg_parse writes the defaults first and then lets
// read_key overwrite them, so an absent or mistyped member keeps its default. The audio start's
// mode is read apart from the record, with the same word lookup.
static int32_t *int_field(mavo_config *cfg, const mavo_cfg_key &k)
{
    return reinterpret_cast<int32_t *>(reinterpret_cast<char *>(cfg) + k.offset);
}

static char *str_field(mavo_config *cfg, const mavo_cfg_key &k)
{
    return reinterpret_cast<char *>(cfg) + k.offset;
}

static void set_defaults(mavo_config *cfg)
{
    // Strings without a default text, and fields that no key names, keep the zeros written here.
    memset(cfg, 0, sizeof *cfg);
    for (int i = 0; i < mavo_cfg_key_count; i++) {
        const mavo_cfg_key &k = mavo_cfg_keys[i];
        if (k.offset == MAVO_KEY_NOT_STORED)
            continue;
        if (k.type != mavo_key_type::string)
            *int_field(cfg, k) = k.def;
        else if (k.def_text)
            snprintf(str_field(cfg, k), k.cap, "%s", k.def_text);
    }
}

// The first member named key counts; a value of the wrong type leaves the
// field as it is.
static void read_key(mavo_config *cfg, const mavo_json_root &root, const mavo_cfg_key &k)
{
    mavo_json_member m;
    if (k.offset == MAVO_KEY_NOT_STORED || !root.find(k.name, &m))
        return;
    int32_t v;
    switch (k.type) {
    // The clamp sees the value after it is cut to 32 bits: with lo 1 and hi 8, 20 becomes 8, but
    // 4294967297 becomes 1 and passes. A key with lo above hi has no limits.
    case mavo_key_type::integer:
        // Integers only; the low 32 bits are kept as a signed int.
        if (mavo_json_low32(m, &v))
            *int_field(cfg, k) = k.lo <= k.hi ? (v < k.lo ? k.lo : v > k.hi ? k.hi : v) : v;
        break;
    case mavo_key_type::word:
        if (m.type == mavo_json_type::string)
            *int_field(cfg, k) = mavo_key_word_value(k.words, m.s, k.other);
        break;
    case mavo_key_type::string:
        if (m.type == mavo_json_type::string)
            mavo_json_copy(m.s, str_field(cfg, k), k.cap);
        break;
    // Only true and false count here; a 1 leaves the default, unlike in mavo_json_bool.
    case mavo_key_type::boolean:
        if (m.type == mavo_json_type::boolean)
            *int_field(cfg, k) = m.b ? 1 : 0;
        break;
    }
}

int mavo_cfg_parse(mavo_config *cfg, const char *text, mavo_json_root *root_out)
{
    set_defaults(cfg);
    mavo_json_root own;
    // The root points into text, so a caller may read root_out only while text lives.
    mavo_json_root &root = root_out ? *root_out : own;
    if (!text || !*text) {
        (void)mavo_json_parse_root("{}", 2, &root);
        return MAVO_OK;
    }
    // The whole text is validated before a key is read, so a late syntax error cannot leave the
    // record half filled.
    if (mavo_json_parse_root(text, strlen(text), &root) != mavo_json_status::object)
        return MAVO_EINVAL;
    for (int i = 0; i < mavo_cfg_key_count; i++)
        read_key(cfg, root, mavo_cfg_keys[i]);
    return MAVO_OK;
}

int mavo_audio_mode_opt(const mavo_opts &options, int def)
{
    mavo_json_member m;
    if (options.status != mavo_json_status::object || !options.root.find("mode", &m))
        return def;
    // A number is not checked against the modes: 7 comes back as 7.
    int32_t v;
    if (mavo_json_low32(m, &v))
        return v;
    if (m.type == mavo_json_type::boolean)
        return m.b ? 1 : 0; // as every integer option reads a boolean
    if (m.type == mavo_json_type::string)
        return mavo_key_word_value(mavo_audio_mode_words, m.s, MAVO_AUDIO_SINK);
    return def;
}

int mavo_audio_mode_opt(const char *text, int def)
{
    if (!text)
        return def;
    mavo_opts options;
    mavo_opts_parse(text, &options);
    return mavo_audio_mode_opt(options, def);
}
