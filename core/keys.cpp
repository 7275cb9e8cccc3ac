// SPDX-License-Identifier: MIT
// The key tables and the check of option texts against them.
#include "core/keys.h"

#include <cstdio>
#include <cstring>

#include "core/config.h"
#include "core/instance.h"
#include "core/json_opts.h"
#include "core/log.h"
#include "core/status.h"

// Describes the accepted JSON keys as tables and reports root keys that those tables don't name. A
// text enters through mavo_opts_check, which parses it and turns away anything but an object, then
// passes the root to mavo_opts_check_keys. That function walks the members with check_member as
// callback, and one unknown_scan on its stack gathers the count and names for the closing error.
// Lookup and documentation rows read the same configuration table, so a new row reaches both
// without further code.
#define FIELD(f) offsetof(mavo_config, f)

// Only the switching word is listed. With "gl":"no" nothing matches, so the lookup falls back to
// the row's other value, 1, and the renderer stays on.
static const mavo_key_word k_gl_words[] = {{"off", 0}, {nullptr, 0}};
// Not static, unlike its neighbours: the extern declaration in the header lets the audio start
// share these words.
const mavo_key_word mavo_audio_mode_words[] = {
    {"sink", MAVO_AUDIO_SINK}, {"virtual", MAVO_AUDIO_VIRTUAL}, {"off", MAVO_AUDIO_OFF}, {nullptr, 0}};
static const mavo_key_word k_present_words[] = {{"deferred", 1}, {nullptr, 0}};
static const mavo_key_word k_iec_rate_words[] = {{"codec", 1}, {nullptr, 0}};
// "quiet" has to map to 0, because mavo_note returns early when cfg.log is zero.
static const mavo_key_word k_log_words[] = {{"quiet", 0}, {nullptr, 0}};
static const mavo_key_word k_tone_words[] = {
    {"auto", MAVO_TONE_AUTO}, {"clip", MAVO_TONE_CLIP}, {"off", MAVO_TONE_OFF}, {nullptr, 0}};
static const mavo_key_word k_convert_words[] = {
    {"auto", MAVO_CONVERT_AUTO}, {"gpu", MAVO_CONVERT_GPU}, {"cpu", MAVO_CONVERT_CPU}, {nullptr, 0}};

// In the order the documentation lists them. lo > hi: not clamped.
const mavo_cfg_key mavo_cfg_keys[] = {
    {"video_w", mavo_key_type::integer, FIELD(video_w), 0, 1280, 16, MAVO_MAX_TARGET_SIZE,
     nullptr, 0, "16..8192", "width of the renderer's own target (MAVO_MAX_TARGET_SIZE at most)"},
    {"video_h", mavo_key_type::integer, FIELD(video_h), 0, 720, 16, MAVO_MAX_TARGET_SIZE,
     nullptr, 0, "16..8192", "height of the renderer's own target"},
    {"gl", mavo_key_type::word, FIELD(gl), 0, 1, 0, -1, k_gl_words, 1, "\"off\", any other string: on",
     "\"off\" switches the renderer off", "on"},
    {"present", mavo_key_type::word, FIELD(present), 0, 0, 0, -1, k_present_words, 0,
     "\"deferred\", any other string: direct",
     "\"deferred\": presents queue the picture for the shell's GL thread (mavo_gl_present_pending())", "direct"},
    {"convert", mavo_key_type::word, FIELD(convert), 0, MAVO_CONVERT_AUTO, 0, -1, k_convert_words,
     MAVO_CONVERT_AUTO, "\"auto\", \"gpu\", \"cpu\"",
     "\"cpu\": software frames become RGB on the CPU, \"gpu\": in the shader; \"auto\": on the CPU where GL is a software rasteriser"},
    {"tone_mapping", mavo_key_type::word, FIELD(tone_mapping), 0, MAVO_TONE_AUTO, 0, -1, k_tone_words,
     MAVO_TONE_AUTO, "\"auto\", \"clip\", \"off\"",
     "PQ, HLG and wide-gamut video on the SDR display: \"auto\" maps the luminance (BT.2390, to a white of 203 cd/m2) and desaturates colours outside BT.709; \"clip\" clips both; \"off\": the colour matrix only"},
    {"hdr_peak", mavo_key_type::integer, FIELD(hdr_peak), 0, 0, 0, 10000, nullptr, 0, "0..10000",
     "brightest white of PQ video in cd/m2, mapped to the display's peak; 0: the stream's metadata (mavo_video_set_hdr_peak), else 1000"},
    {"audio", mavo_key_type::word, FIELD(audio), 0, MAVO_AUDIO_SINK, 0, -1, mavo_audio_mode_words,
     MAVO_AUDIO_SINK, "\"sink\", \"virtual\", \"off\"; any other string: sink",
     "\"sink\": a PipeWire stream; \"virtual\": no stream, a clock only; \"off\": no audio and no clock"},
    {"audio_rate", mavo_key_type::integer, FIELD(audio_rate), 0, 48000, 8000, 384000, nullptr, 0,
     "8000..384000", "default sample rate in Hz"},
    {"audio_ch", mavo_key_type::integer, FIELD(audio_ch), 0, 2, 1, 8, nullptr, 0, "1..8",
     "default channel count"},
    {"audio_node", mavo_key_type::string, FIELD(audio_node), sizeof(mavo_config::audio_node), 0, 0,
     -1, nullptr, 0, "up to 255 bytes", "PipeWire node to play to; empty: the session's default"},
    {"audio_latency_ms", mavo_key_type::integer, FIELD(audio_latency_ms), 0, 60, 5, 500, nullptr,
     0, "5..500", "latency the PipeWire stream asks for, in ms"},
    {"audio_name", mavo_key_type::string, FIELD(audio_name), sizeof(mavo_config::audio_name), 0, 0,
     -1, nullptr, 0, "up to 127 bytes", "the stream's node.name on the graph", "vestral"},
    {"audio_description", mavo_key_type::string, FIELD(audio_description),
     sizeof(mavo_config::audio_description), 0, 0, -1, nullptr, 0, "up to 127 bytes",
     "the stream's node.description (what a mixer shows)", "VESTRAL"},
    {"audio_app_name", mavo_key_type::string, FIELD(audio_app_name),
     sizeof(mavo_config::audio_app_name), 0, 0, -1, nullptr, 0, "up to 127 bytes",
     "the stream's application.name", "VESTRAL"},
    {"audio_app_id", mavo_key_type::string, FIELD(audio_app_id), sizeof(mavo_config::audio_app_id),
     0, 0, -1, nullptr, 0, "up to 127 bytes", "the stream's application.id", "org.vestral.Vestral"},
    {"spdif", mavo_key_type::string, FIELD(spdif), sizeof(mavo_config::spdif), 0, 0, -1, nullptr,
     0, "up to 63 bytes", "IEC958 formats the receiver accepts (\"ac3,eac3,dts,truehd\"), or \"auto\": those the HDMI ELDs of the sink's sound card announce (every card's while that card is unknown)"},
    {"iec_rate", mavo_key_type::word, FIELD(iec_rate), 0, 0, 0, -1, k_iec_rate_words, 0,
     "\"codec\", any other string: the PCM rate",
     "\"codec\": an IEC958 stream runs at the codec's rate", "the PCM rate"},
    {"iec_wait_ms", mavo_key_type::integer, FIELD(iec_wait_ms), 0, 1500, 0, -1, nullptr, 0,
     "any integer", "how long an IEC958 start waits for the stream, in ms (not clamped)"},
    {"hwdec", mavo_key_type::string, FIELD(hwdec), sizeof(mavo_config::hwdec), 0, 0, -1, nullptr,
     0, "up to 15 bytes", "\"vaapi\" enables hardware decoding"},
    {"hw_device", mavo_key_type::string, FIELD(hw_device), sizeof(mavo_config::hw_device), 0, 0,
     -1, nullptr, 0, "up to 127 bytes", "VAAPI render node to open; empty: the EGL display's GPU where EGL names it, else the first"},
    {"hw_zero_copy", mavo_key_type::boolean, FIELD(hw_zero_copy), 0, 1, 0, -1, nullptr, 0,
     "true, false", "allow drawing hardware frames by DMA-BUF import"},
    {"hw_frames_held", mavo_key_type::integer, FIELD(hw_frames_held), 0, 26, 0, 64, nullptr, 0,
     "0..64", "most decoded hardware frames the host holds at once; the decoder's surface pool gets this many beyond its own"},
    {"hw_log", mavo_key_type::boolean, FIELD(hw_log), 0, 1, 0, -1, nullptr, 0, "true, false",
     "FFmpeg's errors and warnings during hardware decoding go into the hardware report's reason (one a second) instead of standard error; only when the library loaded FFmpeg itself, so a host's own FFmpeg logging is left alone"},
    {"frame_log", mavo_key_type::boolean, FIELD(frame_log), 0, 1, 0, -1, nullptr, 0,
     "true, false", "false starts with the frame log off, as mavo_flog_set(inst, 0) does (its checksum reads every picture once)"},
    {"log", mavo_key_type::word, FIELD(log), 0, 1, 0, -1, k_log_words, 1,
     "\"quiet\", any other string: notes on", "\"quiet\": no notes on standard error", "notes on"},
    {"abi", mavo_key_type::integer, MAVO_KEY_NOT_STORED, 0, 2, 1, 2, nullptr, 0, "1 (or true), 2",
     "1 hands out the version-1 operation table (mavo_backend())"},
};
// The header declares the array without a size, so sizeof works only here, where the rows are
// visible. The table has no end row, and loops over it must stop at this count.
const int mavo_cfg_key_count = (int)(sizeof mavo_cfg_keys / sizeof mavo_cfg_keys[0]);

// Names only: listing a key here stops it being reported as unknown but checks neither its type
// nor its range. The closing null is what ends the loop in is_known.
const char *const mavo_gl_option_keys[] = {
    "width",       "height",      "display", "context",   "surface",   "own_display",
    "own_context", "own_surface", "es",      "vsync",     "framebuffer", "shader_es",
    "current",     "get_proc_address", nullptr};

const char *const mavo_audio_option_keys[] = {
    "mode", "rate", "channels", "iec", "codec_rate", "iec_fmt", "node", nullptr};

// A linear search that needs no terminator on key, since n alone bounds it. The result points into
// the static table and must not be freed.
const mavo_cfg_key *mavo_cfg_key_find(const char *key, size_t n)
{
    // Lengths are compared first, so memcmp stays inside both strings and a prefix can't match:
    // "video" (5 bytes) is not "video_w" (7 bytes).
    for (int i = 0; i < mavo_cfg_key_count; i++)
        if (const mavo_cfg_key &k = mavo_cfg_keys[i]; strlen(k.name) == n && memcmp(k.name, key, n) == 0)
            return &k;
    return nullptr;
}

int32_t mavo_key_word_value(const mavo_key_word *words, mavo_json_span s, int32_t other)
{
    // Testing w before w->word lets a null table through: the loop is skipped and other is
    // returned.
    for (const mavo_key_word *w = words; w && w->word; w++)
        if (mavo_json_equals(s, w->word))
            return w->value;
    return other;
}

// Words and free strings share one name because both are written as JSON strings; the accepted
// words appear in the row's values column.
static const char *type_name(mavo_key_type t)
{
    switch (t) {
    case mavo_key_type::integer: return "integer";
    case mavo_key_type::word: return "string";
    case mavo_key_type::string: return "string";
    case mavo_key_type::boolean: return "boolean";
    }
    return "?";
}

// Works in two steps: the default is rendered into def according to the key's type, then joined
// with the table's texts. snprintf cuts the finished row to cap - 1 bytes.
void mavo_cfg_key_doc_row(const mavo_cfg_key *k, char *dst, size_t cap)
{
    char def[64];
    // Each key type needs a case that fills def, which starts uninitialised and is read by the
    // final snprintf.
    switch (k->type) {
    case mavo_key_type::integer: snprintf(def, sizeof def, "%d", k->def); break;
    case mavo_key_type::boolean: snprintf(def, sizeof def, "%s", k->def ? "true" : "false"); break;
    // A string key without def_text, such as audio_node, shows a bare pair of quotes, meaning
    // empty by default.
    case mavo_key_type::string: snprintf(def, sizeof def, "\"%s\"", k->def_text ? k->def_text : ""); break;
    case mavo_key_type::word: {
        // The default is the word that gives the default value, or "any other".
        const char *w = nullptr;
        // For "audio" the default MAVO_AUDIO_SINK finds "sink". For "gl" the default is 1 while
        // the only word has value 0, so w stays null.
        for (const mavo_key_word *p = k->words; p && p->word; p++)
            if (p->value == k->def) {
                w = p->word;
                break;
            }
        // def_text comes first and is printed without quotes, because it describes the default and
        // is not a word to type: "gl" shows on, where "audio" shows "sink" in quotes.
        if (k->def_text)
            snprintf(def, sizeof def, "%s", k->def_text);
        else
            snprintf(def, sizeof def, "\"%s\"", w ? w : "");
        break;
    }
    }
    // The cells are not escaped, so a vertical bar in values or doc would split the Markdown row.
    snprintf(dst, cap, "| `%s` | %s | %s | %s | %s |", k->name, type_name(k->type), def, k->values,
             k->doc);
}

// --- the check of an option text ------------------------------------------

namespace {
// State of one walk over a root, passed to check_member through its void pointer. The instance,
// the name list and who are borrowed and must outlive the walk.
struct unknown_scan {
    const char *const *known; // null: the configuration's keys
    char list[400];           // the names, comma-separated, cut at the end
    // Counts each unknown member, including repeats and those that no longer fit in list.
    int count;
    mavo_instance *inst;
    const char *who;
};
} // namespace

// The two sources are alternatives and are not merged: with a per-call list given, a configuration
// key such as "video_w" is unknown.
static bool is_known(const unknown_scan *u, const char *key, size_t n)
{
    if (!u->known)
        return mavo_cfg_key_find(key, n) != nullptr;
    for (const char *const *k = u->known; *k; k++)
        if (strlen(*k) == n && memcmp(*k, key, n) == 0)
            return true;
    return false;
}

// Notes beyond this many keys are summed up in one line: a text of a
// thousand stray keys does not flood standard error.
static constexpr int k_max_notes = 8;

// Called once for each root member. A known key returns early; an unknown one is noted, counted
// and appended to the list.
static void check_member(const mavo_json_member &m, void *ctx)
{
    unknown_scan *u = static_cast<unknown_scan *>(ctx);
    char key[128];
    mavo_json_copy(m.key, key, sizeof key);
    size_t n = strlen(key);
    // A key with a NUL inside, or longer than any known one, is unknown too.
    if (m.key.n < sizeof key - 1 && is_known(u, key, n) &&
        mavo_json_equals(m.key, key, n))
        return;
    // Tested before the increment, so counts 0 to 7 give exactly eight notes.
    if (u->count < k_max_notes)
        mavo_note(u->inst, "%s: unknown key \"%s\" ignored", u->who, key);
    u->count++;
    // list starts zeroed and stays terminated, so used is at most 399 and the remaining size at
    // least 1. Once the list is full, further names are dropped while count keeps rising.
    size_t used = strlen(u->list);
    snprintf(u->list + used, sizeof u->list - used, "%s\"%s\"", used ? ", " : "", key);
}

int mavo_opts_check(mavo_instance *inst, const char *who, const char *text,
                    const char *const *known, mavo_opts *parsed)
{
    // Gives the parse somewhere to live when the caller doesn't want it; it is gone on return.
    mavo_opts own;
    mavo_opts &o = parsed ? *parsed : own;
    // Without an instance there is nowhere to record an error, so even malformed text returns
    // MAVO_OK here. A caller that passed parsed still gets it filled in.
    if (!inst || !text || !*text) {
        if (parsed)
            mavo_opts_parse(text, parsed); // for the reads alone: nothing to check
        return MAVO_OK;
    }
    mavo_opts_parse(text, &o);
    const mavo_json_root &root = o.root;
    const mavo_json_status st = o.status;
    // The two failures differ: "{" is invalid and reports a byte position, while "[1]" is valid
    // JSON with the wrong root, for which error_at means nothing.
    if (st != mavo_json_status::object) {
        if (st == mavo_json_status::invalid)
            mavo_fail(inst, MAVO_EINVAL, "%s: options are not a JSON object (invalid JSON at byte %zu)",
                      who, root.error_at);
        else
            mavo_fail(inst, MAVO_EINVAL, "%s: options are not a JSON object (the root is not an object)",
                      who);
        // Must follow mavo_fail, whose freshly formatted text it repeats. Going through "%s" keeps
        // a percent sign in that text from being read as a format.
        mavo_note(inst, "%s", inst->err.text);
        return MAVO_EINVAL;
    }
    return mavo_opts_check_keys(inst, who, root, known);
}

int mavo_opts_check_keys(mavo_instance *inst, const char *who, const mavo_json_root &root,
                         const char *const *known)
{
    // Both notes and the error record need the instance, so the walk would have no effect.
    if (!inst)
        return MAVO_OK;
    // The initialisers follow the field order of unknown_scan. The empty braces zero list, which
    // the first strlen in check_member relies on.
    unknown_scan u{known, {}, 0, inst, who};
    root.each(check_member, &u);
    // With ten unknown keys, eight were noted one by one and this line reports the other 2.
    if (u.count > k_max_notes)
        mavo_note(inst, "%s: %d more unknown keys ignored", who, u.count - k_max_notes);
    // Runs after the walk so one error can name the keys together, as in: unknown keys ignored:
    // "foo", "bar". Without unknown keys the previous last error is left as it was.
    if (u.count)
        mavo_fail(inst, MAVO_EINVAL, "%s: unknown key%s ignored: %s", who, u.count > 1 ? "s" : "",
                  u.list);
    // MAVO_OK even when the record now holds MAVO_EINVAL, so callers must go by the return value
    // and not by the last error.
    return MAVO_OK;
}
