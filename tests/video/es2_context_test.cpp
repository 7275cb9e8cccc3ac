// SPDX-License-Identifier: MIT
// The ES 2 runs: Mesa reads MESA_GLES_VERSION_OVERRIDE once per process, so
// the Es2Child cases run in a child process (this same test binary, started
// afresh) with the override set, and the parent checks the child's verdict.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "picture.h"
#include "video/gl_state.h"
#include "video_env.h"

TEST(Es2, ChildProcessPassesOnRealEs2Context)
{
    if (getenv("MAVO_TEST_ES2_CHILD"))
        GTEST_SKIP() << "this is the child";
    MAVO_REQUIRE_EGL();
    EXPECT_EQ(run_child("Es2Child.*:Es2Child/*",
                        {"MESA_GLES_VERSION_OVERRIDE=2.0", "MAVO_TEST_ES2_CHILD=1"}),
              0)
        << "ES 2 child cases failed (see their output above)";
}

#define ES2_CHILD_ONLY()                                                                      \
    do {                                                                                      \
        CHILD_ONLY("MAVO_TEST_ES2_CHILD");                                                    \
        MAVO_REQUIRE_EGL();                                                                   \
    } while (0)

// The context asked for ES 3 is an ES 2 one: the version text decides, and
// "shader_es" 3 cannot lift the shaders above what the context is.
TEST(Es2Child, VersionTextDecidesTheGeneration)
{
    ES2_CHILD_ONLY();
    instance_ptr inst(test_config());
    ASSERT_EQ(inst->gl.ready, 1) << inst->gl.reason;
    EXPECT_EQ(inst->gl.caps.context_version, 2);
    EXPECT_EQ(inst->gl.caps.es_version, 2);
    EXPECT_EQ(mavo_gl_init(inst, "{\"shader_es\":3}"), 0) << inst->gl.reason;
    EXPECT_EQ(inst->gl.caps.es_version, 2);
    std::string info = mavo_gl_info_json(inst);
    EXPECT_NE(info.find("\"es_version\":2,\"context_version\":2"), std::string::npos) << info;
    EXPECT_NE(info.find("OpenGL ES 2.0"), std::string::npos) << info;
}

// What every ES 2 driver refuses: luminance textures of 16-bit samples. The
// renderer must not depend on it (its 16-bit pictures are checked in the
// colour cases); this pins the fact down on this machine.
TEST(Es2Child, LuminanceOfUnsignedShortIsRefused)
{
    ES2_CHILD_ONLY();
    instance_ptr inst(test_config());
    ASSERT_EQ(inst->gl.ready, 1) << inst->gl.reason;
    const egl_api *gl = egl_load(nullptr);
    ASSERT_NE(gl, nullptr);
    mavo_own_scope bind(inst); // a context of this kind to ask
    while (gl->glGetError() != GL_NO_ERROR) {
    }
    GLuint t = 0;
    gl->glGenTextures(1, &t);
    gl->glBindTexture(GL_TEXTURE_2D, t);
    uint16_t px[4] = {1, 2, 3, 4};
    gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, 2, 2, 0, GL_LUMINANCE, GL_UNSIGNED_SHORT, px);
    EXPECT_EQ(gl->glGetError(), (GLenum)GL_INVALID_OPERATION);
    gl->glDeleteTextures(1, &t);
}
