// SPDX-License-Identifier: MIT
// The instance's configuration record, parsed once from the creation text.
#pragma once

#include <cstdint>

// How software frames become RGB: "auto" converts on the CPU where the GL
// renderer is a rasteriser in software, "gpu" always in the video program,
// "cpu" always on the CPU.
enum mavo_convert_mode : int32_t {
    MAVO_CONVERT_AUTO = 0,
    MAVO_CONVERT_GPU = 1,
    MAVO_CONVERT_CPU = 2,
};

// How HDR and wide-gamut video is brought to the display: "auto" maps the
// luminance range (BT.2390) and the gamut (desaturating what falls outside),
// "clip" clips both, "off" draws the colour matrix's result as it is.
enum mavo_tone_mode : int32_t {
    MAVO_TONE_AUTO = 0,
    MAVO_TONE_CLIP = 1,
    MAVO_TONE_OFF = 2,
};

enum mavo_audio_mode : int32_t {
    MAVO_AUDIO_SINK = 0,
    MAVO_AUDIO_VIRTUAL = 1,
    MAVO_AUDIO_OFF = 2,
};

struct mavo_config {
    int32_t video_w;
    int32_t video_h;
    int32_t audio_rate;
    int32_t audio_ch;
    char audio_node[256];
    int32_t audio_latency_ms;
    int32_t gl;
    int32_t audio; // mavo_audio_mode
    char spdif[64];
    int32_t iec_rate;
    int32_t iec_wait_ms;
    int32_t log;
    int32_t present; // 1: deferred
    char hwdec[16];
    char hw_device[128];
    int32_t hw_zero_copy;
    int32_t hw_frames_held; // decoded frames a host may hold at once (extra pool surfaces)
    int32_t convert; // mavo_convert_mode
    int32_t tone_mapping; // mavo_tone_mode
    int32_t hdr_peak;     // cd/m2 of a PQ source's brightest white; 0: 1000
    int32_t frame_log; // the frame log's state after creation (mavo_flog_set)
    // The audio stream's identity on the graph (what a mixer shows).
    char audio_name[128];        // node.name
    char audio_description[128]; // node.description
    char audio_app_name[128];    // application.name
    char audio_app_id[128];      // application.id
    int32_t hw_log; // FFmpeg's lines of hardware decoding go into the hw reason
};

// Fills cfg with the defaults, then with what text validly sets. Returns 0,
// or MAVO_EINVAL when text is not JSON or its root is not an object (the
// record then holds exactly the defaults). With root, the parsed text is
// left there for further reads (no members for a null or empty text).
struct mavo_json_root;
int mavo_cfg_parse(mavo_config *cfg, const char *text, mavo_json_root *root = nullptr);

// The audio start's "mode" in an option text: the configuration's words
// ("sink", "virtual", "off"; any other string is the sink, as for "audio"),
// or a number as before; def when absent or of another type. The start
// reads it from the text it has parsed for its other options.
struct mavo_opts;
int mavo_audio_mode_opt(const mavo_opts &options, int def);
int mavo_audio_mode_opt(const char *text, int def);
