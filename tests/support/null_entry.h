// SPDX-License-Identifier: MIT
// What every entry point answers for a null instance (or a null user pointer
// in a table slot), as one table: the exported functions and the slots of
// the host's table. Each row calls its entry point once and gives the answer
// as text (a status or count in decimal, a string in quotes, a pointer as
// null or not), so that one loop checks them all and names the row that
// differs. The inputs besides the instance are valid where the call has
// any, so that only the null instance can be the reason for the answer.
#pragma once

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "mavo/backend.h"
#include "mavo/mavo.h"

namespace null_entry {

// The valid arguments the rows pass besides the null instance.
struct inputs {
    lb_backend table{};               // a live instance's table, for the slots
    const lb_hw_stream_info *info = nullptr; // a stream to probe or open (may be null)
    uint8_t px[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    lb_video_frame frame{};           // a 2 x 2 RGB24 picture over px
    lb_hdr_metadata hdr{};            // BT.2020 PQ
    lb_hw_frame hw{};
    const uint8_t *planes[1] = {px};
    int bytes = 16;
    lb_backend scratch{};             // what mavo_backend must leave alone

    inputs()
    {
        frame.width = frame.height = 2;
        frame.pix_fmt = AV_PIX_FMT_RGB24;
        frame.data[0] = px;
        frame.stride[0] = 6;
        hdr.has_color = 1;
        hdr.color_primaries = 9;
        hdr.color_transfer = 16;
        hdr.matrix = 9;
        memset(&scratch, 0x5A, sizeof scratch);
    }
};

inline std::string num(long long v) { return std::to_string(v); }
inline std::string ptr(const void *p) { return p ? "non-null" : "null"; }
inline std::string str(const char *s) { return s ? "\"" + std::string(s) + "\"" : "(null)"; }
inline const std::string kReturns = "returns"; // a void entry point came back

struct row {
    const char *entry; // the exported name, or "slot <name>" for the table
    std::string (*call)(inputs &in);
    std::string want;
};

// clang-format off
inline const std::vector<row> &rows()
{
    static const std::vector<row> r = {
        {"mavo_last_error", [](inputs &) { return str(mavo_last_error(nullptr)); }, str("")},
        {"mavo_last_error_code", [](inputs &) { return num(mavo_last_error_code(nullptr)); }, num(MAVO_EINVAL)},
        {"mavo_destroy", [](inputs &) { mavo_destroy(nullptr); return kReturns; }, kReturns},
        // Nothing is copied into the caller's table.
        {"mavo_backend", [](inputs &in) {
             int rc = mavo_backend(nullptr, &in.scratch);
             return num(rc) + (in.scratch.version == 0x5A5A5A5A ? " untouched" : " written");
         }, num(MAVO_EINVAL) + " untouched"},
        {"mavo_backend_ptr", [](inputs &) { return ptr(mavo_backend_ptr(nullptr)); }, ptr(nullptr)},
        {"mavo_gl_init", [](inputs &) { return num(mavo_gl_init(nullptr, nullptr)); }, num(MAVO_EINVAL)},
        {"mavo_gl_shutdown", [](inputs &) { mavo_gl_shutdown(nullptr); return kReturns; }, kReturns},
        {"mavo_gl_resize", [](inputs &) { return num(mavo_gl_resize(nullptr, 16, 16)); }, num(MAVO_EINVAL)},
        {"mavo_gl_read_rgba", [](inputs &in) {
             return num(mavo_gl_read_rgba(nullptr, in.px, sizeof in.px, nullptr, nullptr));
         }, num(MAVO_EINVAL)},
        {"mavo_gl_last_crc", [](inputs &) { return num(mavo_gl_last_crc(nullptr)); }, num(0)},
        {"mavo_flog_attach_gl", [](inputs &) { mavo_flog_attach_gl(nullptr); return kReturns; }, kReturns},
        {"mavo_gl_present_pending", [](inputs &) { return num(mavo_gl_present_pending(nullptr)); }, num(MAVO_EINVAL)},
        {"mavo_pending_serial", [](inputs &) { return num((long long)mavo_pending_serial(nullptr)); }, num(0)},
        {"mavo_video_set_hdr_peak", [](inputs &) { return num(mavo_video_set_hdr_peak(nullptr, 1000)); }, num(MAVO_EINVAL)},
        {"mavo_audio_init", [](inputs &) { return num(mavo_audio_init(nullptr, nullptr)); }, num(MAVO_EINVAL)},
        {"mavo_audio_shutdown", [](inputs &) { mavo_audio_shutdown(nullptr); return kReturns; }, kReturns},
        {"mavo_audio_clock_ticks", [](inputs &) { return num(mavo_audio_clock_ticks(nullptr)); }, num(-1)},
        {"mavo_audio_set_paused", [](inputs &) { return num(mavo_audio_set_paused(nullptr, 1)); }, num(MAVO_EINVAL)},
        {"mavo_audio_set_volume", [](inputs &) { return num(mavo_audio_set_volume(nullptr, 1.0f)); }, num(MAVO_EINVAL)},
        {"mavo_audio_set_mute", [](inputs &) { return num(mavo_audio_set_mute(nullptr, 1)); }, num(MAVO_EINVAL)},
        {"mavo_audio_hdmi_codecs", [](inputs &) { return str(mavo_audio_hdmi_codecs(nullptr)); }, str("")},
        {"mavo_hw_probe_all", [](inputs &) { return num(mavo_hw_probe_all(nullptr)); }, num(0)},
        {"mavo_overlay_copy_rgba", [](inputs &in) {
             return num(mavo_overlay_copy_rgba(nullptr, in.px, sizeof in.px, nullptr, nullptr, nullptr, nullptr));
         }, num(MAVO_EINVAL)},
        {"mavo_stats_reset", [](inputs &) { mavo_stats_reset(nullptr); return kReturns; }, kReturns},
        {"mavo_frame_count", [](inputs &) { return num(mavo_frame_count(nullptr)); }, num(0)},
        {"mavo_flog_set", [](inputs &) { mavo_flog_set(nullptr, 1); return kReturns; }, kReturns},
        {"mavo_frame_json", [](inputs &) { return str(mavo_frame_json(nullptr, 0)); }, str("{}")},
        {"mavo_gl_info_json", [](inputs &) { return str(mavo_gl_info_json(nullptr)); }, str("{}")},
        {"mavo_pending_info_json", [](inputs &) { return str(mavo_pending_info_json(nullptr)); }, str("{}")},
        {"mavo_audio_info_json", [](inputs &) { return str(mavo_audio_info_json(nullptr)); }, str("{}")},
        {"mavo_hw_info_json", [](inputs &) { return str(mavo_hw_info_json(nullptr)); }, str("{}")},
        {"mavo_overlay_info_json", [](inputs &) { return str(mavo_overlay_info_json(nullptr)); }, str("{}")},
        {"mavo_stats_json", [](inputs &) { return str(mavo_stats_json(nullptr)); }, str("{}")},
        {"mavo_video_formats_json", [](inputs &) { return str(mavo_video_formats_json(nullptr)); }, str("{}")},

        // The slots, through the table a live instance gave.
        {"slot hw_probe", [](inputs &in) { return num(in.table.hw_probe(nullptr, in.info)); }, num(0)},
        {"slot hw_open", [](inputs &in) { return ptr(in.table.hw_open(nullptr, in.info)); }, ptr(nullptr)},
        {"slot hw_submit", [](inputs &in) { return num(in.table.hw_submit(nullptr, nullptr, in.px, 16, 0, 0, 1)); }, num(MAVO_EINVAL)},
        {"slot hw_submit", [](inputs &in) { return num(in.table.hw_submit(nullptr, nullptr, nullptr, 0, 0, 0, 0)); }, num(MAVO_EINVAL)},
        {"slot hw_receive", [](inputs &in) { return num(in.table.hw_receive(nullptr, nullptr, &in.hw)); }, num(MAVO_EINVAL)},
        {"slot hw_flush", [](inputs &in) { return num(in.table.hw_flush(nullptr, nullptr)); }, num(MAVO_EINVAL)},
        {"slot hw_close", [](inputs &in) { in.table.hw_close(nullptr, nullptr); return kReturns; }, kReturns},
        {"slot hw_frame_free", [](inputs &in) { in.table.hw_frame_free(nullptr, &in.hw); return kReturns; }, kReturns},
        {"slot video_present", [](inputs &in) { return num(in.table.video_present(nullptr, nullptr, &in.frame, 0, 0)); }, num(MAVO_EINVAL)},
        {"slot video_present", [](inputs &in) {
             lb_video_frame empty{}; // a size and no planes
             empty.width = empty.height = 2;
             return num(in.table.video_present(nullptr, nullptr, &empty, 0, 0));
         }, num(MAVO_EINVAL)},
        {"slot video_set_hdr", [](inputs &in) { return num(in.table.video_set_hdr(nullptr, &in.hdr)); }, num(MAVO_EINVAL)},
        {"slot video_set_hdr", [](inputs &in) { return num(in.table.video_set_hdr(nullptr, nullptr)); }, num(MAVO_EINVAL)},
        {"slot audio_configure", [](inputs &in) { return num(in.table.audio_configure(nullptr, 48000, 2, 3)); }, num(MAVO_EINVAL)},
        {"slot audio_write", [](inputs &in) { return num(in.table.audio_write(nullptr, in.planes, &in.bytes, 2, 0)); }, num(MAVO_EINVAL)},
        {"slot audio_clock_now", [](inputs &in) { return num(in.table.audio_clock_now(nullptr)); }, num(-1)},
        {"slot audio_flush", [](inputs &in) { return num(in.table.audio_flush(nullptr)); }, num(MAVO_EINVAL)},
        {"slot subtitle_overlay", [](inputs &in) { return num(in.table.subtitle_overlay(nullptr, in.px, 2, 2, 8, 0, 0, 0, 0)); }, num(MAVO_EINVAL)},
        {"slot subtitle_overlay", [](inputs &in) { return num(in.table.subtitle_overlay(nullptr, in.px, 1, 1, 0, 0, 0, 0, 0)); }, num(MAVO_EINVAL)},
        {"slot subtitle_clear", [](inputs &in) { return num(in.table.subtitle_clear(nullptr)); }, num(MAVO_EINVAL)},
        {"slot audio_configure_ex", [](inputs &in) { return num(in.table.audio_configure_ex(nullptr, 48000, 2, 3, 0, "ac3")); }, num(MAVO_EINVAL)},
        {"slot audio_discontinuity", [](inputs &in) { return num(in.table.audio_discontinuity(nullptr)); }, num(MAVO_EINVAL)},
    };
    return r;
}
// clang-format on

// Runs the rows whose entry starts with prefix ("" for all); returns how many
// entry points they called (a few are called with more than one set of
// arguments, a row each).
inline int check(inputs &in, const char *prefix = "")
{
    std::set<std::string> entries;
    for (const row &r : rows()) {
        if (strncmp(r.entry, prefix, strlen(prefix)) != 0)
            continue;
        EXPECT_EQ(r.call(in), r.want) << r.entry << " with a null instance";
        entries.insert(r.entry);
    }
    return (int)entries.size();
}

} // namespace null_entry
