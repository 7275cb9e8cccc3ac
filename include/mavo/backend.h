// SPDX-License-Identifier: MIT
/** \file backend.h
 * Host-facing records of the mavo back end: the operation table and the frame,
 * colour and hardware-decoding records that cross the library boundary.
 * Layouts are fixed to the byte (x86-64, little-endian) and checked below.
 *
 * Threads: the playback core calls the table's operations. Decoding
 * operations of one session must not overlap; audio operations must not
 * overlap each other or the audio functions of mavo.h; lb_backend::video_present
 * runs on the renderer's GL thread in direct mode and on any one presenting
 * thread in deferred mode. */
#ifndef MAVO_BACKEND_H
#define MAVO_BACKEND_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** \name Status codes
 * Returned by every int-returning function and operation: 0 or a negative
 * code. Some return a positive count or answer on success; each says so.
 * @{ */
#define MAVO_OK 0                /**< success */
#define MAVO_EINVAL (-4)         /**< invalid argument: a null instance or pointer, a short buffer */
#define MAVO_ENOMEM (-5)         /**< out of memory; nothing was changed */
#define MAVO_ENOTREADY (-8)      /**< the subsystem is not running (no renderer, nothing stored) */
#define MAVO_EUNSUPPORTED (-9)   /**< switched off by the configuration, or a format it does not take */
#define MAVO_EPLATFORM (-12)     /**< a run-time library (EGL, GLES, PipeWire, codec) failed */
/** @} */

/** Times, durations and clock values: signed 64-bit counts of 100 ns. */
#define MAVO_TICKS_PER_SECOND 10000000LL

/** A software frame, 64 bytes: plane pointers and strides in bytes. The host
 * owns the planes; the back end reads them only during the call it is passed
 * to (deferred presentation copies them).
 *
 * Pixel formats: lb_backend::video_present draws these 24 (the number is the
 * codec library's AVPixelFormat, as in the libavutil the library was built
 * against, libavutil 57 on Debian bookworm; the name is av_get_pix_fmt_name's;
 * mavo_video_formats_json() gives the same list at run time). Every other number is refused with #MAVO_EUNSUPPORTED.
 *
 * | number | name | plane mode | planes | bytes per pixel (plane 0) | chroma | colour | range |
 * |---|---|---|---|---|---|---|---|
 * | 0 | `yuv420p` | planar-yuv | 3 | 1 | 4:2:0 | yuv | limited |
 * | 2 | `rgb24` | packed-24 | 1 | 3 | none | rgb | full |
 * | 3 | `bgr24` | packed-24 | 1 | 3 | none | rgb | full |
 * | 4 | `yuv422p` | planar-yuv | 3 | 1 | 4:2:2 | yuv | limited |
 * | 5 | `yuv444p` | planar-yuv | 3 | 1 | 4:4:4 | yuv | limited |
 * | 8 | `gray` | single-channel | 1 | 1 | none | gray | full |
 * | 12 | `yuvj420p` | planar-yuv | 3 | 1 | 4:2:0 | yuv | full |
 * | 13 | `yuvj422p` | planar-yuv | 3 | 1 | 4:2:2 | yuv | full |
 * | 14 | `yuvj444p` | planar-yuv | 3 | 1 | 4:4:4 | yuv | full |
 * | 23 | `nv12` | nv12-semiplanar | 2 | 1 | 4:2:0 | yuv | limited |
 * | 24 | `nv21` | nv12-semiplanar | 2 | 1 | 4:2:0 | yuv | limited |
 * | 25 | `argb` | packed-32 | 1 | 4 | none | rgb | full |
 * | 26 | `rgba` | packed-32 | 1 | 4 | none | rgb | full |
 * | 27 | `abgr` | packed-32 | 1 | 4 | none | rgb | full |
 * | 28 | `bgra` | packed-32 | 1 | 4 | none | rgb | full |
 * | 30 | `gray16le` | single-channel | 1 | 2 | none | gray | full |
 * | 62 | `yuv420p10le` | planar-yuv | 3 | 2 | 4:2:0 | yuv | limited |
 * | 64 | `yuv422p10le` | planar-yuv | 3 | 2 | 4:2:2 | yuv | limited |
 * | 68 | `yuv444p10le` | planar-yuv | 3 | 2 | 4:4:4 | yuv | limited |
 * | 119 | `rgb0` | packed-32 | 1 | 4 | none | rgb | full |
 * | 121 | `bgr0` | packed-32 | 1 | 4 | none | rgb | full |
 * | 159 | `p010le` | nv12-semiplanar | 2 | 2 | 4:2:0 | yuv | limited |
 * | 169 | `gray10le` | single-channel | 1 | 2 | none | gray | full |
 * | 170 | `p016le` | nv12-semiplanar | 2 | 2 | 4:2:0 | yuv | limited |
 *
 * Plane modes: "planar-yuv" reads planes 0, 1 and 2 (Y, U, V);
 * "nv12-semiplanar" plane 0 (Y) and plane 1 (interleaved chroma pairs, V
 * first for nv21); "packed-24" and "packed-32" plane 0 of whole pixels;
 * "single-channel" plane 0 of gray samples. Two-byte samples are
 * little-endian; the 10-bit formats keep their codes in the low bits, except
 * p010le (high bits). Chroma 4:2:0 halves width and height (rounded up),
 * 4:2:2 the width. */
typedef struct lb_video_frame {
    int32_t width;          /**< width in pixels */
    int32_t height;         /**< height in pixels */
    int32_t pix_fmt;        /**< codec library pixel format number (libavutil's AVPixelFormat) */
    int32_t reserved;       /**< not read */
    const uint8_t *data[4]; /**< plane pointers; plane 3 is never read */
    int32_t stride[4];      /**< row strides in bytes; 0 or less: the format's packed row size */
} lb_video_frame;

/** Colour description of a stream, 104 bytes; copied whole, two fields
 * interpreted. */
typedef struct lb_hdr_metadata {
    int32_t has_color;       /**< non-zero: the record carries a colour description */
    int32_t color_primaries; /**< ITU-T H.273 primaries: 9 BT.2020 and 12 P3 D65 are gamut-mapped to BT.709 */
    int32_t color_transfer;  /**< ITU-T H.273 transfer: 16 PQ and 18 HLG are tone-mapped */
    int32_t matrix;          /**< matrix coefficients, ITU-T H.273 numbering */
    uint8_t host[88];        /**< carried, not interpreted */
} lb_hdr_metadata;

/** A stream to probe or to open a decoder for, 88 bytes, built by the host
 * and read only during the call. */
typedef struct lb_hw_stream_info {
    const char *codec_name;   /**< may be null; used in messages only */
    uint8_t host0[60];        /**< the host's own fields */
    int32_t time_base_num;    /**< time base of the packet timestamps: numerator */
    int32_t time_base_den;    /**< time base of the packet timestamps: denominator */
    int32_t host1;            /**< the host's own field */
    const void *codec_params; /**< AVCodecParameters * of the same libavcodec */
} lb_hw_stream_info;

/** A decoded frame handed to the host by lb_backend::hw_receive, 40 bytes.
 * The frame belongs to the host until it passes it to
 * lb_backend::hw_frame_free. */
typedef struct lb_hw_frame {
    void *frame;       /**< the decoded AVFrame, owned until lb_backend::hw_frame_free */
    int32_t width;     /**< width in pixels */
    int32_t height;    /**< height in pixels */
    int32_t format;    /**< codec library pixel format number */
    int32_t reserved0; /**< zero */
    int64_t pts_ticks; /**< 0 when the frame carries no timestamp */
    int64_t reserved1; /**< zero */
} lb_hw_frame;

/** A decode session; opaque to the host, from lb_backend::hw_open until
 * lb_backend::hw_close. */
typedef struct lb_hw_decoder lb_hw_decoder;

/** The operation table, 248 bytes, filled once by mavo_create() and handed out
 * by mavo_backend() (a copy) or mavo_backend_ptr(). Every operation takes the
 * table's user pointer first; with a null user pointer status operations
 * return #MAVO_EINVAL, lb_backend::hw_probe 0, lb_backend::hw_open null,
 * lb_backend::audio_clock_now -1, and the others do nothing. Slots this back
 * end does not provide are null. */
typedef struct lb_backend {
    int32_t version;  /**< 2, or 1 when the configuration sets "abi" to 1 */
    int32_t reserved; /**< zero */
    const char *name; /**< "linux-egl-pipewire", static */
    void *user;       /**< the instance that filled the table */

    /** Slot 0: whether hardware decoding is configured ("hwdec" "vaapi") and
     * the codec library offers a VAAPI decoder for the stream's codec; counts
     * every call. A stream whose codec parameters already name a pixel format
     * other than 8- or 10-bit 4:2:0 is declined: its VAAPI surfaces (4:2:2,
     * 4:4:4 or 12-bit layouts such as Y210, VUYX, XV30, P012) are not drawn
     * by the renderer; so is a profile the driver does not list for
     * decoding (or that has no VAAPI profile, as H.264 High 10). Returns
     * non-zero for yes, 0 for no (the reason is in mavo_hw_info_json()). The
     * decoding thread. */
    int (*hw_probe)(void *user, const lb_hw_stream_info *info);
    /** Slot 1: opens a decode session for the stream. Returns the session,
     * the host's until hw_close, or null on failure (the reason, naming the
     * call that failed, is in mavo_hw_info_json()). The decoding thread.
     *
     * Surfaces: the decoder's pool has a fixed size, its own working and
     * reference surfaces plus the configuration's "hw_frames_held" (default
     * 26, 0 to 64): the most decoded frames of the session the host holds at
     * one time (received and not yet passed to hw_frame_free: queued, held
     * for display and shown). A host that holds more runs the pool dry and
     * hw_submit then fails. Each surface of a 1080p stream takes about 3 MB
     * of video memory.
     *
     * FFmpeg's log: libavutil has one log callback per process and no way
     * to read it back. The library sets its own only when it loaded
     * libavutil itself (no copy was in the process before) and "hw_log" is
     * on. That callback takes the errors and warnings logged on a thread
     * while it is inside one of the library's calls for an instance with
     * "hw_log" on (decoding, mapping, copying, creating the device: lines of
     * that instance's codec, device and frames contexts) into the
     * instance's hw reason, at most one a second (the others counted as
     * "ffmpeg_held"), and quotes the last one in the reason of the call that
     * failed; every other line goes to av_log_default_callback unchanged. A
     * host that sets its own callback later replaces this one for good. The
     * contexts' log_level_offset is left alone: it would change what a
     * host's own callback sees, and the refusals worth showing are logged on
     * the frames context, which has none. */
    lb_hw_decoder *(*hw_open)(void *user, const lb_hw_stream_info *info);
    /** Slot 2: queues one compressed packet of \p size bytes (copied during
     * the call; pts and dts in ticks). Returns a status. The decoding thread.
     *
     * A session decodes only with VAAPI: when the driver cannot decode the
     * stream's profile, or would decode it into surfaces the renderer does
     * not draw, no other hardware format and no software decode is tried
     * inside the session: this returns #MAVO_EPLATFORM with a reason naming
     * the profile or format, and the host should close the session and
     * decode the stream in software with its own threads. */
    int (*hw_submit)(void *user, lb_hw_decoder *dec, const uint8_t *data, int size,
                     int64_t pts, int64_t dts, int keyframe);
    /** Slot 3: fetches one decoded frame into \p out. Returns 0 a frame, 1
     * more input needed, 2 end of stream, or a negative status. The decoding
     * thread. */
    int (*hw_receive)(void *user, lb_hw_decoder *dec, lb_hw_frame *out);
    /** Slot 4: drains the session at the end of the stream (hw_receive then
     * gives the remaining frames and 2). Returns a status. The decoding
     * thread. */
    int (*hw_flush)(void *user, lb_hw_decoder *dec);
    /** Slot 5: ends a session and frees it; frames already received stay
     * valid until freed. The decoding thread. */
    void (*hw_close)(void *user, lb_hw_decoder *dec);
    /** Slot 6: releases a frame from hw_receive and clears the record. The
     * thread that holds the frame. */
    void (*hw_frame_free)(void *user, lb_hw_frame *frame);
    /** Slot 7: presents a picture: the hardware frame \p hw when not null
     * (imported without copying where possible, otherwise transferred to
     * memory), else the software frame \p sw. In direct mode it is drawn now
     * on the renderer's GL thread; in deferred mode it is copied into the
     * pending slot for mavo_gl_present_pending(). Either way it enters the
     * frame log. A hardware frame is drawn with its own colour range and
     * matrix where it states them (full range, BT.709, ...), else as a
     * software frame is. pts and duration in ticks. Returns 0 presented or queued,
     * #MAVO_EINVAL bad arguments, #MAVO_ENOMEM, #MAVO_ENOTREADY no renderer
     * (direct mode), #MAVO_EUNSUPPORTED a pixel format it does not draw (see
     * lb_video_frame) or a size beyond the renderer's limit (in deferred mode
     * refused before the copy), or a status of the hardware path. */
    int (*video_present)(void *user, const lb_hw_frame *hw, const lb_video_frame *sw,
                         int64_t pts, int64_t duration);
    /** Slot 8: keeps a copy of the stream's colour description (null keeps
     * the previous one) and counts the call. With has_color set, its matrix
     * selects the YUV conversion (9 BT.2020, 5 and 6 BT.601, others BT.709);
     * without, the picture height does. Returns 0. The presenting thread. */
    int (*video_set_hdr)(void *user, const lb_hdr_metadata *hdr);
    /** Slot 9: announces PCM audio and restarts the stream when rate or
     * channels changed. Only interleaved float (sample format 3,
     * AV_SAMPLE_FMT_FLT) is taken; another format returns #MAVO_EUNSUPPORTED
     * and sets the last error. Returns a status. The playback core's
     * thread. */
    int (*audio_configure)(void *user, int rate, int channels, int sample_fmt);
    /** Slot 10: queues \p frames interleaved frames from planes[0] (bytes[0],
     * when \p bytes is not null, is that plane's size), pts of the first frame
     * in ticks. Never blocks: a full ring drops its oldest frames. Returns a
     * status. The playback core's
     * thread. */
    int (*audio_write)(void *user, const uint8_t *const *planes, const int *bytes,
                       int frames, int64_t pts);
    /** Slot 11: the audio clock in ticks (see mavo_audio_clock_ticks()); -1
     * when no clock runs. The playback core's thread. */
    int64_t (*audio_clock_now)(void *user);
    /** Slot 12: drops everything queued and resets the clock (a seek).
     * Returns a status. The playback core's
     * thread. */
    int (*audio_flush)(void *user);
    /** Slot 13: stores a subtitle bitmap of w x h RGBA pixels (\p stride bytes
     * a row, copied during the call) to blend at x, y over every drawn frame;
     * pts and duration in ticks. Returns a status. The playback core's thread. */
    int (*subtitle_overlay)(void *user, const uint8_t *rgba, int w, int h, int stride,
                            int x, int y, int64_t pts, int64_t duration);
    /** Slot 14: hides the stored subtitle bitmap. Returns a status. The
     * playback core's thread. */
    int (*subtitle_clear)(void *user);
    void *slot15; /**< null */
    void *slot16; /**< null */
    void *slot17; /**< null */
    /** Slot 18, version 2 only (null in version 1): with a null format name
     * the same as audio_configure. With a name ("ac3", "eac3", "dts",
     * "truehd") and sample format 1 (16-bit IEC 61937 words) it restarts the
     * stream for IEC958 passthrough when the configuration's "spdif" list
     * admits the format, and waits up to "iec_wait_ms" for PipeWire's answer;
     * when passthrough cannot be had it returns #MAVO_EUNSUPPORTED (after a
     * refused start, audio is back on PCM at the configured format). The
     * fourth integer argument is not read. The playback core's thread. */
    int (*audio_configure_ex)(void *user, int rate, int channels, int sample_fmt,
                              intptr_t unused, const char *iec958_codec);
    /** Slot 19, version 2 only: counts a discontinuity the host reports.
     * Returns 0. The playback core's
     * thread. */
    int (*audio_discontinuity)(void *user);
    void *slot20_27[8]; /**< null */
} lb_backend;

/** \cond MAVO_INTERNAL */
#if defined(__cplusplus)
#define MAVO_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define MAVO_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

MAVO_STATIC_ASSERT(sizeof(lb_video_frame) == 64, "lb_video_frame size");
MAVO_STATIC_ASSERT(offsetof(lb_video_frame, width) == 0, "lb_video_frame.width");
MAVO_STATIC_ASSERT(offsetof(lb_video_frame, height) == 4, "lb_video_frame.height");
MAVO_STATIC_ASSERT(offsetof(lb_video_frame, pix_fmt) == 8, "lb_video_frame.pix_fmt");
MAVO_STATIC_ASSERT(offsetof(lb_video_frame, data) == 16, "lb_video_frame.data");
MAVO_STATIC_ASSERT(offsetof(lb_video_frame, stride) == 48, "lb_video_frame.stride");

MAVO_STATIC_ASSERT(sizeof(lb_hdr_metadata) == 104, "lb_hdr_metadata size");
MAVO_STATIC_ASSERT(offsetof(lb_hdr_metadata, has_color) == 0, "lb_hdr_metadata.has_color");
MAVO_STATIC_ASSERT(offsetof(lb_hdr_metadata, matrix) == 12, "lb_hdr_metadata.matrix");

MAVO_STATIC_ASSERT(sizeof(lb_hw_stream_info) == 88, "lb_hw_stream_info size");
MAVO_STATIC_ASSERT(offsetof(lb_hw_stream_info, codec_name) == 0, "codec_name");
MAVO_STATIC_ASSERT(offsetof(lb_hw_stream_info, time_base_num) == 68, "time_base_num");
MAVO_STATIC_ASSERT(offsetof(lb_hw_stream_info, time_base_den) == 72, "time_base_den");
MAVO_STATIC_ASSERT(offsetof(lb_hw_stream_info, codec_params) == 80, "codec_params");

MAVO_STATIC_ASSERT(sizeof(lb_hw_frame) == 40, "lb_hw_frame size");
MAVO_STATIC_ASSERT(offsetof(lb_hw_frame, frame) == 0, "lb_hw_frame.frame");
MAVO_STATIC_ASSERT(offsetof(lb_hw_frame, width) == 8, "lb_hw_frame.width");
MAVO_STATIC_ASSERT(offsetof(lb_hw_frame, height) == 12, "lb_hw_frame.height");
MAVO_STATIC_ASSERT(offsetof(lb_hw_frame, format) == 16, "lb_hw_frame.format");
MAVO_STATIC_ASSERT(offsetof(lb_hw_frame, pts_ticks) == 24, "lb_hw_frame.pts_ticks");

MAVO_STATIC_ASSERT(sizeof(lb_backend) == 248, "lb_backend size");
MAVO_STATIC_ASSERT(offsetof(lb_backend, version) == 0, "lb_backend.version");
MAVO_STATIC_ASSERT(offsetof(lb_backend, reserved) == 4, "lb_backend.reserved");
MAVO_STATIC_ASSERT(offsetof(lb_backend, name) == 8, "lb_backend.name");
MAVO_STATIC_ASSERT(offsetof(lb_backend, user) == 16, "lb_backend.user");
MAVO_STATIC_ASSERT(offsetof(lb_backend, hw_probe) == 24, "slot 0");
MAVO_STATIC_ASSERT(offsetof(lb_backend, hw_open) == 32, "slot 1");
MAVO_STATIC_ASSERT(offsetof(lb_backend, hw_submit) == 40, "slot 2");
MAVO_STATIC_ASSERT(offsetof(lb_backend, hw_receive) == 48, "slot 3");
MAVO_STATIC_ASSERT(offsetof(lb_backend, hw_flush) == 56, "slot 4");
MAVO_STATIC_ASSERT(offsetof(lb_backend, hw_close) == 64, "slot 5");
MAVO_STATIC_ASSERT(offsetof(lb_backend, hw_frame_free) == 72, "slot 6");
MAVO_STATIC_ASSERT(offsetof(lb_backend, video_present) == 80, "slot 7");
MAVO_STATIC_ASSERT(offsetof(lb_backend, video_set_hdr) == 88, "slot 8");
MAVO_STATIC_ASSERT(offsetof(lb_backend, audio_configure) == 96, "slot 9");
MAVO_STATIC_ASSERT(offsetof(lb_backend, audio_write) == 104, "slot 10");
MAVO_STATIC_ASSERT(offsetof(lb_backend, audio_clock_now) == 112, "slot 11");
MAVO_STATIC_ASSERT(offsetof(lb_backend, audio_flush) == 120, "slot 12");
MAVO_STATIC_ASSERT(offsetof(lb_backend, subtitle_overlay) == 128, "slot 13");
MAVO_STATIC_ASSERT(offsetof(lb_backend, subtitle_clear) == 136, "slot 14");
MAVO_STATIC_ASSERT(offsetof(lb_backend, slot15) == 144, "slot 15");
MAVO_STATIC_ASSERT(offsetof(lb_backend, audio_configure_ex) == 168, "slot 18");
MAVO_STATIC_ASSERT(offsetof(lb_backend, audio_discontinuity) == 176, "slot 19");
MAVO_STATIC_ASSERT(offsetof(lb_backend, slot20_27) == 184, "slots 20 to 27");
/** \endcond */

#ifdef __cplusplus
}
#endif

#endif
