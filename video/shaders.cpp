// SPDX-License-Identifier: MIT
// GLSL sources of the video and overlay programs in each dialect, their
// compilation and linking, the full-screen quad and the texture set-up.
#include "video/shaders.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "video/gl_state.h"

const float mavo_quad[16] = {
    -1.0f, -1.0f, 0.0f, 1.0f, //
    1.0f,  -1.0f, 1.0f, 1.0f, //
    -1.0f, 1.0f,  0.0f, 0.0f, //
    1.0f,  1.0f,  1.0f, 0.0f, //
};

// The vertex shader of GLSL ES 3.00 and of desktop GLSL 1.30 and 1.50.
#define VERTEX_IN_OUT \
    "in vec2 a_pos;\n" \
    "in vec2 a_uv;\n" \
    "out vec2 v_uv;\n" \
    "void main() {\n" \
    "    v_uv = a_uv;\n" \
    "    gl_Position = vec4(a_pos.x, a_pos.y, 0.0, 1.0);\n" \
    "}\n"

// The sources of GLSL ES 3.00 (with what its header adds), desktop GLSL 1.50
// and 1.30, which differ in their version line only.
#define IN_OUT_SOURCES(name, es300_head, body) \
    static const char name##_300[] = "#version 300 es\n" es300_head body; \
    static const char name##_150[] = "#version 150\n" body; \
    static const char name##_130[] = "#version 130\n" body;

IN_OUT_SOURCES(k_vertex, "", VERTEX_IN_OUT)

static const char k_vertex_100[] = "attribute vec2 a_pos;\n"
                                   "attribute vec2 a_uv;\n"
                                   "varying vec2 v_uv;\n"
                                   "void main() {\n"
                                   "    v_uv = a_uv;\n"
                                   "    gl_Position = vec4(a_pos.x, a_pos.y, 0.0, 1.0);\n"
                                   "}\n";

// Samplers are declared highp: 16-bit textures read through a lower-precision
// sampler come back at half-float precision, which loses the low bits of 10-
// and 16-bit video. GLSL ES 1.00 has highp in fragment shaders only where the
// driver defines GL_FRAGMENT_PRECISION_HIGH.
// Desktop GLSL 1.30 and 1.50 read the same as GLSL ES 3.00 once the version
// line is theirs; their floats and samplers are full precision throughout.
#define VIDEO_HEAD_300 \
    "#version 300 es\n" \
    "precision highp float;\n" \
    "precision highp sampler2D;\n" VIDEO_HEAD_IN_OUT
#define VIDEO_HEAD_150 "#version 150\n" VIDEO_HEAD_IN_OUT
#define VIDEO_HEAD_130 "#version 130\n" VIDEO_HEAD_IN_OUT

#define VIDEO_HEAD_IN_OUT \
    "#define TEX(s, c) texture(s, c)\n" \
    "#define OUT(rgb, a) o_color = vec4(rgb, a)\n" \
    "#define PAIR rg\n" \
    "in vec2 v_uv;\n" \
    "out vec4 o_color;\n" \
    "vec4 tap(sampler2D s, vec2 c, vec2 size) {\n" \
    "    return texelFetch(s, clamp(ivec2(c), ivec2(0), ivec2(size) - 1), 0);\n" \
    "}\n" \
    "#define AT_CENTRE(s, size) tap(s, floor(v_uv * size), size)\n"

#define VIDEO_HEAD_100 \
    "#ifdef GL_FRAGMENT_PRECISION_HIGH\n" \
    "precision highp float;\n" \
    "precision highp sampler2D;\n" \
    "#else\n" \
    "precision mediump float;\n" \
    "precision mediump sampler2D;\n" \
    "#endif\n" \
    "#define TEX(s, c) texture2D(s, c)\n" \
    "#define OUT(rgb, a) gl_FragColor = vec4(rgb, a)\n" \
    "#define PAIR ra\n" \
    "varying vec2 v_uv;\n" \
    "vec4 tap(sampler2D s, vec2 c, vec2 size) {\n" \
    "    return texture2D(s, (c + 0.5) / size);\n" \
    "}\n" \
    "#define AT_CENTRE(s, size) texture2D(s, v_uv)\n"

// PAIR names the two channels of a two-channel texture: red-green textures in
// GLSL ES 3.00, luminance-alpha ones in 1.00. With u_split set, each 16-bit
// sample arrives as its two bytes (low, high) in two 8-bit channels: one
// sample in PAIR, a chroma pair in .rg and .ba.
//
// A plane whose texture is not the target's size (subsampled chroma, a picture
// stretched over the target) is filtered bilinearly. Filter 2 lets the texture
// unit do it, one fetch at v_uv: the chroma sample sits at the centre of the
// luma samples it covers, which is where GL's own texel centres put it, so the
// coordinates need no shift. Filter 1 does the same arithmetic here from four
// texels (fetched by index where the language has it, sampled at their
// centres otherwise), in float; it stays for planes the texture unit cannot
// filter to one code value: 16-bit samples split over two 8-bit channels (the
// high byte's fraction would be lost), and 8-bit textures where the driver
// filters in 8-bit fixed point (see mavo_gl_plane_tex_setup), which the colour
// matrix turns into errors of 2 to 3 code values. Filter 0 reads a plane of
// the target's size at texel centres, where no filtering takes place.
// Tone and gamut mapping (TF non-zero; see tone.h): the signal made linear
// (TF 1 the BT.1886 gamma 2.4, 2 the PQ EOTF relative to 10000 cd/m2, 3 the
// HLG inverse OETF and the BT.2100 OOTF of a 1000 cd/m2 display), the 3x3
// matrix to BT.709, the luminance brought to the display by the BT.2390 EETF
// from the source peak to the white of 203 cd/m2 (unless TCLIP) on the
// largest channel, so that hue and saturation stay and no channel passes
// the display's peak, colours still outside BT.709 moved toward the grey of
// their luminance (or clipped), and the display's gamma 2.4. The floors of
// 1e-6 (0.01 cd/m2) keep medium precision away from a division by zero;
// below them the gain no longer changes what is shown.
#define TONE_FUNCS \
    "vec3 pq_eotf(vec3 e) {\n" \
    "    vec3 p = pow(max(e, 0.0), vec3(1.0 / 78.84375));\n" \
    "    return pow(max(p - 0.8359375, 0.0) / (18.8515625 - 18.6875 * p), vec3(1.0 / 0.1593017578125));\n" \
    "}\n" \
    "float pq_inv(float y) {\n" \
    "    float p = pow(max(y, 0.0), 0.1593017578125);\n" \
    "    return pow((0.8359375 + 18.8515625 * p) / (1.0 + 18.6875 * p), 78.84375);\n" \
    "}\n" \
    "vec3 hlg_inv(vec3 e) {\n" \
    "    vec3 hi = (exp((e - 0.55991073) / 0.17883277) + 0.28466892) / 12.0;\n" \
    "    return mix(e * e / 3.0, hi, step(0.5, e));\n" \
    "}\n" \
    "float eetf(float nits) {\n" \
    "    float e = min(pq_inv(nits / 10000.0) / EETF.x, 1.0);\n" \
    "    if (e > EETF.z) {\n" \
    "        float t = (e - EETF.z) / (1.0 - EETF.z);\n" \
    "        float t2 = t * t, t3 = t2 * t;\n" \
    "        e = (2.0 * t3 - 3.0 * t2 + 1.0) * EETF.z + (t3 - 2.0 * t2 + t) * (1.0 - EETF.z) +\n" \
    "            (3.0 * t2 - 2.0 * t3) * EETF.y;\n" \
    "    }\n" \
    "    return pq_eotf(vec3(e * EETF.x)).x * 10000.0;\n" \
    "}\n" \
    "float room(float c, float w) {\n" \
    "    if (c > 1.0) return (1.0 - w) / (c - w);\n" \
    "    if (c < 0.0) return w / (w - c);\n" \
    "    return 1.0;\n" \
    "}\n" \
    "vec3 tone(vec3 e) {\n" \
    "    vec3 l;\n" \
    "    if (TF == 1) {\n" \
    "        l = pow(e, vec3(2.4));\n" \
    "        l = vec3(dot(l, G0), dot(l, G1), dot(l, G2));\n" \
    "    } else {\n" \
    "        if (TF == 2) {\n" \
    "            l = pq_eotf(e);\n" \
    "        } else {\n" \
    "            l = hlg_inv(e);\n" \
    "            l *= 0.1 * pow(max(dot(l, LUMA), 1e-6), 0.2);\n" \
    "        }\n" \
    "        l = vec3(dot(l, G0), dot(l, G1), dot(l, G2));\n" \
    "        float m = max(max(max(l.r, l.g), l.b), 1e-6);\n" \
    "        float o = TCLIP == 1 ? m * 10000.0 : eetf(m * 10000.0);\n" \
    "        l *= o / (203.0 * m);\n" \
    "    }\n" \
    "    if (TCLIP != 1) {\n" \
    "        float w = clamp(dot(l, vec3(0.2126, 0.7152, 0.0722)), 0.0, 1.0);\n" \
    "        float m = min(room(l.r, w), min(room(l.g, w), room(l.b, w)));\n" \
    "        l = w + (l - w) * m;\n" \
    "    }\n" \
    "    return pow(clamp(l, 0.0, 1.0), vec3(1.0 / 2.4));\n" \
    "}\n"

// The uniform declarations from the table, and the general program's reads of
// those a variant compiles in.
#define UNIFORM_DECL(id, type, name, value, read) "uniform " #type " " #name ";\n"
#define UNIFORM_READ(id, type, name, value, read) UNIFORM_READ_##read(#id, #name)
#define UNIFORM_READ_U(id, name)
#define UNIFORM_READ_F(id, name) "#define " id " " name "\n"

#define VIDEO_BODY \
    MAVO_VIDEO_UNIFORMS(UNIFORM_DECL) \
    "#if V_GENERAL\n" \
    MAVO_VIDEO_UNIFORMS(UNIFORM_READ) \
    "#endif\n" \
    "vec4 texel(sampler2D s, vec2 size, int filt) {\n" \
    "    if (filt == 0) return AT_CENTRE(s, size);\n" \
    "    if (filt == 2) return TEX(s, v_uv);\n" \
    "    vec2 p = v_uv * size - 0.5;\n" \
    "    vec2 b = floor(p);\n" \
    "    vec2 f = p - b;\n" \
    "    vec4 top = mix(tap(s, b, size), tap(s, b + vec2(1.0, 0.0), size), f.x);\n" \
    "    vec4 bottom = mix(tap(s, b + vec2(0.0, 1.0), size), tap(s, b + 1.0, size), f.x);\n" \
    "    return mix(top, bottom, f.y);\n" \
    "}\n" \
    "float s16(vec2 lohi) {\n" \
    "    return dot(lohi, vec2(255.0 / 65535.0, 65280.0 / 65535.0));\n" \
    "}\n" \
    "float one(vec4 t) {\n" \
    "    return SPLIT == 1 ? s16(t.PAIR) : t.r;\n" \
    "}\n" \
    "vec2 two(vec4 t) {\n" \
    "    return SPLIT == 1 ? vec2(s16(t.rg), s16(t.ba)) : t.PAIR;\n" \
    "}\n" \
    "vec3 packed_rgb(vec4 c) {\n" \
    "    if (PACK == 1) return c.bgr;\n" \
    "    if (PACK == 2) return c.gba;\n" \
    "    if (PACK == 3) return c.abg;\n" \
    "    return c.rgb;\n" \
    "}\n" \
    TONE_FUNCS \
    "void main() {\n" \
    "    vec4 t0 = texel(u_tex0, u_size0, FILT0);\n" \
    "    if (MODE == 2 || MODE == 4) {\n" \
    "        OUT(packed_rgb(t0), 1.0);\n" \
    "        return;\n" \
    "    }\n" \
    "    if (MODE == 3) {\n" \
    "        float g = (one(t0) * MUL - OFF.x) * GAIN.x;\n" \
    "        OUT(vec3(clamp(g, 0.0, 1.0)), 1.0);\n" \
    "        return;\n" \
    "    }\n" \
    "    vec2 c;\n" \
    "    if (MODE == 1) {\n" \
    "        c = two(texel(u_tex1, u_size1, FILT1));\n" \
    "        if (SWAP == 1) c = c.yx;\n" \
    "    } else {\n" \
    "        c = vec2(one(texel(u_tex1, u_size1, FILT1)), one(texel(u_tex2, u_size1, FILT1)));\n" \
    "    }\n" \
    "    vec3 yuv = (vec3(one(t0), c) * MUL - OFF) * GAIN;\n" \
    "    vec3 rgb = vec3(dot(yuv, RY), dot(yuv, GU), dot(yuv, BU));\n" \
    "    rgb = clamp(rgb, 0.0, 1.0);\n" \
    "    if (TF != 0) rgb = tone(rgb);\n" \
    "    OUT(rgb, 1.0);\n" \
    "}\n"

#define OVERLAY_IN_OUT \
    "uniform sampler2D u_tex0;\n" \
    "in vec2 v_uv;\n" \
    "out vec4 o_color;\n" \
    "void main() {\n" \
    "    o_color = texture(u_tex0, v_uv);\n" \
    "}\n"

IN_OUT_SOURCES(k_overlay, "precision highp float;\n" "precision highp sampler2D;\n",
               OVERLAY_IN_OUT)

static const char k_overlay_100[] = "precision mediump float;\n"
                                    "uniform sampler2D u_tex0;\n"
                                    "varying vec2 v_uv;\n"
                                    "void main() {\n"
                                    "    gl_FragColor = texture2D(u_tex0, v_uv);\n"
                                    "}\n";

// The general program reads the plane layout and the colour constants from
// uniforms and serves every picture; a variant has them compiled in
// (V_GENERAL 0): software rasterisers run every branch of a shader and read
// uniforms per fragment, which costs a third of the draw.
static const char k_video_300[] = VIDEO_HEAD_300 "#define V_GENERAL 1\n" VIDEO_BODY;
static const char k_video_100[] = VIDEO_HEAD_100 "#define V_GENERAL 1\n" VIDEO_BODY;
static const char k_video_150[] = VIDEO_HEAD_150 "#define V_GENERAL 1\n" VIDEO_BODY;
static const char k_video_130[] = VIDEO_HEAD_130 "#define V_GENERAL 1\n" VIDEO_BODY;

int mavo_glsl(const mavo_gl_state *g)
{
    if (g->caps.desktop_gl)
        return g->caps.desktop_gl >= 32 ? MAVO_GLSL_150 : MAVO_GLSL_130;
    return g->caps.es_version > 2 ? MAVO_GLSL_ES300 : MAVO_GLSL_ES100;
}

static const char *pick(int lang, const char *es100, const char *es300, const char *gl130,
                        const char *gl150)
{
    switch (lang) {
    case MAVO_GLSL_ES300:
        return es300;
    case MAVO_GLSL_130:
        return gl130;
    case MAVO_GLSL_150:
        return gl150;
    default:
        return es100;
    }
}

const char *mavo_vertex_src(int lang)
{
    return pick(lang, k_vertex_100, k_vertex_300, k_vertex_130, k_vertex_150);
}

const char *mavo_video_frag_src(int lang)
{
    return pick(lang, k_video_100, k_video_300, k_video_130, k_video_150);
}

#define UNIFORM_ROW(id, type, name, value, read) \
    {#name, UNIFORM_MACRO_##read(#id), MAVO_GLSL_##type, offsetof(mavo_video_input, value)},
#define UNIFORM_MACRO_U(id) nullptr
#define UNIFORM_MACRO_F(id) id
const mavo_video_uniform mavo_video_uniforms[MAVO_VU_COUNT] = {MAVO_VIDEO_UNIFORMS(UNIFORM_ROW)};

int mavo_video_value(const mavo_video_input &in, const mavo_video_uniform &u, int *i, float v[3])
{
    const char *at = reinterpret_cast<const char *>(&in) + u.value;
    const int floats = u.type == MAVO_GLSL_vec3    ? 3
                       : u.type == MAVO_GLSL_vec2  ? 2
                       : u.type == MAVO_GLSL_float ? 1
                                                   : 0;
    if (floats)
        memcpy(v, at, (size_t)floats * sizeof(float));
    else
        memcpy(i, at, sizeof *i);
    return floats;
}

// Appends to buf[*n..cap); past the end, *n keeps counting and the text is
// cut (the variant then does not compile and the general program draws).
static void append(char *buf, size_t cap, size_t *n, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
static void append(char *buf, size_t cap, size_t *n, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int k = vsnprintf(buf + (*n < cap ? *n : cap - 1), *n < cap ? cap - *n : 1, fmt, ap);
    va_end(ap);
    if (k > 0)
        *n += (size_t)k;
}

// A variant defines each compiled-in uniform's macro as its value: the
// general program's reads are left out (V_GENERAL 0).
const char *mavo_video_variant_src(int lang, const mavo_video_consts &c, char *buf, size_t cap)
{
    mavo_video_input in;
    memset(&in, 0, sizeof in);
    in.c = c;
    size_t n = 0;
    append(buf, cap, &n, "%s#define V_GENERAL 0\n",
           pick(lang, VIDEO_HEAD_100, VIDEO_HEAD_300, VIDEO_HEAD_130, VIDEO_HEAD_150));
    for (const mavo_video_uniform &u : mavo_video_uniforms) {
        if (!u.macro)
            continue;
        int i = 0;
        float v[3];
        const int floats = mavo_video_value(in, u, &i, v);
        if (floats == 0) {
            append(buf, cap, &n, "#define %s %d\n", u.macro, i);
            continue;
        }
        if (floats == 1) {
            append(buf, cap, &n, "#define %s %.9e\n", u.macro, (double)v[0]);
            continue;
        }
        append(buf, cap, &n, "#define %s vec%d(", u.macro, floats);
        for (int k = 0; k < floats; k++)
            append(buf, cap, &n, "%s%.9e", k ? ", " : "", (double)v[k]);
        append(buf, cap, &n, ")\n");
    }
    append(buf, cap, &n, "%s", VIDEO_BODY);
    return buf;
}

const char *mavo_overlay_frag_src(int lang)
{
    return pick(lang, k_overlay_100, k_overlay_300, k_overlay_130, k_overlay_150);
}

// How a compile or link went: a good one, or one the status cannot be asked
// of (the next step will tell), keeps the object; otherwise its log goes into
// the reason after what (at most keep characters of it) and the object is
// deleted. Shaders and programs have entry points of the same shape.
struct gl_build_check {
    PFNGLGETSHADERIVPROC status;
    PFNGLGETSHADERINFOLOGPROC info_log;
    PFNGLDELETESHADERPROC remove;
    int has_status; // MAVO_GLE_* of status
    GLenum pname;
};

static bool built(mavo_gl_state *g, const gl_build_check &k, GLuint obj, const char *what,
                  int keep)
{
    GLint ok = 0;
    k.status(obj, k.pname, &ok);
    if (ok || !g->f.has[k.has_status])
        return true;
    char log[1024];
    memset(log, 0, sizeof log);
    k.info_log(obj, sizeof log - 1, nullptr, log);
    snprintf(g->reason, sizeof g->reason, "%s: %.*s", what, keep, log);
    k.remove(obj);
    return false;
}

uint32_t mavo_gl_shader(mavo_gl_state *g, uint32_t type, const char *src, const char *name)
{
    mavo_gles &f = g->f;
    char what[128];
    snprintf(what, sizeof what, "%s %s shader", name,
             type == GL_VERTEX_SHADER ? "vertex" : "fragment");
    GLuint s = f.glCreateShader(type);
    if (!s) {
        // No context current (or a lost one) is the usual cause.
        snprintf(g->reason, sizeof g->reason, "%s: glCreateShader gave 0 (GL error 0x%x)", what,
                 f.glGetError());
        return 0;
    }
    f.glShaderSource(s, 1, &src, nullptr);
    f.glCompileShader(s);
    const gl_build_check k = {f.glGetShaderiv, f.glGetShaderInfoLog, f.glDeleteShader,
                              MAVO_GLE_glGetShaderiv, GL_COMPILE_STATUS};
    return built(g, k, s, what, 480) ? s : 0;
}

uint32_t mavo_gl_program(mavo_gl_state *g, const char *vs, const char *fs, const char *name)
{
    mavo_gles &f = g->f;
    GLuint v = mavo_gl_shader(g, GL_VERTEX_SHADER, vs, name);
    GLuint s = mavo_gl_shader(g, GL_FRAGMENT_SHADER, fs, name);
    GLuint p = v && s ? f.glCreateProgram() : 0;
    if (v && s && !p)
        snprintf(g->reason, sizeof g->reason, "%s link: glCreateProgram gave 0 (GL error 0x%x)",
                 name, f.glGetError());
    if (p) {
        f.glAttachShader(p, v);
        f.glAttachShader(p, s);
        f.glBindAttribLocation(p, MAVO_ATTR_POS, "a_pos");
        f.glBindAttribLocation(p, MAVO_ATTR_UV, "a_uv");
        f.glLinkProgram(p);
    }
    // Attached shaders live on with the program; the names go either way.
    if (v)
        f.glDeleteShader(v);
    if (s)
        f.glDeleteShader(s);
    if (!p)
        return 0;
    char what[128];
    snprintf(what, sizeof what, "%s link", name);
    const gl_build_check k = {f.glGetProgramiv, f.glGetProgramInfoLog, f.glDeleteProgram,
                              MAVO_GLE_glGetProgramiv, GL_LINK_STATUS};
    return built(g, k, p, what, 490) ? p : 0;
}

void mavo_gl_tex_setup(mavo_gl_state *g, uint32_t tex)
{
    mavo_gles &f = g->f;
    f.glBindTexture(GL_TEXTURE_2D, tex);
    f.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    f.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    f.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    f.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// Mirrored repeat reads the same texels as clamp-to-edge for every coordinate
// in [0, 1] (texel -1 mirrors to 0, texel n to n - 1), so the picture is the
// same. It is chosen for 8-bit samples because software rasterisers filter
// 8-bit textures with a clamp-to-edge or repeat wrap on a fixed-point fast
// path that rounds the result to 8 bits, and take the float path for every
// other wrap; GPUs filter alike with either. Wider samples take the float path
// anyway, where clamp-to-edge is the cheaper wrap, and bytes of split 16-bit
// samples are fetched by the shader, unfiltered. ES 2 allows the wrap on
// non-power-of-two sizes only with GL_OES_texture_npot; without it the shader
// filters 8-bit planes itself.
void mavo_gl_plane_tex_setup(mavo_gl_state *g, uint32_t tex, bool byte_samples)
{
    mavo_gl_tex_setup(g, tex);
    if (!g->caps.npot_wrap || !byte_samples)
        return;
    mavo_gles &f = g->f;
    f.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_MIRRORED_REPEAT);
    f.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_MIRRORED_REPEAT);
}
