// SPDX-License-Identifier: MIT
// The Qt 6 embedding example (a QOpenGLWidget) on a real X server (Xvfb) and
// Mesa's software GL, on each context Qt's xcb platform makes: GLX and EGL,
// desktop OpenGL 3.3 core and OpenGL ES 3.0. Its check mode presents the
// pictures written here, reads the widget back inside paintGL(), moves the
// widget to a new window halfway through (Qt destroys its context, the
// renderer stops on it in aboutToBeDestroyed and starts again in the next
// initializeGL()) and reports GL errors; the patches' centres, letterboxed as
// the example does, are compared with RGB computed here from the standards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "embed_pictures.h"
#include "support/xvfb.h"

using namespace embed;

namespace {

struct qt_case {
    const char *name;
    const char *integration; // QT_XCB_GL_INTEGRATION
    const char *args;        // the example's options
    const char *platform; // what the renderer's log says it adopted
    const char *api;      // the renderer's report
};
const qt_case k_qt[] = {
    {"Qt's default: GLX, desktop OpenGL", "xcb_glx", "", "GLX", "gl-core"},
    {"GLX, OpenGL ES", "xcb_glx", " --es", "GLX", "gles"},
    {"EGL, desktop OpenGL", "xcb_egl", "", "EGL", "gl-core"},
    {"EGL, OpenGL ES", "xcb_egl", " --es", "EGL", "gles"},
};

} // namespace

class QtEmbed : public ExampleTest {};

TEST_F(QtEmbed, PicturesInEveryContextQtMakes)
{
#ifndef MAVO_QT6_PLAYER
    GTEST_SKIP() << "Qt 6 (Widgets, OpenGLWidgets) was not found when the build was configured: "
                    "the embedding example is not built";
#else
    Xvfb x;
    if (!x.up())
        GTEST_SKIP() << "Xvfb is not installed or did not start";
    for (const qt_case &c : k_qt) {
        SCOPED_TRACE(c.name);
        check_run r = run_check(dir,
                                "DISPLAY=" + x.display() +
                                    " QT_QPA_PLATFORM=xcb QT_XCB_GL_INTEGRATION=" + c.integration +
                                    " XDG_RUNTIME_DIR=" + dir,
                                MAVO_QT6_PLAYER + std::string(c.args));
        ASSERT_EQ(r.status, 0) << r.said();
        check_two_starts(r, c.platform, c.api);
        int w = 0;
        check_readbacks(dir, &w, true);
        EXPECT_GE(w, 320);
    }
#endif
}
