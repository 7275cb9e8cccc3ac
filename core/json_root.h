// The one place that knows the JSON parser: a strict parse of a text into the
// members of its root object, in document order. Swapping the parser touches
// json_root.cpp only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class mavo_json_type { null_, boolean, sint, uint, real, string, array, object };

struct mavo_json_member {
    std::string key;
    mavo_json_type type = mavo_json_type::null_;
    bool b = false;
    int64_t i = 0;   // sint
    uint64_t u = 0;  // uint
    double d = 0.0;  // real
    std::string s;   // string bytes
};

enum class mavo_json_status { invalid, not_object, object };

struct mavo_json_root {
    std::vector<mavo_json_member> members;
    // First member whose key equals key byte for byte (same length), or null.
    const mavo_json_member *find(const char *key, size_t len) const;
    const mavo_json_member *find(const char *key) const;
};

// Parses len bytes of text (RFC 8259, no comments, no byte-order mark).
mavo_json_status mavo_json_parse_root(const char *text, size_t len, mavo_json_root *out);
