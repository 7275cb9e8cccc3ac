// SPDX-License-Identifier: MIT
// Hardware-frame presentation on Mesa's software GL: instances with a real
// renderer, frames decoded by the fake codec library, and a stand-in for the
// DMA-BUF import (Mesa here has no EGL_EXT_image_dma_buf_import) whose
// "import" uploads the memfd plane into the bound texture with real GL calls.
#pragma once

#include <vector>

#include "support/egl_fixture.h"
#include "hw_fixture.h"

// What the stand-in import saw and how it behaves.
struct import_double {
    // Attribute lists of every eglCreateImageKHR call, up to EGL_NONE.
    std::vector<std::vector<EGLint>> attribs;
    int live_images = 0;   // created and not yet destroyed
    int fail_creates = 0;  // the next n creations return no image
    int fail_layer = -1;   // creations of this layer index only fail (with fail_creates)
    int gl_error = 0;      // the next binding raises a GL error
    int es3 = 1;           // upload chroma as a real driver does on ES 3 (RG), else LA
    int wrong_planes = 0;  // creations refused for a plane count the modifier does not give
    int modifier_queries = 0;
    // Modifiers the display lists for every fourcc (the modifiers query), and
    // those of them it imports only as external images.
    std::vector<uint64_t> modifiers = {0, 0x0100000000000002ull, 0x0100000000000006ull};
    std::vector<uint64_t> external_only;
};

// Format modifiers the tests use: linear, Intel's Y tiling, and Intel's
// Gen12 render compression (a compression plane after each main plane).
constexpr uint64_t k_mod_linear = 0;
constexpr uint64_t k_mod_y_tiled = 0x0100000000000002ull;
constexpr uint64_t k_mod_rc_ccs = 0x0100000000000006ull;

// The stand-in's state, reset by HwPresent for every test.
import_double &import_state();

// Installs the stand-in (with the given extension string) for the next probe.
void install_import_double(const char *extensions);

// Fixture: a fake codec library, EGL required, overrides removed afterwards.
class HwPresent : public FakeCodec {
protected:
    void SetUp() override;
    void TearDown() override;

    // A direct-mode instance with its own off-screen renderer (64 x 48 target).
    mavo_instance *gl_instance(const std::string &extra = "");
    // Decodes n frames of w x h on inst; the fixture frees them.
    std::vector<lb_hw_frame *> decode(mavo_instance *inst, int n, int w = 64, int h = 48);
    // Presents one decoded frame through the table's present slot.
    int present(mavo_instance *inst, const lb_hw_frame *f, int64_t pts = 0);
    // The drawn picture, bottom-up RGBA rows.
    std::vector<uint8_t> read_back(mavo_instance *inst, int *w, int *h);

    std::vector<std::pair<mavo_instance *, lb_hw_frame *>> frames_;
    std::vector<instance_ptr> instances_;
};
