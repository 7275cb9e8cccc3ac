// SPDX-License-Identifier: MIT
// The renderer's GLSL programs, their compilation, the full-screen quad and
// the texture set-up shared by every texture the renderer samples.
#pragma once

#include "video/tone.h"

#include <cstddef>
#include <cstdint>

struct mavo_gl_state;

// 4 vertices of (x, y, u, v), drawn as a triangle strip; v = 0 is the top.
extern const float mavo_quad[16];

// GLSL dialects of the sources: GLSL ES 1.00 and 3.00 on ES contexts, GLSL
// 1.30 (OpenGL 3.0 and 3.1) and 1.50 (3.2 and later) on desktop ones; the
// arithmetic is the same in all of them.
enum { MAVO_GLSL_ES100 = 100, MAVO_GLSL_ES300 = 300, MAVO_GLSL_130 = 130, MAVO_GLSL_150 = 150 };
// The dialect the renderer's context and shader generation call for.
int mavo_glsl(const mavo_gl_state *g);

// Sources of one dialect (an unknown value gives GLSL ES 1.00).
const char *mavo_vertex_src(int lang);
const char *mavo_video_frag_src(int lang);
const char *mavo_overlay_frag_src(int lang);

// What a video program variant has compiled in: the plane layout (mode with
// packed-24 drawn as packed-32, 16-bit byte pairs, how plane 0 and the chroma
// planes are filtered (MAVO_FILT_*), packed channel order, swapped chroma pair) and the
// colour constants (sample scale, range step, matrix rows).
struct mavo_video_consts {
    int mode, split, filt0, filt1, pack, swap;
    float mul;
    float off[3], gain[3];
    float rows[3][3];
    mavo_tone tone; // tf MAVO_TF_NONE: no mapping
};
// The fragment source of one variant, written into buf (8 KiB is ample).
const char *mavo_video_variant_src(int lang, const mavo_video_consts &c, char *buf, size_t cap);

// Compiles one shader; 0 on failure ("<name> vertex|fragment shader: <log>"
// in the reason).
uint32_t mavo_gl_shader(mavo_gl_state *g, uint32_t type, const char *src, const char *name);
// Compiles and links a program with a_pos at 0 and a_uv at 1; 0 on failure
// ("<name> link: <log>" in the reason).
uint32_t mavo_gl_program(mavo_gl_state *g, const char *vs, const char *fs, const char *name);

// Binds tex to GL_TEXTURE_2D on the active unit and sets linear filtering and
// clamp-to-edge; done before every upload into a texture.
void mavo_gl_tex_setup(mavo_gl_state *g, uint32_t tex);
// The same for a video plane texture the video program samples: one of 8-bit
// samples (byte_samples) gets the wrap that lets the texture unit filter it in
// float where the context allows (npot_wrap); the picture inside [0, 1] is the
// same as with clamp-to-edge.
void mavo_gl_plane_tex_setup(mavo_gl_state *g, uint32_t tex, bool byte_samples);

// How the video program reads a plane (mavo_video_consts filt0, filt1).
enum {
    MAVO_FILT_CENTRE = 0, // at texel centres: the plane has the target's size
    MAVO_FILT_EXACT = 1,  // bilinear from four texels, in the shader, in float
    MAVO_FILT_UNIT = 2,   // bilinear by the texture unit, one fetch
};
