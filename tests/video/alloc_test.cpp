// SPDX-License-Identifier: MIT
// Once warmed up, the ES 3 direct present (frame log on and off) and the
// deferred copy allocate nothing on the presenting thread: counted with the
// test binary's counting allocator, against the same GL calls made bare.
#include <gtest/gtest.h>

#include "picture.h"
#include "support/alloc_count.h"
#include "video/gl_state.h"
#include "video_env.h"

namespace {

// Allocations the driver itself makes for the same uploads and draw, so that
// what is counted for the present is the library's share.
uint64_t bare_gl_allocations(mavo_instance *inst, const lb_video_frame &fr, int rounds)
{
    mavo_gl_state *g = &inst->gl;
    mavo_gles &f = g->f;
    alloc_count_begin();
    for (int r = 0; r < rounds; r++) {
        // Each present binds the renderer's own context and lets it go again
        // (the driver's allocations for that count as the driver's too).
        mavo_own_scope bind(inst);
        f.glBindFramebuffer(GL_FRAMEBUFFER, (GLuint)g->target.fbo);
        f.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        for (int i = 0; i < 3; i++) {
            f.glActiveTexture(GL_TEXTURE0);
            f.glBindTexture(GL_TEXTURE_2D, g->obj.tex[i]);
            int w = i ? fr.width / 2 : fr.width, h = i ? fr.height / 2 : fr.height;
            f.glPixelStorei(GL_UNPACK_ROW_LENGTH, fr.stride[i]);
            f.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RED, GL_UNSIGNED_BYTE, fr.data[i]);
        }
        f.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        f.glUseProgram(g->obj.prog_video);
        f.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        f.glFinish();
    }
    return alloc_count_end();
}

} // namespace

TEST(NoAllocation, Es3DirectPresentAndDeferredCopy)
{
    if (!alloc_count_supported())
        GTEST_SKIP() << "allocation counting is unavailable under a sanitizer";
    MAVO_REQUIRE_EGL();
    test_picture pic = make_picture(*find_format(AV_PIX_FMT_YUV420P), 1920, 1080, 64, true);
    lb_video_frame fr = pic.frame();
    const int rounds = 20;
    {
        // The video program's path (the CPU path has its own case in
        // cpu_convert_test.cpp).
        instance_ptr inst(test_config(false, "\"convert\":\"gpu\""));
        ASSERT_EQ(inst->gl.ready, 1) << inst->gl.reason;
        ASSERT_EQ(inst->gl.caps.es_version, 3);
        for (int i = 0; i < 3; i++) // warm-up: textures, helper thread
            ASSERT_EQ(lb_video_present(inst, nullptr, &fr, i, 1), 0);
        uint64_t driver = bare_gl_allocations(inst, fr, rounds);
        for (int log : {1, 0}) {
            mavo_flog_set(inst, log);
            alloc_count_begin();
            for (int i = 0; i < rounds; i++)
                lb_video_present(inst, nullptr, &fr, i, 1);
            uint64_t n = alloc_count_end();
            printf("allocs log %d: present %llu bare %llu\n", log, (unsigned long long)n, (unsigned long long)driver);
            EXPECT_LE(n, driver) << "log " << log << ": " << n
                                 << " allocations in the present, the bare GL calls made "
                                 << driver;
        }
    }
    {
        instance_ptr inst(test_config(true));
        ASSERT_EQ(lb_video_present(inst, nullptr, &fr, 0, 1), 0);
        alloc_count_begin();
        for (int i = 0; i < rounds; i++)
            lb_video_present(inst, nullptr, &fr, i, 1);
        EXPECT_EQ(alloc_count_end(), 0u);
    }
}
