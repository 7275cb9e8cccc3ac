// SPDX-License-Identifier: MIT
/* Control interface of the fake codec library (fake_codec.c), shared by the
 * fake and the tests that load it. The tests reach these functions with dlsym
 * on the fake's handle. */
#ifndef MAVO_FAKE_CODEC_H
#define MAVO_FAKE_CODEC_H

#ifdef __cplusplus
extern "C" {
#endif

enum fake_key {
    /* Behaviour (set by tests; fake_codec_reset restores the defaults). */
    FAKE_QUEUE_DEPTH,      /* decoded frames waiting before send says EAGAIN (default 2) */
    FAKE_OFFER_VAAPI,      /* get_format is offered the VAAPI format (default 1) */
    FAKE_SW_FORMAT,        /* the surface pool's software format; -1 (default): the layout
                              the stream's own format gives (NV12 for 8-bit 4:2:0) */
    FAKE_DRM_LAYERS,       /* 2: one layer per plane (default), 1: one two-plane layer */
    FAKE_DRM_LAYER1_PLANES,/* 0: layer 1 of a two-layer mapping has no planes (default 1) */
    FAKE_MODIFIER,         /* format modifier of the mapped object (default 0, linear) */
    FAKE_FAIL_DEVICE,      /* av_hwdevice_ctx_create returns this when non-zero */
    FAKE_FAIL_ALLOC_CONTEXT, /* non-zero: avcodec_alloc_context3 returns null */
    FAKE_FAIL_PARAMS,      /* avcodec_parameters_to_context returns this when non-zero */
    FAKE_FAIL_OPEN,        /* avcodec_open2 returns this when non-zero */
    FAKE_FAIL_PACKET_ALLOC,/* non-zero: av_packet_alloc returns null */
    FAKE_FAIL_NEW_PACKET,  /* av_new_packet returns this when non-zero */
    FAKE_FAIL_FRAME_ALLOC, /* non-zero: av_frame_alloc returns null */
    FAKE_FAIL_SEND,        /* avcodec_send_packet returns this for pictures when non-zero */
    FAKE_FAIL_RECEIVE,     /* avcodec_receive_frame returns this when non-zero */
    FAKE_FAIL_TRANSFER,    /* av_hwframe_transfer_data returns this when non-zero */
    FAKE_FAIL_MAP,         /* av_hwframe_map returns this when non-zero */
    FAKE_FAIL_DEVICE_REF,  /* non-zero: av_buffer_ref of the device context returns null */
    FAKE_NO_GET_FORMAT,    /* non-zero: the decoder never asks get_format and decodes NV12
                              in software (a decoder without hardware support) */
    FAKE_OFFER_OTHER_HW,   /* get_format is also offered CUDA (before VAAPI) and VDPAU
                              (after it), as libavcodec lists them (default 1) */
    FAKE_COLOR_RANGE,      /* color_range of decoded frames (default unspecified) */
    FAKE_COLORSPACE,       /* colorspace of decoded frames (default unspecified) */
    FAKE_AUX_PLANES,       /* compression planes each layer carries after its main ones */
    FAKE_DPB,              /* surfaces the decoder keeps as references (default 4) */
    FAKE_REFUSE_EXPORT,    /* non-zero: av_hwframe_map logs libavutil's export refusal on
                              the frames context and fails with AVERROR(EIO); values above
                              1 tint the level (bits 8 and up) with the value - 1 */
    /* Observations (read by tests). */
    FAKE_LIVE_FRAMES,      /* AVFrame records allocated and not yet freed */
    FAKE_LIVE_PACKETS,
    FAKE_LIVE_BUFFERS,     /* AVBuffer objects still referenced */
    FAKE_LIVE_CONTEXTS,
    FAKE_LIVE_FDS,         /* DMA-BUF descriptors handed out by mappings and not closed */
    FAKE_DEVICE_CREATES,   /* av_hwdevice_ctx_create calls */
    FAKE_DEVICE_NAMED,     /* the last creation was given a device path */
    FAKE_SENDS,            /* avcodec_send_packet calls */
    FAKE_DRAIN_SENDS,      /* of those, end-of-stream signals */
    FAKE_TRANSFERS,
    FAKE_MAPS,
    FAKE_LAST_EXTRA_HW_FRAMES, /* extra_hw_frames of the last opened context */
    FAKE_LAST_TB_NUM,      /* pkt_timebase of the last opened context */
    FAKE_LAST_TB_DEN,
    FAKE_LAST_HAS_DEVICE,  /* the last opened context had hw_device_ctx */
    FAKE_LAST_PKT_FLAGS,   /* flags of the last picture packet sent */
    FAKE_LAST_PKT_DTS,
    FAKE_SYNCS,            /* vaSyncSurface calls that named a live surface */
    FAKE_POOL_SIZE,        /* surfaces in the pool of the last context that chose VAAPI */
    FAKE_POOL_DRY,         /* decodes refused because every surface of the pool was in use */
    FAKE_GET_FORMAT_CALLS, /* get_format calls */
    FAKE_OTHER_HW_TRIED,   /* hardware formats other than VAAPI that get_format picked */
    FAKE_LOG_CALLBACK_SETS,/* av_log_set_callback calls (never reset) */
    FAKE_KEY_COUNT
};

/* Packet payloads the fake decodes: FAKE_MAGIC, then a flags byte at offset 4,
 * padded to at least FAKE_PACKET_MIN bytes. Anything else is invalid data. */
#define FAKE_MAGIC "FAKE"
#define FAKE_PACKET_MIN 8
#define FAKE_PKT_NO_BEST_EFFORT 1 /* the frame carries no best-effort timestamp */
#define FAKE_PKT_NO_PTS 2         /* ... and no pts either */
#define FAKE_PKT_BEST_FROM_DTS 4  /* best-effort timestamp = the packet's dts */

/* Profiles the fake "driver" cannot decode (libavcodec's numbers): H.264
 * High 10, High 4:2:2 and High 4:4:4 Predictive. Picking VAAPI for such a
 * stream fails its set-up, and get_format is asked again without it. */
#define FAKE_H264_HIGH10 110
#define FAKE_H264_HIGH422 122
#define FAKE_H264_HIGH444 244

/* Content of a surface that was exported before its decode finished: what a
 * driver shows when nothing waited for the decode (zero luma and chroma,
 * drawn as dark green). */
#define FAKE_STALE_BYTE 0

/* The known picture: four quadrants (top-left, top-right, bottom-left,
 * bottom-right) of limited-range BT.601 red, green, blue and white. */
#define FAKE_Q_Y {81, 145, 41, 235}
#define FAKE_Q_U {90, 54, 240, 128}
#define FAKE_Q_V {240, 34, 110, 128}

/* Row pitch and plane height of the fake's surfaces and copies: the width
 * rounded up to 64 bytes and the height to 16 rows. */
#define FAKE_PITCH(w) ((((w) + 63) / 64) * 64)
#define FAKE_ALIGNED_H(h) ((((h) + 15) / 16) * 16)

void fake_codec_reset(void);
void fake_codec_set(int key, long long value);
long long fake_codec_get(int key);
/* Puts libavutil's default log callback back, as a host setting its own would
 * replace the one in place. */
void fake_codec_log_default(void);
/* The device path of the last av_hwdevice_ctx_create ("" when none was given). */
const char *fake_codec_last_device(void);

#ifdef __cplusplus
}
#endif

#endif
