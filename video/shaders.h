// The renderer's GLSL programs, their compilation, the full-screen quad and
// the texture set-up shared by every texture the renderer samples.
#pragma once

#include <cstddef>
#include <cstdint>

struct mavo_gl_state;

// 4 vertices of (x, y, u, v), drawn as a triangle strip; v = 0 is the top.
extern const float mavo_quad[16];

// Sources of one generation: es 3 gives GLSL ES 3.00, anything else 1.00.
const char *mavo_vertex_src(int es);
const char *mavo_video_frag_src(int es);
const char *mavo_overlay_frag_src(int es);

// Video program variants with the plane layout compiled in. The key packs
// the layout (mode, 16-bit byte pairs, shader filtering of plane 0 and of the
// chroma planes, packed channel order); -1 for a mode without variants.
enum { MAVO_VIDEO_VARIANTS = 128 };
int mavo_video_variant_key(int mode, int split, int filt0, int filt1, int pack);
// The fragment source of one variant, written into buf (8 KiB is ample).
const char *mavo_video_variant_src(int es, int key, char *buf, size_t cap);

// Compiles one shader; 0 on failure ("<name> vertex|fragment shader: <log>"
// in the reason).
uint32_t shader(mavo_gl_state *g, uint32_t type, const char *src, const char *name);
// Compiles and links a program with a_pos at 0 and a_uv at 1; 0 on failure
// ("<name> link: <log>" in the reason).
uint32_t program(mavo_gl_state *g, const char *vs, const char *fs, const char *name);

// Binds tex to GL_TEXTURE_2D on the active unit and sets linear filtering and
// clamp-to-edge; done before every upload into a texture.
void tex_setup(mavo_gl_state *g, uint32_t tex);
