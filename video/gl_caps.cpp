// SPDX-License-Identifier: MIT
// What the start learns of the context it draws in: the version and kind of
// API, the shader generation, the texture formats offered (mavo_gl_caps), and
// the uniform locations of the programs. The GL thread, with the renderer's
// context current; no lock.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/instance.h"
#include "core/json_opts.h"
#include "core/keys.h"
#include "core/loader.h"
#include "core/name_list.h"
#include "video/draw.h"
#include "video/formats.h"
#include "video/gl_caps.h"
#include "video/gl_guest.h"
#include "video/gl_state.h"
#include "video/own_scope.h"
#include "video/shaders.h"

const char *gl_text(mavo_gl_state *g, GLenum name)
{
    return reinterpret_cast<const char *>(g->f.glGetString(name));
}

static_assert(sizeof(GLint) == sizeof(int32_t), "locations are kept as int32_t");

void mavo_video_locations(mavo_gl_state *g, uint32_t p, mavo_video_locs *out)
{
    mavo_gles &f = g->f;
    mavo_video_locs &l = *out;
    // Without glGetUniformLocation the absent stand-in answers 0 for every
    // name; -1 keeps the draw from setting uniforms it cannot address.
    if (!f.has[MAVO_GLE_glGetUniformLocation]) {
        memset(&l, 0xff, sizeof l);
        return;
    }
    for (int i = 0; i < MAVO_VU_COUNT; i++)
        l.at[i] = f.glGetUniformLocation(p, mavo_video_uniforms[i].name);
}

void find_locations(mavo_gl_state *g)
{
    mavo_video_locations(g, g->obj.prog_video, &g->obj.vloc);
    g->obj.overlay_u_tex0 = g->f.has[MAVO_GLE_glGetUniformLocation]
                            ? g->f.glGetUniformLocation(g->obj.prog_overlay, "u_tex0")
                            : -1;
}

#ifndef GL_CONTEXT_PROFILE_MASK
#define GL_CONTEXT_PROFILE_MASK 0x9126
#endif
#ifndef GL_CONTEXT_CORE_PROFILE_BIT
#define GL_CONTEXT_CORE_PROFILE_BIT 0x1
#endif

// Whether the context offers an extension. A desktop core profile has no
// GL_EXTENSIONS string (asking leaves GL_INVALID_ENUM in the shell's context):
// there, and on every desktop context of 3.0 and later, the names are counted.
static bool gl_has_ext(mavo_gl_state *g, const char *name)
{
    mavo_gles &f = g->f;
    if (!g->caps.desktop_gl)
        return mavo_list_has(gl_text(g, GL_EXTENSIONS), name, " ");
    if (!f.has[MAVO_GLE_glGetStringi])
        return false;
    GLint n = 0;
    f.glGetIntegerv(GL_NUM_EXTENSIONS, &n);
    for (GLint i = 0; i < n; i++) {
        const char *e = reinterpret_cast<const char *>(f.glGetStringi(GL_EXTENSIONS, (GLuint)i));
        if (e && strcmp(e, name) == 0)
            return true;
    }
    return false;
}

// Picks the shader generation from the context's version text and the
// "shader_es" option, and learns the texture formats the driver offers. A
// desktop OpenGL context (the version text does not start "OpenGL ES") draws
// with desktop GLSL and the ES 3 texture formats, all of which it has; GLSL ES
// 1.00 sources do not compile there, so "shader_es" does not apply. 0, or -12
// for a desktop context older than 3.0.
int choose_generation(mavo_gl_state *g, int shader_es)
{
    const char *version = gl_text(g, GL_VERSION);
    g->caps.desktop_gl = g->caps.core_profile = 0;
    if (version && strncmp(version, "OpenGL ES", 9) != 0) {
        int major = 0, minor = 0;
        if (sscanf(version, "%d.%d", &major, &minor) < 1) {
            snprintf(g->reason, sizeof g->reason, "unknown GL version text \"%.200s\"", version);
            return MAVO_EPLATFORM;
        }
        if (major < 3) {
            snprintf(g->reason, sizeof g->reason,
                     "desktop OpenGL %d.%d is too old: need 3.0 or ES 2.0", major, minor);
            return MAVO_EPLATFORM;
        }
        g->caps.desktop_gl = major * 10 + (minor < 10 ? minor : 9);
        if (g->caps.desktop_gl >= 32) {
            GLint mask = 0;
            g->f.glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
            g->caps.core_profile = (mask & GL_CONTEXT_CORE_PROFILE_BIT) != 0;
        } else if (g->caps.desktop_gl == 31) {
            g->caps.core_profile = !gl_has_ext(g, "GL_ARB_compatibility");
        }
        g->caps.es_version = g->caps.context_version = 3;
        g->caps.norm16 = 1; // GL_R16 and GL_RG16 are core since 3.0
        g->caps.unpack_subimage = 1;
        g->caps.npot_wrap = 1;
        return MAVO_OK;
    }
    if (version) {
        g->caps.es_version = g->caps.context_version = strstr(version, "ES 3") ? 3 : 2;
        if (shader_es == 2)
            g->caps.es_version = 2;
    } else if (shader_es == 2) {
        g->caps.es_version = 2;
    }
    g->caps.norm16 = gl_has_ext(g, "GL_EXT_texture_norm16");
    g->caps.unpack_subimage = g->caps.context_version == 3 || gl_has_ext(g, "GL_EXT_unpack_subimage");
    g->caps.npot_wrap = g->caps.context_version == 3 || gl_has_ext(g, "GL_OES_texture_npot");
    return MAVO_OK;
}
