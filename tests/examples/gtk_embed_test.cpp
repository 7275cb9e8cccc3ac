// SPDX-License-Identifier: MIT
// The GTK 4 embedding example on a real X server (Xvfb) and Mesa's software
// GL, on each context GTK hands out: its default (GLX, desktop OpenGL core),
// that again at scale 2, EGL with desktop OpenGL, and OpenGL ES over GLX and
// over EGL. The example's check mode presents pictures written here (colour
// patches in yuv420p, nv12 and rgba, BT.601 and BT.709), reads the GL area
// back inside its "render" handler and counts every GL error (KHR_debug
// callback, glGetError). The patches' centres are compared with RGB computed
// here from the standards. The same on Wayland, under a headless weston.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "embed_pictures.h"
#include "support/weston.h"
#include "support/xvfb.h"

using namespace embed;

namespace {

struct context_case {
    const char *name;
    const char *gdk_debug; // GDK_DEBUG for the run
    bool es;               // the example's --es
    const char *platform;  // what the renderer's log says it adopted
    const char *api;       // the renderer's report
    int scale;             // GDK_SCALE: the area's framebuffer has scale x its size
};
const context_case k_contexts[] = {
    {"GTK's default: GLX, desktop OpenGL", "", false, "GLX", "gl-core", 1},
    {"GLX, desktop OpenGL, scale 2", "", false, "GLX", "gl-core", 2},
    {"EGL, desktop OpenGL", "gl-egl", false, "EGL", "gl-core", 1},
    {"GLX, OpenGL ES", "gl-gles", true, "GLX", "gles", 1},
    {"EGL, OpenGL ES", "gl-egl,gl-gles", true, "EGL", "gles", 1},
};

// No accessibility bus, no settings daemon: GTK's defaults.
const char *const k_gtk_env = " NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory";

// What a run of the example says: the context the renderer adopted, the API
// in its report, and neither a GL error nor a GTK critical.
void check_gtk_run(const check_run &r, const std::string &adopted, const char *api)
{
    EXPECT_NE(r.err.find(adopted), std::string::npos) << r.err;
    EXPECT_NE(r.out.find(std::string("\"api\":\"") + api + "\""), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("GL error"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("CRITICAL"), std::string::npos) << r.err;
}

} // namespace

class GtkEmbed : public ExampleTest {};

TEST_F(GtkEmbed, PicturesInEveryContextGtkGives)
{
#ifndef MAVO_GTK4_PLAYER
    GTEST_SKIP() << "GTK 4 was not found when the build was configured (pkg-config gtk4): "
                    "the embedding example is not built";
#else
    Xvfb x;
    if (!x.up())
        GTEST_SKIP() << "Xvfb is not installed or did not start";

    int base_width = 0; // the area's framebuffer width at scale 1
    for (const context_case &cc : k_contexts) {
        SCOPED_TRACE(cc.name);
        check_run r = run_check(dir,
                                "DISPLAY=" + x.display() + " GDK_DEBUG=" + cc.gdk_debug +
                                    " GDK_SCALE=" + std::to_string(cc.scale) + k_gtk_env,
                                MAVO_GTK4_PLAYER + std::string(cc.es ? " --es" : ""));
        ASSERT_EQ(r.status, 0) << r.said();
        check_gtk_run(r, std::string("adopted the ") + cc.platform + " context", cc.api);

        int w = 0;
        check_readbacks(dir, &w);
        if (!base_width)
            base_width = w;
        EXPECT_EQ(w, base_width * cc.scale) << "the area's framebuffer in pixels";
    }
#endif
}

// GTK on Wayland (a headless weston of the test's own): EGL always, desktop
// OpenGL or ES.
TEST_F(GtkEmbed, PicturesOnWayland)
{
#ifndef MAVO_GTK4_PLAYER
    GTEST_SKIP() << "GTK 4 was not found when the build was configured (pkg-config gtk4): "
                    "the embedding example is not built";
#else
    Weston w;
    if (!w.up())
        GTEST_SKIP() << "weston is not installed or did not start: " << w.log();
    const struct {
        const char *name;
        bool es;
        const char *api;
    } cases[] = {{"desktop OpenGL", false, "gl-core"}, {"OpenGL ES", true, "gles"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        check_run r = run_check(dir,
                                "-u DISPLAY XDG_RUNTIME_DIR=" + w.runtime() +
                                    " WAYLAND_DISPLAY=" + w.socket() +
                                    " GDK_BACKEND=wayland GDK_DEBUG=" + (c.es ? "gl-gles" : "") +
                                    k_gtk_env,
                                MAVO_GTK4_PLAYER + std::string(c.es ? " --es" : ""));
        ASSERT_EQ(r.status, 0) << r.said() << "weston:\n" << w.log();
        check_gtk_run(r, "adopted the EGL context", c.api);
        int width = 0;
        check_readbacks(dir, &width);
    }
#endif
}
