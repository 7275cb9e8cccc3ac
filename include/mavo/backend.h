/* Host-facing records of the mavo back end: the operation table and the frame,
 * colour and hardware-decoding records that cross the library boundary.
 * Layouts are fixed to the byte (x86-64, little-endian) and checked below. */
#ifndef MAVO_BACKEND_H
#define MAVO_BACKEND_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes returned by every int-returning operation. */
#define MAVO_OK 0
#define MAVO_EINVAL (-4)
#define MAVO_ENOMEM (-5)
#define MAVO_ENOTREADY (-8)
#define MAVO_EUNSUPPORTED (-9)
#define MAVO_EPLATFORM (-12)

/* Times, durations and clock values: signed 64-bit counts of 100 ns. */
#define MAVO_TICKS_PER_SECOND 10000000LL

/* A software frame: plane pointers and strides in bytes. A stride of 0 or
 * less selects the format's packed row size. Plane 3 is never read. */
typedef struct lb_video_frame {
    int32_t width;
    int32_t height;
    int32_t pix_fmt; /* codec library pixel format number */
    int32_t reserved;
    const uint8_t *data[4];
    int32_t stride[4];
} lb_video_frame;

/* Colour description of a stream; copied whole, two fields interpreted. */
typedef struct lb_hdr_metadata {
    int32_t has_color;       /* non-zero: the record carries a colour description */
    int32_t color_primaries; /* carried, not interpreted */
    int32_t color_transfer;  /* carried, not interpreted */
    int32_t matrix;          /* matrix coefficients, ITU-T H.273 numbering */
    uint8_t host[88];        /* carried, not interpreted */
} lb_hdr_metadata;

/* A stream to probe or to open a decoder for (built by the host). */
typedef struct lb_hw_stream_info {
    const char *codec_name;   /* may be null; used in messages only */
    uint8_t host0[60];        /* the host's own fields */
    int32_t time_base_num;    /* time base of the packet timestamps */
    int32_t time_base_den;
    int32_t host1;            /* the host's own field */
    const void *codec_params; /* AVCodecParameters * of the same libavcodec */
} lb_hw_stream_info;

/* A decoded frame handed to the host by lb_hw_receive. */
typedef struct lb_hw_frame {
    void *frame;       /* the decoded AVFrame, owned until lb_hw_frame_free */
    int32_t width;
    int32_t height;
    int32_t format;    /* codec library pixel format number */
    int32_t reserved0;
    int64_t pts_ticks; /* 0 when the frame carries no timestamp */
    int64_t reserved1;
} lb_hw_frame;

/* A decode session; opaque to the host. */
typedef struct lb_hw_decoder lb_hw_decoder;

/* The operation table. Every operation takes the table's user pointer first. */
typedef struct lb_backend {
    int32_t version; /* 2, or 1 when the configuration asks for "abi" 1 */
    int32_t reserved;
    const char *name; /* "linux-egl-pipewire" */
    void *user;       /* the instance that filled the table */

    int (*hw_probe)(void *user, const lb_hw_stream_info *info);
    lb_hw_decoder *(*hw_open)(void *user, const lb_hw_stream_info *info);
    int (*hw_submit)(void *user, lb_hw_decoder *dec, const uint8_t *data, int size,
                     int64_t pts, int64_t dts, int keyframe);
    int (*hw_receive)(void *user, lb_hw_decoder *dec, lb_hw_frame *out);
    int (*hw_flush)(void *user, lb_hw_decoder *dec);
    void (*hw_close)(void *user, lb_hw_decoder *dec);
    void (*hw_frame_free)(void *user, lb_hw_frame *frame);
    int (*video_present)(void *user, const lb_hw_frame *hw, const lb_video_frame *sw,
                         int64_t pts, int64_t duration);
    int (*video_set_hdr)(void *user, const lb_hdr_metadata *hdr);
    int (*audio_configure)(void *user, int rate, int channels, int sample_fmt);
    int (*audio_write)(void *user, const uint8_t *const *planes, const int *bytes,
                       int frames, int64_t pts);
    int64_t (*audio_clock_now)(void *user);
    int (*audio_flush)(void *user);
    int (*subtitle_overlay)(void *user, const uint8_t *rgba, int w, int h, int stride,
                            int x, int y, int64_t pts, int64_t duration);
    int (*subtitle_clear)(void *user);
    void *slot15;
    void *slot16;
    void *slot17;
    /* Version 2 only (null in version 1). The fourth integer argument is not read. */
    int (*audio_configure_ex)(void *user, int rate, int channels, int sample_fmt,
                              intptr_t unused, const char *iec958_codec);
    int (*audio_discontinuity)(void *user);
    void *slot20_27[8];
} lb_backend;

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

#ifdef __cplusplus
}
#endif

#endif
