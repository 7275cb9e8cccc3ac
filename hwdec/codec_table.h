// SPDX-License-Identifier: MIT
// The process-wide table of codec-library entry points (libavcodec and
// libavutil, opened at run time), filled once per process.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

// Every record layout and enumeration value the back end reads comes from the
// headers it is compiled against, so it may only ever bind to those majors.
#define MAVO_AVCODEC_SONAME "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR)
#define MAVO_AVUTIL_SONAME "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR)

// The eighteen entry points, in resolution order, with the library that holds
// them (0 libavcodec, 1 libavutil).
#define MAVO_CODEC_ENTRIES(X)                                                                    \
    X(avcodec_find_decoder, 0)                                                                   \
    X(avcodec_get_hw_config, 0)                                                                  \
    X(avcodec_alloc_context3, 0)                                                                 \
    X(avcodec_parameters_to_context, 0)                                                          \
    X(avcodec_open2, 0)                                                                          \
    X(avcodec_free_context, 0)                                                                   \
    X(avcodec_send_packet, 0)                                                                    \
    X(avcodec_receive_frame, 0)                                                                  \
    X(av_packet_alloc, 0)                                                                        \
    X(av_packet_free, 0)                                                                         \
    X(av_new_packet, 0)                                                                          \
    X(av_frame_alloc, 1)                                                                         \
    X(av_frame_free, 1)                                                                          \
    X(av_hwframe_transfer_data, 1)                                                               \
    X(av_hwframe_map, 1)                                                                         \
    X(av_hwdevice_ctx_create, 1)                                                                 \
    X(av_buffer_ref, 1)                                                                          \
    X(av_buffer_unref, 1)

// Entry points used only for messages and reports: resolved when present, null otherwise;
// a library without them still loads.
#define MAVO_CODEC_OPTIONAL(X)                                                                   \
    X(avcodec_profile_name, 0)                                                                   \
    X(av_codec_iterate, 0)                                                                       \
    X(av_codec_is_decoder, 0)                                                                    \
    X(av_get_pix_fmt_name, 1)                                                                    \
    X(av_log_set_callback, 1)                                                                    \
    X(av_log_default_callback, 1)

struct mavo_codec_lib {
    int attempted;        // the first load attempt has started
    int loaded;           // both libraries open and every entry point resolved
    char error_text[512]; // why the first attempt failed; empty after success
    int avutil_ours;      // libavutil was not in the process before the load opened it
#define MAVO_CODEC_FIELD(name, lib) decltype(&::name) name;
    MAVO_CODEC_ENTRIES(MAVO_CODEC_FIELD)
    MAVO_CODEC_OPTIONAL(MAVO_CODEC_FIELD)
#undef MAVO_CODEC_FIELD
};

// The table. Written only inside mavo_codec_load's once-only fill; read freely
// afterwards. Nothing unloads it.
extern mavo_codec_lib g_codec;

// Loads the table on the first call in the process (any thread; later callers
// wait for the first). Returns g_codec.loaded.
int mavo_codec_load(void);

