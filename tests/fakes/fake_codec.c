// SPDX-License-Identifier: MIT
/* A stand-in for libavcodec and libavutil with a VAAPI device, and for
 * libva's vaSyncSurface, for machines without a VAAPI driver or render node.
 * It exports the eighteen entry points the back end resolves (and the two
 * unref calls its own code uses), the optional name and codec-list calls, and
 * the two version queries it checks, all in one object linked -Bsymbolic (so
 * its own calls never reach a real copy loaded in the same process), with the
 * record layouts of the installed FFmpeg headers. Its "decoder" turns packets
 * that start with FAKE_MAGIC into frames holding a known NV12 picture: VAAPI
 * surfaces backed by memfd from a pool of libavcodec's fixed size (pending
 * until synced, copied back on transfer, exported as DRM PRIME descriptors on
 * mapping, with compression planes when asked), or software NV12 frames when
 * get_format picks a software format. get_format is offered other hardware
 * formats around VAAPI and asked again after a VAAPI set-up for a profile the
 * "driver" lacks. Every step can be made to fail through fake_codec_set. */
#define _GNU_SOURCE
#include "fake_codec.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
#include <libavutil/hwcontext_drm.h>

#define EXPORT __attribute__((visibility("default")))

#define FOURCC(a, b, c, d)                                                                       \
    ((uint32_t)(a) | ((uint32_t)(b) << 8) | ((uint32_t)(c) << 16) | ((uint32_t)(d) << 24))
#define FOURCC_R8 FOURCC('R', '8', ' ', ' ')
#define FOURCC_GR88 FOURCC('G', 'R', '8', '8')
#define FOURCC_NV12 FOURCC('N', 'V', '1', '2')

#define MAX_QUEUE 16

static long long g_knob[FAKE_KEY_COUNT];
static char g_last_device[256];

static void set_defaults(void)
{
    memset(g_knob, 0, sizeof g_knob);
    g_knob[FAKE_QUEUE_DEPTH] = 2;
    g_knob[FAKE_OFFER_VAAPI] = 1;
    g_knob[FAKE_DRM_LAYERS] = 2;
    g_knob[FAKE_DRM_LAYER1_PLANES] = 1;
    g_knob[FAKE_SW_FORMAT] = -1;
    g_knob[FAKE_OFFER_OTHER_HW] = 1;
    g_knob[FAKE_COLOR_RANGE] = AVCOL_RANGE_UNSPECIFIED;
    g_knob[FAKE_COLORSPACE] = AVCOL_SPC_UNSPECIFIED;
    g_knob[FAKE_DPB] = 4;
}

__attribute__((constructor)) static void fake_init(void)
{
    set_defaults();
}

/* Resets behaviour and the call counters; the live-object counts stay (they
 * describe objects that still exist). */
EXPORT void fake_codec_reset(void)
{
    long long live[FAKE_KEY_COUNT];
    memcpy(live, g_knob, sizeof live);
    set_defaults();
    g_knob[FAKE_LIVE_FRAMES] = live[FAKE_LIVE_FRAMES];
    g_knob[FAKE_LIVE_PACKETS] = live[FAKE_LIVE_PACKETS];
    g_knob[FAKE_LIVE_BUFFERS] = live[FAKE_LIVE_BUFFERS];
    g_knob[FAKE_LIVE_CONTEXTS] = live[FAKE_LIVE_CONTEXTS];
    g_knob[FAKE_LIVE_FDS] = live[FAKE_LIVE_FDS];
    g_knob[FAKE_LOG_CALLBACK_SETS] = live[FAKE_LOG_CALLBACK_SETS];
    g_last_device[0] = '\0';
}

EXPORT void fake_codec_set(int key, long long value)
{
    if (key >= 0 && key < FAKE_KEY_COUNT)
        g_knob[key] = value;
}

EXPORT long long fake_codec_get(int key)
{
    return key >= 0 && key < FAKE_KEY_COUNT ? g_knob[key] : 0;
}

EXPORT const char *fake_codec_last_device(void)
{
    return g_last_device;
}

/* ---- versions ------------------------------------------------------------ */

/* The majors of the headers it was built with, or others (FAKE_MAJOR_OFFSET)
 * to stand for a library of the wrong major. */
#ifndef FAKE_MAJOR_OFFSET
#define FAKE_MAJOR_OFFSET 0
#endif

EXPORT unsigned avcodec_version(void)
{
    return LIBAVCODEC_VERSION_INT + ((unsigned)FAKE_MAJOR_OFFSET << 16);
}

EXPORT unsigned avutil_version(void)
{
    return LIBAVUTIL_VERSION_INT + ((unsigned)FAKE_MAJOR_OFFSET << 16);
}

/* ---- buffers (libavutil) ------------------------------------------------ */

struct AVBuffer {
    int refcount;
    uint8_t *data;
    size_t size;
    void (*free_fn)(void *opaque, uint8_t *data);
    void *opaque;
};

static void free_plain(void *opaque, uint8_t *data)
{
    (void)opaque;
    free(data);
}

/* Wraps data in a new buffer with one reference; null (data freed by free_fn)
 * when out of memory. */
static AVBufferRef *buffer_create(uint8_t *data, size_t size,
                                  void (*free_fn)(void *, uint8_t *), void *opaque)
{
    AVBuffer *b = calloc(1, sizeof *b);
    AVBufferRef *ref = calloc(1, sizeof *ref);
    if (!b || !ref) {
        free(b);
        free(ref);
        free_fn(opaque, data);
        return NULL;
    }
    b->refcount = 1;
    b->data = data;
    b->size = size;
    b->free_fn = free_fn;
    b->opaque = opaque;
    ref->buffer = b;
    ref->data = data;
    ref->size = size;
    g_knob[FAKE_LIVE_BUFFERS]++;
    return ref;
}

static void free_device(void *opaque, uint8_t *data);

EXPORT AVBufferRef *av_buffer_ref(const AVBufferRef *buf)
{
    if (!buf)
        return NULL;
    if (g_knob[FAKE_FAIL_DEVICE_REF] && buf->buffer->free_fn == free_device)
        return NULL;
    AVBufferRef *ref = malloc(sizeof *ref);
    if (!ref)
        return NULL;
    *ref = *buf;
    buf->buffer->refcount++;
    return ref;
}

EXPORT void av_buffer_unref(AVBufferRef **buf)
{
    if (!buf || !*buf)
        return;
    AVBuffer *b = (*buf)->buffer;
    free(*buf);
    *buf = NULL;
    if (--b->refcount == 0) {
        b->free_fn(b->opaque, b->data);
        free(b);
        g_knob[FAKE_LIVE_BUFFERS]--;
    }
}

/* ---- log (libavutil) ---------------------------------------------------- */

/* As libavutil's: one callback per process, no getter, and a default that
 * prints "[name @ 0x...] text" to standard error up to the info level. */
static const char *class_item_name(void *ctx)
{
    return (*(const AVClass **)ctx)->class_name;
}

static const AVClass k_codec_class = {.class_name = "h264", .item_name = class_item_name,
                                      .version = LIBAVUTIL_VERSION_INT};
static const AVClass k_frames_class = {.class_name = "AVHWFramesContext",
                                       .item_name = class_item_name,
                                       .version = LIBAVUTIL_VERSION_INT};
static const AVClass k_device_class = {.class_name = "AVHWDeviceContext",
                                       .item_name = class_item_name,
                                       .version = LIBAVUTIL_VERSION_INT};

EXPORT void av_log_default_callback(void *avcl, int level, const char *fmt, va_list vl)
{
    if (level >= 0)
        level &= 0xff; /* the bits above are a colour hint */
    if (level > AV_LOG_INFO)
        return;
    const AVClass *c = avcl ? *(const AVClass **)avcl : NULL;
    char text[1024];
    vsnprintf(text, sizeof text, fmt, vl);
    if (c)
        fprintf(stderr, "[%s @ %p] %s", c->item_name(avcl), avcl, text);
    else
        fputs(text, stderr);
    fflush(stderr);
}

static void (*g_log_callback)(void *, int, const char *, va_list) = av_log_default_callback;

EXPORT void av_log_set_callback(void (*callback)(void *, int, const char *, va_list))
{
    g_log_callback = callback;
    g_knob[FAKE_LOG_CALLBACK_SETS]++;
}

EXPORT void av_log(void *avcl, int level, const char *fmt, ...)
{
    va_list vl;
    va_start(vl, fmt);
    g_log_callback(avcl, level, fmt, vl);
    va_end(vl);
}

/* For tests: puts the default callback back (a host taking the log over). */
EXPORT void fake_codec_log_default(void)
{
    g_log_callback = av_log_default_callback;
}

/* ---- frames (libavutil) ------------------------------------------------- */

static void frame_defaults(AVFrame *f)
{
    memset(f, 0, sizeof *f);
    f->format = -1;
    f->pts = AV_NOPTS_VALUE;
    f->pkt_dts = AV_NOPTS_VALUE;
    f->best_effort_timestamp = AV_NOPTS_VALUE;
}

EXPORT AVFrame *av_frame_alloc(void)
{
    if (g_knob[FAKE_FAIL_FRAME_ALLOC])
        return NULL;
    AVFrame *f = malloc(sizeof *f);
    if (!f)
        return NULL;
    frame_defaults(f);
    g_knob[FAKE_LIVE_FRAMES]++;
    return f;
}

EXPORT void av_frame_unref(AVFrame *f)
{
    if (!f)
        return;
    for (int i = 0; i < AV_NUM_DATA_POINTERS; i++)
        av_buffer_unref(&f->buf[i]);
    av_buffer_unref(&f->hw_frames_ctx);
    frame_defaults(f);
}

EXPORT void av_frame_free(AVFrame **f)
{
    if (!f || !*f)
        return;
    av_frame_unref(*f);
    free(*f);
    *f = NULL;
    g_knob[FAKE_LIVE_FRAMES]--;
}

/* ---- the picture ---------------------------------------------------------- */

/* Writes the known picture at w x h into NV12 planes of the given pitch. */
static void draw_picture(uint8_t *y, uint8_t *uv, int pitch, int w, int h)
{
    static const uint8_t qy[4] = FAKE_Q_Y, qu[4] = FAKE_Q_U, qv[4] = FAKE_Q_V;
    for (int r = 0; r < h; r++)
        for (int c = 0; c < w; c++)
            y[(size_t)r * pitch + c] = qy[(r >= h / 2) * 2 + (c >= w / 2)];
    int cw = (w + 1) / 2, ch = (h + 1) / 2;
    for (int r = 0; r < ch; r++)
        for (int c = 0; c < cw; c++) {
            int q = (2 * r >= h / 2) * 2 + (2 * c >= w / 2);
            uv[(size_t)r * pitch + 2 * c] = qu[q];
            uv[(size_t)r * pitch + 2 * c + 1] = qv[q];
        }
}

/* ---- device and surfaces ---------------------------------------------------- */

/* The device's hwctx as libavutil lays it out for VAAPI (AVVAAPIDeviceContext:
 * the VADisplay, then the driver quirks), and the one display the fake has. */
struct vaapi_device_hwctx {
    void *display;
    unsigned int driver_quirks;
};
static int g_display;

static void free_device(void *opaque, uint8_t *data)
{
    (void)opaque;
    AVHWDeviceContext *dc = (AVHWDeviceContext *)data;
    free(dc->hwctx);
    free(data);
}

EXPORT int av_hwdevice_ctx_create(AVBufferRef **device_ctx, enum AVHWDeviceType type,
                                  const char *device, AVDictionary *opts, int flags)
{
    (void)opts;
    (void)flags;
    g_knob[FAKE_DEVICE_CREATES]++;
    g_knob[FAKE_DEVICE_NAMED] = device != NULL;
    snprintf(g_last_device, sizeof g_last_device, "%s", device ? device : "");
    if (g_knob[FAKE_FAIL_DEVICE])
        return (int)g_knob[FAKE_FAIL_DEVICE];
    if (type != AV_HWDEVICE_TYPE_VAAPI)
        return AVERROR(ENOSYS);
    AVHWDeviceContext *dc = calloc(1, sizeof *dc);
    if (!dc)
        return AVERROR(ENOMEM);
    dc->type = type;
    dc->av_class = &k_device_class;
    struct vaapi_device_hwctx *hw = calloc(1, sizeof *hw);
    if (!hw) {
        free(dc);
        return AVERROR(ENOMEM);
    }
    hw->display = &g_display;
    dc->hwctx = hw;
    AVBufferRef *ref = buffer_create((uint8_t *)dc, sizeof *dc, free_device, NULL);
    if (!ref)
        return AVERROR(ENOMEM);
    *device_ctx = ref;
    return 0;
}

/* The surface pool behind hw_frames_ctx: a fixed number of surfaces, as
 * libavcodec's VAAPI decoder allocates them. */
struct pool {
    AVHWFramesContext fc; /* first: the buffer's data is the frames context */
    int size;
    int live;
};

static void free_pool(void *opaque, uint8_t *data)
{
    (void)opaque;
    struct pool *p = (struct pool *)data;
    av_buffer_unref(&p->fc.device_ref);
    free(p);
}

/* One decoded surface: the NV12 picture in a memfd, mapped while it lives,
 * followed by room for compression planes. A surface is "pending" until
 * something waits for its decode (vaSyncSurface, or a transfer, which syncs
 * inside libavutil): until then its memory holds FAKE_STALE_BYTE, as a
 * driver's does while the decode still runs. */
#define AUX_BYTES 8192
#define MAX_SURFACES 1024

struct surface {
    int fd;
    uint8_t *map;
    size_t size;     /* the whole object: picture and compression planes */
    size_t pic_size; /* the NV12 picture */
    int pitch;
    int aligned_h;
    int w, h;
    int pending;
    unsigned id; /* VASurfaceID: the frame carries it in data[3] */
    struct pool *pool;    /* counted in its live surfaces */
    AVBufferRef *pool_ref; /* keeps the pool while a mapping holds the surface */
};

static struct surface *g_surfaces[MAX_SURFACES];

static void surface_sync(struct surface *s)
{
    if (!s->pending)
        return;
    draw_picture(s->map, s->map + (size_t)s->pitch * s->aligned_h, s->pitch, s->w, s->h);
    s->pending = 0;
}

static void free_surface(void *opaque, uint8_t *data)
{
    (void)data;
    struct surface *s = opaque;
    if (s->id)
        g_surfaces[s->id - 1] = NULL;
    if (s->pool)
        s->pool->live--;
    av_buffer_unref(&s->pool_ref);
    if (s->map)
        munmap(s->map, s->size);
    if (s->fd >= 0)
        close(s->fd);
    free(s);
}

static struct surface *surface_new(int w, int h)
{
    struct surface *s = calloc(1, sizeof *s);
    if (!s)
        return NULL;
    s->fd = -1;
    for (unsigned i = 0; i < MAX_SURFACES && !s->id; i++)
        if (!g_surfaces[i]) {
            g_surfaces[i] = s;
            s->id = i + 1;
        }
    if (!s->id) {
        free(s);
        return NULL;
    }
    s->w = w;
    s->h = h;
    s->pending = 1;
    s->pitch = FAKE_PITCH(w);
    s->aligned_h = FAKE_ALIGNED_H(h);
    s->pic_size = (size_t)s->pitch * s->aligned_h * 3 / 2;
    s->size = s->pic_size + AUX_BYTES;
    s->fd = memfd_create("fake-vaapi-surface", MFD_CLOEXEC);
    if (s->fd < 0 || ftruncate(s->fd, (off_t)s->size) != 0) {
        free_surface(s, NULL);
        return NULL;
    }
    s->map = mmap(NULL, s->size, PROT_READ | PROT_WRITE, MAP_SHARED, s->fd, 0);
    if (s->map == MAP_FAILED) {
        s->map = NULL;
        free_surface(s, NULL);
        return NULL;
    }
    memset(s->map, FAKE_STALE_BYTE, s->pic_size);
    return s;
}

/* libva's wait for a surface's decode. */
EXPORT int vaSyncSurface(void *display, unsigned int id)
{
    if (display != &g_display)
        return 6; /* VA_STATUS_ERROR_INVALID_DISPLAY */
    if (id == 0 || id > MAX_SURFACES || !g_surfaces[id - 1])
        return 7; /* VA_STATUS_ERROR_INVALID_SURFACE */
    surface_sync(g_surfaces[id - 1]);
    g_knob[FAKE_SYNCS]++;
    return 0;
}

/* The driver's profile list (libva's numbers) with the entry points of
 * each: H.264 Constrained Baseline, Main and High, HEVC Main and Main 10 and
 * VP9 profile 0 for decoding (VAEntrypointVLD, 1); AV1 profile 0 for
 * encoding only (VAEntrypointEncSlice, 6). */
static const struct {
    int profile, entrypoint;
} g_va_profiles[] = {{13, 1}, {6, 1}, {7, 1}, {17, 1}, {18, 1}, {19, 1}, {32, 6}};
#define VA_PROFILES ((int)(sizeof g_va_profiles / sizeof g_va_profiles[0]))

EXPORT int vaMaxNumProfiles(void *display)
{
    return display == &g_display ? 32 : 0;
}

EXPORT int vaQueryConfigProfiles(void *display, int *profiles, int *count)
{
    if (display != &g_display)
        return 6;
    for (int i = 0; i < VA_PROFILES; i++)
        profiles[i] = g_va_profiles[i].profile;
    *count = VA_PROFILES;
    return 0;
}

EXPORT int vaMaxNumEntrypoints(void *display)
{
    return display == &g_display ? 8 : 0;
}

EXPORT int vaQueryConfigEntrypoints(void *display, int profile, int *entrypoints, int *count)
{
    if (display != &g_display)
        return 6;
    *count = 0;
    for (int i = 0; i < VA_PROFILES; i++)
        if (g_va_profiles[i].profile == profile)
            entrypoints[(*count)++] = g_va_profiles[i].entrypoint;
    return *count ? 0 : 12; /* VA_STATUS_ERROR_UNSUPPORTED_PROFILE */
}

/* ---- names ------------------------------------------------------------------ */

EXPORT const char *avcodec_profile_name(enum AVCodecID id, int profile)
{
    if (id == AV_CODEC_ID_VP9 && profile >= 0 && profile <= 3) {
        static const char *const vp9[] = {"Profile 0", "Profile 1", "Profile 2", "Profile 3"};
        return vp9[profile];
    }
    if (id == AV_CODEC_ID_AV1 && profile == 0)
        return "Main";
    if (id != AV_CODEC_ID_H264)
        return NULL;
    switch (profile) {
    case 578: return "Constrained Baseline";
    case 66: return "Baseline";
    case 77: return "Main";
    case 100: return "High";
    case FAKE_H264_HIGH10: return "High 10";
    case FAKE_H264_HIGH422: return "High 4:2:2";
    case FAKE_H264_HIGH444: return "High 4:4:4 Predictive";
    default: return NULL;
    }
}

EXPORT const char *av_get_pix_fmt_name(enum AVPixelFormat fmt)
{
    switch (fmt) {
    case AV_PIX_FMT_YUV420P: return "yuv420p";
    case AV_PIX_FMT_NV12: return "nv12";
    case AV_PIX_FMT_YUV420P10LE: return "yuv420p10le";
    case AV_PIX_FMT_YUV422P10LE: return "yuv422p10le";
    case AV_PIX_FMT_YUV444P: return "yuv444p";
    case AV_PIX_FMT_YUV444P10LE: return "yuv444p10le";
    case AV_PIX_FMT_YUV420P12LE: return "yuv420p12le";
    case AV_PIX_FMT_P010LE: return "p010le";
    default: return NULL;
    }
}

/* ---- codecs --------------------------------------------------------------- */

static const AVCodecHWConfig cfg_vdpau = {AV_PIX_FMT_VDPAU, AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX,
                                          AV_HWDEVICE_TYPE_VDPAU};
static const AVCodecHWConfig cfg_vaapi = {
    AV_PIX_FMT_VAAPI,
    AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX | AV_CODEC_HW_CONFIG_METHOD_HW_FRAMES_CTX,
    AV_HWDEVICE_TYPE_VAAPI};
static const AVCodecHWConfig cfg_vaapi_adhoc = {AV_PIX_FMT_VAAPI, AV_CODEC_HW_CONFIG_METHOD_AD_HOC,
                                                AV_HWDEVICE_TYPE_VAAPI};

struct fake_codec {
    AVCodec codec;
    const AVCodecHWConfig *configs[3];
};

/* h264: VAAPI listed second, as real decoders do; hevc: VAAPI first; vp9: a
 * VAAPI entry without device-context support; mpeg4: another device type only;
 * mjpeg: no hardware configurations; av1: VAAPI (the driver encodes it only). */
static struct fake_codec g_codecs[] = {
    {{.name = "h264", .type = AVMEDIA_TYPE_VIDEO, .id = AV_CODEC_ID_H264}, {&cfg_vdpau, &cfg_vaapi}},
    {{.name = "hevc", .type = AVMEDIA_TYPE_VIDEO, .id = AV_CODEC_ID_HEVC}, {&cfg_vaapi}},
    {{.name = "vp9", .type = AVMEDIA_TYPE_VIDEO, .id = AV_CODEC_ID_VP9}, {&cfg_vaapi_adhoc}},
    {{.name = "mpeg4", .type = AVMEDIA_TYPE_VIDEO, .id = AV_CODEC_ID_MPEG4}, {&cfg_vdpau}},
    {{.name = "mjpeg", .type = AVMEDIA_TYPE_VIDEO, .id = AV_CODEC_ID_MJPEG}, {NULL}},
    {{.name = "av1", .type = AVMEDIA_TYPE_VIDEO, .id = AV_CODEC_ID_AV1}, {&cfg_vaapi}},
    /* After h264's own entry, so that lookups by id find that first. */
    {{.name = "h264_v4l2m2m", .type = AVMEDIA_TYPE_VIDEO, .id = AV_CODEC_ID_H264}, {NULL}},
};

EXPORT const AVCodec *av_codec_iterate(void **opaque)
{
    uintptr_t i = (uintptr_t)*opaque;
    if (i >= sizeof g_codecs / sizeof g_codecs[0])
        return NULL;
    *opaque = (void *)(i + 1);
    return &g_codecs[i].codec;
}

EXPORT int av_codec_is_decoder(const AVCodec *codec)
{
    return codec != NULL;
}

EXPORT const AVCodec *avcodec_find_decoder(enum AVCodecID id)
{
    for (size_t i = 0; i < sizeof g_codecs / sizeof g_codecs[0]; i++)
        if (g_codecs[i].codec.id == id)
            return &g_codecs[i].codec;
    return NULL;
}

EXPORT const AVCodecHWConfig *avcodec_get_hw_config(const AVCodec *codec, int index)
{
    const struct fake_codec *fc = (const struct fake_codec *)codec;
    if (!codec || index < 0 || index >= 3)
        return NULL;
    for (int i = 0; i <= index; i++)
        if (!fc->configs[i])
            return NULL;
    return fc->configs[index];
}

/* ---- decoder contexts ---------------------------------------------------------- */

#define MAX_DPB 16

struct decoder {
    int chose;           /* get_format has been asked */
    enum AVPixelFormat fmt;
    int draining;
    AVBufferRef *pool;   /* hw_frames_ctx of the surfaces */
    AVFrame *queue[MAX_QUEUE];
    int head, count;
    AVBufferRef *dpb[MAX_DPB]; /* surfaces kept as references, oldest first */
    int dpb_count;
};

EXPORT AVCodecContext *avcodec_alloc_context3(const AVCodec *codec)
{
    if (g_knob[FAKE_FAIL_ALLOC_CONTEXT])
        return NULL;
    AVCodecContext *ctx = calloc(1, sizeof *ctx);
    struct decoder *d = calloc(1, sizeof *d);
    if (!ctx || !d) {
        free(ctx);
        free(d);
        return NULL;
    }
    ctx->av_class = &k_codec_class;
    ctx->codec = codec;
    if (codec) {
        ctx->codec_id = codec->id;
        ctx->codec_type = codec->type;
    }
    ctx->priv_data = d;
    ctx->pix_fmt = AV_PIX_FMT_NONE;
    g_knob[FAKE_LIVE_CONTEXTS]++;
    return ctx;
}

EXPORT void avcodec_free_context(AVCodecContext **pctx)
{
    if (!pctx || !*pctx)
        return;
    AVCodecContext *ctx = *pctx;
    struct decoder *d = ctx->priv_data;
    if (d) {
        while (d->count > 0) {
            av_frame_free(&d->queue[d->head]);
            d->head = (d->head + 1) % MAX_QUEUE;
            d->count--;
        }
        for (int i = 0; i < d->dpb_count; i++)
            av_buffer_unref(&d->dpb[i]);
        av_buffer_unref(&d->pool);
        free(d);
    }
    av_buffer_unref(&ctx->hw_device_ctx);
    av_buffer_unref(&ctx->hw_frames_ctx);
    free(ctx);
    *pctx = NULL;
    g_knob[FAKE_LIVE_CONTEXTS]--;
}

EXPORT int avcodec_parameters_to_context(AVCodecContext *ctx, const AVCodecParameters *par)
{
    if (g_knob[FAKE_FAIL_PARAMS])
        return (int)g_knob[FAKE_FAIL_PARAMS];
    ctx->codec_type = par->codec_type;
    ctx->codec_id = par->codec_id;
    ctx->width = par->width;
    ctx->height = par->height;
    ctx->profile = par->profile;
    ctx->pix_fmt = par->format;
    return 0;
}

EXPORT int avcodec_open2(AVCodecContext *ctx, const AVCodec *codec, AVDictionary **options)
{
    (void)options;
    if (g_knob[FAKE_FAIL_OPEN])
        return (int)g_knob[FAKE_FAIL_OPEN];
    if (!ctx || (codec && ctx->codec && codec != ctx->codec))
        return AVERROR(EINVAL);
    g_knob[FAKE_LAST_EXTRA_HW_FRAMES] = ctx->extra_hw_frames;
    g_knob[FAKE_LAST_TB_NUM] = ctx->pkt_timebase.num;
    g_knob[FAKE_LAST_TB_DEN] = ctx->pkt_timebase.den;
    g_knob[FAKE_LAST_HAS_DEVICE] = ctx->hw_device_ctx != NULL;
    if (ctx->width <= 0 || ctx->height <= 0) {
        ctx->width = 64;
        ctx->height = 48;
    }
    return 0;
}

/* Profiles the fake driver lacks: a VAAPI set-up for them fails. */
static int driver_lacks(const AVCodecContext *ctx)
{
    return ctx->codec_id == AV_CODEC_ID_H264 &&
           (ctx->profile == FAKE_H264_HIGH10 || ctx->profile == FAKE_H264_HIGH422 ||
            ctx->profile == FAKE_H264_HIGH444);
}

/* The software format of the surfaces a VAAPI decode of this stream gives:
 * the layout the driver picks for the stream's sampling and depth. */
static enum AVPixelFormat surface_format(enum AVPixelFormat sw)
{
    switch (sw) {
    case AV_PIX_FMT_YUV420P10LE: return AV_PIX_FMT_P010LE;
    case AV_PIX_FMT_YUV422P10LE: return AV_PIX_FMT_Y210LE;
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_NV12: return AV_PIX_FMT_NV12;
    default: return sw; /* 4:4:4 and 12-bit layouts of their own */
    }
}

/* Surfaces of a VAAPI pool, by libavcodec's rule: four working surfaces, the
 * codec's references (16 for H.264, HEVC and AV1, 8 for VP9, 3 for VP8, 2
 * otherwise) and extra_hw_frames. The pool never grows. */
static int pool_size(const AVCodecContext *ctx)
{
    int refs = 2;
    switch (ctx->codec_id) {
    case AV_CODEC_ID_H264:
    case AV_CODEC_ID_HEVC:
    case AV_CODEC_ID_AV1: refs = 16; break;
    case AV_CODEC_ID_VP9: refs = 8; break;
    case AV_CODEC_ID_VP8: refs = 3; break;
    default: break;
    }
    return 4 + refs + (ctx->extra_hw_frames > 0 ? ctx->extra_hw_frames : 0);
}

static int setup_vaapi(AVCodecContext *ctx, struct decoder *d)
{
    if (!ctx->hw_device_ctx)
        return AVERROR(EINVAL);
    struct pool *p = calloc(1, sizeof *p);
    if (!p)
        return AVERROR(ENOMEM);
    AVHWFramesContext *fc = &p->fc;
    fc->av_class = &k_frames_class;
    fc->format = AV_PIX_FMT_VAAPI;
    fc->sw_format = g_knob[FAKE_SW_FORMAT] >= 0 ? (enum AVPixelFormat)g_knob[FAKE_SW_FORMAT]
                                                : surface_format(ctx->sw_pix_fmt);
    fc->width = FAKE_ALIGNED_H(ctx->width);
    fc->height = FAKE_ALIGNED_H(ctx->height);
    fc->device_ref = av_buffer_ref(ctx->hw_device_ctx);
    fc->device_ctx = (AVHWDeviceContext *)ctx->hw_device_ctx->data;
    p->size = pool_size(ctx);
    fc->initial_pool_size = p->size;
    g_knob[FAKE_POOL_SIZE] = p->size;
    d->pool = buffer_create((uint8_t *)p, sizeof *p, free_pool, NULL);
    return d->pool ? 0 : AVERROR(ENOMEM);
}

static void remove_format(enum AVPixelFormat *list, enum AVPixelFormat f)
{
    int j = 0;
    for (int i = 0; list[i] != AV_PIX_FMT_NONE; i++)
        if (list[i] != f)
            list[j++] = list[i];
    list[j] = AV_PIX_FMT_NONE;
}

/* Asks get_format once per context, as a decoder does on its first picture:
 * the hardware formats in libavcodec's order, then the stream's software
 * format. A hardware format whose set-up fails is taken off the list and the
 * callback asked again, as libavcodec does. */
static int choose_format(AVCodecContext *ctx, struct decoder *d)
{
    if (d->chose)
        return 0;
    ctx->sw_pix_fmt = ctx->pix_fmt >= 0 ? ctx->pix_fmt : AV_PIX_FMT_YUV420P;
    if (g_knob[FAKE_NO_GET_FORMAT] || !ctx->get_format) {
        d->fmt = AV_PIX_FMT_NV12;
        d->chose = 1;
        return 0;
    }
    enum AVPixelFormat offer[6];
    int n = 0;
    if (g_knob[FAKE_OFFER_OTHER_HW])
        offer[n++] = AV_PIX_FMT_CUDA;
    if (g_knob[FAKE_OFFER_VAAPI])
        offer[n++] = AV_PIX_FMT_VAAPI;
    if (g_knob[FAKE_OFFER_OTHER_HW])
        offer[n++] = AV_PIX_FMT_VDPAU;
    offer[n++] = ctx->sw_pix_fmt;
    offer[n] = AV_PIX_FMT_NONE;
    for (;;) {
        g_knob[FAKE_GET_FORMAT_CALLS]++;
        enum AVPixelFormat pick = ctx->get_format(ctx, offer);
        int listed = 0;
        for (int i = 0; offer[i] != AV_PIX_FMT_NONE; i++)
            listed |= offer[i] == pick;
        if (pick == AV_PIX_FMT_NONE || !listed)
            return AVERROR(EINVAL); /* "Invalid return from get_format()" */
        if (pick == AV_PIX_FMT_VAAPI) {
            if (driver_lacks(ctx)) {
                remove_format(offer, pick);
                continue;
            }
            int r = setup_vaapi(ctx, d);
            if (r < 0)
                return r;
            d->fmt = AV_PIX_FMT_VAAPI;
            break;
        }
        if (pick == AV_PIX_FMT_CUDA || pick == AV_PIX_FMT_VDPAU) {
            /* No such device here: the set-up fails and the format goes. */
            g_knob[FAKE_OTHER_HW_TRIED]++;
            remove_format(offer, pick);
            continue;
        }
        d->fmt = AV_PIX_FMT_NV12; /* decoded in software (drawn as NV12 here) */
        break;
    }
    d->chose = 1;
    return 0;
}

/* Keeps the surface as a reference, dropping the oldest beyond the depth. */
static void dpb_push(struct decoder *d, AVBufferRef *surface)
{
    long long depth = g_knob[FAKE_DPB];
    if (depth > MAX_DPB)
        depth = MAX_DPB;
    if (depth <= 0)
        return;
    AVBufferRef *ref = av_buffer_ref(surface);
    if (!ref)
        return;
    if (d->dpb_count >= depth) {
        av_buffer_unref(&d->dpb[0]);
        memmove(d->dpb, d->dpb + 1, (size_t)(d->dpb_count - 1) * sizeof d->dpb[0]);
        d->dpb_count--;
    }
    d->dpb[d->dpb_count++] = ref;
}

static int decode_picture(AVCodecContext *ctx, struct decoder *d, const AVPacket *pkt)
{
    int w = ctx->width, h = ctx->height;
    AVFrame *f = av_frame_alloc();
    if (!f)
        return AVERROR(ENOMEM);
    if (d->fmt == AV_PIX_FMT_VAAPI) {
        struct pool *p = (struct pool *)d->pool->data;
        if (p->live >= p->size) {
            /* "get_buffer() failed": every surface is in use */
            g_knob[FAKE_POOL_DRY]++;
            av_frame_free(&f);
            return AVERROR(ENOMEM);
        }
        struct surface *s = surface_new(w, h);
        if (!s) {
            av_frame_free(&f);
            return AVERROR(ENOMEM);
        }
        s->pool = p;
        p->live++;
        s->pool_ref = av_buffer_ref(d->pool);
        f->buf[0] = buffer_create((uint8_t *)s, sizeof *s, free_surface, s);
        f->hw_frames_ctx = f->buf[0] ? av_buffer_ref(d->pool) : NULL;
        if (!f->hw_frames_ctx) {
            av_frame_free(&f);
            return AVERROR(ENOMEM);
        }
        f->format = AV_PIX_FMT_VAAPI;
        /* A VAAPI frame carries its VASurfaceID in data[3]. */
        f->data[3] = (uint8_t *)(uintptr_t)s->id;
        dpb_push(d, f->buf[0]);
    } else {
        int pitch = FAKE_PITCH(w), ah = FAKE_ALIGNED_H(h);
        size_t size = (size_t)pitch * ah * 3 / 2;
        uint8_t *mem = malloc(size);
        if (!mem) {
            av_frame_free(&f);
            return AVERROR(ENOMEM);
        }
        memset(mem, 0, size);
        draw_picture(mem, mem + (size_t)pitch * ah, pitch, w, h);
        f->buf[0] = buffer_create(mem, size, free_plain, NULL);
        if (!f->buf[0]) {
            av_frame_free(&f);
            return AVERROR(ENOMEM);
        }
        f->format = AV_PIX_FMT_NV12;
        f->data[0] = mem;
        f->data[1] = mem + (size_t)pitch * ah;
        f->linesize[0] = f->linesize[1] = pitch;
    }
    f->width = w;
    f->height = h;
    f->color_range = (enum AVColorRange)g_knob[FAKE_COLOR_RANGE];
    f->colorspace = (enum AVColorSpace)g_knob[FAKE_COLORSPACE];
    int flags = pkt->size > 4 ? pkt->data[4] : 0;
    f->pts = flags & FAKE_PKT_NO_PTS ? AV_NOPTS_VALUE : pkt->pts;
    f->pkt_dts = pkt->dts;
    if (flags & (FAKE_PKT_NO_BEST_EFFORT | FAKE_PKT_NO_PTS))
        f->best_effort_timestamp = AV_NOPTS_VALUE;
    else if (flags & FAKE_PKT_BEST_FROM_DTS)
        f->best_effort_timestamp = pkt->dts;
    else
        f->best_effort_timestamp = pkt->pts;
    d->queue[(d->head + d->count) % MAX_QUEUE] = f;
    d->count++;
    return 0;
}

EXPORT int avcodec_send_packet(AVCodecContext *ctx, const AVPacket *pkt)
{
    g_knob[FAKE_SENDS]++;
    struct decoder *d = ctx ? ctx->priv_data : NULL;
    if (!d)
        return AVERROR(EINVAL);
    if (!pkt || (!pkt->data && pkt->size == 0)) {
        g_knob[FAKE_DRAIN_SENDS]++;
        if (d->draining)
            return AVERROR_EOF;
        d->draining = 1;
        return 0;
    }
    if (d->draining)
        return AVERROR_EOF;
    long long depth = g_knob[FAKE_QUEUE_DEPTH];
    if (depth > MAX_QUEUE)
        depth = MAX_QUEUE;
    if (d->count >= depth)
        return AVERROR(EAGAIN);
    if (g_knob[FAKE_FAIL_SEND])
        return (int)g_knob[FAKE_FAIL_SEND];
    if (!pkt->data || pkt->size < FAKE_PACKET_MIN || memcmp(pkt->data, FAKE_MAGIC, 4) != 0)
        return AVERROR_INVALIDDATA;
    g_knob[FAKE_LAST_PKT_FLAGS] = pkt->flags;
    g_knob[FAKE_LAST_PKT_DTS] = pkt->dts;
    int r = choose_format(ctx, d);
    if (r < 0)
        return r;
    return decode_picture(ctx, d, pkt);
}

EXPORT int avcodec_receive_frame(AVCodecContext *ctx, AVFrame *frame)
{
    struct decoder *d = ctx ? ctx->priv_data : NULL;
    if (!d || !frame)
        return AVERROR(EINVAL);
    if (g_knob[FAKE_FAIL_RECEIVE])
        return (int)g_knob[FAKE_FAIL_RECEIVE];
    if (d->count == 0)
        return d->draining ? AVERROR_EOF : AVERROR(EAGAIN);
    AVFrame *f = d->queue[d->head];
    d->head = (d->head + 1) % MAX_QUEUE;
    d->count--;
    av_frame_unref(frame);
    *frame = *f; /* the references move into the caller's record */
    free(f);
    g_knob[FAKE_LIVE_FRAMES]--;
    return 0;
}

/* ---- packets ------------------------------------------------------------------ */

EXPORT AVPacket *av_packet_alloc(void)
{
    if (g_knob[FAKE_FAIL_PACKET_ALLOC])
        return NULL;
    AVPacket *p = calloc(1, sizeof *p);
    if (!p)
        return NULL;
    p->pts = p->dts = AV_NOPTS_VALUE;
    p->pos = -1;
    g_knob[FAKE_LIVE_PACKETS]++;
    return p;
}

EXPORT void av_packet_unref(AVPacket *p)
{
    if (!p)
        return;
    av_buffer_unref(&p->buf);
    memset(p, 0, sizeof *p);
    p->pts = p->dts = AV_NOPTS_VALUE;
    p->pos = -1;
}

EXPORT void av_packet_free(AVPacket **p)
{
    if (!p || !*p)
        return;
    av_packet_unref(*p);
    free(*p);
    *p = NULL;
    g_knob[FAKE_LIVE_PACKETS]--;
}

EXPORT int av_new_packet(AVPacket *p, int size)
{
    if (g_knob[FAKE_FAIL_NEW_PACKET])
        return (int)g_knob[FAKE_FAIL_NEW_PACKET];
    if (size < 0 || size > INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE)
        return AVERROR(EINVAL);
    uint8_t *mem = calloc(1, (size_t)size + AV_INPUT_BUFFER_PADDING_SIZE);
    if (!mem)
        return AVERROR(ENOMEM);
    AVBufferRef *ref = buffer_create(mem, (size_t)size + AV_INPUT_BUFFER_PADDING_SIZE, free_plain, NULL);
    if (!ref)
        return AVERROR(ENOMEM);
    av_packet_unref(p);
    p->buf = ref;
    p->data = mem;
    p->size = size;
    return 0;
}

/* ---- copy-back and mapping ---------------------------------------------------- */

EXPORT int av_hwframe_transfer_data(AVFrame *dst, const AVFrame *src, int flags)
{
    (void)flags;
    g_knob[FAKE_TRANSFERS]++;
    if (g_knob[FAKE_FAIL_TRANSFER])
        return (int)g_knob[FAKE_FAIL_TRANSFER];
    if (!dst || !src || src->format != AV_PIX_FMT_VAAPI || !src->hw_frames_ctx || !src->buf[0])
        return AVERROR(EINVAL);
    if (dst->format != -1 && dst->format != AV_PIX_FMT_NV12)
        return AVERROR(ENOSYS);
    const AVHWFramesContext *fc = (const AVHWFramesContext *)src->hw_frames_ctx->data;
    struct surface *s = (struct surface *)src->buf[0]->data;
    surface_sync(s); /* libavutil's transfer waits for the decode */
    uint8_t *mem = malloc(s->pic_size);
    if (!mem)
        return AVERROR(ENOMEM);
    memcpy(mem, s->map, s->pic_size);
    AVBufferRef *ref = buffer_create(mem, s->pic_size, free_plain, NULL);
    if (!ref)
        return AVERROR(ENOMEM);
    av_frame_unref(dst);
    dst->buf[0] = ref;
    dst->format = AV_PIX_FMT_NV12;
    /* The pool's (aligned) size, as a frame allocated from the pool has. */
    dst->width = fc->width;
    dst->height = fc->height;
    dst->data[0] = mem;
    dst->data[1] = mem + (size_t)s->pitch * s->aligned_h;
    dst->linesize[0] = dst->linesize[1] = s->pitch;
    dst->pts = src->pts;
    return 0;
}

static void free_mapping(void *opaque, uint8_t *data)
{
    (void)opaque;
    AVDRMFrameDescriptor *desc = (AVDRMFrameDescriptor *)data;
    for (int i = 0; i < desc->nb_objects; i++) {
        close(desc->objects[i].fd);
        g_knob[FAKE_LIVE_FDS]--;
    }
    free(desc);
}

EXPORT int av_hwframe_map(AVFrame *dst, const AVFrame *src, int flags)
{
    (void)flags;
    g_knob[FAKE_MAPS]++;
    if (g_knob[FAKE_REFUSE_EXPORT] && src && src->hw_frames_ctx) {
        /* What libavutil logs when the driver will not export a surface (as
         * drivers refuse interlaced ones), on the surfaces' frames context. */
        av_log(src->hw_frames_ctx->data, AV_LOG_ERROR | (int)(g_knob[FAKE_REFUSE_EXPORT] - 1) << 8,
               "Failed to export surface %#x: %d (%s).\n",
               (unsigned)g_knob[FAKE_MAPS], 1, "operation failed");
        return AVERROR(EIO);
    }
    if (g_knob[FAKE_FAIL_MAP])
        return (int)g_knob[FAKE_FAIL_MAP];
    if (!dst || !src || src->format != AV_PIX_FMT_VAAPI || !src->buf[0])
        return AVERROR(EINVAL);
    if (dst->format != AV_PIX_FMT_DRM_PRIME)
        return AVERROR(ENOSYS);
    /* As libavutil 57 does, the export does not wait for the decode. */
    const struct surface *s = (const struct surface *)src->buf[0]->data;
    AVDRMFrameDescriptor *desc = calloc(1, sizeof *desc);
    if (!desc)
        return AVERROR(ENOMEM);
    /* A new descriptor per export, as a driver hands out. */
    int fd = fcntl(s->fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        free(desc);
        return AVERROR(errno);
    }
    g_knob[FAKE_LIVE_FDS]++;
    desc->nb_objects = 1;
    desc->objects[0].fd = fd;
    desc->objects[0].size = s->size;
    desc->objects[0].format_modifier = (uint64_t)g_knob[FAKE_MODIFIER];
    ptrdiff_t chroma = (ptrdiff_t)s->pitch * s->aligned_h;
    /* Compression planes (one per main plane, 64-byte rows) sit after the
     * picture, in the main planes' order, as drivers lay them out. */
    int aux = g_knob[FAKE_AUX_PLANES] > 0 ? 1 : 0;
    ptrdiff_t aux_off[2] = {(ptrdiff_t)s->pic_size, (ptrdiff_t)s->pic_size + AUX_BYTES / 2};
    if (g_knob[FAKE_DRM_LAYERS] >= 2) {
        desc->nb_layers = 2;
        desc->layers[0].format = FOURCC_R8;
        desc->layers[0].nb_planes = 1 + aux;
        desc->layers[0].planes[0].pitch = s->pitch;
        desc->layers[1].format = FOURCC_GR88;
        desc->layers[1].nb_planes = (int)g_knob[FAKE_DRM_LAYER1_PLANES] ? 1 + aux : 0;
        desc->layers[1].planes[0].offset = chroma;
        desc->layers[1].planes[0].pitch = s->pitch;
        for (int l = 0; l < 2 && aux; l++) {
            desc->layers[l].planes[1].offset = aux_off[l];
            desc->layers[l].planes[1].pitch = 64;
        }
    } else {
        desc->nb_layers = 1;
        desc->layers[0].format = FOURCC_NV12;
        desc->layers[0].nb_planes = 2 + 2 * aux;
        desc->layers[0].planes[0].pitch = s->pitch;
        desc->layers[0].planes[1].offset = chroma;
        desc->layers[0].planes[1].pitch = s->pitch;
        for (int k = 0; k < 2 && aux; k++) {
            desc->layers[0].planes[2 + k].offset = aux_off[k];
            desc->layers[0].planes[2 + k].pitch = 64;
        }
    }
    AVBufferRef *ref = buffer_create((uint8_t *)desc, sizeof *desc, free_mapping, NULL);
    if (!ref)
        return AVERROR(ENOMEM);
    AVBufferRef *keep = av_buffer_ref(src->buf[0]);
    if (!keep) {
        av_buffer_unref(&ref);
        return AVERROR(ENOMEM);
    }
    av_frame_unref(dst);
    dst->format = AV_PIX_FMT_DRM_PRIME;
    dst->buf[0] = ref;
    dst->buf[1] = keep; /* the surface outlives its mapping */
    dst->data[0] = (uint8_t *)desc;
    dst->width = src->width;
    dst->height = src->height;
    return 0;
}
