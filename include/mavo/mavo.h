// SPDX-License-Identifier: MIT
/** \file mavo.h
 * The exported functions of the mavo back end.
 *
 * One instance per player: create it from a JSON configuration text, copy the
 * operation table with mavo_backend(), drive playback through the table
 * (backend.h) and call the functions below from the shell. A null instance
 * never crashes: status calls return #MAVO_EINVAL, operations returning a
 * pointer, count, checksum or probe answer return null or 0, clock reads -1,
 * reports "{}" (mavo_audio_hdmi_codecs() "").
 *
 * Threads: calls on one instance must not overlap unless a function says so.
 * GL functions of a renderer of its own (direct mode, mavo_gl_init() without
 * "context", "surface", "framebuffer" or "current") may run on any thread,
 * one call at a time: each binds the renderer's context for its length and
 * leaves the thread's current context as it found it (an EGL context with
 * its display and surfaces, a GLX context, or none). A renderer on the
 * shell's context runs on the thread where that context is current (the
 * shell's GL thread after mavo_gl_init()). The library never replaces a GL
 * context of the host's that is current on a thread (see mavo_create()).
 *
 * Reports: functions named `*_json` return a one-line JSON object, and
 * mavo_audio_hdmi_codecs() a list, in a text buffer that belongs to the
 * instance. It is valid
 * until the next report call on the same instance or until mavo_destroy(); the
 * host never frees it. Report calls on one instance must not overlap. A report
 * that cannot be written (its buffer cannot grow) returns the static document
 * `{"error":"report not available: out of memory"}` instead.
 *
 * Texts: every function taking a JSON text (mavo_create(), mavo_gl_init(),
 * mavo_audio_init()) reads one JSON object (RFC 8259, strict). A null or empty
 * text gives the defaults. The two option calls refuse any other text with
 * #MAVO_EINVAL, changing nothing, and set the last error "<function>: options
 * are not a JSON object (invalid JSON at byte N)" (or "(the root is not an
 * object)"). A key a function does not know is ignored and named in a note
 * and in the last error ("<function>: unknown key ignored: \"widht\"",
 * #MAVO_EINVAL) without failing the call.
 *
 * Status codes are those of backend.h: #MAVO_OK or a negative code. Failures
 * leave the instance usable; degraded operation (no GL, a virtual audio
 * clock, software decoding) is a state shown in the reports, not an error. */
#ifndef MAVO_MAVO_H
#define MAVO_MAVO_H

#include <stddef.h>
#include <stdint.h>

#include "backend.h"

#ifdef __cplusplus
extern "C" {
#endif

/** \cond MAVO_INTERNAL */
#if defined(MAVO_BUILD)
#define MAVO_API __attribute__((visibility("default")))
#else
#define MAVO_API
#endif
/** \endcond */

/* The release this header belongs to. The build reads these three lines, so
 * the version is set here and nowhere else. */
/** Major version: changes with the SONAME (libmavo.so.1). */
#define MAVO_VERSION_MAJOR 1
/** Minor version: additions that keep the ABI. */
#define MAVO_VERSION_MINOR 3
/** Patch version: fixes only. */
#define MAVO_VERSION_PATCH 1

/** \cond MAVO_INTERNAL */
#define MAVO_VERSION_STR_(x) #x
#define MAVO_VERSION_STR(a, b, c) MAVO_VERSION_STR_(a) "." MAVO_VERSION_STR_(b) "." MAVO_VERSION_STR_(c)
/** \endcond */
/** "1.3.1": what mavo_version() returns for a library built from this header. */
#define MAVO_VERSION_STRING MAVO_VERSION_STR(MAVO_VERSION_MAJOR, MAVO_VERSION_MINOR, MAVO_VERSION_PATCH)
/** One number for comparisons at compile time:
 * `#if MAVO_VERSION >= MAVO_MAKE_VERSION(1, 2, 0)`. */
#define MAVO_MAKE_VERSION(major, minor, patch) (((major) << 16) | ((minor) << 8) | (patch))
/** This header's version as one number, see MAVO_MAKE_VERSION(). */
#define MAVO_VERSION MAVO_MAKE_VERSION(MAVO_VERSION_MAJOR, MAVO_VERSION_MINOR, MAVO_VERSION_PATCH)

/** Largest width and height of the renderer's target: the configuration's
 * `video_w` and `video_h` are clamped to it and mavo_gl_resize() refuses more
 * (#MAVO_EUNSUPPORTED). */
#define MAVO_MAX_TARGET_SIZE 8192
/** Largest width and height of a picture queued in deferred mode before the
 * shell's renderer has started; afterwards its GL_MAX_TEXTURE_SIZE is the
 * limit. Larger pictures are refused (#MAVO_EUNSUPPORTED) before they are
 * copied. */
#define MAVO_MAX_FRAME_SIZE 16384

/** A back-end instance; opaque, one per player. */
typedef struct mavo_instance mavo_instance;

/** \name Lifecycle and errors
 * @{ */

/** Creates an instance from a JSON configuration object. Starts the renderer
 * on its own off-screen context when GL is on and presentation is direct,
 * then audio in the configured mode; neither start can make creation fail. A
 * null or empty text gives every default; a text that is not a JSON object
 * leaves every default and sets the last error "config is not a JSON object".
 *
 * The keys (a value of the wrong type counts as absent, numbers out of range
 * are clamped to it, strings are cut to their room):
 *
 * | key | type | default | values | meaning |
 * |---|---|---|---|---|
 * | `video_w` | integer | 1280 | 16..8192 | width of the renderer's own target (MAVO_MAX_TARGET_SIZE at most) |
 * | `video_h` | integer | 720 | 16..8192 | height of the renderer's own target |
 * | `gl` | string | on | "off", any other string: on | "off" switches the renderer off |
 * | `present` | string | direct | "deferred", any other string: direct | "deferred": presents queue the picture for the shell's GL thread (mavo_gl_present_pending()) |
 * | `convert` | string | "auto" | "auto", "gpu", "cpu" | "cpu": software frames become RGB on the CPU, "gpu": in the shader; "auto": on the CPU where GL is a software rasteriser |
 * | `tone_mapping` | string | "auto" | "auto", "clip", "off" | PQ, HLG and wide-gamut video on the SDR display: "auto" maps the luminance (BT.2390, to a white of 203 cd/m2) and desaturates colours outside BT.709; "clip" clips both; "off": the colour matrix only |
 * | `hdr_peak` | integer | 0 | 0..10000 | brightest white of PQ video in cd/m2, mapped to the display's peak; 0: the stream's metadata (mavo_video_set_hdr_peak), else 1000 |
 * | `audio` | string | "sink" | "sink", "virtual", "off"; any other string: sink | "sink": a PipeWire stream; "virtual": no stream, a clock only; "off": no audio and no clock |
 * | `audio_rate` | integer | 48000 | 8000..384000 | default sample rate in Hz |
 * | `audio_ch` | integer | 2 | 1..8 | default channel count |
 * | `audio_node` | string | "" | up to 255 bytes | PipeWire node to play to; empty: the session's default |
 * | `audio_latency_ms` | integer | 60 | 5..500 | latency the PipeWire stream asks for, in ms |
 * | `audio_name` | string | "vestral" | up to 127 bytes | the stream's node.name on the graph |
 * | `audio_description` | string | "VESTRAL" | up to 127 bytes | the stream's node.description (what a mixer shows) |
 * | `audio_app_name` | string | "VESTRAL" | up to 127 bytes | the stream's application.name |
 * | `audio_app_id` | string | "org.vestral.Vestral" | up to 127 bytes | the stream's application.id |
 * | `spdif` | string | "" | up to 63 bytes | IEC958 formats the receiver accepts ("ac3,eac3,dts,truehd"), or "auto": those the HDMI ELDs of the sink's sound card announce (every card's while that card is unknown) |
 * | `iec_rate` | string | the PCM rate | "codec", any other string: the PCM rate | "codec": an IEC958 stream runs at the codec's rate |
 * | `iec_wait_ms` | integer | 1500 | any integer | how long an IEC958 start waits for the stream, in ms (not clamped) |
 * | `hwdec` | string | "" | up to 15 bytes | "vaapi" enables hardware decoding |
 * | `hw_device` | string | "" | up to 127 bytes | VAAPI render node to open; empty: the EGL display's GPU where EGL names it, else the first |
 * | `hw_zero_copy` | boolean | true | true, false | allow drawing hardware frames by DMA-BUF import |
 * | `hw_frames_held` | integer | 26 | 0..64 | most decoded hardware frames the host holds at once; the decoder's surface pool gets this many beyond its own |
 * | `hw_log` | boolean | true | true, false | FFmpeg's errors and warnings during hardware decoding go into the hardware report's reason (one a second) instead of standard error; only when the library loaded FFmpeg itself, so a host's own FFmpeg logging is left alone |
 * | `frame_log` | boolean | true | true, false | false starts with the frame log off, as mavo_flog_set(inst, 0) does (its checksum reads every picture once) |
 * | `log` | string | notes on | "quiet", any other string: notes on | "quiet": no notes on standard error |
 * | `abi` | integer | 2 | 1 (or true), 2 | 1 hands out the version-1 operation table (mavo_backend()) |
 *
 * A key the table does not name is ignored and named: a note on standard
 * error and the last error "mavo_create: unknown key ignored: \"widht\""
 * (#MAVO_EINVAL), while the instance is created as usual.
 *
 * Any thread; nothing else may run on the new instance meanwhile.
 *
 * The thread's current GL context is left as it was: in direct mode the
 * renderer's own off-screen context (an EGL pbuffer) starts here when no
 * context of the host's (EGL or GLX) is current on the calling thread, and
 * is released again before this returns, so that nothing is current after
 * it that was not before. A host may then create and make current its own
 * context on this thread, GLX included (a thread that holds an EGL context
 * cannot take a GLX one under a dispatching GL loader). With a context of
 * the host's current, creation touches no GL at all, and the own start waits
 * for the first GL call of the instance (lb_backend::video_present,
 * mavo_gl_resize(), mavo_gl_read_rgba()) on a thread where no context of the
 * host's is current; until then those answer #MAVO_ENOTREADY with a reason,
 * and mavo_gl_init() (for instance with "current" to draw in the host's
 * context) starts the renderer instead. Once started, every GL call of the
 * own renderer binds its context for its length on whatever thread calls
 * and puts back what was current there (see the file comment).
 *
 * \param config_json configuration text, may be null
 * \return the instance, owned by the caller until mavo_destroy(); null only
 *         when memory runs out */
MAVO_API mavo_instance *mavo_create(const char *config_json);

/** Releases the hardware-decoding device, stops audio and the renderer and
 * frees the instance with every buffer and report text it handed out. Decode
 * sessions are the host's to close first (lb_backend::hw_close).
 *
 * Any thread, after every other call on the instance has returned. In deferred
 * mode the shell shuts its renderer down on its GL thread first
 * (mavo_gl_shutdown()).
 *
 * \param inst the instance; null does nothing */
MAVO_API void mavo_destroy(mavo_instance *inst);

/** The library's version, MAVO_VERSION_STRING of the header it was built
 * from. Any thread.
 *
 * \return a static text, valid for the life of the process */
MAVO_API const char *mavo_version(void);

/** Text of the instance's last error. Written when the configuration is not a
 * JSON object, when a text names an unknown key, when mavo_gl_init() or
 * mavo_audio_init() refuse their text (see "Texts" in the file comment) and
 * when lb_backend::audio_configure refuses a sample format; never cleared.
 *
 * Any thread that does not overlap those paths.
 *
 * \param inst the instance
 * \return text inside the instance (at most 511 bytes), valid until
 *         mavo_destroy(); "" when there was no error or \p inst is null */
MAVO_API const char *mavo_last_error(mavo_instance *inst);

/** Status code of the last error, see mavo_last_error().
 *
 * \param inst the instance
 * \return the code (#MAVO_EINVAL, #MAVO_EUNSUPPORTED), 0 when there was no
 *         error, #MAVO_EINVAL for a null instance */
MAVO_API int mavo_last_error_code(mavo_instance *inst);

/** @} */

/** \name Operation table
 * @{ */

/** Copies the instance's operation table (all 248 bytes) into the host's
 * record. The copy stays usable while the instance lives: its user pointer
 * and operations never change after creation.
 *
 * Any thread.
 *
 * \param inst the instance
 * \param out the host's table
 * \return the table version: 2, or 1 when the configuration set "abi" to 1
 *         (then the version-2 slots are null); #MAVO_EINVAL, copying nothing,
 *         when \p inst or \p out is null */
MAVO_API int mavo_backend(mavo_instance *inst, lb_backend *out);

/** Borrows the instance's operation table instead of copying it.
 *
 * Any thread.
 *
 * \param inst the instance
 * \return the table inside the instance, valid until mavo_destroy(); null for
 *         a null instance */
MAVO_API lb_backend *mavo_backend_ptr(mavo_instance *inst);

/** @} */

/** \name Renderer set-up
 * The renderer runs on the thread that is to own the GL context.
 *
 * The renderer as a guest on the shell's EGL and GL:
 * - Every GL entry point (presents, mavo_gl_present_pending, read-back,
 *   resize, an adopted start) of a renderer on the shell's context first
 *   checks that the renderer's context, and its surface when it has one, is
 *   current on the calling thread, and answers MAVO_ENOTREADY (-8) with a
 *   "reason" (mavo_gl_info_json) when it is not.
 * - A renderer of its own (neither "context", "surface", "framebuffer" nor
 *   "current" given) binds its context for the length of each of those calls
 *   and of its start instead, on any thread, and puts back what was current
 *   there: an EGL context with its display, draw and read surfaces and the
 *   bound API, or a GLX context (released for the call, since EGL cannot
 *   bind on a thread that holds one, and made current again with its
 *   drawables), or nothing. After any call nothing of the library's is
 *   current. With "framebuffer" alone the shell draws in the renderer's
 *   context, which then stays current on the starting thread.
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
 *   mavo_gl_resize also refuses more than #MAVO_MAX_TARGET_SIZE. In deferred
 *   mode lb_backend::video_present refuses such a picture before copying it
 *   (the limit is #MAVO_MAX_FRAME_SIZE until the renderer has started); the
 *   picture queued before it stays pending.
 *   mavo_gl_resize answers 0, -4, -8, -9, or -12 when the target could not
 *   be allocated (the old size stays).
 * - A draw that GL refused (incomplete framebuffer, a GL error after the
 *   upload and draw) fails with MAVO_EPLATFORM (-12), counted in gl_failures
 *   with a reason, and is not counted as presented. Where the shell keeps the
 *   binding, a draw into an empty viewport (0 x 0, as on a context made
 *   current without a surface before any glViewport) answers MAVO_ENOTREADY
 *   (-8) and draws nothing.
 * - Every failure of a start, a present, a resize or a read-back leaves a
 *   "reason" (mavo_gl_info_json()) saying what the shell has to do; a
 *   successful start, present or resize clears it. A renderer stopped by
 *   mavo_gl_shutdown() says so until it is started again.
 * - The picture fills the viewport: the renderer's own target (the frame's
 *   size) or, where the shell keeps the binding, the viewport the shell set.
 *   No aspect ratio is kept: the shell letterboxes by setting the viewport to
 *   the picture's shape inside its widget.
 * - Colour: without a colour description (lb_backend::video_set_hdr), the
 *   matrix follows the picture's height: BT.601 up to 576 rows, BT.709 above;
 *   with one, its matrix coefficients pick BT.601 (5, 6), BT.2020 (9) or
 *   BT.709 (any other). Its transfer (16 PQ, 18 HLG) and primaries (9
 *   BT.2020, 12 P3 D65) bring HDR and wide-gamut YUV pictures to an SDR
 *   BT.709 display ("tone_mapping"): the signal is made linear (PQ EOTF; HLG
 *   inverse OETF and the BT.2100 OOTF of a 1000 cd/m2 display), the
 *   luminance mapped by the BT.2390 EETF from the source peak ("hdr_peak",
 *   else the stream's, mavo_video_set_hdr_peak(), else 1000 cd/m2; HLG
 *   1000) to a white of 203 cd/m2, the gamut
 *   converted to BT.709 in linear light with colours outside it desaturated
 *   toward the grey of the same luminance, and the result encoded for a
 *   gamma 2.4 (BT.1886) display. SDR content in BT.2020 or P3 primaries gets
 *   the gamut step; SDR BT.709 and BT.601 content, RGB and gray pictures are
 *   drawn as before. The shader and the CPU conversion agree within 2 code
 *   values.
 *
 * Context loss (a toolkit that destroys its GL context and makes a new one,
 * as Qt does on a reparent, or SDL on window re-creation): call
 * mavo_gl_shutdown() while the old context is still current (Qt's
 * QOpenGLContext::aboutToBeDestroyed), then mavo_gl_init() with the new one
 * current. When the old context is gone already, mavo_gl_init() with
 * "current" on the new one starts the renderer again there without any GL
 * call on the old context's objects (they went with it); this needs a
 * context EGL or GLX can name (not one reached through "get_proc_address"
 * only, where the renderer cannot tell contexts apart).
 *
 * State: a present (a direct lb_video_present, mavo_gl_present_pending), a
 * resize and a start on the shell's context set everything they depend on
 * and put back the shell's program, active texture unit, GL_TEXTURE_2D
 * bindings and (ES 3, desktop OpenGL 3.3) sampler objects of units 0 to 2,
 * array buffer, vertex array object (on ES 3 and
 * desktop OpenGL, where the renderer draws with one of its own; on ES 2 the
 * arrays of attributes 0 and 1), viewport, clear colour, colour mask, blend
 * enable, functions and equations, the scissor, cull, depth, stencil,
 * dither, polygon offset, sample coverage and (ES 3, desktop) rasterizer-discard
 * switches, on desktop OpenGL the sRGB framebuffer, colour logic operation
 * and polygon smoothing switches and the polygon mode, the unpack
 * alignment, row length, skip rows and skip pixels (desktop: also swap bytes
 * and LSB first), and the pixel-unpack buffer. mavo_gl_read_rgba puts back the pack alignment, row length, skip
 * rows and skip pixels and the pixel-pack buffer. What they leave changed:
 * - the framebuffer binding: where the shell keeps it ("context" without
 *   "surface", "framebuffer" given, or "current") a present, a resize and a
 *   start put the shell's binding back, a read-back leaves the read
 *   framebuffer bound; otherwise 0 after both, so bind yours before drawing
 *   again;
 * - a GL error the shell left pending is taken off (it is not the library's);
 * - the renderer's own objects (their names are the renderer's, never the
 *   shell's).
 * @{ */

/** Starts the renderer on the calling thread, or adapts a running one. The
 * options are one JSON object; a missing key, a null or empty text or a value
 * of the wrong type gives the default; a text that is not a JSON object is
 * refused (#MAVO_EINVAL, nothing started or changed) and unknown keys are
 * named (see "Texts" in the file comment):
 *
 * | key | type | default | meaning |
 * |---|---|---|---|
 * | "width", "height" | integer | configuration `video_w`, `video_h` | size of the target, at least 16 |
 * | "display" | integer (handle) | 0 | the shell's EGLDisplay; 0: the renderer opens one (surfaceless platform first) |
 * | "context" | integer (handle) | 0 | the shell's EGLContext, already current on this thread when no surface is given; 0: the renderer creates one |
 * | "surface" | integer (handle) | 0 | the shell's EGLSurface, made current with the context; 0: a pbuffer of the renderer's own unless a context is given |
 * | "own_display" | boolean | false | with "display": mavo_gl_shutdown() terminates it |
 * | "own_context" | boolean | false | with "context": mavo_gl_shutdown() destroys it |
 * | "own_surface" | boolean | false | with "surface": mavo_gl_shutdown() destroys it and draws swap it |
 * | "es" | integer | 3 | OpenGL ES generation asked of a created context and of the EGL config (falls back to 2) |
 * | "vsync" | integer | 0 | non-zero: swap interval 1 on a surface the renderer makes current |
 * | "framebuffer" | integer | -1 | 0 or more: draw into the shell's framebuffer object with this name; the shell keeps the binding and the viewport |
 * | "shader_es" | integer | 0 | 0: shaders follow the context; 2: GLSL ES 1.00; 3: GLSL ES 3.00 on an ES 3 context (a desktop OpenGL context has its own GLSL only) |
 * | "current" | boolean | false | adopt the GL context current on this thread, whatever its platform (EGL, GLX) and API (OpenGL ES 2.0 or later, desktop OpenGL 3.0 or later), without any EGL call on it; "display", "context" and "surface" are not read; draws go into the framebuffer bound when they run, read-back binds "framebuffer" (default 0); DMA-BUF import is unavailable |
 * | "get_proc_address" | integer (address) | 0 | with "current": the shell's `void *(*)(const char *name)` that gives the GL entry points; 0: those of the platform whose context is current, eglGetProcAddress when EGL has one, else glXGetProcAddressARB (libGLX.so.0 or libGL.so.1, opened at run time) |
 *
 * Desktop OpenGL contexts (EGL_OPENGL_API, 3.0 and later, core or
 * compatibility profile) are adopted through "display" and "context" as ES
 * ones are; the renderer's own context is always OpenGL ES.
 *
 * Handles are the pointer values of the EGL objects written as JSON integers.
 * On a running renderer the call restarts it when shell objects are given
 * while it runs on objects of its own, when "shader_es" asks for another
 * shader generation, or when "current" is given and the renderer's context
 * is no longer the one current on this thread (it starts again on the one
 * current now: see context loss above); otherwise it only applies a changed
 * size and, with "current", a changed "framebuffer". So a second "current"
 * init on the same context does not restart.
 *
 * With "current", draws go into whatever framebuffer is bound when they run
 * and fill its viewport; mavo_gl_read_rgba() binds and reads "framebuffer"
 * (default 0, the drawable's) and reads the area of the last draw's
 * viewport.
 *
 * The thread that is to own the GL context (the shell's GL thread in deferred
 * mode); every later GL call of the instance must come from it, except for a
 * renderer of its own, whose calls may come from any thread. What is current
 * afterwards: the shell's context or surface given, or "framebuffer", leave
 * the renderer's (the shell's) context current; "current" changes nothing;
 * a renderer of its own leaves the thread's binding as it found it.
 *
 * \param inst the instance
 * \param options_json options text, may be null
 * \return #MAVO_OK when ready (also when nothing had to change);
 *         #MAVO_EINVAL when the text is not a JSON object (the reason in
 *         mavo_last_error());
 *         #MAVO_EUNSUPPORTED when the configuration switched GL off;
 *         #MAVO_EPLATFORM when EGL or GLES cannot be loaded or set up (the
 *         reason is in mavo_gl_info_json()); #MAVO_EINVAL for a null instance */
MAVO_API int mavo_gl_init(mavo_instance *inst, const char *options_json);

/** Stops the renderer: deletes its GL objects and releases, destroys or
 * terminates the EGL objects it owns (those it created, and those the options
 * of mavo_gl_init() handed over). Shell objects it does not own are left
 * alone. GL objects are deleted only while the renderer's context is current
 * on this thread (a context of its own takes its objects when destroyed).
 * A stopped renderer may be started again with mavo_gl_init(); until then GL
 * calls answer #MAVO_ENOTREADY with that as the reason.
 *
 * The GL thread.
 *
 * \param inst the instance; null does nothing */
MAVO_API void mavo_gl_shutdown(mavo_instance *inst);

/** Resizes the renderer's target (sizes below 16 are raised to 16; more than
 * #MAVO_MAX_TARGET_SIZE, or the context's GL_MAX_TEXTURE_SIZE when that is
 * smaller, is refused before anything is allocated). The shell's framebuffer
 * binding is kept when the shell owns it.
 *
 * The GL thread.
 *
 * \param inst the instance
 * \param width new width in pixels
 * \param height new height in pixels
 * \return #MAVO_OK; #MAVO_ENOTREADY when the renderer is not running;
 *         #MAVO_EUNSUPPORTED beyond the limit (counted in gl_failures, the
 *         reason in mavo_gl_info_json(); the old size stays);
 *         #MAVO_EPLATFORM when the target could not be allocated;
 *         #MAVO_EINVAL for a null instance */
MAVO_API int mavo_gl_resize(mavo_instance *inst, int width, int height);

/** Report of the renderer: readiness, ES versions, the GL renderer, version,
 * vendor and GLSL texts, size, ownership flags, the last plane mode and
 * colour matrix, the mapping applied to the last picture ("transfer": "sdr",
 * "pq" or "hlg"; "primaries": "bt709", "bt2020" or "p3-d65"; "tone_mapping":
 * "bt2390", "clip", "gamut" (wide-gamut SDR: the gamut step alone) or "off";
 * "hdr_peak": the source peak in cd/m2 mapped from, for PQ and HLG, 0
 * otherwise, and "hdr_peak_source": "config" (the key "hdr_peak"),
 * "stream" (mavo_video_set_hdr_peak()), "default" (1000) or "none"),
 * counters and the reason of the last failure.
 *
 * The GL thread while the renderer runs (it asks GL for its texts), any
 * thread otherwise.
 *
 * \param inst the instance
 * \return report text (see the file comment on its lifetime); "{}" for a null
 *         instance */
MAVO_API const char *mavo_gl_info_json(mavo_instance *inst);

/** @} */

/** \name Read-back of the drawn picture
 * @{ */

/** Reads the drawn picture back as RGBA rows, bottom row first, and keeps
 * their FNV-1a checksum for mavo_gl_last_crc().
 *
 * The GL thread (in deferred mode after mavo_gl_present_pending()).
 *
 * \param inst the instance
 * \param dst destination of width x height x 4 bytes
 * \param capacity size of \p dst in bytes
 * \param width receives the picture's width; may be null
 * \param height receives the picture's height; may be null
 * \return bytes written; #MAVO_EINVAL for a null instance or a short
 *         capacity; #MAVO_ENOTREADY when the renderer is not running, its
 *         context is not current on this thread or \p dst is null;
 *         #MAVO_EPLATFORM when GL refused the read. A read that failed
 *         writes no length and keeps the previous checksum. */
MAVO_API int mavo_gl_read_rgba(mavo_instance *inst, uint8_t *dst, int capacity, int *width,
                               int *height);

/** Checksum of the last read-back (32-bit FNV-1a of its bytes); kept across
 * mavo_gl_shutdown().
 *
 * Any thread; reads one field.
 *
 * \param inst the instance
 * \return the checksum; 0 before any read-back or for a null instance */
MAVO_API uint32_t mavo_gl_last_crc(mavo_instance *inst);

/** Stores the last read-back checksum in the frame log entry of the picture
 * that read-back showed: the picture last drawn before it (present and read
 * back in direct mode; mavo_gl_present_pending() and read back in deferred
 * mode), which need not be the newest entry (the core may have presented
 * newer pictures meanwhile, or a newer picture's draw failed). Does nothing
 * when that read-back showed no logged picture (nothing drawn since the
 * renderer started, or since its own target was resized) or when its entry
 * is no longer kept (reset, or more than 256 frames ago).
 *
 * The thread that read the picture back; takes the frame log's lock.
 *
 * \param inst the instance; null does nothing */
MAVO_API void mavo_flog_attach_gl(mavo_instance *inst);

/** @} */

/** \name Deferred presentation
 * @{ */

/** Draws the latest picture that lb_backend::video_present queued in deferred
 * mode, with the subtitle overlay on top.
 *
 * The shell's GL thread with the renderer's context current (after
 * mavo_gl_init()); takes the present lock only to pick up the newest
 * picture and to count the draw, and the deferred mutex (overlay, colour
 * description) for the draw. A repeat redraws the textures it has without
 * uploading. The picture is drawn from a copy the presenting thread does not
 * write until the next pick-up, so a shell repainting back to back never
 * holds up a present.
 *
 * \param inst the instance
 * \return 0 nothing queued yet (always 0 in direct mode); 1 a newly queued
 *         picture was drawn; 2 the same picture was drawn again; a negative
 *         status of the draw (#MAVO_ENOTREADY without a renderer, when its
 *         context is not current on this thread or the viewport is empty;
 *         #MAVO_EPLATFORM for a framebuffer GL cannot draw into; the reason
 *         says which and what to do);
 *         #MAVO_EINVAL for a null instance */
MAVO_API int mavo_gl_present_pending(mavo_instance *inst);

/** Serial number of the latest queued picture: it grows by one with each
 * picture lb_backend::video_present queues in deferred mode.
 *
 * Any thread; takes the present lock.
 *
 * \param inst the instance
 * \return the serial; 0 before the first picture, in direct mode or for a
 *         null instance */
MAVO_API uint64_t mavo_pending_serial(mavo_instance *inst);

/** Report of the pending slot: serial, size and format of the queued picture
 * and the counts of pictures queued and drawn.
 *
 * Any thread; takes the pending-slot mutex when it exists.
 *
 * \param inst the instance
 * \return report text; "{}" for a null instance */
MAVO_API const char *mavo_pending_info_json(mavo_instance *inst);

/** @} */

/** \name Pixel formats
 * @{ */

/** The software pixel formats lb_backend::video_present draws (see the table
 * in backend.h, "Pixel formats"), one entry each, in the table's order:
 *
 * `{"count":24,"convert":"gpu","formats":[{"pix_fmt":0,"name":"yuv420p",
 * "plane_mode":"planar-yuv","planes":3,"bytes_per_pixel":1,"chroma":"4:2:0",
 * "colour":"yuv","full_range":0,"drawn":"direct"},...]}`
 *
 * "pix_fmt" is the codec library's number (its AVPixelFormat),
 * "name" its name for it (av_get_pix_fmt_name); "plane_mode" the layout
 * ("planar-yuv": three planes; "nv12-semiplanar": a luma plane and one of
 * interleaved chroma pairs; "packed-32", "packed-24": one plane of pixels;
 * "single-channel": one gray plane); "planes" the planes read;
 * "bytes_per_pixel" the bytes of one pixel in the first plane; "chroma" the
 * subsampling of the chroma planes ("none" without); "colour" "yuv", "rgb"
 * or "gray"; "full_range" 1 where samples span the whole code range. "drawn"
 * is "direct" when the planes are uploaded as they come and the video program
 * turns them into RGB, "converted" when the CPU converts them into RGBA first
 * (the configuration's "convert", shown as "convert" here, decides when the
 * renderer starts). Any other format answers #MAVO_EUNSUPPORTED.
 *
 * Any thread that does not overlap other reports of the instance.
 *
 * \param inst the instance
 * \return report text; "{}" for a null instance */
MAVO_API const char *mavo_video_formats_json(mavo_instance *inst);

/** The brightest white of the stream now playing, in cd/m2, as its metadata
 * gives it: the mastering display's maximum luminance (HEVC, AV1 and
 * container mastering display metadata) or, without one, the content light
 * level's MaxCLL. The BT.2390 EETF of PQ video maps from this peak to the
 * display when the configuration's "hdr_peak" is 0; a non-zero "hdr_peak"
 * overrides it, and without either the peak is 1000. HLG video is always
 * mapped from 1000. mavo_gl_info_json() shows the peak applied and where it
 * came from. The value stays until the next call: a host that plays another
 * stream calls again (0 for a stream without metadata). The colour
 * description (lb_backend::video_set_hdr) does not change it.
 *
 * The playback core's thread, the one that calls lb_backend::video_set_hdr
 * (takes the pending mutex where presentation is deferred); the next
 * picture drawn uses it.
 *
 * \param inst the instance
 * \param cd_m2 0 (the stream gives no peak) or 1..10000
 * \return #MAVO_OK; #MAVO_EINVAL for a null instance or a value outside
 *         0..10000 (the peak is left as it was) */
MAVO_API int mavo_video_set_hdr_peak(mavo_instance *inst, int32_t cd_m2);

/** @} */

/** \name Audio output
 * @{ */

/** Stops audio and starts it again with the given options, one JSON object;
 * a missing key, a null or empty text or a value of the wrong type gives the
 * default; a text that is not a JSON object is refused (#MAVO_EINVAL, audio
 * goes on as it was) and unknown keys are named (see "Texts" in the file
 * comment):
 *
 * | key | type | default | meaning |
 * |---|---|---|---|
 * | "mode" | string or integer | configuration `audio` | the configuration's words: "sink" (a PipeWire stream; any other string too), "virtual" (a clock, no stream), "off"; or 0, 1, 2 |
 * | "rate" | integer | configuration `audio_rate` | sample rate, clamped to 8000..384000 Hz |
 * | "channels" | integer | configuration `audio_ch` | channels, clamped to 1..8 |
 * | "iec" | integer | 0 | non-zero: an IEC958 passthrough stream of this codec number (PipeWire's `spa_audio_iec958_codec`) instead of float PCM |
 * | "codec_rate" | integer | the clamped "rate" | rate of the IEC958 stream when the configuration's `iec_rate` is "codec" |
 * | "iec_fmt" | string, up to 15 bytes | "" | name of the IEC958 format ("ac3", "eac3", "dts", "truehd") for the reports |
 * | "node" | string, up to 255 bytes | configuration `audio_node` | PipeWire node to play to |
 *
 * The sample ring holds one second. Every PipeWire failure (no library, no
 * session, no connection) leaves audio running on a virtual clock, with the
 * reason in mavo_audio_info_json(), and still returns #MAVO_OK.
 *
 * The stream shows on the graph under the configuration keys `audio_name`
 * (its "node.name", default "vestral"), `audio_description`
 * ("node.description", "VESTRAL"), `audio_app_name` ("application.name",
 * "VESTRAL") and `audio_app_id` ("application.id", "org.vestral.Vestral").
 *
 * When the PipeWire daemon goes away under a started stream, the clock goes
 * on by itself from where it stood (the report says "degraded" with the
 * reason); a thread of the library probes the daemon's socket ten times a
 * second (twice a second after half a minute) and, once it answers, connects
 * a new stream at the format this call asked for, whose sound starts where
 * the clock stands. No call of the host's is needed.
 *
 * The host's thread; not concurrently with other audio calls or audio table
 * operations of the instance.
 *
 * \param inst the instance
 * \param options_json options text, may be null
 * \return #MAVO_OK; #MAVO_ENOMEM when the sample ring cannot be allocated;
 *         #MAVO_EINVAL for a null instance or a text that is not a JSON
 *         object */
MAVO_API int mavo_audio_init(mavo_instance *inst, const char *options_json);

/** Stops audio: disconnects and destroys the PipeWire stream and frees the
 * ring. mavo_audio_init() starts it again.
 *
 * The host's thread; not concurrently with other audio calls.
 *
 * \param inst the instance; null does nothing */
MAVO_API void mavo_audio_shutdown(mavo_instance *inst);

/** Report of the audio output: mode, stream state, format, IEC958 state,
 * counters, latency and the reason of the last fallback. "clock" is
 * "pipewire" while the clock follows the stream's time, "virtual" while it
 * runs on its own (configured, after a fallback, before a link, while the
 * daemon is away) and "none" with audio off; "degraded" is 1 while no stream
 * plays because of a failure, and "reason" says what holds now;
 * "underruns" counts cycles that came short while the host was feeding a
 * linked stream; "missed_cycles" counts the graph cycles the stream's
 * real-time callback missed (it ran late, or not at all, so the sink played
 * them without the stream: a loaded machine without real-time priority);
 * "reconnects" counts the streams connected again after the daemon came
 * back. "volume" (the linear gain) and "mute" are the output's,
 * as mavo_audio_set_volume() and mavo_audio_set_mute() set them or the
 * session's mixer changed them since; "volume_control" says what carries
 * them: "stream" (the stream's own controls), "software" (the back end
 * scales what it plays) or "none" (audio off, a passthrough bitstream).
 *
 * The host's threads; not concurrently with other reports or audio calls of
 * the instance.
 *
 * \param inst the instance
 * \return report text; "{}" for a null instance */
MAVO_API const char *mavo_audio_info_json(mavo_instance *inst);

/** The audio clock, as lb_backend::audio_clock_now: the presentation time of
 * the sample being heard, in ticks of 100 ns; while paused it holds still
 * once what the graph and the device still held has been heard. It stands
 * at the first sample's pts until that sample is heard (half a second at
 * most while nothing links the stream, then it runs on the wall clock),
 * then moves with the sound, less the delay the stream reports for its
 * device (less the silence the device was given within that delay, so that
 * after a pause and at the end of the samples it goes on through what the
 * device still plays); it never goes back between two flushes. The virtual clock
 * plays the samples written at real time from the first write, never past
 * what was written, standing while paused and where the writing stopped.
 * Sums past the int64 range saturate.
 *
 * The shell's thread; not concurrently with other audio calls.
 *
 * \param inst the instance
 * \return ticks; -1 when no clock runs (audio off, or no sample written
 *         since the start) or for a null instance */
MAVO_API int64_t mavo_audio_clock_ticks(mavo_instance *inst);

/** Pauses or resumes audio output and its clock.
 *
 * The shell's thread; not concurrently with other audio calls.
 *
 * \param inst the instance
 * \param paused non-zero to pause, 0 to resume
 * \return #MAVO_OK; #MAVO_EINVAL for a null instance */
MAVO_API int mavo_audio_set_paused(mavo_instance *inst, int paused);

/** Largest gain mavo_audio_set_volume() takes (PipeWire's own limit for a
 * stream's channel volumes): +20 dB. */
#define MAVO_AUDIO_VOLUME_MAX 10.0f

/** Sets the volume of the audio output as a linear gain applied to every
 * channel: 1 plays the samples as written, 0.5 is 6.02 dB lower, 0 is
 * silence. A player's percentage p maps to it as (p / 100)^3 (mpv's and the
 * desktop mixers' scale: 50 % is 0.125, 18.06 dB lower).
 *
 * A PipeWire PCM stream carries the value in its own controls
 * (channelVolumes, every channel the same), so the session's mixer shows it
 * as the stream's volume; a change made there is followed: the report
 * gives it, and it is the value from then on (a balance set per channel
 * reads as its mean). Where no stream control carries it (audio on a
 * virtual clock, a stream not yet set up or without the controls) the back
 * end scales the samples it plays itself. A passthrough bitstream (IEC958)
 * is never scaled. The value survives mavo_audio_init(), a restart for a
 * new format and the new stream after the daemon came back: each new
 * stream is given it once its format is known. The audio report shows
 * "volume", "mute" and "volume_control" ("stream", "software" or "none").
 * The default is 1.
 *
 * Any of the host's threads (the shell's key handler, say), also while the
 * playback core writes samples, reads the clock or restarts the output; it
 * waits while an instance sets up or tears down a stream. Not concurrently
 * with mavo_destroy().
 *
 * \param inst the instance
 * \param volume the gain, 0 to #MAVO_AUDIO_VOLUME_MAX
 * \return #MAVO_OK; #MAVO_EINVAL for a null instance or a gain outside the
 *         range (NaN too), which leaves the volume as it was */
MAVO_API int mavo_audio_set_volume(mavo_instance *inst, float volume);

/** Mutes or unmutes the audio output, keeping its volume: through the
 * PipeWire stream's mute control, as mavo_audio_set_volume() does with the
 * volume (the mixer shows it and may change it), or by silencing what the
 * back end plays itself. A passthrough bitstream is not muted. Not muted by
 * default.
 *
 * Threads as for mavo_audio_set_volume().
 *
 * \param inst the instance
 * \param mute non-zero to mute, 0 to unmute
 * \return #MAVO_OK; #MAVO_EINVAL for a null instance */
MAVO_API int mavo_audio_set_mute(mavo_instance *inst, int mute);

/** The compressed formats the connected HDMI sinks accept, read from their
 * ELD files under /proc/asound and from the "ELD" controls of the cards'
 * control devices (/dev/snd/controlC0 and on, where HDMI audio of ARM boards
 * publishes it), cards in natural order.
 *
 * The shell's thread; not concurrently with other reports.
 *
 * \param inst the instance
 * \return comma-separated IEC958 format names ("ac3", "eac3", "dts",
 *         "truehd") in the report buffer, "" when no sink reports one; ""
 *         for a null instance */
MAVO_API const char *mavo_audio_hdmi_codecs(mavo_instance *inst);

/** @} */

/** \name Hardware decoding
 * @{ */

/** Counts a probe with an empty stream record, as lb_backend::hw_probe would
 * for a stream without codec parameters. Probing a real stream goes through
 * lb_backend::hw_probe.
 *
 * Any thread that does not overlap the instance's decoding operations.
 *
 * \param inst the instance
 * \return 0: the empty record names no codec to decode (also for a null
 *         instance) */
MAVO_API int mavo_hw_probe_all(mavo_instance *inst);

/** Report of hardware decoding: configuration, codec library and device
 * state, counters and the reason of the last failure. "ffmpeg_log" is 1 when
 * FFmpeg's lines of the instance's hardware decoding go into the reason
 * (lb_backend::hw_open tells the rule), "ffmpeg_lines" counts the lines
 * taken and "ffmpeg_held" those not shown for the limit of one a second.
 *
 * Any thread that does not overlap other calls on the instance.
 *
 * \param inst the instance
 * \return report text; "{}" for a null instance */
MAVO_API const char *mavo_hw_info_json(mavo_instance *inst);

/** @} */

/** \name Subtitle overlay
 * @{ */

/** Copies the stored subtitle bitmap (tightly packed RGBA rows, as
 * lb_backend::subtitle_overlay handed it over) with its size and position. A
 * hidden bitmap (lb_backend::subtitle_clear) still copies.
 *
 * The shell's thread. In deferred mode it takes the pending-slot mutex; in
 * direct mode it must not overlap a subtitle operation.
 *
 * \param inst the instance
 * \param dst destination of w x h x 4 bytes
 * \param capacity size of \p dst in bytes
 * \param w receives the width; may be null
 * \param h receives the height; may be null
 * \param x receives the left edge on the video; may be null
 * \param y receives the top edge on the video; may be null
 * \return bytes copied; #MAVO_ENOTREADY when no bitmap is stored;
 *         #MAVO_EINVAL for a short capacity, a null \p dst or a null
 *         instance */
MAVO_API int mavo_overlay_copy_rgba(mavo_instance *inst, uint8_t *dst, int capacity, int *w,
                                    int *h, int *x, int *y);

/** Report of the overlay store: size, position, visibility, timing and
 * counters.
 *
 * The shell's thread; in deferred mode the fields are read under the
 * pending-slot mutex.
 *
 * \param inst the instance
 * \return report text; "{}" for a null instance */
MAVO_API const char *mavo_overlay_info_json(mavo_instance *inst);

/** @} */

/** \name Statistics and frame log
 * @{ */

/** Report of the counters: frames presented (software, hardware), unsupported
 * formats, GL failures, the last frame's size and format, CPU time spent
 * presenting, audio writes, frames, flushes and underruns, the audio clock,
 * overlay pushes and clears, probes and frame log entries.
 *
 * Any thread. The video counters are relaxed atomics: each value is whole,
 * though values written by a present running meanwhile may be of different
 * frames. The frame log's count is read under its lock.
 *
 * \param inst the instance
 * \return report text; "{}" for a null instance */
MAVO_API const char *mavo_stats_json(mavo_instance *inst);

/** Sets the counters of mavo_stats_json() back to zero.
 *
 * Any thread, while no draw, write or present runs on the instance.
 *
 * \param inst the instance; null does nothing */
MAVO_API void mavo_stats_reset(mavo_instance *inst);

/** Number of pictures presented since creation (each gets a frame log entry
 * index, counting from 0); the log keeps the newest 256.
 *
 * Any thread; takes the frame log's lock (in both presentation modes).
 *
 * \param inst the instance
 * \return the count, at most INT_MAX; 0 for a null instance */
MAVO_API int mavo_frame_count(mavo_instance *inst);

/** One frame log entry: pts and duration in ticks, size, the checksum of the
 * source planes and the read-back checksum attached by mavo_flog_attach_gl().
 *
 * Any thread; takes the frame log's lock, so an entry is never read half
 * written.
 *
 * \param inst the instance
 * \param index entry index, from mavo_frame_count() - 256 (or 0) to
 *        mavo_frame_count() - 1
 * \return report text; "{}" for an index outside the kept entries or a null
 *         instance */
MAVO_API const char *mavo_frame_json(mavo_instance *inst, int index);

/** Switches the frame log on or off (on after creation, unless the creation
 * text says "frame_log": false). While off, presents still advance the count
 * of mavo_frame_count() but their entries are not written. While on, every
 * direct present of a software picture computes the source checksum, one
 * serial pass over the picture's bytes: hosts that do not read the log
 * should turn it off.
 *
 * Any thread; takes the frame log's lock.
 *
 * \param inst the instance; null does nothing
 * \param enabled non-zero to log */
MAVO_API void mavo_flog_set(mavo_instance *inst, int enabled);

/** @} */

#ifdef __cplusplus
}
#endif

#endif
