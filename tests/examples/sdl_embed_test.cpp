// SPDX-License-Identifier: MIT
// The SDL2 embedding example on a real X server (Xvfb) and Mesa's software
// GL, on each context SDL makes there: GLX and EGL, desktop OpenGL 3.3 core
// and OpenGL ES 3.0. Its check mode presents the pictures written here, reads
// the window back after each draw, makes the window and its context anew
// halfway through (the renderer stops on the old context and starts on the
// new one) and counts GL errors; the patches' centres are compared with RGB
// computed here from the standards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "embed_pictures.h"
#include "support/xvfb.h"

using namespace embed;

namespace {

struct sdl_case {
    const char *name;
    const char *args;     // the example's options
    const char *platform; // what the renderer's log says it adopted
    const char *api;      // the renderer's report
};
const sdl_case k_sdl[] = {
    {"GLX, desktop OpenGL", "", "GLX", "gl-core"},
    {"GLX, OpenGL ES", " --es", "GLX", "gles"},
    {"EGL, desktop OpenGL", " --egl", "EGL", "gl-core"},
    {"EGL, OpenGL ES", " --egl --es", "EGL", "gles"},
};

} // namespace

class SdlEmbed : public ExampleTest {};

TEST_F(SdlEmbed, PicturesInEveryContextSdlMakes)
{
#ifndef MAVO_SDL2_PLAYER
    GTEST_SKIP() << "SDL2 was not found when the build was configured (pkg-config sdl2): "
                    "the embedding example is not built";
#else
    Xvfb x;
    if (!x.up())
        GTEST_SKIP() << "Xvfb is not installed or did not start";
    for (const sdl_case &c : k_sdl) {
        SCOPED_TRACE(c.name);
        check_run r = run_check(dir, "DISPLAY=" + x.display() + " SDL_VIDEODRIVER=x11",
                                MAVO_SDL2_PLAYER + std::string(c.args));
        ASSERT_EQ(r.status, 0) << r.said();
        check_two_starts(r, c.platform, c.api);
        int w = 0;
        check_readbacks(dir, &w);
        EXPECT_EQ(w, 320);
    }
#endif
}
