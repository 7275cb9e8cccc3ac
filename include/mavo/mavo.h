/* The exported functions of the mavo back end.
 *
 * One instance per player: create it from a JSON configuration text, copy the
 * operation table with mavo_backend, drive playback through the table and call
 * the functions below from the shell. A null instance never crashes: status
 * calls return MAVO_EINVAL, reports return "{}", counts and checksums 0.
 *
 * Threads: calls on one instance must not overlap unless a function says so.
 * GL functions run on the thread where the renderer's context is current (the
 * creating thread, or the shell's GL thread after mavo_gl_init). Reports share
 * one buffer per instance: a returned text is valid until the next report call. */
#ifndef MAVO_MAVO_H
#define MAVO_MAVO_H

#include <stddef.h>
#include <stdint.h>

#include "backend.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(MAVO_BUILD)
#define MAVO_API __attribute__((visibility("default")))
#else
#define MAVO_API
#endif

/* The release this header belongs to. The build reads these three lines, so
 * the version is set here and nowhere else. */
#define MAVO_VERSION_MAJOR 1
#define MAVO_VERSION_MINOR 1
#define MAVO_VERSION_PATCH 0

#define MAVO_VERSION_STR_(x) #x
#define MAVO_VERSION_STR(a, b, c) MAVO_VERSION_STR_(a) "." MAVO_VERSION_STR_(b) "." MAVO_VERSION_STR_(c)
/* "1.1.0": what mavo_version() returns for a library built from this header. */
#define MAVO_VERSION_STRING MAVO_VERSION_STR(MAVO_VERSION_MAJOR, MAVO_VERSION_MINOR, MAVO_VERSION_PATCH)
/* One number for comparisons at compile time: MAVO_VERSION >= MAVO_MAKE_VERSION(1, 1, 0). */
#define MAVO_MAKE_VERSION(major, minor, patch) (((major) << 16) | ((minor) << 8) | (patch))
#define MAVO_VERSION MAVO_MAKE_VERSION(MAVO_VERSION_MAJOR, MAVO_VERSION_MINOR, MAVO_VERSION_PATCH)

typedef struct mavo_instance mavo_instance;

/* Lifecycle and errors. */
MAVO_API mavo_instance *mavo_create(const char *config_json);
MAVO_API void mavo_destroy(mavo_instance *inst);
MAVO_API const char *mavo_version(void);
MAVO_API const char *mavo_last_error(mavo_instance *inst);
MAVO_API int mavo_last_error_code(mavo_instance *inst);

/* Operation table: copy (returns the version, 1 or 2) or borrow. */
MAVO_API int mavo_backend(mavo_instance *inst, lb_backend *out);
MAVO_API lb_backend *mavo_backend_ptr(mavo_instance *inst);

/* Renderer set-up, on the thread that is to own the GL context. */
MAVO_API int mavo_gl_init(mavo_instance *inst, const char *options_json);
MAVO_API void mavo_gl_shutdown(mavo_instance *inst);
MAVO_API int mavo_gl_resize(mavo_instance *inst, int width, int height);
MAVO_API const char *mavo_gl_info_json(mavo_instance *inst);

/* Read-back of the drawn picture: bottom-up RGBA rows. */
MAVO_API int mavo_gl_read_rgba(mavo_instance *inst, uint8_t *dst, int capacity, int *width,
                               int *height);
MAVO_API uint32_t mavo_gl_last_crc(mavo_instance *inst);
MAVO_API void mavo_flog_attach_gl(mavo_instance *inst);

/* Deferred presentation, on the shell's GL thread. */
MAVO_API int mavo_gl_present_pending(mavo_instance *inst);
MAVO_API uint64_t mavo_pending_serial(mavo_instance *inst);
MAVO_API const char *mavo_pending_info_json(mavo_instance *inst);

/* Audio output. */
MAVO_API int mavo_audio_init(mavo_instance *inst, const char *options_json);
MAVO_API void mavo_audio_shutdown(mavo_instance *inst);
MAVO_API const char *mavo_audio_info_json(mavo_instance *inst);
MAVO_API int64_t mavo_audio_clock_ticks(mavo_instance *inst);
MAVO_API int mavo_audio_set_paused(mavo_instance *inst, int paused);
MAVO_API const char *mavo_audio_hdmi_codecs(mavo_instance *inst);

/* Hardware decoding. */
MAVO_API int mavo_hw_probe_all(mavo_instance *inst);
MAVO_API const char *mavo_hw_info_json(mavo_instance *inst);

/* Subtitle overlay. */
MAVO_API int mavo_overlay_copy_rgba(mavo_instance *inst, uint8_t *dst, int capacity, int *w,
                                    int *h, int *x, int *y);
MAVO_API const char *mavo_overlay_info_json(mavo_instance *inst);

/* Statistics and frame log. */
MAVO_API const char *mavo_stats_json(mavo_instance *inst);
MAVO_API void mavo_stats_reset(mavo_instance *inst);
MAVO_API int mavo_frame_count(mavo_instance *inst);
MAVO_API const char *mavo_frame_json(mavo_instance *inst, int index);
MAVO_API void mavo_flog_set(mavo_instance *inst, int enabled);

#ifdef __cplusplus
}
#endif

#endif
