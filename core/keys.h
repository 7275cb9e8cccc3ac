// SPDX-License-Identifier: MIT
// The keys of every JSON text the library takes, as data: the configuration's
// keys with their types, ranges and defaults (the parser, the unknown-key
// check and the documentation all read this table), and the names of the
// per-call option keys. And the check every entry taking a text runs first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/json_root.h"

struct mavo_instance;

enum class mavo_key_type : uint8_t {
    integer, // an integer's low 32 bits, clamped to lo..hi when lo <= hi
    word,    // a string mapped through words[], any other string to `other`
    string,  // copied, cut to cap - 1 bytes
    boolean, // true or false
};

struct mavo_key_word {
    const char *word; // null ends the list
    int32_t value;
};

// The offset of a key that the parser leaves alone ("abi", read by the table).
constexpr size_t MAVO_KEY_NOT_STORED = (size_t)-1;

struct mavo_cfg_key {
    const char *name;
    mavo_key_type type;
    size_t offset; // of the field in mavo_config (int32_t, or char[cap])
    size_t cap;    // string keys: the field's size
    int32_t def;   // integer, word and boolean keys; strings default to def_text, else ""
    int32_t lo, hi;
    const mavo_key_word *words;
    int32_t other;
    const char *values; // what the documentation lists as accepted
    const char *doc;
    const char *def_text = nullptr; // the default in words where no word names it; a string key's default
};

extern const mavo_cfg_key mavo_cfg_keys[];
extern const int mavo_cfg_key_count;

// The configuration key named key (decoded bytes), or null.
const mavo_cfg_key *mavo_cfg_key_find(const char *key, size_t n);

// The words of the configuration's "audio" key, which the audio start's
// "mode" takes as well.
extern const mavo_key_word mavo_audio_mode_words[];
// The value of word s through words (null-terminated), or other.
int32_t mavo_key_word_value(const mavo_key_word *words, mavo_json_span s, int32_t other);

// Names of the keys of mavo_gl_init's and mavo_audio_init's options
// (null-terminated).
extern const char *const mavo_gl_option_keys[];
extern const char *const mavo_audio_option_keys[];

// The documentation row of one configuration key, as the headers and the API
// page show it: "| `name` | type | default | values | doc |".
void mavo_cfg_key_doc_row(const mavo_cfg_key *k, char *dst, size_t cap);

// Every entry that takes a JSON text runs this first. who names the entry
// in the texts. A null or empty text passes. A text that is not a JSON object
// gives MAVO_EINVAL and the last error "<who>: <what> is not a JSON object
// (...)" (what: "options"); root keys that neither the configuration (known
// null) nor the given list names are each named in a note and together in the
// last error (code MAVO_EINVAL), and the text passes (MAVO_OK).
// With parsed, the text's parse is left there for the caller's reads (no
// keys for a null or empty text).
struct mavo_opts;
int mavo_opts_check(mavo_instance *inst, const char *who, const char *text,
                    const char *const *known, mavo_opts *parsed = nullptr);
// The unknown-key part of that check on a text already parsed as an object.
struct mavo_json_root;
int mavo_opts_check_keys(mavo_instance *inst, const char *who, const mavo_json_root &root,
                         const char *const *known);
