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

// What the video program is given for one picture: what a variant compiles in
// and what every program reads as uniforms.
struct mavo_video_input {
    mavo_video_consts c;
    int unit[3];              // texture unit of each plane
    float size0[2], size1[2]; // texel sizes of plane 0 and of the chroma planes
};

// The video program's uniforms, the one list of them: the GLSL declarations
// and the general program's reads (shaders.cpp), the location record and its
// lookup (gl_caps.cpp) and the values a draw sets (draw.cpp) all come from it.
// X(id, GLSL type, name, its value in mavo_video_input, how the source reads it):
//   U the source reads the uniform by its name in every program;
//   F it reads the macro <id>: the general program defines it as the uniform,
//     a variant as the constant value, so the uniform is unused there and has
//     no location.
#define MAVO_VIDEO_UNIFORMS(X) \
    X(TEX0, sampler2D, u_tex0, unit[0], U) \
    X(TEX1, sampler2D, u_tex1, unit[1], U) \
    X(TEX2, sampler2D, u_tex2, unit[2], U) \
    X(SIZE0, vec2, u_size0, size0, U) \
    X(SIZE1, vec2, u_size1, size1, U) \
    X(MODE, int, u_mode, c.mode, F) \
    X(SPLIT, int, u_split, c.split, F) \
    X(FILT0, int, u_filt0, c.filt0, F) \
    X(FILT1, int, u_filt1, c.filt1, F) \
    X(PACK, int, u_pack, c.pack, F) \
    X(SWAP, int, u_swapuv, c.swap, F) \
    X(MUL, float, u_mul, c.mul, F) \
    X(OFF, vec3, u_off, c.off, F) \
    X(GAIN, vec3, u_gain, c.gain, F) \
    X(RY, vec3, u_ry, c.rows[0], F) \
    X(GU, vec3, u_gu, c.rows[1], F) \
    X(BU, vec3, u_bu, c.rows[2], F) \
    X(TF, int, u_tf, c.tone.tf, F) \
    X(TCLIP, int, u_tclip, c.tone.clip, F) \
    X(LUMA, vec3, u_luma, c.tone.luma, F) \
    X(G0, vec3, u_g0, c.tone.gamut[0], F) \
    X(G1, vec3, u_g1, c.tone.gamut[1], F) \
    X(G2, vec3, u_g2, c.tone.gamut[2], F) \
    X(EETF, vec3, u_eetf, c.tone.eetf, F)

// Index of each uniform in the table and in the location record.
enum mavo_video_uniform_id {
#define MAVO_VU_ID(id, type, name, value, read) MAVO_VU_##id,
    MAVO_VIDEO_UNIFORMS(MAVO_VU_ID)
#undef MAVO_VU_ID
    MAVO_VU_COUNT
};

// The GLSL types the table uses, which also say how a value is set.
enum mavo_glsl_type : uint8_t {
    MAVO_GLSL_int,
    MAVO_GLSL_sampler2D, // an int: the texture unit
    MAVO_GLSL_float,
    MAVO_GLSL_vec2,
    MAVO_GLSL_vec3,
};

struct mavo_video_uniform {
    const char *name;
    const char *macro;   // what the source reads it as; null: by its name (always a uniform)
    mavo_glsl_type type;
    uint16_t value;      // offset of its value in mavo_video_input
};
extern const mavo_video_uniform mavo_video_uniforms[MAVO_VU_COUNT];
// The value of u in in, as its type has it: 0 for an int (in *i, a sampler's
// texture unit too), else the number of floats (1 to 3) in v.
int mavo_video_value(const mavo_video_input &in, const mavo_video_uniform &u, int *i, float v[3]);

// Where the uniforms are in one program, by mavo_video_uniform_id; -1 for one
// the program does not read (a variant's compiled-in constants).
struct mavo_video_locs {
    int32_t at[MAVO_VU_COUNT];
};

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
