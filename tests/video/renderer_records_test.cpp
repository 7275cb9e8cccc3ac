// SPDX-License-Identifier: MIT
// The renderer's tables and records against what they stand for. The video
// program's uniform table against what the compiled programs read,
// as GL reports it after linking: the general program reads every uniform the
// table declares (one it never reads is a dead row the draw sets for nothing),
// and a variant reads none of those it compiles in (one it still reads would
// be set per draw and read per fragment, the cost variants exist to save).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>
#include <string>

#include "picture.h"
#include "video/shaders.h"
#include "video_env.h"

namespace {

struct dialect_case {
    const char *name;
    const char *init; // mavo_gl_init options
    int es_version;
};

const dialect_case k_dialects[] = {
    {"glsl es 3.00", "{\"shader_es\":3}", 3},
    {"glsl es 1.00", "{\"shader_es\":2}", 2},
};

} // namespace

TEST(RendererRecords, ProgramsReadWhatTheUniformTableSays)
{
    MAVO_REQUIRE_EGL();
    for (const dialect_case &d : k_dialects) {
        SCOPED_TRACE(d.name);
        instance_ptr inst(test_config(false, "\"convert\":\"gpu\",\"video_w\":64,\"video_h\":48"));
        ASSERT_EQ(inst->gl.cpu.active, 0);
        ASSERT_EQ(mavo_gl_init(inst, d.init), 0) << inst->gl.reason;
        ASSERT_EQ(inst->gl.caps.es_version, d.es_version);

        const mavo_video_locs &general = inst->gl.obj.vloc;
        for (int i = 0; i < MAVO_VU_COUNT; i++)
            EXPECT_GE(general.at[i], 0) << mavo_video_uniforms[i].name << " is not read";

        // Every plane layout, depth and packing builds its variant.
        std::set<uint32_t> checked; // each variant once, as it is built
        for (const pic_format &f : all_formats()) {
            SCOPED_TRACE(f.name);
            test_picture pic = make_picture(f, 64, 48, 0, false);
            lb_video_frame fr = pic.frame();
            ASSERT_EQ(draw_bound(inst, &fr), 0) << inst->gl.reason;
            for (const mavo_video_variant &v : inst->gl.obj.variant) {
                if (!v.key || !checked.insert(v.key).second)
                    continue;
                ASSERT_NE(v.prog, 0u) << "a variant did not build: " << inst->gl.reason;
                EXPECT_GE(v.loc.at[MAVO_VU_TEX0], 0) << "every layout samples plane 0";
                for (int i = 0; i < MAVO_VU_COUNT; i++)
                    if (mavo_video_uniforms[i].macro)
                        EXPECT_LT(v.loc.at[i], 0)
                            << mavo_video_uniforms[i].name << " is compiled in but still read";
            }
        }
        EXPECT_GE(checked.size(), 8u) << "fewer variants than plane layouts and depths";
    }
}

// The draw target outlives the stop (the report shows its size and binding
// until the next start), and the next start decides it again from its own
// options.
TEST(RendererRecords, TargetStaysAcrossTheStopAndTheNextStartDecidesIt)
{
    MAVO_REQUIRE_EGL();
    instance_ptr inst(test_config(false, "\"video_w\":320,\"video_h\":200"));
    ASSERT_EQ(inst->gl.ready, 1) << inst->gl.reason;
    ASSERT_EQ(inst->gl.target.own, 1);
    const int32_t own_fbo = inst->gl.target.fbo;
    mavo_gl_shutdown(inst);
    ASSERT_EQ(inst->gl.ready, 0);
    nlohmann::json j = nlohmann::json::parse(mavo_gl_info_json(inst));
    EXPECT_EQ(j["width"], 320);
    EXPECT_EQ(j["height"], 200);
    EXPECT_EQ(j["leave_bound"], 0);
    EXPECT_EQ(inst->gl.target.own, 1);
    EXPECT_EQ(inst->gl.target.fbo, own_fbo);

    // A start on the renderer's own context into a framebuffer it is given:
    // the shell keeps the binding, so the own target of before is gone.
    ASSERT_EQ(mavo_gl_init(inst, "{\"width\":64,\"height\":48,\"framebuffer\":0}"), 0)
        << inst->gl.reason;
    EXPECT_EQ(inst->gl.target.own, 0);
    EXPECT_EQ(inst->gl.target.fbo, 0);
    EXPECT_EQ(inst->gl.target.leave_bound, 1);
    EXPECT_EQ(inst->gl.target.width, 64);
    EXPECT_EQ(inst->gl.target.height, 48);
}
