// Strict JSON parsing of option texts into their root object's members, on
// nlohmann::json's SAX interface: no tree is built, nested values are skipped,
// and only the root's members are kept.
#include "core/json_root.h"

#include <cstring>

#include <nlohmann/json.hpp>

namespace {

using json = nlohmann::json;

class root_collector {
public:
    explicit root_collector(mavo_json_root *out) : out_(out) {}

    bool is_object() const { return root_object_; }

    bool null() { return add(mavo_json_type::null_); }
    bool boolean(bool v)
    {
        if (mavo_json_member *m = add_member(mavo_json_type::boolean))
            m->b = v;
        return true;
    }
    bool number_integer(json::number_integer_t v)
    {
        if (mavo_json_member *m = add_member(mavo_json_type::sint))
            m->i = v;
        return true;
    }
    bool number_unsigned(json::number_unsigned_t v)
    {
        if (mavo_json_member *m = add_member(mavo_json_type::uint))
            m->u = v;
        return true;
    }
    bool number_float(json::number_float_t v, const json::string_t &)
    {
        if (mavo_json_member *m = add_member(mavo_json_type::real))
            m->d = v;
        return true;
    }
    bool string(json::string_t &v)
    {
        if (mavo_json_member *m = add_member(mavo_json_type::string))
            m->s = std::move(v);
        return true;
    }
    bool binary(json::binary_t &) { return true; }
    bool start_object(std::size_t)
    {
        if (depth_ == 0)
            root_object_ = true;
        else
            add_member(mavo_json_type::object);
        depth_++;
        return true;
    }
    bool end_object()
    {
        depth_--;
        return true;
    }
    bool start_array(std::size_t)
    {
        if (depth_ > 0)
            add_member(mavo_json_type::array);
        depth_++;
        return true;
    }
    bool end_array()
    {
        depth_--;
        return true;
    }
    bool key(json::string_t &k)
    {
        if (depth_ == 1 && root_object_)
            key_ = std::move(k);
        return true;
    }
    bool parse_error(std::size_t, const std::string &, const json::exception &) { return false; }

private:
    bool add(mavo_json_type t)
    {
        add_member(t);
        return true;
    }
    // A value directly inside the root object becomes a member; anything
    // deeper, or a scalar root, is not recorded.
    mavo_json_member *add_member(mavo_json_type t)
    {
        if (depth_ != 1 || !root_object_)
            return nullptr;
        out_->members.emplace_back();
        mavo_json_member &m = out_->members.back();
        m.key = std::move(key_);
        key_.clear();
        m.type = t;
        return &m;
    }

    mavo_json_root *out_;
    std::string key_;
    int depth_ = 0;
    bool root_object_ = false;
};

} // namespace

mavo_json_status mavo_json_parse_root(const char *text, size_t len, mavo_json_root *out)
{
    out->members.clear();
    if (!text)
        return mavo_json_status::invalid;
    // The parser would skip a UTF-8 byte-order mark; strict JSON has none.
    if (len >= 3 && (uint8_t)text[0] == 0xEF && (uint8_t)text[1] == 0xBB &&
        (uint8_t)text[2] == 0xBF)
        return mavo_json_status::invalid;

    root_collector sax(out);
    bool ok = json::sax_parse(text, text + len, &sax, json::input_format_t::json,
                              /*strict=*/true, /*ignore_comments=*/false);
    if (!ok) {
        out->members.clear();
        return mavo_json_status::invalid;
    }
    if (!sax.is_object()) {
        out->members.clear();
        return mavo_json_status::not_object;
    }
    return mavo_json_status::object;
}

const mavo_json_member *mavo_json_root::find(const char *key, size_t len) const
{
    for (const mavo_json_member &m : members)
        if (m.key.size() == len && memcmp(m.key.data(), key, len) == 0)
            return &m;
    return nullptr;
}

const mavo_json_member *mavo_json_root::find(const char *key) const
{
    return key ? find(key, strlen(key)) : nullptr;
}
