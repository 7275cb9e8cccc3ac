// SPDX-License-Identifier: MIT
// Strict JSON parsing of option texts into their root object's members. The
// scanner is iterative (a fixed bit stack holds the open containers) and
// allocates nothing, so neither deep nesting nor a failing allocator can stop
// the host: the worst a text can do is be refused as invalid.
#include "core/json_root.h"

#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Called for every member directly inside the root object once its value has
// been scanned: the key's span and the value's bytes [at, end). Returns false
// to stop the scan early (lookups on an already validated text).
using member_fn = bool (*)(mavo_json_span key, const char *at, const char *end, void *ctx);

struct scanner {
    const char *p;
    const char *end;
};

static void skip_ws(scanner &s)
{
    while (s.p < s.end && (*s.p == ' ' || *s.p == '\t' || *s.p == '\n' || *s.p == '\r'))
        s.p++;
}

static int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Four hex digits at p (bounds checked by the caller).
static int hex4(const char *p)
{
    int v = 0;
    for (int k = 0; k < 4; k++) {
        int d = hex_digit(p[k]);
        if (d < 0)
            return -1;
        v = v * 16 + d;
    }
    return v;
}

// Length of the UTF-8 sequence at p (1..4) when it is well formed (no
// overlong forms, no encoded surrogates, nothing above U+10FFFF), else 0.
static int utf8_len(const uint8_t *p, const uint8_t *end)
{
    uint8_t c = p[0];
    if (c < 0x80)
        return 1;
    int n;
    uint8_t lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
        n = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0)
            lo = 0xA0;
        else if (c == 0xED)
            hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0)
            lo = 0x90;
        else if (c == 0xF4)
            hi = 0x8F;
    } else
        return 0;
    if (end - p < n)
        return 0;
    if (p[1] < lo || p[1] > hi)
        return 0;
    for (int k = 2; k < n; k++)
        if (p[k] < 0x80 || p[k] > 0xBF)
            return 0;
    return n;
}

// A string starting at the opening quote; on success the span holds the bytes
// between the quotes and s.p is past the closing one.
static bool scan_string(scanner &s, mavo_json_span *out)
{
    const char *start = ++s.p;
    while (s.p < s.end) {
        uint8_t c = (uint8_t)*s.p;
        if (c == '"') {
            out->p = start;
            out->n = (size_t)(s.p - start);
            s.p++;
            return true;
        }
        if (c < 0x20)
            return false;
        if (c == '\\') {
            if (s.end - s.p < 2)
                return false;
            char e = s.p[1];
            if (e == 'u') {
                if (s.end - s.p < 6)
                    return false;
                int v = hex4(s.p + 2);
                if (v < 0 || (v >= 0xDC00 && v <= 0xDFFF))
                    return false;
                s.p += 6;
                if (v >= 0xD800 && v <= 0xDBFF) { // a high surrogate needs its low half
                    if (s.end - s.p < 6 || s.p[0] != '\\' || s.p[1] != 'u')
                        return false;
                    int w = hex4(s.p + 2);
                    if (w < 0xDC00 || w > 0xDFFF)
                        return false;
                    s.p += 6;
                }
                continue;
            }
            if (!strchr("\"\\/bfnrt", e) || e == '\0')
                return false;
            s.p += 2;
            continue;
        }
        int n = utf8_len((const uint8_t *)s.p, (const uint8_t *)s.end);
        if (n == 0)
            return false;
        s.p += n;
    }
    return false;
}

// Whether the real written in [p, end) (grammar already checked) is finite
// as a double: a text beyond the double range is not a number strict JSON
// readers take. The decimal magnitude decides; only values within a factor
// of ten of the largest double are converted, from at most 800 significant
// digits in a bounded buffer.
static bool real_is_finite(const char *p, const char *end)
{
    if (*p == '-')
        p++;
    // M: the value lies in [10^(M-1), 10^M).
    int64_t int_digits = 0, lead_frac_zeros = 0;
    bool nonzero = false, in_frac = false;
    const char *q = p;
    for (; q < end && *q != 'e' && *q != 'E'; q++) {
        if (*q == '.') {
            in_frac = true;
            continue;
        }
        if (!nonzero && *q == '0') {
            if (in_frac)
                lead_frac_zeros++;
            continue;
        }
        nonzero = true;
        if (!in_frac)
            int_digits++;
    }
    if (!nonzero)
        return true; // zero
    int64_t exp = 0;
    if (q < end) {
        q++;
        bool eneg = false;
        if (*q == '+' || *q == '-')
            eneg = *q++ == '-';
        for (; q < end; q++)
            if (exp < 1000000000)
                exp = exp * 10 + (*q - '0');
        if (eneg)
            exp = -exp;
    }
    int64_t m = (int_digits > 0 ? int_digits : -lead_frac_zeros) + exp;
    if (m <= 308)
        return true;
    if (m >= 310)
        return false;
    char buf[832];
    size_t n = 0;
    buf[n++] = '0';
    buf[n++] = '.';
    bool started = false;
    for (const char *d = p; d < end && *d != 'e' && *d != 'E' && n < 802; d++) {
        if (*d == '.' || (!started && *d == '0'))
            continue;
        started = true;
        buf[n++] = *d;
    }
    snprintf(buf + n, sizeof buf - n, "e%d", (int)m);
    double v = strtod(buf, nullptr);
    return v <= DBL_MAX;
}

// A number: integers that fit 64 bits (signed when negative, unsigned
// otherwise) are integers, everything else is a real.
static bool scan_number(scanner &s, mavo_json_member *m)
{
    const char *start = s.p;
    bool neg = false;
    if (*s.p == '-') {
        neg = true;
        s.p++;
    }
    if (s.p >= s.end || *s.p < '0' || *s.p > '9')
        return false;
    uint64_t mag = 0;
    bool overflow = false;
    if (*s.p == '0') {
        s.p++;
    } else {
        while (s.p < s.end && *s.p >= '0' && *s.p <= '9') {
            unsigned d = (unsigned)(*s.p - '0');
            if (mag > (UINT64_MAX - d) / 10)
                overflow = true;
            else
                mag = mag * 10 + d;
            s.p++;
        }
    }
    bool real = false;
    if (s.p < s.end && *s.p == '.') {
        s.p++;
        if (s.p >= s.end || *s.p < '0' || *s.p > '9')
            return false;
        while (s.p < s.end && *s.p >= '0' && *s.p <= '9')
            s.p++;
        real = true;
    }
    if (s.p < s.end && (*s.p == 'e' || *s.p == 'E')) {
        s.p++;
        if (s.p < s.end && (*s.p == '+' || *s.p == '-'))
            s.p++;
        if (s.p >= s.end || *s.p < '0' || *s.p > '9')
            return false;
        while (s.p < s.end && *s.p >= '0' && *s.p <= '9')
            s.p++;
        real = true;
    }
    if (real || overflow || (neg && mag > (uint64_t)INT64_MAX + 1)) {
        if (!real_is_finite(start, s.p))
            return false;
        m->type = mavo_json_type::real;
    } else if (neg) {
        m->type = mavo_json_type::sint;
        m->i = mag == (uint64_t)INT64_MAX + 1 ? INT64_MIN : -(int64_t)mag;
    } else {
        m->type = mavo_json_type::uint;
        m->u = mag;
    }
    return true;
}

static bool scan_literal(scanner &s, const char *word)
{
    size_t n = strlen(word);
    if ((size_t)(s.end - s.p) < n || memcmp(s.p, word, n) != 0)
        return false;
    s.p += n;
    return true;
}

// Validates the whole text (unless fn stops it) and reports the root's
// members. *root_object tells whether the root is an object.
// Scans from s.p; on a refusal s.p is left where the text went wrong.
static bool scan_from(scanner &s, member_fn fn, void *ctx, bool *root_object)
{
    // Bit per open container: object or array. A level's bit is written when
    // its container opens and read only while it is open, so the stack needs
    // no clearing (16 KB zeroed on every parse would cost more than the text).
    uint8_t is_obj[MAVO_JSON_MAX_DEPTH / 8];
    int depth = 0;
    mavo_json_member m; // scalars are read into it to be checked
    mavo_json_span key;
    const char *value_at = nullptr; // the current root member's value
    *root_object = false;

    auto push = [&](bool obj) {
        if (depth >= MAVO_JSON_MAX_DEPTH)
            return false;
        if (obj)
            is_obj[depth / 8] |= (uint8_t)(1u << (depth % 8));
        else
            is_obj[depth / 8] &= (uint8_t)~(1u << (depth % 8));
        depth++;
        return true;
    };
    auto top_obj = [&] { return (is_obj[(depth - 1) / 8] >> ((depth - 1) % 8)) & 1; };

value:
    skip_ws(s);
    if (s.p >= s.end)
        return false;
    {
        // A value directly inside the root object becomes a member.
        if (depth == 1 && *root_object)
            value_at = s.p;
        char c = *s.p;
        if (c == '{' || c == '[') {
            bool obj = c == '{';
            if (depth == 0 && obj)
                *root_object = true;
            if (!push(obj))
                return false;
            s.p++;
            skip_ws(s);
            if (s.p < s.end && *s.p == (obj ? '}' : ']')) {
                s.p++;
                depth--;
                goto after;
            }
            if (obj)
                goto key;
            goto value;
        }
        if (c == '"') {
            if (!scan_string(s, &m.s))
                return false;
        } else if (c == 't' || c == 'f') {
            if (!scan_literal(s, c == 't' ? "true" : "false"))
                return false;
        } else if (c == 'n') {
            if (!scan_literal(s, "null"))
                return false;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            if (!scan_number(s, &m))
                return false;
        } else {
            return false;
        }
    }
after:
    // Back at the root object's level: a member's value has just ended.
    if (depth == 1 && *root_object && !fn(key, value_at, s.p, ctx))
        return true;
    skip_ws(s);
    if (depth == 0)
        return s.p == s.end;
    if (s.p >= s.end)
        return false;
    if (*s.p == ',') {
        s.p++;
        if (top_obj())
            goto key;
        goto value;
    }
    if (*s.p == (top_obj() ? '}' : ']')) {
        s.p++;
        depth--;
        goto after;
    }
    return false;
key:
    skip_ws(s);
    if (s.p >= s.end || *s.p != '"')
        return false;
    {
        mavo_json_span k;
        if (!scan_string(s, &k))
            return false;
        if (depth == 1)
            key = k;
    }
    skip_ws(s);
    if (s.p >= s.end || *s.p != ':')
        return false;
    s.p++;
    goto value;
}

static bool scan(const char *text, size_t len, member_fn fn, void *ctx, bool *root_object,
                 size_t *stop = nullptr)
{
    scanner s{text, text + len};
    bool ok = scan_from(s, fn, ctx, root_object);
    if (stop)
        *stop = (size_t)(s.p - text);
    return ok;
}

// Decodes a validated string span byte by byte.
struct decoder {
    const char *p;
    const char *end;
    uint8_t pend[4];
    int np = 0, ip = 0;

    bool next(uint8_t *out)
    {
        if (ip < np) {
            *out = pend[ip++];
            return true;
        }
        if (p >= end)
            return false;
        if (*p != '\\') {
            *out = (uint8_t)*p++;
            return true;
        }
        char e = p[1];
        p += 2;
        if (e != 'u') {
            static const char from[] = "\"\\/bfnrt";
            static const char to[] = "\"\\/\b\f\n\r\t";
            *out = (uint8_t)to[strchr(from, e) - from];
            return true;
        }
        uint32_t cp = (uint32_t)hex4(p);
        p += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            uint32_t lo = (uint32_t)hex4(p + 2);
            p += 6;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        np = 0;
        ip = 0;
        if (cp < 0x80) {
            pend[np++] = (uint8_t)cp;
        } else if (cp < 0x800) {
            pend[np++] = (uint8_t)(0xC0 | (cp >> 6));
            pend[np++] = (uint8_t)(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            pend[np++] = (uint8_t)(0xE0 | (cp >> 12));
            pend[np++] = (uint8_t)(0x80 | ((cp >> 6) & 0x3F));
            pend[np++] = (uint8_t)(0x80 | (cp & 0x3F));
        } else {
            pend[np++] = (uint8_t)(0xF0 | (cp >> 18));
            pend[np++] = (uint8_t)(0x80 | ((cp >> 12) & 0x3F));
            pend[np++] = (uint8_t)(0x80 | ((cp >> 6) & 0x3F));
            pend[np++] = (uint8_t)(0x80 | (cp & 0x3F));
        }
        *out = pend[ip++];
        return true;
    }
};

// The member whose key and value bytes a scan delivered (the text is
// validated: the value is read again, not checked).
static mavo_json_member member_of(mavo_json_span key, const char *at, const char *end)
{
    mavo_json_member m;
    m.key = key;
    switch (*at) {
    case '{': m.type = mavo_json_type::object; break;
    case '[': m.type = mavo_json_type::array; break;
    case '"':
        m.type = mavo_json_type::string;
        m.s = {at + 1, (size_t)(end - at) - 2};
        break;
    case 't':
    case 'f':
        m.type = mavo_json_type::boolean;
        m.b = *at == 't';
        break;
    case 'n': m.type = mavo_json_type::null_; break;
    default: {
        scanner num{at, end};
        (void)scan_number(num, &m);
        break;
    }
    }
    return m;
}

struct record_ctx {
    mavo_json_root *root;
    bool fits; // offsets fit the slots' 32 bits
};

// The parse's callback: counts every member and records the first ones.
static bool record_member(mavo_json_span key, const char *at, const char *end, void *ctx)
{
    record_ctx *r = static_cast<record_ctx *>(ctx);
    mavo_json_root *root = r->root;
    if (r->fits && root->slots < MAVO_JSON_SLOTS) {
        const char *text = root->text;
        root->slot[root->slots++] = {(uint32_t)(key.p - text), (uint32_t)key.n,
                                     (uint32_t)(at - text), (uint32_t)(end - at)};
    }
    root->count++;
    return true;
}

// Members in document order, optionally only those named key (klen bytes):
// the key is compared before the value is read. The recorded members come
// from their slots; members beyond them from the text scanned again, the
// first `skip` passed over.
struct visit_ctx {
    const char *key; // null: every member
    size_t klen;
    size_t skip;
    bool (*fn)(const mavo_json_member &m, void *ctx); // false: stop
    void *ctx;
};

static bool visit_one(const visit_ctx &v, mavo_json_span key, const char *at, const char *end)
{
    if (v.key && !mavo_json_equals(key, v.key, v.klen))
        return true;
    return v.fn(member_of(key, at, end), v.ctx);
}

static bool rest_member(mavo_json_span key, const char *at, const char *end, void *ctx)
{
    visit_ctx *v = static_cast<visit_ctx *>(ctx);
    if (v->skip) {
        v->skip--;
        return true;
    }
    return visit_one(*v, key, at, end);
}

static void visit(const mavo_json_root &root, visit_ctx v)
{
    for (size_t i = 0; i < root.slots; i++) {
        const mavo_json_slot &sl = root.slot[i];
        const char *at = root.text + sl.value_at;
        if (!visit_one(v, {root.text + sl.key_at, sl.key_n}, at, at + sl.value_n))
            return;
    }
    if (root.count <= root.slots)
        return;
    v.skip = root.slots;
    bool root_object;
    (void)scan(root.text, root.len, rest_member, &v, &root_object);
}

// The first member visited is the lookup's answer.
struct found_member {
    mavo_json_member *out;
    bool found;
};

static bool take_member(const mavo_json_member &m, void *ctx)
{
    found_member *f = static_cast<found_member *>(ctx);
    *f->out = m;
    f->found = true;
    return false;
}

struct each_ctx {
    void (*fn)(const mavo_json_member &m, void *ctx);
    void *ctx;
};

static bool each_member(const mavo_json_member &m, void *ctx)
{
    each_ctx *e = static_cast<each_ctx *>(ctx);
    e->fn(m, e->ctx);
    return true;
}

} // namespace

mavo_json_status mavo_json_parse_root(const char *text, size_t len, mavo_json_root *out)
{
    // Field by field: the slots are written as members are found.
    out->text = text;
    out->len = len;
    out->count = 0;
    out->error_at = 0;
    out->slots = 0;
    if (!text) {
        out->len = 0;
        return mavo_json_status::invalid;
    }
    record_ctx r{out, len <= UINT32_MAX};
    bool root_object = false;
    size_t stop = 0;
    const bool valid = scan(text, len, record_member, &r, &root_object, &stop);
    if (valid && root_object)
        return mavo_json_status::object;
    // Nothing to look up in: the record reads as empty.
    out->text = nullptr;
    out->len = 0;
    out->count = 0;
    out->slots = 0;
    if (!valid) {
        out->error_at = stop;
        return mavo_json_status::invalid;
    }
    return mavo_json_status::not_object;
}

bool mavo_json_root::find(const char *key, size_t klen, mavo_json_member *out) const
{
    if (!text || !key || !out)
        return false;
    found_member f{out, false};
    visit(*this, {key, klen, 0, take_member, &f});
    return f.found;
}

void mavo_json_root::each(void (*fn)(const mavo_json_member &m, void *ctx), void *ctx) const
{
    if (!text || !fn)
        return;
    each_ctx e{fn, ctx};
    visit(*this, {nullptr, 0, 0, each_member, &e});
}

bool mavo_json_root::find(const char *key, mavo_json_member *out) const
{
    return key ? find(key, strlen(key), out) : false;
}

bool mavo_json_low32(const mavo_json_member &m, int32_t *v)
{
    if (m.type == mavo_json_type::sint) {
        *v = (int32_t)(uint32_t)(uint64_t)m.i;
        return true;
    }
    if (m.type == mavo_json_type::uint) {
        *v = (int32_t)(uint32_t)m.u;
        return true;
    }
    return false;
}

void mavo_json_copy(mavo_json_span s, char *dst, size_t cap)
{
    if (!dst || cap == 0)
        return;
    decoder d{s.p, s.p + s.n, {}};
    size_t n = 0;
    uint8_t c;
    while (n + 1 < cap && d.next(&c))
        dst[n++] = (char)c;
    dst[n] = '\0';
}

bool mavo_json_equals(mavo_json_span s, const char *text, size_t n)
{
    // Escapes only shorten: a shorter span cannot match, one of the same
    // length only without any (the bytes are then the decoded string).
    if (s.n < n)
        return false;
    if (s.n == n)
        return n == 0 || (!memchr(s.p, '\\', s.n) && memcmp(s.p, text, n) == 0);
    decoder d{s.p, s.p + s.n, {}};
    uint8_t c;
    for (size_t k = 0; k < n; k++)
        if (!d.next(&c) || c != (uint8_t)text[k])
            return false;
    return !d.next(&c);
}

bool mavo_json_equals(mavo_json_span s, const char *text)
{
    return mavo_json_equals(s, text, strlen(text));
}
