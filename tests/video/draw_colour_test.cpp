// SPDX-License-Identifier: MIT
// Every supported pixel format drawn on Mesa's software GL and read back,
// compared pixel by pixel with RGB computed from the colour standards, on each
// upload path of the video program: ES 3 with 16-bit textures, ES 3 without
// them, ES 3 with the chroma filtered in the shader rather than by the
// texture unit, GLSL ES 1.00 on an ES 3 context, and (in a child process, see
// es2_context_test.cpp) a real ES 2 context; and converted on the CPU, on an
// ES 3 and an ES 2 context.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "picture.h"
#include "video/draw.h"
#include "video/formats.h"
#include "video/gl_state.h"
#include "video_env.h"

namespace {

enum class path {
    es3,
    es3_no_norm16,
    es3_filter_in_shader,
    es3_general_program,
    glsl100,
    es2_context,
    es2_staging,
    cpu,
    cpu_es2_context,
};

const char *path_name(path p)
{
    switch (p) {
    case path::es3: return "es3";
    case path::es3_no_norm16: return "es3_no_norm16";
    case path::es3_filter_in_shader: return "es3_filter_in_shader";
    case path::es3_general_program: return "es3_general_program";
    case path::glsl100: return "glsl100_on_es3";
    case path::es2_context: return "es2_context";
    case path::es2_staging: return "es2_context_no_row_length";
    case path::cpu: return "cpu";
    case path::cpu_es2_context: return "cpu_es2_context";
    }
    return "?";
}

// How a case's path shows in the test's output.
void PrintTo(path p, std::ostream *os)
{
    *os << path_name(p);
}

bool on_cpu(path p)
{
    return p == path::cpu || p == path::cpu_es2_context;
}

// The configuration of an instance on the path: the conversion it names.
std::string path_config(path p)
{
    return test_config(false, on_cpu(p) ? "\"convert\":\"cpu\"" : "\"convert\":\"gpu\"");
}

// Sets the renderer of a fresh direct-mode instance on the wanted path.
void enter_path(mavo_instance *inst, path p)
{
    ASSERT_EQ(inst->gl.ready, 1) << inst->gl.reason;
    ASSERT_EQ(inst->gl.cpu.active, on_cpu(p) ? 1 : 0);
    switch (p) {
    case path::cpu:
        ASSERT_EQ(inst->gl.caps.context_version, 3);
        break;
    case path::cpu_es2_context:
        ASSERT_EQ(inst->gl.caps.context_version, 2) << "needs MESA_GLES_VERSION_OVERRIDE=2.0";
        break;
    case path::es3:
        ASSERT_EQ(inst->gl.caps.es_version, 3);
        ASSERT_EQ(inst->gl.caps.norm16, 1) << "this Mesa offers GL_EXT_texture_norm16";
        break;
    case path::es3_no_norm16:
        ASSERT_EQ(inst->gl.caps.es_version, 3);
        // A driver without GL_EXT_texture_norm16.
        inst->gl.caps.norm16 = 0;
        break;
    case path::es3_filter_in_shader:
        ASSERT_EQ(inst->gl.caps.es_version, 3);
        // Plane textures keep clamp-to-edge, as on an ES 2 driver without
        // GL_OES_texture_npot: the shader filters 8-bit chroma itself.
        inst->gl.caps.npot_wrap = 0;
        break;
    case path::es3_general_program:
        // The program every layout falls back to when its own variant does
        // not build.
        inst->gl.no_variants = 1;
        break;
    case path::glsl100:
        ASSERT_EQ(mavo_gl_init(inst, "{\"shader_es\":2}"), 0) << inst->gl.reason;
        ASSERT_EQ(inst->gl.caps.es_version, 2);
        ASSERT_EQ(inst->gl.caps.context_version, 3);
        break;
    case path::es2_context:
    case path::es2_staging:
        ASSERT_EQ(inst->gl.caps.context_version, 2) << "needs MESA_GLES_VERSION_OVERRIDE=2.0";
        ASSERT_EQ(inst->gl.caps.es_version, 2);
        if (p == path::es2_staging)
            inst->gl.caps.unpack_subimage = 0; // a driver without GL_EXT_unpack_subimage
        break;
    }
}

// A fresh direct-mode instance on path p; a failure to get there ends the
// case (the function the line stands in).
#define INSTANCE_ON_PATH(var, p)                                                             \
    instance_ptr var(path_config(p));                                                        \
    enter_path(var, p);                                                                      \
    if (testing::Test::HasFatalFailure())                                                    \
        return

struct size_case {
    int w, h;
    int pad;     // bytes between row end and stride
    bool smooth; // chroma gradients (filter weights not exact at this size)
    bool zero_strides;
    ref_matrix matrix; // what the height selects
};

const size_case k_sizes[] = {
    {64, 48, 0, false, false, ref_matrix::bt601},
    {320, 240, 0, false, true, ref_matrix::bt601},   // strides 0: the format's own
    {1280, 720, 7, false, false, ref_matrix::bt709}, // odd padding: staging copies
    {331, 187, 40, true, false, ref_matrix::bt601},  // odd sizes, padded rows
};
// The full-size odd picture, on the main paths only (it costs seconds, and
// minutes under a sanitizer, where the small odd size stands in for it).
const size_case k_large_odd = {1921, 1081, 40, true, false, ref_matrix::bt709};
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool k_sanitized = true;
#else
constexpr bool k_sanitized = false;
#endif
constexpr bool k_with_large_odd = !k_sanitized;

// Gray and packed RGB codes reach the target without a matrix: their 8-bit
// results are exact on every path (the rounding of a code, the filter's
// weights at the sizes drawn), so they are compared without tolerance. YUV
// goes through the matrix in limited precision and may differ by one.
bool exact_format(const pic_format &f)
{
    return f.kind == pic_kind::gray || f.kind == pic_kind::packed;
}

// Largest difference seen per format over all sizes, printed at the end.
std::map<std::string, int> g_worst;

void run_formats(path p)
{
    INSTANCE_ON_PATH(inst, p);
    std::vector<size_case> sizes(std::begin(k_sizes), std::end(k_sizes));
    // On an ES 2 context the CPU path differs only in the upload, which the
    // smallest and the odd padded picture show; under a sanitizer these two
    // stand for the rest on the CPU path altogether.
    if (p == path::cpu_es2_context || (on_cpu(p) && k_sanitized))
        sizes = {k_sizes[0], k_sizes[3]};
    // The shader's own filter differs only in the sampling, which the noise
    // picture and the odd one show; the uploads are those of the es3 path.
    if (p == path::es3_filter_in_shader)
        sizes = {k_sizes[0], k_sizes[3]};
    if (k_with_large_odd && (p == path::es3 || p == path::es2_context))
        sizes.push_back(k_large_odd);
    for (const pic_format &f : all_formats()) {
        for (const size_case &c : sizes) {
            SCOPED_TRACE(std::string(f.name) + " " + std::to_string(c.w) + "x" +
                         std::to_string(c.h) + " pad " + std::to_string(c.pad) + " on " +
                         path_name(p));
            test_picture pic = make_picture(f, c.w, c.h, c.pad, c.smooth, (uint32_t)c.w);
            lb_video_frame fr = pic.frame(c.zero_strides);
            ASSERT_EQ(lb_video_present(inst, nullptr, &fr, 1, 1), 0);
            int W = 0, H = 0;
            std::vector<uint8_t> got = read_back(inst, &W, &H);
            ASSERT_EQ(W, c.w);
            ASSERT_EQ(H, c.h);
            std::vector<uint8_t> want = expected_rgba(pic, W, H, c.matrix);
            rgba_diff d = compare_rgba(got, want, W, exact_format(f) ? 0 : 1);
            EXPECT_EQ(d.over, 0) << "max difference " << d.max << ", first at (" << d.first_x
                                 << ", " << d.first_y << " from the bottom)";
            int &worst = g_worst[std::string(path_name(p)) + " " + f.name];
            worst = std::max(worst, d.max);
        }
    }
    for (const auto &[name, worst] : g_worst)
        if (name.rfind(path_name(p), 0) == 0)
            printf("  %-40s max difference %d\n", name.c_str(), worst);
}

} // namespace

// Every format on each path: one case per path, named after it. The ES 2
// context's paths run in the child process (MESA_GLES_VERSION_OVERRIDE=2.0)
// that es2_context_test.cpp starts with the Es2Child cases.
class AllFormats : public testing::TestWithParam<path> {};

TEST_P(AllFormats, MatchTheStandards)
{
    MAVO_REQUIRE_EGL();
    run_formats(GetParam());
}

static std::string path_case_name(const testing::TestParamInfo<path> &info)
{
    return path_name(info.param);
}

INSTANTIATE_TEST_SUITE_P(DrawColour, AllFormats,
                         testing::Values(path::es3, path::cpu, path::es3_no_norm16,
                                         path::es3_filter_in_shader, path::es3_general_program,
                                         path::glsl100),
                         path_case_name);

// Run by the ES 2 child process only.
class Es2ChildAllFormats : public testing::TestWithParam<path> {};

TEST_P(Es2ChildAllFormats, MatchTheStandards)
{
    if (!getenv("MAVO_TEST_ES2_CHILD"))
        GTEST_SKIP() << "runs in the ES 2 child process";
    MAVO_REQUIRE_EGL();
    run_formats(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Es2Child, Es2ChildAllFormats,
                         testing::Values(path::es2_context, path::cpu_es2_context,
                                         path::es2_staging),
                         path_case_name);

// A picture smaller than the target is stretched over all of it (the direct
// present resizes an own target to the frame, so the draw is called here on a
// target kept larger). The video program samples the planes at the target's
// pixels; the CPU path converts at the picture's size and the GPU scales the
// RGB picture.
void stretch_over_target(path p)
{
    INSTANCE_ON_PATH(inst, p);
    ASSERT_EQ(mavo_gl_resize(inst, 1280, 720), 0);
    for (int fmt : {(int)AV_PIX_FMT_YUV420P, (int)AV_PIX_FMT_NV12, (int)AV_PIX_FMT_P010LE, (int)AV_PIX_FMT_BGRA,
                    (int)AV_PIX_FMT_GRAY8}) {
        const pic_format &f = *find_format(fmt);
        SCOPED_TRACE(f.name);
        test_picture pic = make_picture(f, 640, 360, 0, false, 5);
        lb_video_frame fr = pic.frame();
        ASSERT_EQ(draw_bound(inst, &fr), 0);
        int W = 0, H = 0;
        std::vector<uint8_t> got = read_back(inst, &W, &H);
        ASSERT_EQ(W, 1280);
        ASSERT_EQ(H, 720);
        // The matrix follows the picture's height (360: BT.601), not the target's.
        std::vector<uint8_t> want = on_cpu(p) ? expected_rgba_scaled_rgb(pic, W, H, ref_matrix::bt601)
                                              : expected_rgba(pic, W, H, ref_matrix::bt601);
        rgba_diff d = compare_rgba(got, want, W, 1);
        EXPECT_EQ(d.over, 0) << "max difference " << d.max;
    }
}

TEST(DrawColour, SmallerPictureStretchedOverTarget)
{
    MAVO_REQUIRE_EGL();
    stretch_over_target(path::es3);
}

TEST(DrawColour, SmallerPictureConvertedThenStretchedOverTarget)
{
    MAVO_REQUIRE_EGL();
    stretch_over_target(path::cpu);
}

// Tiny and odd pictures on the CPU path, on an own target that follows the
// picture (at least 16 x 16, so the smallest ones are scaled up).
TEST(DrawColour, TinyAndOddPicturesConvertedOnTheCpu)
{
    MAVO_REQUIRE_EGL();
    INSTANCE_ON_PATH(inst, path::cpu);
    const int sizes[][2] = {{1, 1}, {2, 3}, {5, 17}, {17, 9}, {33, 18}, {255, 3}};
    for (const pic_format &f : all_formats())
        for (const auto &sz : sizes) {
            SCOPED_TRACE(std::string(f.name) + " " + std::to_string(sz[0]) + "x" +
                         std::to_string(sz[1]));
            test_picture pic = make_picture(f, sz[0], sz[1], 3, false, (uint32_t)sz[0]);
            lb_video_frame fr = pic.frame();
            ASSERT_EQ(lb_video_present(inst, nullptr, &fr, 1, 1), 0);
            int W = 0, H = 0;
            std::vector<uint8_t> got = read_back(inst, &W, &H);
            ASSERT_EQ(W, std::max(16, sz[0]));
            ASSERT_EQ(H, std::max(16, sz[1]));
            bool same = W == sz[0] && H == sz[1];
            std::vector<uint8_t> want = same ? expected_rgba(pic, W, H, ref_matrix::bt601)
                                             : expected_rgba_scaled_rgb(pic, W, H, ref_matrix::bt601);
            // Scaled up, the RGB picture goes through the GPU's filter.
            rgba_diff d = compare_rgba(got, want, W, same && exact_format(f) ? 0 : 1);
            EXPECT_EQ(d.over, 0) << "max difference " << d.max << ", first at (" << d.first_x
                                 << ", " << d.first_y << " from the bottom)";
        }
}

// Re-used textures: a plane texture that changes its size or its texel format
// between frames must be reallocated, an unchanged one replaced in place.
TEST(DrawColour, TexturesFollowSizeAndFormatChanges)
{
    MAVO_REQUIRE_EGL();
    for (path p : {path::es3, path::cpu}) {
        SCOPED_TRACE(path_name(p));
        INSTANCE_ON_PATH(inst, p);
        struct step {
            int fmt, w, h;
        } steps[] = {
            {AV_PIX_FMT_GRAY8, 64, 48},   {AV_PIX_FMT_RGBA, 64, 48},    {AV_PIX_FMT_GRAY16LE, 64, 48},
            {AV_PIX_FMT_NV12, 64, 48},    {AV_PIX_FMT_P010LE, 64, 48},  {AV_PIX_FMT_YUV420P, 32, 24},
            {AV_PIX_FMT_YUV420P, 64, 48}, {AV_PIX_FMT_YUV420P, 64, 48}, {AV_PIX_FMT_RGB24, 64, 48},
        };
        uint32_t seed = 1;
        for (const step &s : steps) {
            const pic_format &f = *find_format(s.fmt);
            SCOPED_TRACE(std::string(f.name) + " " + std::to_string(s.w));
            EXPECT_TRUE(presents_as(inst, make_picture(f, s.w, s.h, 0, false, seed++),
                                    ref_matrix::bt601));
        }
    }
}

// The matrix comes from the stream's colour description when it has one,
// else from the picture height; the report names it.
TEST(DrawColour, MatrixByHeightAndColourDescription)
{
    MAVO_REQUIRE_EGL();
    struct matrix_case {
        int h;
        int has_color, code;
        ref_matrix want;
        const char *name;
    } cases[] = {
        {576, 0, 0, ref_matrix::bt601, "bt601"},  {578, 0, 0, ref_matrix::bt709, "bt709"},
        {720, 0, 0, ref_matrix::bt709, "bt709"},  {480, 1, 9, ref_matrix::bt2020, "bt2020"},
        {720, 1, 10, ref_matrix::bt709, "bt709"}, {720, 1, 6, ref_matrix::bt601, "bt601"},
        {720, 1, 5, ref_matrix::bt601, "bt601"},  {480, 1, 1, ref_matrix::bt709, "bt709"},
        {480, 0, 9, ref_matrix::bt601, "bt601"}, // a code without the flag is ignored
    };
    for (path p : {path::es3, path::cpu}) {
        SCOPED_TRACE(path_name(p));
        INSTANCE_ON_PATH(inst, p);
        const pic_format &f = *find_format(AV_PIX_FMT_YUV444P);
        for (const matrix_case &c : cases) {
            SCOPED_TRACE(std::to_string(c.h) + " code " + std::to_string(c.code));
            lb_hdr_metadata hdr;
            memset(&hdr, 0, sizeof hdr);
            hdr.has_color = c.has_color;
            hdr.matrix = c.code;
            ASSERT_EQ(lb_video_set_hdr(inst, &hdr), 0);
            EXPECT_TRUE(presents_as(inst, make_picture(f, 40, c.h, 0, false, 3), c.want));
            std::string info = mavo_gl_info_json(inst);
            EXPECT_NE(info.find(std::string("\"matrix\":\"") + c.name + "\""), std::string::npos)
                << info;
        }
    }
}

// Limited-range black and white are exact with every matrix; a gray picture
// maps 16 and 235 (limited) to black and white.
TEST(DrawColour, LimitedRangeBlackAndWhite)
{
    MAVO_REQUIRE_EGL();
    for (path p : {path::es3, path::cpu}) {
        SCOPED_TRACE(path_name(p));
        INSTANCE_ON_PATH(inst, p);
        for (int code : {1, 9, 6}) {
            lb_hdr_metadata hdr;
            memset(&hdr, 0, sizeof hdr);
            hdr.has_color = 1;
            hdr.matrix = code;
            lb_video_set_hdr(inst, &hdr);
            for (int y : {16, 235}) {
                std::vector<uint8_t> Y(16 * 16, (uint8_t)y), C(8 * 8, 128);
                const lb_video_frame fr =
                    video_frame(AV_PIX_FMT_YUV420P, 16, 16, {Y.data(), C.data(), C.data()});
                ASSERT_EQ(lb_video_present(inst, nullptr, &fr, 0, 0), 0);
                std::vector<uint8_t> got = read_back(inst);
                ASSERT_EQ(got.size(), 1024u);
                uint8_t v = y == 16 ? 0 : 255;
                for (size_t i = 0; i < got.size(); i += 4)
                    ASSERT_TRUE(got[i] == v && got[i + 1] == v && got[i + 2] == v && got[i + 3] == 255)
                        << "code " << code << " y " << y << " at " << i / 4;
            }
        }
    }
}

TEST(Formats, SupportedNumbersAndPlaneRows)
{
    mavo_format_info fi;
    int supported = 0;
    for (int n = -2; n < 400; n++)
        supported += mavo_fmt_lookup(n, &fi);
    EXPECT_EQ(supported, 24);
    for (int n : {(int)AV_PIX_FMT_YUYV422, (int)AV_PIX_FMT_PAL8, -1, 1000})
        EXPECT_EQ(mavo_fmt_lookup(n, &fi), 0) << n;
    // The numbers come from the installed codec library headers.
    EXPECT_EQ(mavo_fmt_lookup(AV_PIX_FMT_P010LE, &fi), 1);
    EXPECT_EQ(fi.mode, MAVO_MODE_NV12);
    EXPECT_EQ(fi.bytes, 2);
    EXPECT_EQ(mavo_fmt_lookup(AV_PIX_FMT_GRAY10LE, &fi), 1);
    EXPECT_EQ(fi.mode, MAVO_MODE_GRAY);
    EXPECT_FLOAT_EQ(fi.scale, 65535.0f / 1023.0f);

    struct rows_case {
        int fmt;
        unsigned plane;
        int h, rows;
    } rows[] = {
        {AV_PIX_FMT_NV12, 1, 1081, 541},   {AV_PIX_FMT_YUV422P, 2, 1081, 1081},
        {AV_PIX_FMT_RGBA, 1, 1081, 0},     {AV_PIX_FMT_YUV420P, 3, 100, 0},
        {AV_PIX_FMT_YUV420P, 1, 1081, 541}, {AV_PIX_FMT_YUV444P10LE, 2, 7, 7},
        {AV_PIX_FMT_P010LE, 1, 2147483647, 1073741824}, {AV_PIX_FMT_PAL8, 0, 10, 0},
    };
    for (const rows_case &c : rows)
        EXPECT_EQ(mavo_plane_rows(c.fmt, c.plane, c.h), c.rows) << c.fmt << " " << c.plane;
    EXPECT_EQ(mavo_plane_count(AV_PIX_FMT_YUV420P), 3);
    EXPECT_EQ(mavo_plane_count(AV_PIX_FMT_P016LE), 2);
    EXPECT_EQ(mavo_plane_count(AV_PIX_FMT_BGR24), 1);
    EXPECT_EQ(mavo_plane_count(AV_PIX_FMT_YUYV422), 0);
}
