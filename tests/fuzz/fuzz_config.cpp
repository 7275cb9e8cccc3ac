// SPDX-License-Identifier: MIT
// Fuzzes the configuration parser and the option accessors with arbitrary text:
// nothing may crash or read out of bounds, and the record stays in range. The
// scanner's verdict (valid JSON or not) is compared with an independent
// strict parser's on every input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "core/config.h"
#include "core/json_opts.h"
#include "core/json_root.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size); // NUL-terminated copy

    // Both read the text the library sees: up to its first NUL. The
    // reference skips a byte-order mark, which strict JSON does not have.
    size_t len = strlen(text.c_str());
    bool bom = len >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF;
    bool ref_valid = !bom && nlohmann::json::accept(data, data + len, /*ignore_comments=*/false);
    mavo_json_root root;
    bool valid = mavo_json_parse_root(text.data(), len, &root) != mavo_json_status::invalid;
    if (valid != ref_valid)
        abort();

    mavo_config cfg;
    mavo_cfg_parse(&cfg, text.c_str());
    if (cfg.video_w < 16 || cfg.video_w > 8192 || cfg.video_h < 16 || cfg.video_h > 8192 ||
        cfg.audio_rate < 8000 || cfg.audio_rate > 384000 || cfg.audio_ch < 1 || cfg.audio_ch > 8)
        abort();
    if (strnlen(cfg.audio_node, sizeof cfg.audio_node) >= sizeof cfg.audio_node ||
        strnlen(cfg.hwdec, sizeof cfg.hwdec) >= sizeof cfg.hwdec ||
        strnlen(cfg.hw_device, sizeof cfg.hw_device) >= sizeof cfg.hw_device ||
        strnlen(cfg.spdif, sizeof cfg.spdif) >= sizeof cfg.spdif)
        abort();

    // The accessors with fixed keys and with a key taken from the input, on
    // the text and on the text parsed once: the same answers.
    std::string key = size ? std::string(text.c_str(), strnlen(text.c_str(), size) % 9) : "";
    mavo_opts once;
    mavo_opts_parse(text.c_str(), &once);
    for (const char *k : {"width", "display", "node", "", key.c_str()}) {
        int b = mavo_json_bool(text.c_str(), k, 5);
        if ((b != 0 && b != 1 && b != 5) || b != mavo_json_bool(once, k, 5))
            abort();
        if (mavo_json_int(text.c_str(), k, -1) != mavo_json_int(once, k, -1) ||
            mavo_json_i64(text.c_str(), k, -1) != mavo_json_i64(once, k, -1))
            abort();
        char small[5], small2[5];
        mavo_json_str(text.c_str(), k, small, sizeof small);
        mavo_json_str(once, k, small2, sizeof small2);
        if (strnlen(small, sizeof small) >= sizeof small || strcmp(small, small2) != 0)
            abort();
    }
    return 0;
}
