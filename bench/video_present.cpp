// SPDX-License-Identifier: MIT
// Benchmark of the video present path against a floor measured in the same run:
// per pixel format at 1920x1080 and 3840x2160, the median time of a direct
// present with the frame log on and off next to a bare GLES loop on the same
// frames (one glTexSubImage2D per plane with a row length, one draw of a
// minimal YUV-to-RGB shader into a same-size framebuffer, glFinish), and the
// deferred present's copy next to a plain memcpy of the same bytes. Both
// conversion paths are measured side by side: in the video program ("gpu")
// and on the CPU ("cpu"), with the process CPU time per frame (all threads,
// the renderer's own included) next to the wall times.
//
// Usage: video_present [rounds] [format-name ...] [tone]   (default 15 rounds, all formats;
// "tone": the tone and gamut mapping rows alone)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/instance.h"
#include "core/ops.h"
#include "video/formats.h"
#include "video/gl_state.h"
#include "video/own_scope.h"
#include "video/plane_upload.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace {

// The name is both the table label and the exact, case-sensitive spelling that the command line is
// compared with.
struct bench_format {
    int fmt;
    const char *name;
};

// Rows are printed in this order, whatever order the names have on the command line. The summary
// in main excludes two entries by their name strings, so renaming GRAY16LE or P016LE here changes
// that figure.
const bench_format k_formats[] = {
    {AV_PIX_FMT_YUV420P, "YUV420P"},         {AV_PIX_FMT_YUV422P, "YUV422P"},
    {AV_PIX_FMT_YUV444P, "YUV444P"},         {AV_PIX_FMT_YUVJ420P, "YUVJ420P"},
    {AV_PIX_FMT_YUVJ422P, "YUVJ422P"},       {AV_PIX_FMT_YUVJ444P, "YUVJ444P"},
    {AV_PIX_FMT_NV12, "NV12"},               {AV_PIX_FMT_NV21, "NV21"},
    {AV_PIX_FMT_GRAY8, "GRAY8"},             {AV_PIX_FMT_GRAY16LE, "GRAY16LE"},
    {AV_PIX_FMT_GRAY10LE, "GRAY10LE"},       {AV_PIX_FMT_YUV420P10LE, "YUV420P10LE"},
    {AV_PIX_FMT_YUV422P10LE, "YUV422P10LE"}, {AV_PIX_FMT_YUV444P10LE, "YUV444P10LE"},
    {AV_PIX_FMT_P010LE, "P010LE"},           {AV_PIX_FMT_P016LE, "P016LE"},
    {AV_PIX_FMT_RGB24, "RGB24"},             {AV_PIX_FMT_BGR24, "BGR24"},
    {AV_PIX_FMT_RGBA, "RGBA"},               {AV_PIX_FMT_BGRA, "BGRA"},
    {AV_PIX_FMT_ARGB, "ARGB"},               {AV_PIX_FMT_ABGR, "ABGR"},
    {AV_PIX_FMT_RGB0, "RGB0"},               {AV_PIX_FMT_BGR0, "BGR0"},
};

// A frame of random samples with rows padded to 64 bytes, as decoders lay them out.
struct frame_buf {
    // fr.data points into these vectors. Returning or moving a frame_buf keeps the heap blocks and
    // so the pointers; a copy would still point at the original's planes.
    std::vector<uint8_t> plane[3];
    lb_video_frame fr;
    size_t bytes = 0;
};

// An unknown format yields a frame without planes and with bytes at 0, since the loop is guarded
// by fi. The fixed seed makes the samples identical from run to run, so timings compare the same
// data.
frame_buf make_frame(int fmt, int w, int h)
{
    frame_buf b;
    memset(&b.fr, 0, sizeof b.fr);
    b.fr.width = w;
    b.fr.height = h;
    b.fr.pix_fmt = fmt;
    const mavo_format_info *fi = mavo_fmt_find(fmt);
    uint32_t s = 12345;
    for (int i = 0; fi && i < mavo_plane_count(fi); i++) {
        int64_t row = mavo_plane_row_bytes(fi, (unsigned)i, w);
        // Rounds the row up to a multiple of 64: 1000 bytes become 1063 / 64 = 16 blocks, or 1024,
        // while 960 stays 960.
        int stride = (int)((row + 63) / 64 * 64);
        size_t n = (size_t)stride * (size_t)mavo_plane_rows(fi, (unsigned)i, h);
        b.plane[i].resize(n);
        for (size_t k = 0; k < n; k++) {
            // The unsigned product wraps modulo 2^32 by design of the generator. Bits 16 to 23 are
            // taken because the lowest bits of such a sequence repeat after very few steps.
            s = s * 1103515245u + 12345u;
            b.plane[i][k] = (uint8_t)(s >> 16);
        }
        b.fr.data[i] = b.plane[i].data();
        b.fr.stride[i] = stride;
        // Counts whole strides, padding included, so the plain memcpy in main moves everything the
        // planes hold.
        b.bytes += n;
    }
    return b;
}

// Takes a copy because sorting reorders it. For an even count it returns the upper of the two
// middle values, with no averaging: of 4 samples, the third smallest. No samples give 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

double now_ms()
{
    return (double)mavo_now_ns() / 1e6;
}

const char k_floor_vs[] = "#version 300 es\n"
                          "in vec2 a_pos;\n"
                          "in vec2 a_uv;\n"
                          "out vec2 v_uv;\n"
                          "void main() { v_uv = a_uv; gl_Position = vec4(a_pos, 0.0, 1.0); }\n";

// The least a YUV-to-RGB draw can be, compiled per plane layout (MODE: 0
// planar, 1 semi-planar, 2 packed, 3 gray). With EXACT 0 the texture unit
// filters the chroma; with EXACT 1 the chroma is filtered from four fetched
// texels in float, as the renderer does where the texture unit cannot keep
// the colours within one code value (16-bit samples split over 8-bit
// channels, ES 2 without GL_OES_texture_npot).
const char k_floor_fs_head[] = "#version 300 es\n"
                               "precision highp float;\n"
                               "precision highp sampler2D;\n";
const char k_floor_fs_body[] =
    "in vec2 v_uv;\n"
    "out vec4 o;\n"
    "uniform sampler2D t0;\n"
    "uniform sampler2D t1;\n"
    "uniform sampler2D t2;\n"
    "uniform vec2 size1;\n"
    "vec4 tap(sampler2D s, vec2 c) {\n"
    "    return texelFetch(s, clamp(ivec2(c), ivec2(0), ivec2(size1) - 1), 0);\n"
    "}\n"
    "vec4 chroma(sampler2D s) {\n"
    "#if EXACT\n"
    "    vec2 p = v_uv * size1 - 0.5;\n"
    "    vec2 b = floor(p);\n"
    "    vec2 f = p - b;\n"
    "    return mix(mix(tap(s, b), tap(s, b + vec2(1.0, 0.0)), f.x),\n"
    "               mix(tap(s, b + vec2(0.0, 1.0)), tap(s, b + 1.0), f.x), f.y);\n"
    "#else\n"
    "    return texture(s, v_uv);\n"
    "#endif\n"
    "}\n"
    "void main() {\n"
    "    vec4 a = texture(t0, v_uv);\n"
    "#if MODE == 2\n"
    "    o = vec4(a.rgb, 1.0);\n"
    "#else\n"
    "    vec2 c = vec2(0.5);\n"
    "#if MODE == 1\n"
    "    c = chroma(t1).rg;\n"
    "#elif MODE == 0\n"
    "    c = vec2(chroma(t1).r, chroma(t2).r);\n"
    "#endif\n"
    "    vec3 yuv = vec3(a.r - 0.0625, c - 0.5) * vec3(1.164, 1.138, 1.138);\n"
    "    o = vec4(clamp(mat3(1.0, 1.0, 1.0, 0.0, -0.187, 1.856, 1.575, -0.468, 0.0) * yuv,"
    " 0.0, 1.0), 1.0);\n"
    "#endif\n"
    "}\n";

// Both packed layouts can share one program because the shader reads only rgb and writes alpha
// itself. The result indexes prog and size_loc and is the MODE number compiled into the shader, so
// it must stay within 0 to 3 and agree with the shader's cases.
int floor_mode(int mode)
{
    return mode == MAVO_MODE_PACKED24 ? MAVO_MODE_PACKED32 : mode;
}

// The bare GLES loop: its own program, textures, quad and framebuffer in the
// renderer's context, the same texel layouts as the renderer's upload.
struct floor_loop {
    mavo_gl_state *g = nullptr;
    // Programs are indexed by [mode][exact]. The buffer, framebuffer and texture names are made
    // once in init; prepare only gives the textures new storage.
    GLuint prog[4][2] = {}, vbo = 0, fbo = 0, target = 0, tex[3] = {0, 0, 0};
    GLint size_loc[4][2] = {};
    int w = 0, h = 0, fmt = -1, exact = 0;
    int tw[3] = {0, 0, 0}, th[3] = {0, 0, 0};
    // Filled by prepare for the first `planes` entries. run relies on them, so prepare has to be
    // called again whenever the format or size changes.
    mavo_texel_layout lay[3];
    int planes = 0;
    mavo_format_info fi;

    // Returns 0 when the program does not link, which init treats as failure. Needs the context
    // current, and leaves the new program in use.
    GLuint build(int mode, int ex)
    {
        mavo_gles &f = g->f;
        char fs_src[8192];
        // The head goes first because #version must precede everything else in a GLSL source. The
        // defines must come before the body, whose #if lines test them.
        snprintf(fs_src, sizeof fs_src, "%s#define MODE %d\n#define EXACT %d\n%s",
                 k_floor_fs_head, mode, ex, k_floor_fs_body);
        GLuint vs = f.glCreateShader(GL_VERTEX_SHADER), fs = f.glCreateShader(GL_FRAGMENT_SHADER);
        const char *v = k_floor_vs, *s = fs_src;
        f.glShaderSource(vs, 1, &v, nullptr);
        f.glCompileShader(vs);
        f.glShaderSource(fs, 1, &s, nullptr);
        f.glCompileShader(fs);
        GLuint p = f.glCreateProgram();
        f.glAttachShader(p, vs);
        f.glAttachShader(p, fs);
        // Locations are bound before linking because they take effect only at link time. With 0
        // and 1 the same in all programs, run can set up the attributes without asking the
        // program.
        f.glBindAttribLocation(p, 0, "a_pos");
        f.glBindAttribLocation(p, 1, "a_uv");
        f.glLinkProgram(p);
        // Compile status is not read separately: a shader that failed to compile makes the link
        // fail too, so this one check covers both.
        GLint ok = 0;
        f.glGetProgramiv(p, GL_LINK_STATUS, &ok);
        if (!ok)
            return 0;
        // glUniform1i writes to the program in use, so this must come first. Variants that don't
        // use t1 or t2 report location -1, which GL silently ignores.
        f.glUseProgram(p);
        f.glUniform1i(f.glGetUniformLocation(p, "t0"), 0);
        f.glUniform1i(f.glGetUniformLocation(p, "t1"), 1);
        f.glUniform1i(f.glGetUniformLocation(p, "t2"), 2);
        // This is -1 where the linker dropped size1, as with EXACT 0; the glUniform2f in run then
        // has no effect.
        size_loc[mode][ex] = f.glGetUniformLocation(p, "size1");
        return p;
    }

    // Call once with the renderer's context current, before prepare, upload_rgba or run. It keeps
    // the pointer to gs, which must outlive this object's use.
    bool init(mavo_gl_state *gs)
    {
        g = gs;
        mavo_gles &f = g->f;
        for (int m = 0; m < 4; m++)
            for (int ex = 0; ex < 2; ex++)
                if (!(prog[m][ex] = build(m, ex)))
                    return false;
        // Four strip vertices of x, y, u, v. The v coordinate is 1 at the bottom (y = -1) and 0 at
        // the top, so the first row of the frame lands at the top of clip space.
        static const float quad[16] = {-1, -1, 0, 1, 1, -1, 1, 1, -1, 1, 0, 0, 1, 1, 1, 0};
        f.glGenBuffers(1, &vbo);
        f.glBindBuffer(GL_ARRAY_BUFFER, vbo);
        f.glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
        f.glGenTextures(3, tex);
        f.glGenTextures(1, &target);
        f.glGenFramebuffers(1, &fbo);
        return true;
    }

    // Allocates textures and target for this format and size (not timed).
    void prepare(const lb_video_frame &fr)
    {
        mavo_gles &f = g->f;
        fmt = fr.pix_fmt;
        w = fr.width;
        h = fr.height;
        mavo_fmt_lookup(fmt, &fi);
        planes = mavo_plane_count(&fi);
        for (int i = 0; i < planes; i++) {
            // The second plane of a semi-planar frame holds both chroma samples in one texel, so
            // it needs a two-channel layout; the shader reads them as .rg.
            bool two = fi.mode == MAVO_MODE_NV12 && i == 1;
            lay[i] = mavo_layout_for(g, fi.mode, fi.bytes, two);
            const mavo_plane_dims d = mavo_plane_size(&fi, (unsigned)i, w, h);
            tw[i] = d.w;
            th[i] = d.h;
            f.glActiveTexture(GL_TEXTURE0 + i);
            f.glBindTexture(GL_TEXTURE_2D, tex[i]);
            // The default minification filter expects mipmaps. With only level 0 present the
            // texture would be incomplete and sample as black, so the filter is set explicitly.
            f.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            f.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            f.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            f.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            // Only storage is allocated here. run then replaces the contents with glTexSubImage2D,
            // which keeps allocation out of the timed part.
            f.glTexImage2D(GL_TEXTURE_2D, 0, lay[i].ifmt, tw[i], th[i], 0, lay[i].fmt, lay[i].type,
                           nullptr);
        }
        f.glActiveTexture(GL_TEXTURE0);
        // This displaces plane 0 from unit 0. run binds the plane textures again before it draws,
        // so the target is not sampled while it is being rendered to.
        f.glBindTexture(GL_TEXTURE_2D, target);
        f.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        f.glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        f.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
        f.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }

    // One RGBA picture of the frame's size into the target texture: what the
    // CPU path's upload costs on its own.
    void upload_rgba(const uint8_t *rgba)
    {
        // rgba must hold w * h * 4 bytes for the size last given to prepare, 8,294,400 for
        // 1920x1080.
        mavo_gles &f = g->f;
        f.glActiveTexture(GL_TEXTURE0);
        f.glBindTexture(GL_TEXTURE_2D, target);
        f.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        // Row length 0 means rows are exactly w pixels apart, as in the tightly packed buffer main
        // passes.
        f.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        f.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        // Waits for the transfer to complete; otherwise the caller's clock could stop while the
        // upload is still queued.
        f.glFinish();
        f.glBindTexture(GL_TEXTURE_2D, 0);
    }

    // Times nothing itself: callers read the clock around it. prepare must have run for a frame of
    // this format and size, as the texture sizes and layouts come from there and only the strides
    // and data from fr.
    void run(const lb_video_frame &fr, int ex)
    {
        mavo_gles &f = g->f;
        // The row length below already describes the stride. A larger alignment could round rows
        // up further and shift each one.
        f.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        for (int i = 0; i < planes; i++) {
            f.glActiveTexture(GL_TEXTURE0 + i);
            f.glBindTexture(GL_TEXTURE_2D, tex[i]);
            // GL counts the row length in texels, not bytes: a 1920-byte stride with 2-byte texels
            // gives 960. The stride must divide evenly by the texel size, or rows would drift.
            f.glPixelStorei(GL_UNPACK_ROW_LENGTH, fr.stride[i] / lay[i].size);
            f.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, tw[i], th[i], lay[i].fmt, lay[i].type,
                              fr.data[i]);
        }
        // Unpack state belongs to the context shared with the renderer; a leftover row length
        // would make later uploads that expect packed rows read from wrong offsets.
        f.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        f.glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        f.glViewport(0, 0, w, h);
        // The quad must simply overwrite the target. Blending left on in the shared context would
        // add a read of the target to the measured floor.
        f.glDisable(GL_BLEND);
        int m = floor_mode(fi.mode);
        f.glUseProgram(prog[m][ex]);
        // Passes the size of the first chroma plane. Single-plane formats pass plane 0's size to
        // keep the index valid; their shader modes do not call chroma.
        f.glUniform2f(size_loc[m][ex], (float)tw[planes > 1 ? 1 : 0], (float)th[planes > 1 ? 1 : 0]);
        // glVertexAttribPointer records the buffer bound at that moment, so this bind comes first.
        // Each vertex is 16 bytes, with the texture coordinate 8 bytes in, after two floats of
        // position.
        f.glBindBuffer(GL_ARRAY_BUFFER, vbo);
        f.glEnableVertexAttribArray(0);
        f.glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, (const void *)0);
        f.glEnableVertexAttribArray(1);
        f.glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, (const void *)8);
        f.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        // Blocks until the GPU has finished, so the time covers the uploads and the draw rather
        // than just the queueing of commands.
        f.glFinish();
        f.glBindFramebuffer(GL_FRAMEBUFFER, 0);
        f.glActiveTexture(GL_TEXTURE0);
    }
};

// main fills this by position, not by name. Reordering or inserting a member without changing that
// initializer would silently put medians into the wrong columns.
struct row {
    std::string name;
    int w, h;
    // off and on refer to the frame log while converting in the video program; copy is the
    // deferred instance's present, memcpy the plain copy of the same planes.
    double floor_ms, exact_ms, off_ms, on_ms, copy_ms, memcpy_ms;
    // The same log-off and log-on pair on the CPU path, then the frame checksum alone.
    double cpu_off_ms, cpu_on_ms, crc_ms;
    double floor_cpu, gpu_cpu, cpu_cpu; // process CPU ms per frame
    double conv_ms;                     // the conversion alone (mean)
    double upload_ms, rgba_memcpy_ms;   // an RGBA upload alone, a memcpy of its bytes
};

double proc_ms()
{
    return mavo_proc_cpu_ms();
}

// Writes to a volatile cannot be dropped, so storing one result byte here keeps the compiler from
// removing the checksum or the copies being timed.
volatile uint8_t g_sink;

// Starts from zeroed metadata, so no other HDR field carries over from an earlier call. The
// setting applies to the presents that follow, until it is replaced.
void set_colour(mavo_instance *inst, int transfer, int primaries, int matrix)
{
    lb_hdr_metadata hdr;
    memset(&hdr, 0, sizeof hdr);
    hdr.has_color = 1;
    hdr.color_transfer = transfer;
    hdr.color_primaries = primaries;
    hdr.matrix = matrix;
    lb_video_set_hdr(inst, &hdr);
}

// The cost of tone and gamut mapping: median present times on each path of
// the same frame as SDR BT.709, as SDR BT.2020 (gamut mapping) and as PQ and
// HLG (tone mapping), with the ratios to SDR.
void tone_rows(mavo_instance *inst, const std::vector<bench_format> &formats, int rounds)
{
    printf("\ntone and gamut mapping: present ms (median) of the frame as SDR BT.709, BT.2020\n"
           "SDR (gamut), PQ and HLG; ratios to SDR.\n");
    printf("%-11s %-9s %-4s %6s %6s %6s %6s %6s %6s %6s\n", "format", "size", "path", "sdr",
           "gamut", "pq", "hlg", "/sdr", "/sdr", "/sdr");
    // The numbers are the standard video colour codes: transfer 1 is BT.709, 16 PQ and 18 HLG;
    // primaries and matrix 1 are BT.709, 9 BT.2020. The SDR BT.709 entry must stay first, because
    // ms[0] is the divisor of the three ratios.
    struct colour {
        int transfer, primaries, matrix;
    } colours[] = {{1, 1, 1}, {1, 9, 9}, {16, 9, 9}, {18, 9, 9}};
    const int sizes[2][2] = {{1920, 1080}, {3840, 2160}};
    for (const auto &sz : sizes) {
        for (const bench_format &bf : formats) {
            // Only these three formats get rows here. A command line that selects none of them
            // prints the heading alone.
            if (bf.fmt != AV_PIX_FMT_YUV420P && bf.fmt != AV_PIX_FMT_YUV420P10LE &&
                bf.fmt != AV_PIX_FMT_P010LE)
                continue;
            frame_buf fb = make_frame(bf.fmt, sz[0], sz[1]);
            for (int c = 1; c >= 0; c--) {
                inst->gl.cpu.active = c;
                double ms[4];
                for (int k = 0; k < 4; k++) {
                    set_colour(inst, colours[k].transfer, colours[k].primaries,
                               colours[k].matrix);
                    std::vector<double> t;
                    // Two extra presents per colour setting absorb the set-up that a colour change
                    // causes: with 15 rounds, 17 frames are presented and the last 15 counted.
                    for (int r = 0; r < rounds + 2; r++) {
                        double t0 = now_ms();
                        lb_video_present(inst, nullptr, &fb.fr, r, 1);
                        if (r >= 2) // the first builds the tables or the program
                            t.push_back(now_ms() - t0);
                    }
                    ms[k] = median(t);
                }
                char size[16];
                snprintf(size, sizeof size, "%dx%d", sz[0], sz[1]);
                printf("%-11s %-9s %-4s %6.2f %6.2f %6.2f %6.2f %6.2f %6.2f %6.2f\n", bf.name,
                       size, c ? "cpu" : "gpu", ms[0], ms[1], ms[2], ms[3], ms[1] / ms[0],
                       ms[2] / ms[0], ms[3] / ms[0]);
                fflush(stdout);
            }
        }
    }
    // Clears the HLG description set by the last pass, so that it does not stay on the instance.
    memset(&inst->hdr.meta, 0, sizeof inst->hdr.meta);
}

// The cost of binding the renderer's own context for each call and giving the
// thread's binding back: the median present with nothing current (the
// present binds and releases) next to the same present with the context held
// current around it (the present finds it bound), on both paths.
void bind_rows(mavo_instance *inst, int rounds)
{
    printf("\nown context per call: present ms (median) with nothing current (bound and\n"
           "released by each present) and with the context held current around it; the\n"
           "difference is the bind's cost per present.\n");
    printf("%-11s %-9s %-4s %7s %7s %8s %6s\n", "format", "size", "path", "free", "held",
           "cost-us", "ratio");
    // In the 64x48 frame there is little to convert, so a fixed cost per call shows up much more
    // strongly in the ratio than at the large sizes.
    const int sizes[3][2] = {{64, 48}, {1920, 1080}, {3840, 2160}};
    for (const auto &sz : sizes) {
        frame_buf fb = make_frame(AV_PIX_FMT_NV12, sz[0], sz[1]);
        for (int c = 0; c < 2; c++) {
            inst->gl.cpu.active = c;
            std::vector<double> t_free, t_held;
            // Free and held presents alternate within a round, so a change in machine load or
            // clock speed affects both medians alike. The first two rounds are warm-up.
            for (int r = 0; r < rounds + 2; r++) {
                double t0 = now_ms();
                lb_video_present(inst, nullptr, &fb.fr, r, 1);
                double t1 = now_ms();
                double t2, t3;
                {
                    // The scope binds before t2 is read and releases after t3, so neither step
                    // falls inside the held time.
                    mavo_own_scope bind(inst);
                    t2 = now_ms();
                    lb_video_present(inst, nullptr, &fb.fr, r, 1);
                    t3 = now_ms();
                }
                if (r >= 2) {
                    t_free.push_back(t1 - t0);
                    t_held.push_back(t3 - t2);
                }
            }
            // The cost is the difference in microseconds: medians of 1.250 and 1.200 ms print as
            // 50.0, with a ratio of 1.042.
            double f = median(t_free), h = median(t_held);
            char size[16];
            snprintf(size, sizeof size, "%dx%d", sz[0], sz[1]);
            printf("%-11s %-9s %-4s %7.3f %7.3f %8.1f %6.3f\n", "NV12", size, c ? "cpu" : "gpu",
                   f, h, (f - h) * 1000.0, f / h);
            fflush(stdout);
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    // atoi gives 0 for text, which the minimum raises to 3. Names are read from the second
    // argument on, so a format name given first is taken as the round count and selects nothing.
    int rounds = argc > 1 ? atoi(argv[1]) : 15;
    if (rounds < 3)
        rounds = 3;
    // "tone" among the names: the tone and gamut mapping rows alone.
    bool tone_only = false;
    // "tone" is not counted as a name, so giving it alone still selects all formats. An unknown
    // name does count and matches nothing, so on its own it leaves the list empty.
    int names = 0;
    for (int i = 2; i < argc; i++) {
        tone_only = tone_only || strcmp(argv[i], "tone") == 0;
        names += strcmp(argv[i], "tone") != 0;
    }
    std::vector<bench_format> formats;
    for (const bench_format &f : k_formats) {
        bool want = names == 0;
        for (int i = 2; i < argc; i++)
            want = want || strcmp(argv[i], f.name) == 0;
        if (want)
            formats.push_back(f);
    }

    mavo_instance *inst = mavo_create("{\"audio\":\"off\",\"log\":\"quiet\"}");
    mavo_instance *deferred = mavo_create("{\"audio\":\"off\",\"log\":\"quiet\","
                                          "\"present\":\"deferred\"}");
    if (!inst || !inst->gl.ready) {
        fprintf(stderr, "renderer not up: %s\n", inst ? inst->gl.reason : "no instance");
        return 1;
    }
    // The library leaves its context current nowhere between calls: the
    // floor's bare GL binds it around its own calls, outside the presents.
    floor_loop floor;
    {
        // The braces end the binding before the first present, so that presents start with nothing
        // current.
        mavo_own_scope bind(inst);
        if (!floor.init(&inst->gl)) {
            fprintf(stderr, "floor program did not link\n");
            return 1;
        }
        printf("renderer: %s\n", (const char *)inst->gl.f.glGetString(GL_RENDERER));
    }
    printf("%d rounds per cell, medians in ms. floor: the bare GLES loop with the texture unit\n"
           "filtering chroma; exact: the same loop filtering chroma in float. gpu: present\n"
           "converting in the video program; cpu: present converting on the CPU (log off\n"
           "unless 'on'); crc: the frame log's checksum alone; memcpy: the frame's bytes.\n"
           "cpu-ms: process CPU time per frame, all threads. Ratios: gpu/floor (<= 1.10\n"
           "for the 8- and 10-bit formats), cpu/floor\n"
           "(target <= 0.35), cpu/memcpy (<= 3), cpu on / max(cpu off, crc) (<= 1.10),\n"
           "deferred copy / memcpy (<= 1.50).\n"
           "conv: the conversion (mean; into the own target with its banded upload);\n"
           "upload: one RGBA glTexSubImage2D of the frame's size alone; rgbcpy: a memcpy\n"
           "of those RGBA bytes.\n\n",
           rounds);
    printf("%-11s %-9s %6s %6s %6s %6s %5s %6s %5s %5s %6s %6s %5s %6s %6s %6s %5s %6s %6s %6s\n", "format",
           "size", "floor", "exact", "memcpy", "gpu", "/flr", "cpu", "/flr", "/mcp", "cpu on",
           "crc", "/max", "flr-ms", "gpu-ms", "cpu-ms", "dcopy", "conv", "upload",
           "rgbcpy");
    std::vector<row> rows;
    const int sizes[2][2] = {{1920, 1080}, {3840, 2160}};
    for (const auto &sz : sizes) {
        for (const bench_format &bf : formats) {
            // Leaves rows empty, which also suppresses the summary of worst ratios further down.
            if (tone_only)
                break;
            frame_buf fb = make_frame(bf.fmt, sz[0], sz[1]);
            {
                mavo_own_scope bind(inst);
                floor.prepare(fb.fr);
            }
            // Warm-up: target size, textures, helper threads, the slot's buffer.
            for (int i = 0; i < 3; i++) {
                // Rounds 0 and 2 run with the log off and round 1 with it on, so both log states
                // are exercised on both paths before timing starts.
                mavo_flog_set(inst, i & 1);
                for (int c = 0; c < 2; c++) {
                    inst->gl.cpu.active = c;
                    lb_video_present(inst, nullptr, &fb.fr, i, 1);
                }
                {
                    mavo_own_scope bind(inst);
                    floor.run(fb.fr, 0);
                    floor.run(fb.fr, 1);
                }
                lb_video_present(deferred, nullptr, &fb.fr, i, 1);
            }
            std::vector<uint8_t> dst(fb.bytes);
            // Filling both buffers here touches their memory in advance, so page faults do not
            // count in the timed copy.
            std::vector<uint8_t> rgba((size_t)sz[0] * sz[1] * 4, 0x80), rgba_dst(rgba.size());
            // Done after the warm-up, so the mean conversion time below excludes those frames.
            mavo_stats_reset(inst);
            std::vector<double> t_floor, t_exact, t_off, t_on, t_copy, t_memcpy, t_coff, t_con,
                t_crc, c_floor, c_gpu, c_cpu, t_upl, t_rmc;
            // Each round runs every variant once, back to back, instead of finishing one variant
            // first. Slow drift in temperature or load then spreads over all columns, and the
            // ratios stay comparable.
            for (int r = 0; r < rounds; r++) {
                double te, t0, p0, t1, p1;
                {
                    mavo_own_scope bind(inst);
                    te = now_ms();
                    floor.run(fb.fr, 1);
                    t0 = now_ms(), p0 = proc_ms();
                    floor.run(fb.fr, 0);
                    t1 = now_ms(), p1 = proc_ms();
                }
                p1 = proc_ms(); // the release's flush is not the present's
                // From here on most stamps both end one measurement and start the next. Any
                // statement added between two stamps is charged to the column that spans them.
                t1 = now_ms();
                mavo_flog_set(inst, 0);
                inst->gl.cpu.active = 0;
                lb_video_present(inst, nullptr, &fb.fr, r, 1);
                double t2 = now_ms(), p2 = proc_ms();
                mavo_flog_set(inst, 1);
                lb_video_present(inst, nullptr, &fb.fr, r, 1);
                double t3 = now_ms();
                mavo_flog_set(inst, 0);
                inst->gl.cpu.active = 1;
                // Read again here so that the CPU time of the log-on present just before is left
                // out of the CPU path's figure.
                double p3 = proc_ms();
                lb_video_present(inst, nullptr, &fb.fr, r, 1);
                double t4 = now_ms(), p4 = proc_ms();
                mavo_flog_set(inst, 1);
                lb_video_present(inst, nullptr, &fb.fr, r, 1);
                double t5 = now_ms();
                g_sink = (uint8_t)mavo_flog_src_crc(&fb.fr);
                double t6 = now_ms();
                lb_video_present(deferred, nullptr, &fb.fr, r, 1);
                double t7 = now_ms();
                // Packs the planes end to end into dst, which has exactly fb.bytes. For 1920x1080
                // YUV420P that is 2,073,600 + 518,400 + 518,400 = 3,110,400 bytes.
                size_t off = 0;
                for (int i = 0; i < 3; i++) {
                    if (fb.plane[i].empty())
                        continue;
                    memcpy(dst.data() + off, fb.plane[i].data(), fb.plane[i].size());
                    off += fb.plane[i].size();
                }
                double t8, t9;
                {
                    mavo_own_scope bind(inst);
                    t8 = now_ms();
                    floor.upload_rgba(rgba.data());
                    t9 = now_ms();
                }
                memcpy(rgba_dst.data(), rgba.data(), rgba.size());
                double t10 = now_ms();
                t_upl.push_back(t9 - t8);
                t_rmc.push_back(t10 - t9);
                g_sink = rgba_dst[(size_t)r % rgba_dst.size()];
                t_exact.push_back(t0 - te);
                t_floor.push_back(t1 - t0);
                t_off.push_back(t2 - t1);
                t_on.push_back(t3 - t2);
                // Despite the similar names, t_coff and t_con are wall times of the CPU path,
                // while the c_ vectors hold process CPU time.
                t_coff.push_back(t4 - t3);
                t_con.push_back(t5 - t4);
                t_crc.push_back(t6 - t5);
                t_copy.push_back(t7 - t6);
                t_memcpy.push_back(t8 - t7);
                c_floor.push_back(p1 - p0);
                c_gpu.push_back(p2 - p1);
                c_cpu.push_back(p4 - p3);
                g_sink = dst[(size_t)r % dst.size()]; // keeps the copy
            }
            row rw{bf.name,           sz[0],           sz[1],          median(t_floor),
                   median(t_exact),   median(t_off),   median(t_on),   median(t_copy),
                   median(t_memcpy),  median(t_coff),  median(t_con),  median(t_crc),
                   median(c_floor),   median(c_gpu),   median(c_cpu),
                   inst->stats.frames_cpu ? inst->stats.convert_ms_total / (double)inst->stats.frames_cpu : 0.0,
                   median(t_upl),     median(t_rmc)};
            rows.push_back(rw);
            char size[16];
            snprintf(size, sizeof size, "%dx%d", rw.w, rw.h);
            // The log-on time is held against the larger of conversion and checksum. With 2.0 ms
            // off, 1.5 ms checksum and 2.1 ms on, the ratio is 1.05; running the two one after the
            // other would give about 1.75.
            double mx = std::max(rw.cpu_off_ms, rw.crc_ms);
            printf("%-11s %-9s %6.2f %6.2f %6.2f %6.2f %5.2f %6.2f %5.2f %5.2f %6.2f %6.2f %5.2f "
                   "%6.2f %6.2f %6.2f %5.2f %6.2f %6.2f %6.2f\n",
                   rw.name.c_str(), size, rw.floor_ms, rw.exact_ms, rw.memcpy_ms, rw.off_ms,
                   rw.off_ms / rw.floor_ms, rw.cpu_off_ms, rw.cpu_off_ms / rw.floor_ms,
                   rw.cpu_off_ms / rw.memcpy_ms, rw.cpu_on_ms, rw.crc_ms, rw.cpu_on_ms / mx,
                   rw.floor_cpu, rw.gpu_cpu, rw.cpu_cpu, rw.copy_ms / rw.memcpy_ms, rw.conv_ms,
                   rw.upload_ms, rw.rgba_memcpy_ms);
            fflush(stdout);
        }
    }
    double w_gpu = 0, w_gpu810 = 0, w_cpu = 0, w_mcp = 0, w_on = 0, w_copy = 0;
    for (const row &r : rows) {
        w_gpu = std::max(w_gpu, r.off_ms / r.floor_ms);
        // The two 16-bit formats are left out of this maximum only; the other worst ratios cover
        // all rows.
        if (r.name != "GRAY16LE" && r.name != "P016LE")
            w_gpu810 = std::max(w_gpu810, r.off_ms / r.floor_ms);
        w_cpu = std::max(w_cpu, r.cpu_off_ms / r.floor_ms);
        w_mcp = std::max(w_mcp, r.cpu_off_ms / r.memcpy_ms);
        w_on = std::max(w_on, r.cpu_on_ms / std::max(r.cpu_off_ms, r.crc_ms));
        w_copy = std::max(w_copy, r.copy_ms / r.memcpy_ms);
    }
    if (!rows.empty())
        printf("\nworst ratios: gpu %.2f of the floor (%.2f over the 8- and 10-bit formats); cpu %.2f "
           "of the floor, %.2f of memcpy, log on %.2f of max(log off, crc); deferred copy %.2f of "
           "memcpy\n",
           w_gpu, w_gpu810, w_cpu, w_mcp, w_on, w_copy);
    // The last timed round leaves the log on. It is turned off here so that the remaining tables
    // measure presents without the checksum.
    mavo_flog_set(inst, 0);
    bind_rows(inst, rounds);
    tone_rows(inst, formats, rounds);
    mavo_destroy(deferred);
    // The floor's GL objects live in this instance's context and floor keeps a pointer into it, so
    // floor must not be used after this call.
    mavo_destroy(inst);
    return 0;
}
