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

/* Renderer set-up, on the thread that is to own the GL context.
 *
 * The renderer as a guest on the shell's EGL and GL:
 * - Every GL entry point (presents, mavo_gl_present_pending, read-back,
 *   resize, an adopted start) first checks that the renderer's context, and
 *   its surface when it has one, is current on the calling thread, and answers
 *   MAVO_ENOTREADY (-8) with a "reason" (mavo_gl_info_json) when it is not.
 * - EGL displays are shared per native display in a process. The renderer
 *   terminates a display only when the last renderer of the process using it
 *   stops, and only when the library initialised it (or the shell handed it
 *   over with "own_display"); a display that was already initialised when the
 *   library first took it is never terminated. A display the library
 *   initialised first and the shell then uses as well ends with the library's
 *   last renderer: initialise it before the first start to keep it.
 * - Sizes beyond the context's GL_MAX_TEXTURE_SIZE are refused (-9, counted in
 *   gl_failures, with a reason) before anything is allocated or uploaded:
 *   frames, the own target following them and mavo_gl_resize; a start whose
 *   "width" or "height" is beyond it fails (-12, with the reason).
 *   mavo_gl_resize answers 0, -4, -8, -9, or -12 when the target could not
 *   be allocated (the old size stays).
 * - A draw that GL refused (incomplete framebuffer, a GL error after the
 *   upload and draw) fails with MAVO_EPLATFORM (-12), counted in gl_failures
 *   with a reason, and is not counted as presented.
 *
 * State: a present (a direct lb_video_present, mavo_gl_present_pending), a
 * resize and a start on the shell's context set everything they depend on
 * and put back the shell's program, active texture unit, GL_TEXTURE_2D
 * bindings of units 0 to 2, array buffer, vertex array object (on ES 3, where
 * the renderer draws with one of its own; on ES 2 the arrays of attributes 0
 * and 1), viewport, clear colour, colour mask, blend enable, functions and
 * equations, the scissor, cull, depth, stencil, dither, polygon offset,
 * sample coverage and (ES 3) rasterizer-discard switches, the unpack
 * alignment, row length, skip rows and skip pixels, and the pixel-unpack
 * buffer. mavo_gl_read_rgba puts back the pack alignment, row length, skip
 * rows and skip pixels and the pixel-pack buffer. What they leave changed:
 * - the framebuffer binding: 0 after a present; after a read-back 0, or the
 *   read framebuffer when the shell keeps the binding ("context" without
 *   "surface", or "framebuffer" given), so bind yours before drawing again;
 * - a GL error the shell left pending is taken off (it is not the library's);
 * - the renderer's own objects (their names are the renderer's, never the
 *   shell's). */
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
