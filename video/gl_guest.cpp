// SPDX-License-Identifier: MIT
// Saving, setting and restoring the shell's GL state around the renderer's
// calls (see gl_guest.h).
#include "video/gl_guest.h"

#include <cstdio>

#include "video/gl_state.h"

#ifndef GL_RASTERIZER_DISCARD
#define GL_RASTERIZER_DISCARD 0x8C89
#endif
// Desktop OpenGL names the ES headers lack.
#define MAVO_GL_FRAMEBUFFER_SRGB 0x8DB9
#define MAVO_GL_COLOR_LOGIC_OP 0x0BF2
#define MAVO_GL_POLYGON_SMOOTH 0x0B41
#define MAVO_GL_POLYGON_MODE 0x0B40
#define MAVO_GL_FRONT_AND_BACK_FILL 0x1B02 // GL_FILL
#define MAVO_GL_UNPACK_SWAP_BYTES 0x0CF0
#define MAVO_GL_UNPACK_LSB_FIRST 0x0CF1

// The capabilities of mavo_guest_state::caps, in order; rasterizer discard
// exists on ES 3 and desktop contexts, the last three on desktop ones only.
// An sRGB-writing framebuffer would encode the picture a second time, a logic
// operation would replace the colours, and polygon smoothing would blend the
// quad's diagonal.
static const GLenum k_caps[MAVO_GUEST_CAPS] = {
    GL_BLEND,      GL_SCISSOR_TEST,           GL_CULL_FACE,          GL_DEPTH_TEST,
    GL_STENCIL_TEST, GL_DITHER,               GL_POLYGON_OFFSET_FILL, GL_SAMPLE_ALPHA_TO_COVERAGE,
    GL_SAMPLE_COVERAGE, GL_RASTERIZER_DISCARD, MAVO_GL_FRAMEBUFFER_SRGB, MAVO_GL_COLOR_LOGIC_OP,
    MAVO_GL_POLYGON_SMOOTH,
};

static bool es3(const mavo_gl_state *g)
{
    return g->caps.context_version == 3;
}

// How many entries of k_caps the context has.
static int caps_count(const mavo_gl_state *g)
{
    if (g->caps.desktop_gl)
        return MAVO_GUEST_CAPS;
    return es3(g) ? MAVO_GUEST_CAPS - 3 : MAVO_GUEST_CAPS - 4;
}

// Sampler objects, which override a texture's filtering and wrapping, exist
// on ES 3 and from desktop OpenGL 3.3.
static bool samplers(const mavo_gl_state *g)
{
    return g->f.has[MAVO_GLE_glBindSampler] && (g->caps.desktop_gl ? g->caps.desktop_gl >= 33 : es3(g));
}

// Row length and skips exist on ES 3 and with GL_EXT_unpack_subimage.
static bool subimage(const mavo_gl_state *g)
{
    return es3(g) || g->caps.unpack_subimage;
}

// 0 current; 1 another context (or none); 2 another draw surface.
static int what_is_current(const mavo_gl_state *g, EGLContext *cur)
{
    int known = 0;
    *cur = EGL_NO_CONTEXT;
    // A GLX context adopted as current is asked of GLX; one adopted through
    // the shell's get_proc_address that EGL does not name cannot be checked.
    if (g->bind.glx_context)
        return mavo_glx_current_context() == g->bind.glx_context ? 0 : 1;
    if (g->bind.adopted_current && g->bind.context == EGL_NO_CONTEXT)
        return 0;
    *cur = mavo_egl_current_context(&known);
    if (known && *cur != g->bind.context)
        return 1;
    if (g->bind.surface == EGL_NO_SURFACE)
        return 0;
    EGLSurface surf = mavo_egl_current_draw_surface(&known);
    return known && surf != g->bind.surface ? 2 : 0;
}

bool mavo_gl_is_current(const mavo_gl_state *g)
{
    EGLContext cur;
    return what_is_current(g, &cur) == 0;
}

int mavo_gl_check_current(mavo_gl_state *g)
{
    EGLContext cur;
    int w = what_is_current(g, &cur);
    if (w == 0)
        return MAVO_OK;
    if (w == 1)
        snprintf(g->reason, sizeof g->reason,
                 "the renderer's %s is not current on this thread (%s is)",
                 g->bind.glx_context ? "GLX context" : "EGLContext",
                 g->bind.glx_context ? (mavo_glx_current_context() ? "another" : "none")
                 : cur == EGL_NO_CONTEXT ? "none" : "another");
    else
        snprintf(g->reason, sizeof g->reason,
                 "the renderer's EGLSurface is not the draw surface current on this thread");
    return MAVO_ENOTREADY;
}

static GLint get_int(mavo_gles &f, GLenum name)
{
    GLint v = 0;
    f.glGetIntegerv(name, &v);
    return v;
}

// The renderer's vertex array object, made on first use on an ES 3 context;
// 0 where there is none (the attributes are saved and restored instead).
static GLuint own_vao(mavo_gl_state *g)
{
    mavo_gles &f = g->f;
    if (!es3(g) || !f.has[MAVO_GLE_glGenVertexArrays] || !f.has[MAVO_GLE_glBindVertexArray])
        return 0;
    if (!g->obj.vao)
        f.glGenVertexArrays(1, &g->obj.vao);
    return g->obj.vao;
}

void mavo_guest_enter(mavo_gl_state *g, mavo_guest_state *s)
{
    mavo_gles &f = g->f;
    // GL keeps at most a few error flags; each query takes one off.
    for (int i = 0; i < 4 && f.glGetError() != GL_NO_ERROR; i++) {
    }
    s->fbo = g->target.leave_bound ? get_int(f, GL_FRAMEBUFFER_BINDING) : 0;
    s->program = get_int(f, GL_CURRENT_PROGRAM);
    s->active_unit = get_int(f, GL_ACTIVE_TEXTURE);
    if (s->active_unit < (GLint)GL_TEXTURE0)
        s->active_unit = GL_TEXTURE0;
    bool with_samplers = samplers(g);
    for (int i = 0; i < 3; i++) {
        f.glActiveTexture(GL_TEXTURE0 + i);
        s->tex[i] = get_int(f, GL_TEXTURE_BINDING_2D);
        s->sampler[i] = with_samplers ? get_int(f, GL_SAMPLER_BINDING) : 0;
        if (s->sampler[i])
            f.glBindSampler((GLuint)i, 0);
    }
    f.glActiveTexture(GL_TEXTURE0);
    s->array_buf = get_int(f, GL_ARRAY_BUFFER_BINDING);
    f.glGetIntegerv(GL_VIEWPORT, s->viewport);
    f.glGetFloatv(GL_COLOR_CLEAR_VALUE, s->clear);
    f.glGetBooleanv(GL_COLOR_WRITEMASK, s->mask);
    int ncaps = caps_count(g);
    for (int i = 0; i < MAVO_GUEST_CAPS; i++) {
        s->caps[i] = i < ncaps && f.glIsEnabled(k_caps[i]);
        if (s->caps[i])
            f.glDisable(k_caps[i]);
    }
    static const GLenum blend_names[6] = {GL_BLEND_SRC_RGB,      GL_BLEND_DST_RGB,
                                          GL_BLEND_SRC_ALPHA,    GL_BLEND_DST_ALPHA,
                                          GL_BLEND_EQUATION_RGB, GL_BLEND_EQUATION_ALPHA};
    for (int i = 0; i < 6; i++)
        s->blend[i] = get_int(f, blend_names[i]);
    if (s->blend[4] != GL_FUNC_ADD || s->blend[5] != GL_FUNC_ADD)
        f.glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    if (!s->mask[0] || !s->mask[1] || !s->mask[2] || !s->mask[3])
        f.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);

    s->unpack[0] = get_int(f, GL_UNPACK_ALIGNMENT);
    s->unpack[1] = s->unpack[2] = s->unpack[3] = 0;
    if (subimage(g)) {
        static const GLenum names[3] = {GL_UNPACK_ROW_LENGTH, GL_UNPACK_SKIP_ROWS,
                                        GL_UNPACK_SKIP_PIXELS};
        for (int i = 0; i < 3; i++) {
            s->unpack[i + 1] = get_int(f, names[i]);
            if (s->unpack[i + 1])
                f.glPixelStorei(names[i], 0);
        }
    }
    s->unpack_desk[0] = s->unpack_desk[1] = 0;
    s->polygon[0] = s->polygon[1] = MAVO_GL_FRONT_AND_BACK_FILL;
    if (g->caps.desktop_gl) {
        // Swapped bytes would turn 10- to 16-bit samples into noise.
        static const GLenum names[2] = {MAVO_GL_UNPACK_SWAP_BYTES, MAVO_GL_UNPACK_LSB_FIRST};
        for (int i = 0; i < 2; i++) {
            s->unpack_desk[i] = get_int(f, names[i]);
            if (s->unpack_desk[i])
                f.glPixelStorei(names[i], 0);
        }
        // Lines or points would draw the quad's edges only.
        f.glGetIntegerv(MAVO_GL_POLYGON_MODE, s->polygon);
        if (s->polygon[0] != MAVO_GL_FRONT_AND_BACK_FILL ||
            s->polygon[1] != MAVO_GL_FRONT_AND_BACK_FILL)
            f.glPolygonMode(GL_FRONT_AND_BACK, MAVO_GL_FRONT_AND_BACK_FILL);
    }
    s->unpack_buf = 0;
    if (es3(g)) {
        // With a buffer bound there, uploads would read offsets into it.
        s->unpack_buf = get_int(f, GL_PIXEL_UNPACK_BUFFER_BINDING);
        if (s->unpack_buf)
            f.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    }

    s->vao = 0;
    GLuint vao = own_vao(g);
    s->used_vao = vao != 0;
    if (vao) {
        s->vao = get_int(f, GL_VERTEX_ARRAY_BINDING);
        f.glBindVertexArray(vao);
        return;
    }
    for (int i = 0; i < 2; i++) {
        auto &a = s->attr[i];
        f.glGetVertexAttribiv((GLuint)i, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &a.on);
        f.glGetVertexAttribiv((GLuint)i, GL_VERTEX_ATTRIB_ARRAY_SIZE, &a.size);
        f.glGetVertexAttribiv((GLuint)i, GL_VERTEX_ATTRIB_ARRAY_TYPE, &a.type);
        f.glGetVertexAttribiv((GLuint)i, GL_VERTEX_ATTRIB_ARRAY_NORMALIZED, &a.norm);
        f.glGetVertexAttribiv((GLuint)i, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &a.stride);
        f.glGetVertexAttribiv((GLuint)i, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &a.buf);
        a.ptr = nullptr;
        f.glGetVertexAttribPointerv((GLuint)i, GL_VERTEX_ATTRIB_ARRAY_POINTER, &a.ptr);
    }
}

void mavo_guest_leave(mavo_gl_state *g, const mavo_guest_state *s)
{
    mavo_gles &f = g->f;
    if (s->used_vao) {
        f.glBindVertexArray((GLuint)s->vao);
    } else {
        for (int i = 0; i < 2; i++) {
            const auto &a = s->attr[i];
            // The array's buffer is part of the pointer: bind it to re-point.
            f.glBindBuffer(GL_ARRAY_BUFFER, (GLuint)a.buf);
            f.glVertexAttribPointer((GLuint)i, a.size > 0 ? a.size : 4,
                                    a.type ? (GLenum)a.type : GL_FLOAT, a.norm ? GL_TRUE : GL_FALSE,
                                    a.stride, a.ptr);
            if (a.on)
                f.glEnableVertexAttribArray((GLuint)i);
            else
                f.glDisableVertexAttribArray((GLuint)i);
        }
    }
    f.glBindBuffer(GL_ARRAY_BUFFER, (GLuint)s->array_buf);
    if (es3(g) && s->unpack_buf)
        f.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, (GLuint)s->unpack_buf);
    f.glPixelStorei(GL_UNPACK_ALIGNMENT, s->unpack[0] > 0 ? s->unpack[0] : 4);
    if (subimage(g)) {
        static const GLenum names[3] = {GL_UNPACK_ROW_LENGTH, GL_UNPACK_SKIP_ROWS,
                                        GL_UNPACK_SKIP_PIXELS};
        for (int i = 0; i < 3; i++)
            if (s->unpack[i + 1])
                f.glPixelStorei(names[i], s->unpack[i + 1]);
    }
    if (g->caps.desktop_gl) {
        static const GLenum names[2] = {MAVO_GL_UNPACK_SWAP_BYTES, MAVO_GL_UNPACK_LSB_FIRST};
        for (int i = 0; i < 2; i++)
            if (s->unpack_desk[i])
                f.glPixelStorei(names[i], s->unpack_desk[i]);
        if (s->polygon[0] == s->polygon[1] || g->caps.core_profile) {
            if (s->polygon[0] != MAVO_GL_FRONT_AND_BACK_FILL)
                f.glPolygonMode(GL_FRONT_AND_BACK, (GLenum)s->polygon[0]);
        } else {
            f.glPolygonMode(GL_FRONT, (GLenum)s->polygon[0]);
            f.glPolygonMode(GL_BACK, (GLenum)s->polygon[1]);
        }
    }
    for (int i = 0; i < MAVO_GUEST_CAPS; i++) {
        if (s->caps[i])
            f.glEnable(k_caps[i]);
        else if (i == 0)
            f.glDisable(GL_BLEND); // the overlay turns it on for its rectangle
    }
    f.glBlendFuncSeparate((GLenum)s->blend[0], (GLenum)s->blend[1], (GLenum)s->blend[2],
                          (GLenum)s->blend[3]);
    if (s->blend[4] != GL_FUNC_ADD || s->blend[5] != GL_FUNC_ADD)
        f.glBlendEquationSeparate((GLenum)s->blend[4], (GLenum)s->blend[5]);
    if (!s->mask[0] || !s->mask[1] || !s->mask[2] || !s->mask[3])
        f.glColorMask(s->mask[0], s->mask[1], s->mask[2], s->mask[3]);
    f.glClearColor(s->clear[0], s->clear[1], s->clear[2], s->clear[3]);
    f.glViewport(s->viewport[0], s->viewport[1], s->viewport[2], s->viewport[3]);
    for (int i = 0; i < 3; i++) {
        f.glActiveTexture(GL_TEXTURE0 + i);
        f.glBindTexture(GL_TEXTURE_2D, (GLuint)s->tex[i]);
        if (s->sampler[i])
            f.glBindSampler((GLuint)i, (GLuint)s->sampler[i]);
    }
    f.glActiveTexture((GLenum)s->active_unit);
    f.glUseProgram((GLuint)s->program);
    if (g->target.leave_bound)
        f.glBindFramebuffer(GL_FRAMEBUFFER, (GLuint)s->fbo);
}

static const GLenum k_pack_names[4] = {GL_PACK_ALIGNMENT, GL_PACK_ROW_LENGTH, GL_PACK_SKIP_ROWS,
                                       GL_PACK_SKIP_PIXELS};

void mavo_guest_pack_enter(mavo_gl_state *g, mavo_guest_pack *s)
{
    mavo_gles &f = g->f;
    int n = es3(g) ? 4 : 1; // ES 2 has the alignment only
    for (int i = 0; i < 4; i++)
        s->pack[i] = i < n ? get_int(f, k_pack_names[i]) : 0;
    f.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    for (int i = 1; i < n; i++)
        if (s->pack[i])
            f.glPixelStorei(k_pack_names[i], 0);
    s->pack_buf = 0;
    if (es3(g)) {
        s->pack_buf = get_int(f, GL_PIXEL_PACK_BUFFER_BINDING);
        if (s->pack_buf)
            f.glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    }
}

void mavo_guest_pack_leave(mavo_gl_state *g, const mavo_guest_pack *s)
{
    mavo_gles &f = g->f;
    f.glPixelStorei(GL_PACK_ALIGNMENT, s->pack[0] > 0 ? s->pack[0] : 4);
    for (int i = 1; i < 4; i++)
        if (s->pack[i])
            f.glPixelStorei(k_pack_names[i], s->pack[i]);
    if (s->pack_buf)
        f.glBindBuffer(GL_PIXEL_PACK_BUFFER, (GLuint)s->pack_buf);
}

void mavo_guest_release(mavo_gl_state *g)
{
    if (g->obj.vao)
        g->f.glDeleteVertexArrays(1, &g->obj.vao);
    g->obj.vao = 0;
}
