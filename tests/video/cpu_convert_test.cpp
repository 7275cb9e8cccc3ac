// SPDX-License-Identifier: MIT
// The choice between converting in the video program and on the CPU, the
// reports that name it, and the CPU path's allocation-free present. (Its
// colours are checked with every format in draw_colour_test.cpp.)
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "picture.h"
#include "support/alloc_count.h"
#include "video/cpu_convert.h"
#include "video/gl_state.h"
#include "video_env.h"

using nlohmann::json;

// The renderer text and the configuration decide; on "auto" only software
// rasterisers get the CPU path.
TEST(CpuConvert, ChoiceByRendererAndKey)
{
    instance_ptr inst(test_config(false, "\"gl\":\"off\""));
    ASSERT_NE(inst.p, nullptr);
    struct choice_case {
        int convert;
        const char *renderer;
        int active, software;
    } cases[] = {
        {MAVO_CONVERT_AUTO, "llvmpipe (LLVM 15.0.6, 256 bits)", 1, 1},
        {MAVO_CONVERT_AUTO, "softpipe", 1, 1},
        {MAVO_CONVERT_AUTO, "Google SwiftShader", 1, 1},
        {MAVO_CONVERT_AUTO, "SwiftShader Device (Subzero)", 1, 1},
        {MAVO_CONVERT_AUTO, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", 0, 0},
        {MAVO_CONVERT_AUTO, "AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6)", 0, 0},
        {MAVO_CONVERT_AUTO, nullptr, 0, 0},
        {MAVO_CONVERT_GPU, "llvmpipe (LLVM 15.0.6, 256 bits)", 0, 1},
        {MAVO_CONVERT_CPU, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", 1, 0},
        {MAVO_CONVERT_CPU, nullptr, 1, 0},
    };
    for (const choice_case &c : cases) {
        SCOPED_TRACE(std::string(c.renderer ? c.renderer : "(none)") + " convert " +
                     std::to_string(c.convert));
        inst->cfg.convert = c.convert;
        mavo_cpu_choose(inst, c.renderer);
        EXPECT_EQ(inst->gl.cpu.active, c.active);
        EXPECT_EQ(inst->gl.cpu.software, c.software);
        EXPECT_STREQ(mavo_cpu_path_name(inst), c.active ? "cpu" : "gpu");
    }
}

// On this machine's software renderer "auto" converts on the CPU; the key
// overrides it both ways; the GL report and the statistics say which path
// drew, and only CPU-converted frames are counted as such.
TEST(CpuConvert, KeyOnTheRealRendererAndReports)
{
    MAVO_REQUIRE_EGL();
    test_picture pic = make_picture(*find_format(AV_PIX_FMT_NV12), 320, 240, 0, true);
    lb_video_frame fr = pic.frame();
    struct key_case {
        const char *extra;
        const char *path;
    } cases[] = {{"", "cpu"}, {"\"convert\":\"auto\"", "cpu"}, {"\"convert\":\"gpu\"", "gpu"},
                 {"\"convert\":\"cpu\"", "cpu"}};
    for (const key_case &c : cases) {
        SCOPED_TRACE(c.extra);
        instance_ptr inst(test_config(false, c.extra));
        ASSERT_EQ(inst->gl.ready, 1) << inst->gl.reason;
        json gl = json::parse(mavo_gl_info_json(inst));
        ASSERT_NE(gl["renderer"].get<std::string>().find("llvmpipe"), std::string::npos)
            << "these cases expect Mesa's llvmpipe: " << gl.dump();
        EXPECT_EQ(gl["convert"], c.path);
        for (int i = 0; i < 3; i++)
            ASSERT_EQ(lb_video_present(inst, nullptr, &fr, i + 1, 1), 0);
        json s = json::parse(mavo_stats_json(inst));
        EXPECT_EQ(s["convert"], c.path);
        EXPECT_EQ(s["frames_presented"], 3);
        EXPECT_EQ(s["frames_cpu"], std::string(c.path) == "cpu" ? 3 : 0);
        gl = json::parse(mavo_gl_info_json(inst));
        // What was drawn, whichever path: the frame's layout and colours.
        EXPECT_EQ(gl["plane_mode"], "nv12-semiplanar");
        EXPECT_EQ(gl["matrix"], "bt601");
        EXPECT_EQ(gl["full_range"], 0);
    }
    // A restart decides again, from the same key. (Once: every restart loads
    // the driver anew, which LeakSanitizer's thread-local bookkeeping does
    // not stand many times over in one process.)
    instance_ptr inst(test_config(false, "\"convert\":\"gpu\""));
    ASSERT_EQ(inst->gl.ready, 1) << inst->gl.reason;
    ASSERT_EQ(mavo_gl_init(inst, "{\"shader_es\":2}"), 0) << inst->gl.reason;
    EXPECT_EQ(json::parse(mavo_gl_info_json(inst))["convert"], "gpu");
}

// Once warmed up, the CPU path's present allocates nothing in the library
// (log on and off; the worker threads' conversions included). The driver's
// own allocations for the upload are measured bare and allowed for.
TEST(CpuConvert, NoAllocationOnceWarm)
{
    if (!alloc_count_supported())
        GTEST_SKIP() << "allocation counting is unavailable under a sanitizer";
    MAVO_REQUIRE_EGL();
    for (int fmt : {(int)AV_PIX_FMT_YUV420P, (int)AV_PIX_FMT_P010LE, (int)AV_PIX_FMT_YUV422P10LE}) {
        const pic_format &f = *find_format(fmt);
        SCOPED_TRACE(f.name);
        // 1921 wide: the chroma columns come from the position table.
        test_picture pic = make_picture(f, fmt == AV_PIX_FMT_YUV420P ? 1920 : 1921, 1080, 64, true);
        lb_video_frame fr = pic.frame();
        instance_ptr inst(test_config(false, "\"convert\":\"cpu\""));
        ASSERT_EQ(inst->gl.ready, 1) << inst->gl.reason;
        for (int i = 0; i < 3; i++)
            ASSERT_EQ(lb_video_present(inst, nullptr, &fr, i, 1), 0);
        mavo_gl_state *g = &inst->gl;
        const int rounds = 10;
        // The present uploads the picture in the bands it converts.
        const int bands = g->cpu.pool.parts > 0 ? g->cpu.pool.parts : 1;
        alloc_count_begin();
        for (int r = 0; r < rounds; r++) {
            mavo_own_scope bind(inst); // as each present binds the own context
            g->f.glBindFramebuffer(GL_FRAMEBUFFER, (GLuint)g->target.fbo);
            g->f.glBindTexture(GL_TEXTURE_2D, g->obj.target_tex);
            for (int k = 0; k < bands; k++) {
                int r0 = fr.height * k / bands, r1 = fr.height * (k + 1) / bands;
                g->f.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, r0, fr.width, r1 - r0, GL_RGBA,
                                     GL_UNSIGNED_BYTE, g->cpu.rgba + (size_t)r0 * fr.width * 4);
            }
            g->f.glFinish();
        }
        uint64_t driver = alloc_count_end();
        for (int log : {1, 0}) {
            mavo_flog_set(inst, log);
            alloc_count_begin();
            for (int i = 0; i < rounds; i++)
                ASSERT_EQ(lb_video_present(inst, nullptr, &fr, i, 1), 0);
            uint64_t n = alloc_count_end();
            EXPECT_LE(n, driver) << "log " << log << ": " << n
                                 << " allocations in the present, the bare GL calls made "
                                 << driver;
        }
        EXPECT_EQ(json::parse(mavo_stats_json(inst))["frames_cpu"], 3 + 2 * rounds);
    }
}
