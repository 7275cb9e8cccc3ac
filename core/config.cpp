// SPDX-License-Identifier: MIT
// Parsing the creation text into mavo_config: defaults, accepted types, clamps.
#include "core/config.h"

#include <cstdio>
#include <cstring>

#include "core/json_root.h"
#include "core/status.h"

static void set_defaults(mavo_config *cfg)
{
    memset(cfg, 0, sizeof *cfg);
    cfg->video_w = 1280;
    cfg->video_h = 720;
    cfg->audio_rate = 48000;
    cfg->audio_ch = 2;
    cfg->audio_latency_ms = 60;
    cfg->gl = 1;
    cfg->audio = MAVO_AUDIO_SINK;
    cfg->iec_rate = 0;
    cfg->iec_wait_ms = 1500;
    cfg->log = 1;
    cfg->present = 0;
    cfg->hw_zero_copy = 1;
    snprintf(cfg->audio_name, sizeof cfg->audio_name, "%s", "vestral");
    snprintf(cfg->audio_description, sizeof cfg->audio_description, "%s", "VESTRAL");
    snprintf(cfg->audio_app_name, sizeof cfg->audio_app_name, "%s", "VESTRAL");
    snprintf(cfg->audio_app_id, sizeof cfg->audio_app_id, "%s", "org.vestral.Vestral");
}

static int32_t clamp(int32_t v, int32_t lo, int32_t hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

// Numeric keys take integers only; the low 32 bits are kept as a signed int.
static void read_int(const mavo_json_root &root, const char *key, int32_t *field)
{
    mavo_json_member m;
    int32_t v;
    if (root.find(key, &m) && mavo_json_low32(m, &v))
        *field = v;
}

static void read_str(const mavo_json_root &root, const char *key, char *field, size_t cap)
{
    mavo_json_member m;
    if (!root.find(key, &m) || m.type != mavo_json_type::string)
        return;
    mavo_json_copy(m.s, field, cap);
}

// Flag keys take strings only: the flag is `match_value` when the string is
// exactly `word`, else `other`.
static void read_word(const mavo_json_root &root, const char *key, const char *word,
                      int32_t match_value, int32_t other, int32_t *field)
{
    mavo_json_member m;
    if (!root.find(key, &m) || m.type != mavo_json_type::string)
        return;
    *field = mavo_json_equals(m.s, word) ? match_value : other;
}

int mavo_cfg_parse(mavo_config *cfg, const char *text)
{
    set_defaults(cfg);
    if (!text || !*text)
        return MAVO_OK;

    mavo_json_root root;
    if (mavo_json_parse_root(text, strlen(text), &root) != mavo_json_status::object)
        return MAVO_EINVAL;

    read_int(root, "video_w", &cfg->video_w);
    read_int(root, "video_h", &cfg->video_h);
    read_int(root, "audio_rate", &cfg->audio_rate);
    read_int(root, "audio_ch", &cfg->audio_ch);
    read_str(root, "audio_node", cfg->audio_node, sizeof cfg->audio_node);
    read_int(root, "audio_latency_ms", &cfg->audio_latency_ms);
    read_str(root, "audio_name", cfg->audio_name, sizeof cfg->audio_name);
    read_str(root, "audio_description", cfg->audio_description, sizeof cfg->audio_description);
    read_str(root, "audio_app_name", cfg->audio_app_name, sizeof cfg->audio_app_name);
    read_str(root, "audio_app_id", cfg->audio_app_id, sizeof cfg->audio_app_id);
    read_word(root, "gl", "off", 0, 1, &cfg->gl);

    if (mavo_json_member m; root.find("audio", &m) && m.type == mavo_json_type::string)
        cfg->audio = mavo_json_equals(m.s, "virtual") ? MAVO_AUDIO_VIRTUAL
                     : mavo_json_equals(m.s, "off")   ? MAVO_AUDIO_OFF
                                                      : MAVO_AUDIO_SINK;

    read_str(root, "hwdec", cfg->hwdec, sizeof cfg->hwdec);
    if (mavo_json_member m; root.find("hw_zero_copy", &m) && m.type == mavo_json_type::boolean)
        cfg->hw_zero_copy = m.b ? 1 : 0;
    read_str(root, "hw_device", cfg->hw_device, sizeof cfg->hw_device);
    read_word(root, "present", "deferred", 1, 0, &cfg->present);
    read_str(root, "spdif", cfg->spdif, sizeof cfg->spdif);
    read_word(root, "iec_rate", "codec", 1, 0, &cfg->iec_rate);
    read_int(root, "iec_wait_ms", &cfg->iec_wait_ms);
    read_word(root, "log", "quiet", 0, 1, &cfg->log);
    if (mavo_json_member m; root.find("convert", &m) && m.type == mavo_json_type::string)
        cfg->convert = mavo_json_equals(m.s, "gpu")   ? MAVO_CONVERT_GPU
                       : mavo_json_equals(m.s, "cpu") ? MAVO_CONVERT_CPU
                                                      : MAVO_CONVERT_AUTO;

    cfg->video_w = clamp(cfg->video_w, 16, 8192);
    cfg->video_h = clamp(cfg->video_h, 16, 8192);
    cfg->audio_rate = clamp(cfg->audio_rate, 8000, 384000);
    cfg->audio_ch = clamp(cfg->audio_ch, 1, 8);
    cfg->audio_latency_ms = clamp(cfg->audio_latency_ms, 5, 500);
    return MAVO_OK;
}
