// SPDX-License-Identifier: MIT
// The renderer's record, kept in the instance's allocation right behind it
// (inst->gl); only video/ writes it, on the GL thread. It carries EGL and
// GLES types, so only video/ includes it; the rest of the library reads it
// through video/video.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "diag/stats.h"
#include "video/cpu_convert.h"
#include "video/pic_colour.h"
#include "video/crc_worker.h"
#include "video/shaders.h"
#include "video/gl_context.h"
#include "video/gl_entry.h"
#include "video/zc_state.h"

struct mavo_instance;

// Attribute locations bound before linking both programs.
enum { MAVO_ATTR_POS = 0, MAVO_ATTR_UV = 1 };

// A video program with the plane layout and colour constants compiled in
// (see shaders.h), kept in a small cache.
enum { MAVO_VIDEO_VARIANTS = 16 };
struct mavo_video_variant {
    uint32_t key;   // what it was built for; 0 for an empty slot
    uint32_t prog;  // 0 when it did not build: the general program draws instead
    mavo_tone tone; // the mapping compiled in, part of what it was built for
    mavo_video_locs loc;
};

// Which context the renderer draws in and where it came from: the display,
// context and surface (its own or the shell's) and how each was taken. Set
// by each start, reset whole by the stop once they are let go of.
struct mavo_gl_binding {
    EGLDisplay display;
    EGLContext context;
    EGLSurface surface; // null for an adopted context without a surface
    EGLConfig config;
    int32_t own_display, own_context, own_surface;
    int32_t adopted_current; // "current": the context current at the start, EGL (context set) or not
    // The library made both the context and its pbuffer: the renderer binds
    // them for the length of each call only (mavo_own_scope).
    int32_t self_bound;
    void *glx_context;       // "current" on a GLX context (entry points from GLX): that context
    int32_t dpy_used;        // this renderer's use of the display is counted (gl_display.cpp)
};

// What the start learnt of the context: versions, limits and the texture
// formats it offers. Each start probes it again; the stop keeps it (the
// report shows the last start's, the deferred queue reads max_tex from the
// core's thread) but for the kind of API, which belongs to the context gone.
struct mavo_gl_caps {
    int32_t es_version;      // GLSL ES generation in use, also the upload path: 2 or 3
    int32_t context_version; // 3 when GL_VERSION says "ES 3" (or desktop 3.0 and later), else 2; 0 until known
    int32_t desktop_gl;      // an adopted desktop OpenGL context: its version x 10 (30, 45); 0 on ES
    int32_t core_profile;    // that context is a core profile (no GL_EXTENSIONS string, no default VAO)
    int32_t max_tex;         // GL_MAX_TEXTURE_SIZE of the context (0 when unknown)
    int32_t norm16;          // GL_EXT_texture_norm16: R16 and RG16 textures exist
    int32_t unpack_subimage; // ES 2 context offers GL_UNPACK_ROW_LENGTH (GL_EXT_unpack_subimage)
    int32_t npot_wrap;       // wraps besides clamp-to-edge on any texture size (ES 3, desktop, GL_OES_texture_npot)
};

// The GL objects of the renderer's in its context and what was looked up in
// them; made by the start, deleted and reset whole by the stop.
struct mavo_gl_objects {
    uint32_t prog_video, prog_overlay;
    uint32_t vao;              // vertex array object of the renderer's own (ES 3 contexts)
    uint32_t quad_buf;         // the full-screen quad, 4 x (x, y, u, v)
    uint32_t overlay_quad_buf; // refilled by the overlay compositing
    uint32_t own_fbo;          // has target_tex as its colour attachment (target.own)
    uint32_t tex[3];           // plane textures
    uint32_t overlay_tex;
    uint32_t target_tex;
    mavo_video_locs vloc; // of prog_video, the general program
    mavo_video_variant variant[MAVO_VIDEO_VARIANTS];
    int32_t variant_next;  // slot the next new variant replaces when all are taken
    GLint overlay_u_tex0; // "u_tex0" of the overlay program (-1 when absent)
};

// What the draws go into. Each start decides it from its options (clearing
// own, fbo and leave_bound first) and sets the size, a resize changes the
// size, a draw into the shell's binding takes the shell's viewport and size.
// Kept across the stop: the report shows it until the next start.
struct mavo_gl_target {
    int32_t own;         // draws go into obj.own_fbo
    int32_t fbo;         // framebuffer that draw and read-back bind
    int32_t leave_bound; // the shell owns the framebuffer binding and the viewport
    int32_t width;       // render target size (at least 16 when set by start or resize)
    int32_t height;
    int32_t vp_x, vp_y;  // origin of the shell's viewport seen at the last draw

    // The renderer's own off-screen target, which follows the video size.
    bool follows_video() const { return own && !leave_bound; }
    bool is_size(int w, int h) const { return width == w && height == h; }
};

// What each plane texture was last allocated as, and the rows the uploads
// copy through; the stop frees the staging and resets it whole.
struct mavo_gl_tex_cache {
    // Size and internal format per plane.
    int32_t tex_w[4], tex_h[4];
    uint64_t tex_picture; // pending serial of the picture the plane textures hold; 0 none
    uint32_t tex_ifmt[4];
    // Rows copied together for uploads the driver cannot read in place; grows,
    // freed by the stop.
    uint8_t *staging;
    size_t staging_cap;
};

// The colour of the last draw, for the report; kept across stop.
struct mavo_gl_last_draw {
    mavo_matrix matrix;
    mavo_tone tone; // the tone and gamut mapping of the last draw
    int32_t full;
};

// Which frame log entries (ids from mavo_flog_frame; 0 none) the target
// and the last read-back show, so that the read-back's checksum is attached
// to the picture read and not to the newest entry. The GL thread's alone.
struct mavo_gl_logged {
    int64_t drawn; // the picture the last successful draw put in the target
    int64_t read;  // the picture in the target at the last read-back; kept across stop
};

struct mavo_gl_state {
    int32_t ready;        // the renderer can draw; its context is current on the GL thread
    // Size and layout of the last drawn frame ("last_pix_fmt" in the
    // statistics), read by mavo_stats_json from any thread.
    mavo_counter<int32_t> last_w;
    mavo_counter<int32_t> last_h;
    mavo_counter<int32_t> last_plane_mode; // mavo_plane_mode
    uint32_t last_crc;    // checksum of the last read-back; kept across stop
    char reason[512];     // last failure text; kept across stop and later starts
    mavo_zc_state zc;     // owned by the zero-copy import

    void *gles_lib; // kept across stop and start, never closed
    mavo_gl_binding bind;
    int32_t own_pending;     // the own start waits: a host's context was current at creation
    mavo_gl_caps caps;
    const char *missing;     // first GLES entry point found nowhere, or null
    mavo_gles f;             // GLES entry points (every pointer callable once loaded)
    int32_t loaded;          // the required GLES entry points are all present

    mavo_gl_objects obj;
    int32_t no_variants;   // draw everything with the general program

    mavo_gl_target target;

    mavo_gl_tex_cache texc;
    mavo_gl_last_draw last;
    // The colour of the picture being drawn, set around one draw by the
    // hardware branch (direct) or the pending slot (deferred); zero otherwise.
    mavo_pic_colour pic;

    mavo_crc_worker crc;
    mavo_gl_logged logged;
    mavo_cpu_state cpu; // the CPU conversion path
};
