// SPDX-License-Identifier: MIT
// The zero-copy DMA-BUF import on Mesa's software GL: the real capability
// probe of this machine, and behind the import stand-in the drawn picture,
// the attribute lists, the layout check, the switch-off rule and the reasons.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sys/mman.h>
#include <unistd.h>

#include "gl_hw_fixture.h"
#include "video/dmabuf_import.h"
#include "video/seams.h"
#include "video/gl_state.h"
#include "video/own_scope.h"

extern "C" {
#include <libavutil/hwcontext_drm.h>
}

namespace {

// The two extension strings decide how much of a surface's layout can reach EGL. With the first an
// attribute list ends after the pitch; with the second the modifier can follow, and a layer may
// have more than one plane.
const char k_ext_plain[] = "EGL_KHR_image_base EGL_EXT_image_dma_buf_import";
const char k_ext_mods[] =
    "EGL_KHR_image_base EGL_EXT_image_dma_buf_import EGL_EXT_image_dma_buf_import_modifiers";
// A surface that carries this value is imported with no modifier attributes, even where the
// modifiers extension is offered. AttributeLists expects 12 entries for it instead of 16.
const long long k_mod_invalid = 0x00FFFFFFFFFFFFFFll;

// Outcomes are read from counters by name. "dmabuf_import" is -1 until the first probe, 1 while
// the import is usable and 0 once it is refused or switched off. "zc_frames" counts imported
// frames, "copybacks" frames that went through memory, and "zc_fail" refused imports. A refused
// import still has to present the frame, so present() is expected to return 0 in both cases.
class ZeroCopy : public HwPresent {
protected:
    // What a 64 x 48 decoded surface draws through the copy back to memory
    // (bottom-up RGBA): the reference an imported surface must match.
    std::vector<uint8_t> copied_reference()
    {
        // A separate instance with zero copy switched off draws the reference, so none of its
        // counters or GL state reach the instance under test. The EXPECTs here cannot stop the
        // caller, which is why callers check HasFailure() before they use the result.
        mavo_instance *copied = gl_instance(R"("hw_zero_copy":false)");
        std::vector<lb_hw_frame *> a = decode(copied, 1, 64, 48);
        EXPECT_EQ(present(copied, a[0]), 0);
        int w = 0, h = 0;
        std::vector<uint8_t> want = read_back(copied, &w, &h);
        EXPECT_EQ(w, 64);
        EXPECT_EQ(h, 48);
        return want;
    }
};

// Largest per-channel difference between two read-backs of the same size.
int max_diff(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    // Channels differ by at most 255, so 256 for unequal sizes exceeds any tolerance a caller
    // could sensibly pass. The loop can raise the value but not lower it, and two empty buffers
    // compare as equal.
    int worst = a.size() == b.size() ? 0 : 256;
    for (size_t i = 0; i < a.size() && i < b.size(); i++)
        worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

// Runs without the import double, so the answers come from the EGL of the machine. One refusal by
// the probe is enough to settle the matter until GL restarts, unlike failed imports, which are
// tolerated up to a limit.
TEST_F(ZeroCopy, RealProbeRefusesOnThisMachine)
{
    mavo_instance *inst = gl_instance();
    ASSERT_TRUE(inst->gl.ready);
    // A null string counts as the extension missing and lets the test go on. The search is for a
    // substring, so a display that lists just the longer modifiers name would be skipped too.
    const char *ext = g_egl.QueryString(inst->gl.bind.display, EGL_EXTENSIONS);
    if (ext && strstr(ext, "EGL_EXT_image_dma_buf_import"))
        GTEST_SKIP() << "this EGL offers the DMA-BUF import";
    // Two surfaces are used before the GL restart and the third after it.
    std::vector<lb_hw_frame *> f = decode(inst, 3);
    // Creating the instance and decoding do not probe; the first present does.
    EXPECT_EQ(hw_value(inst, "dmabuf_import"), "-1");

    EXPECT_EQ(present(inst, f[0]), 0) << "refused import: the copy is presented";
    EXPECT_EQ(hw_value(inst, "zc_reason"), "EGL_EXT_image_dma_buf_import missing");
    EXPECT_EQ(hw_value(inst, "dmabuf_import"), "0");
    EXPECT_EQ(hw_value(inst, "dmabuf"), "0");
    EXPECT_EQ(hw_value(inst, "zc_fail"), "1");
    EXPECT_EQ(hw_value(inst, "copybacks"), "1");
    // Later surfaces go straight to the copy, without mapping or probing.
    long long maps = live(FAKE_MAPS);
    EXPECT_EQ(present(inst, f[1]), 0);
    EXPECT_EQ(live(FAKE_MAPS), maps);
    EXPECT_EQ(hw_value(inst, "zc_fail"), "1");
    EXPECT_EQ(hw_value(inst, "copybacks"), "2");
    EXPECT_EQ(inst->stats.frames_presented, 2);

    // A GL restart probes again.
    mavo_gl_shutdown(inst);
    // Shutdown forgets the probe's answer but keeps the failure count, so the refusal after the
    // restart brings "zc_fail" to 2 instead of 1.
    EXPECT_EQ(hw_value(inst, "dmabuf_import"), "-1");
    ASSERT_EQ(mavo_gl_init(inst, nullptr), 0) << inst->gl.reason;
    EXPECT_EQ(present(inst, f[2]), 0);
    EXPECT_EQ(hw_value(inst, "zc_fail"), "2");
    EXPECT_EQ(hw_value(inst, "dmabuf_import"), "0");
}

TEST_F(ZeroCopy, DrawsTheSurfaceLikeItsCopy)
{
    // The same surface through the copy, then through the import.
    const std::vector<uint8_t> want = copied_reference();
    ASSERT_FALSE(HasFailure());
    int w, h;

    // The double goes in after the reference is drawn and before the instance under test exists,
    // so the reference owes nothing to it.
    install_import_double(k_ext_mods);
    mavo_instance *inst = gl_instance();
    std::vector<lb_hw_frame *> b = decode(inst, 1, 64, 48);
    // The number of frames recorded so far is also the index of the next one, which is how the
    // record of this present is fetched further down.
    int count = mavo_frame_count(inst);
    long long transfers = live(FAKE_TRANSFERS);
    ASSERT_EQ(present(inst, b[0], 1234), 0);
    EXPECT_EQ(hw_value(inst, "zc_frames"), "1");
    EXPECT_EQ(hw_value(inst, "zero_copy"), "1");
    EXPECT_EQ(hw_value(inst, "zc_fail"), "0");
    EXPECT_EQ(hw_value(inst, "copybacks"), "0");
    EXPECT_EQ(hw_value(inst, "dmabuf_import"), "1");
    EXPECT_EQ(hw_value(inst, "dmabuf"), "1") << "the import is available here";
    EXPECT_EQ(hw_value(inst, "frames_hw_presented"), "1");
    // Comparing with the count taken before the present shows that the surface was not transferred
    // to memory on the way, which matching pixels alone could not prove.
    EXPECT_EQ(live(FAKE_TRANSFERS), transfers) << "no CPU copy of the surface";
    EXPECT_EQ(live(FAKE_LIVE_FDS), base_[FAKE_LIVE_FDS]) << "the mapping is released";
    EXPECT_EQ(inst->stats.frames_presented, 1);
    EXPECT_EQ(inst->stats.cpu_frames, 1);
    EXPECT_EQ(mavo_frame_count(inst), count + 1);
    EXPECT_STREQ(mavo_frame_json(inst, count),
                 R"({"pts_ticks":1234,"dur_ticks":400000,"w":64,"h":48,"src_crc":0,"gl_crc":0})");
    std::vector<uint8_t> got = read_back(inst, &w, &h);
    // The two paths may round differently, so a difference of 2 per channel is accepted.
    EXPECT_LE(max_diff(got, want), 2);

    // The four quadrants are red, green, blue and white (rows bottom-up).
    struct quadrant {
        int x, y_top;
        int r, g, b;
    };
    // The sample points are the centres of the four 32 x 24 quadrants, well away from the edges
    // where subsampled chroma mixes neighbouring colours.
    const quadrant q[] = {{16, 12, 255, 0, 0}, {48, 12, 0, 255, 0}, {16, 36, 0, 0, 255},
                          {48, 36, 255, 255, 255}};
    for (const quadrant &c : q) {
        // The read-back starts at the bottom row, so the row is counted from the other end. For
        // the point 16,12 in a 64 x 48 picture that is row 35, and the pixel starts at byte (35 *
        // 64 + 16) * 4 = 9024.
        const uint8_t *p = &got[((size_t)(h - 1 - c.y_top) * w + c.x) * 4];
        SCOPED_TRACE(testing::Message() << "at " << c.x << "," << c.y_top);
        EXPECT_NEAR(p[0], c.r, 12);
        EXPECT_NEAR(p[1], c.g, 12);
        EXPECT_NEAR(p[2], c.b, 12);
    }
}

// A renderer on GLSL ES 1.00 shaders reads chroma pairs in another channel
// order than imported images give, so it presents the copy.
TEST_F(ZeroCopy, RefusedOnGlslEs100Shaders)
{
    install_import_double(k_ext_mods);
    // The instance comes up with its renderer already running, so it has to be shut down before it
    // can be started again with the older shader version.
    mavo_instance *inst = gl_instance();
    mavo_gl_shutdown(inst);
    ASSERT_EQ(mavo_gl_init(inst, R"({"shader_es":2})"), 0) << inst->gl.reason;
    // Without this check a renderer that ignored the option would make the expectations below fail
    // for a misleading reason.
    ASSERT_EQ(inst->gl.caps.es_version, 2);
    std::vector<lb_hw_frame *> f = decode(inst, 1, 64, 48);
    EXPECT_EQ(present(inst, f[0]), 0);
    EXPECT_EQ(hw_value(inst, "zc_frames"), "0");
    EXPECT_EQ(hw_value(inst, "copybacks"), "1");
    EXPECT_EQ(hw_value(inst, "zc_reason"), "zero copy needs GLSL ES 3.00 shaders");
    EXPECT_EQ(inst->stats.frames_presented, 1);
}

// Checks the exact key and value pairs handed to EGL. Width, height, fourcc, fd, offset and pitch
// make six pairs, or 12 entries; the two halves of a modifier add two pairs, giving 16.
TEST_F(ZeroCopy, AttributeLists)
{
    struct attr_case {
        const char *ext;
        long long modifier;
        int w, h;
        size_t entries;
    };
    const attr_case cases[] = {
        {k_ext_plain, 0, 64, 48, 12},      // no modifiers extension: never passed
        {k_ext_plain, 0x0100000000000002ll, 64, 48, 12},
        {k_ext_mods, 0, 64, 48, 16},       // linear is a modifier like any other
        {k_ext_mods, k_mod_invalid, 64, 48, 12},
        {k_ext_mods, 0x0100000000000002ll, 1919, 1079, 16},
    };
    for (const attr_case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.ext << " mod " << std::hex << c.modifier);
        // The recorded lists pile up across presents, so they are emptied for each case; otherwise
        // the count of two below would fail from the second case on.
        import_state().attribs.clear();
        fake().set(FAKE_MODIFIER, c.modifier);
        install_import_double(c.ext);
        mavo_instance *inst = gl_instance();
        std::vector<lb_hw_frame *> f = decode(inst, 1, c.w, c.h);
        ASSERT_EQ(present(inst, f[0]), 0);
        ASSERT_EQ(hw_value(inst, "zc_frames"), "1") << hw_value(inst, "zc_reason");
        ASSERT_EQ(import_state().attribs.size(), 2u);
        int pitch = FAKE_PITCH(c.w);
        // Chroma has half the size, rounded up so that an odd last column or row keeps its chroma:
        // 1919 x 1079 gives 960 x 540. Rounding down would lose the edge.
        const int cw = (c.w + 1) >> 1, ch = (c.h + 1) >> 1;
        for (int layer = 0; layer < 2; layer++) {
            const std::vector<EGLint> &a = import_state().attribs[layer];
            ASSERT_EQ(a.size(), c.entries);
            // Seven entries can be compared as a block, ending with the key of the fd. Its value
            // depends on what the mapping opened, so it is only checked for being non-negative.
            // The two fourccs are the characters "GR88" and "R8" with two spaces, first character
            // in the lowest byte.
            std::vector<EGLint> head = {EGL_WIDTH,
                                        layer ? cw : c.w,
                                        EGL_HEIGHT,
                                        layer ? ch : c.h,
                                        EGL_LINUX_DRM_FOURCC_EXT,
                                        layer ? 0x38385247 : 0x20203852,
                                        EGL_DMA_BUF_PLANE0_FD_EXT};
            EXPECT_EQ(std::vector<EGLint>(a.begin(), a.begin() + 7), head);
            EXPECT_GE(a[7], 0) << "a file descriptor";
            EXPECT_EQ(a[8], EGL_DMA_BUF_PLANE0_OFFSET_EXT);
            // Luma starts at the beginning of the object. Chroma follows after the aligned height,
            // not the visible one, so using c.h alone would point into the padding rows whenever
            // the two differ.
            EXPECT_EQ(a[9], layer ? pitch * FAKE_ALIGNED_H(c.h) : 0);
            EXPECT_EQ(a[10], EGL_DMA_BUF_PLANE0_PITCH_EXT);
            EXPECT_EQ(a[11], pitch);
            if (c.entries == 16) {
                EXPECT_EQ(a[12], EGL_DMA_BUF_PLANE0_MODIFIER_LO_EXT);
                // The 64-bit modifier travels as two 32-bit halves: 0x0100000000000002 becomes low
                // 0x00000002 and high 0x01000000. Both sides are compared unsigned because EGLint
                // is signed and a half with its top bit set would read as negative.
                EXPECT_EQ((uint32_t)a[13], (uint32_t)(c.modifier & 0xFFFFFFFF));
                EXPECT_EQ(a[14], EGL_DMA_BUF_PLANE0_MODIFIER_HI_EXT);
                EXPECT_EQ((uint32_t)a[15], (uint32_t)(c.modifier >> 32));
            }
        }
    }
}

// A layout the importer does not handle says nothing about whether the display can import, so it
// counts in "zc_fail" but not in zc_import_failures, the count behind the switch-off rule.
TEST_F(ZeroCopy, LayoutRefusalLeavesTheImportOn)
{
    install_import_double(k_ext_mods);
    struct layout_case {
        int sw_format;
        int layers;
    };
    const layout_case cases[] = {{AV_PIX_FMT_YUV420P, 2}, {AV_PIX_FMT_YUV420P, 1}, {AV_PIX_FMT_RGBA, 2}};
    // One instance serves all the cases, so the totals at the end cover 3 cases of 4 presents, 12
    // in all.
    mavo_instance *inst = gl_instance();
    int presents = 0;
    for (const layout_case &c : cases) {
        SCOPED_TRACE(c.sw_format);
        fake().set(FAKE_SW_FORMAT, c.sw_format);
        fake().set(FAKE_DRM_LAYERS, c.layers);
        // Four presents per case is one more than the three failures that would switch the import
        // off, so a layout refusal counted by mistake would show up within the first case.
        for (int i = 0; i < 4; i++) {
            std::vector<lb_hw_frame *> f = decode(inst, 1);
            ASSERT_EQ(present(inst, f[0]), 0);
            presents++;
        }
        char want[128];
        snprintf(want, sizeof want, "layout not 2-layer NV12/P010 (sw_fmt %d, %d layers)",
                 c.sw_format, c.layers);
        EXPECT_EQ(hw_value(inst, "zc_reason"), want);
        EXPECT_EQ(hw_value(inst, "dmabuf_import"), "1");
        EXPECT_EQ(inst->hw.zc_import_failures, 0);
    }
    EXPECT_EQ(hw_value(inst, "zc_fail"), std::to_string(presents));
    EXPECT_EQ(hw_value(inst, "copybacks"), std::to_string(presents));
    EXPECT_TRUE(import_state().attribs.empty()) << "nothing imported";
}

// Three import failures with no success yet mean the display cannot do it. From then on surfaces
// go to the copy without being mapped, so the cost of a failing attempt is not paid for each
// frame.
TEST_F(ZeroCopy, ThreeFailuresBeforeAnySuccessSwitchItOff)
{
    install_import_double(k_ext_mods);
    mavo_instance *inst = gl_instance();
    std::vector<lb_hw_frame *> f = decode(inst, 6);
    // Far more failures than the test has presents, so image creation keeps failing until the
    // count is set back to 0.
    import_state().fail_creates = 100;
    for (int i = 0; i < 3; i++) {
        // The state is read before each present: -1 ahead of the first, which does the probe, then
        // 1 after one and after two failures. The third failure turns it to 0.
        EXPECT_EQ(hw_value(inst, "dmabuf_import"), i ? "1" : "-1") << "after " << i << " failures";
        ASSERT_EQ(present(inst, f[i]), 0);
    }
    EXPECT_EQ(hw_value(inst, "dmabuf_import"), "0");
    std::string reason = hw_value(inst, "zc_reason");
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
    // The error code after "0x" is left open.
    EXPECT_EQ(reason.rfind("eglCreateImageKHR(layer 0, fourcc 0x20203852, mod 0x0) = 0x", 0), 0u)
        << reason;
    long long maps = live(FAKE_MAPS);
    ASSERT_EQ(present(inst, f[3]), 0);
    EXPECT_EQ(live(FAKE_MAPS), maps) << "switched off: no mapping";
    EXPECT_EQ(hw_value(inst, "zc_fail"), "3");
    EXPECT_EQ(hw_value(inst, "copybacks"), "4");
    EXPECT_EQ(inst->stats.frames_presented, 4);

    // Failures carry over a GL restart: the next failure switches it off again.
    mavo_gl_shutdown(inst);
    ASSERT_EQ(mavo_gl_init(inst, nullptr), 0) << inst->gl.reason;
    // A single failure suffices here because the three earlier ones are still counted, although
    // the restart made the import available again.
    ASSERT_EQ(present(inst, f[4]), 0);
    EXPECT_EQ(hw_value(inst, "dmabuf_import"), "0");
    // ... but an import that works after the restart keeps it on.
    mavo_gl_shutdown(inst);
    ASSERT_EQ(mavo_gl_init(inst, nullptr), 0) << inst->gl.reason;
    // Cleared after the restart and before the present, since it is the present that probes and
    // imports.
    import_state().fail_creates = 0;
    ASSERT_EQ(present(inst, f[5]), 0);
    EXPECT_EQ(hw_value(inst, "zc_frames"), "1");
    EXPECT_EQ(hw_value(inst, "dmabuf_import"), "1");
    EXPECT_EQ(hw_value(inst, "zc_reason"), "");
}

// Once one surface has been imported the display is known to be able to, so later failures are
// taken as belonging to single surfaces and the import stays on.
TEST_F(ZeroCopy, FailuresAfterASuccessNeverSwitchItOff)
{
    install_import_double(k_ext_mods);
    mavo_instance *inst = gl_instance();
    // Eight surfaces: the first success, two rounds of three failures, and the closing success
    // with f[7]. A new failure case needs two more here and a new index for the last one.
    std::vector<lb_hw_frame *> f = decode(inst, 8);
    ASSERT_EQ(present(inst, f[0]), 0);
    ASSERT_EQ(hw_value(inst, "zc_frames"), "1");

    // Each kind of import failure, twice over.
    struct fail_case {
        const char *what;
        std::function<void()> arm;
        std::string reason_prefix; // empty: the reason is left as it was
    };
    // Failing on layer 1 matters because the image of layer 0 already exists by then and must be
    // released, which the live_images check covers. A layer without planes counts as a failure but
    // writes no reason.
    const fail_case cases[] = {
        {"layer 1 image", [] { import_state().fail_creates = 1, import_state().fail_layer = 1; },
         "eglCreateImageKHR(layer 1, fourcc 0x38385247, mod 0x0) = 0x"},
        {"GL error", [] { import_state().gl_error = 1; },
         "glEGLImageTargetTexture2DOES(layer 0) GL error 0x500"},
        {"layer without planes", [] { fake().set(FAKE_DRM_LAYER1_PLANES, 0); }, ""},
    };
    int failures = 0, i = 1;
    for (int round = 0; round < 2; round++)
        for (const fail_case &c : cases) {
            SCOPED_TRACE(c.what);
            // A marker is planted as the reason so that "left as it was" can be told apart from a
            // reason that was emptied or written anew.
            inst->hw.zc_reason[0] = 'x';
            inst->hw.zc_reason[1] = '\0';
            c.arm();
            ASSERT_EQ(present(inst, f[i++]), 0);
            // The plane count is a setting that stays until it is changed, so it is restored here
            // or the next case would fail for the wrong cause.
            fake().set(FAKE_DRM_LAYER1_PLANES, 1);
            failures++;
            std::string reason = hw_value(inst, "zc_reason");
            if (c.reason_prefix.empty())
                EXPECT_EQ(reason, "x");
            else
                EXPECT_EQ(reason.rfind(c.reason_prefix, 0), 0u) << reason;
            EXPECT_EQ(import_state().live_images, 0);
        }
    // Six failures, twice the number that would switch off an import that had never worked.
    EXPECT_EQ(inst->hw.zc_import_failures, failures);
    EXPECT_EQ(hw_value(inst, "dmabuf_import"), "1");
    EXPECT_EQ(hw_value(inst, "zc_fail"), std::to_string(failures));
    // A success empties the reason.
    ASSERT_EQ(present(inst, f[7]), 0);
    EXPECT_EQ(hw_value(inst, "zc_reason"), "");
    EXPECT_EQ(hw_value(inst, "zc_frames"), "2");
}

// Every plane a layer lists reaches EGL: the compression plane a driver
// exports after each main plane with a compression modifier, and both planes
// of a single-layer NV12 export, which is imported plane by plane instead of
// being copied back.
TEST_F(ZeroCopy, EveryPlaneOfALayerIsImported)
{
    const std::vector<uint8_t> want = copied_reference();
    ASSERT_FALSE(HasFailure());
    int w, h;

    struct plane_case {
        const char *what;
        int layers, aux;
        long long modifier;
    };
    // Both layer counts must give the same two images; a single layer is merely split by plane.
    // The compressed cases add one more plane to each image.
    const plane_case cases[] = {
        {"two layers, linear", 2, 0, (long long)k_mod_linear},
        {"two layers, compressed", 2, 1, (long long)k_mod_rc_ccs},
        {"one layer, linear", 1, 0, (long long)k_mod_linear},
        {"one layer, compressed", 1, 1, (long long)k_mod_rc_ccs},
    };
    const int pitch = FAKE_PITCH(64);
    // Offsets follow from the layout of the surface. With a pitch of 64 and an aligned height of
    // 48, chroma would start at 3072, the picture would end at 4608, and the compression planes
    // would lie at 4608 and 8704.
    const int chroma = pitch * FAKE_ALIGNED_H(48);
    const int picture = chroma * 3 / 2; // compression planes follow the picture
    const EGLint offset_keys[2] = {EGL_DMA_BUF_PLANE0_OFFSET_EXT, EGL_DMA_BUF_PLANE1_OFFSET_EXT};
    for (const plane_case &c : cases) {
        SCOPED_TRACE(c.what);
        import_state().attribs.clear();
        fake().set(FAKE_DRM_LAYERS, c.layers);
        fake().set(FAKE_AUX_PLANES, c.aux);
        fake().set(FAKE_MODIFIER, c.modifier);
        install_import_double(k_ext_mods);
        mavo_instance *inst = gl_instance();
        std::vector<lb_hw_frame *> f = decode(inst, 1, 64, 48);
        ASSERT_EQ(present(inst, f[0]), 0);
        EXPECT_EQ(hw_value(inst, "zc_frames"), "1") << hw_value(inst, "zc_reason");
        EXPECT_EQ(hw_value(inst, "copybacks"), "0");
        EXPECT_EQ(import_state().wrong_planes, 0);
        ASSERT_EQ(import_state().attribs.size(), 2u);
        for (int image = 0; image < 2; image++) {
            const std::vector<EGLint> &at = import_state().attribs[image];
            std::vector<EGLint> offsets;
            // Steps over whole pairs, so that a value which happens to equal one of the keys is
            // not taken for a key. The offsets come out in list order, main plane first.
            for (size_t k = 0; k + 1 < at.size(); k += 2)
                for (EGLint key : offset_keys)
                    if (at[k] == key)
                        offsets.push_back(at[k + 1]);
            std::vector<EGLint> expect = {image ? chroma : 0};
            if (c.aux)
                expect.push_back(picture + image * 4096);
            EXPECT_EQ(offsets, expect) << "image " << image;
            // Entry 5 is the value of the third pair, after width and height.
            EXPECT_EQ(at[5], image ? 0x38385247 : 0x20203852) << "drawn as R8 and GR88";
        }
        EXPECT_LE(max_diff(read_back(inst, &w, &h), want), 2);
    }
}

// These refusals are made before any image is created, from what the display says it supports.
// They do count as import failures, unlike an unknown layout.
TEST_F(ZeroCopy, ModifiersTheDisplayCannotDrawAreRefused)
{
    struct mod_case {
        const char *what;
        const char *ext;
        long long modifier;
        int aux;
        std::vector<uint64_t> external_only;
        const char *reason;
    };
    const mod_case cases[] = {
        {"not listed", k_ext_mods, 0x0100000000000009ll, 0, {},
         "image 0: fourcc 0x20203852 with modifier 0x100000000000009 is not among the 3 this "
         "display imports"},
        {"external only", k_ext_mods, (long long)k_mod_y_tiled, 0, {k_mod_y_tiled},
         "image 0: fourcc 0x20203852 with modifier 0x100000000000002 imports only as an "
         "external image"},
        {"compression without the modifiers extension", k_ext_plain, (long long)k_mod_rc_ccs, 1,
         {}, "layer 0: 2 planes need EGL_EXT_image_dma_buf_import_modifiers"},
    };
    for (const mod_case &c : cases) {
        SCOPED_TRACE(c.what);
        // Replaces the whole state so that the recorded lists and the query count start from
        // nothing. It has to come before external_only is set, which it would otherwise wipe.
        import_state() = import_double{};
        import_state().external_only = c.external_only;
        fake().set(FAKE_MODIFIER, c.modifier);
        fake().set(FAKE_AUX_PLANES, c.aux);
        install_import_double(c.ext);
        mavo_instance *inst = gl_instance();
        // Two surfaces show that the refusal repeats, while staying below the three failures that
        // would switch the import off and bypass the check.
        std::vector<lb_hw_frame *> f = decode(inst, 2, 64, 48);
        for (lb_hw_frame *x : f)
            ASSERT_EQ(present(inst, x), 0);
        EXPECT_EQ(hw_value(inst, "zc_reason"), c.reason);
        EXPECT_EQ(hw_value(inst, "zc_frames"), "0");
        EXPECT_EQ(hw_value(inst, "copybacks"), "2") << "presented through the copy";
        EXPECT_EQ(inst->hw.zc_import_failures, 2);
        EXPECT_TRUE(import_state().attribs.empty()) << "no image of a layout it cannot draw";
        // The display is asked once per fourcc (count, then the list).
        EXPECT_LE(import_state().modifier_queries, 2);
        inst->hw.zc_import_failures = 0;
    }
}

// Where EGL says which GPU the display runs on, the VAAPI device is opened
// on that GPU's render node, so that its surfaces can be imported (on a
// hybrid laptop the first render node is often the other GPU).
struct egl_device_double {
    // Null makes the display query fail, which plays an EGL that cannot name its device.
    const char *extensions;
    const char *render_node;
};
// The EGL callbacks below have no user argument, so the case being played is passed to them
// through this global. It must be set before the instance probes for a device.
egl_device_double g_device;
// Just its address matters: it serves as the device handle, and the value is not read.
int g_device_token;

EGLBoolean EGLAPIENTRY query_display_attrib(EGLDisplay, EGLint attribute, EGLAttrib *value)
{
    if (attribute != EGL_DEVICE_EXT || !g_device.extensions)
        return EGL_FALSE;
    *value = reinterpret_cast<EGLAttrib>(&g_device_token);
    return EGL_TRUE;
}

const char *EGLAPIENTRY query_device_string(EGLDeviceEXT device, EGLint name)
{
    // Answering for this handle alone proves that the importer passes on the device it got from
    // the display query.
    if (device != reinterpret_cast<EGLDeviceEXT>(&g_device_token))
        return nullptr;
    if (name == EGL_EXTENSIONS)
        return g_device.extensions;
    return name == EGL_DRM_RENDER_NODE_FILE_EXT ? g_device.render_node : nullptr;
}

TEST_F(ZeroCopy, VaapiDeviceOnTheDisplaysGpu)
{
    struct device_case {
        const char *what;
        egl_device_double egl;
        const char *config;
        const char *opened; // "" the library's default
        const char *reason;
    };
    // The order of choice is the configured device, then the display's render node, then the
    // library's default, recorded as an empty name. The reason mentions the display's GPU only
    // when the node came from EGL.
    const device_case cases[] = {
        {"the display's render node", {"EGL_EXT_device_drm EGL_EXT_device_drm_render_node",
                                       "/dev/dri/renderD129"},
         "", "/dev/dri/renderD129",
         "vaapi device ready on /dev/dri/renderD129 (the EGL display's GPU)"},
        {"configured device first", {"EGL_EXT_device_drm_render_node", "/dev/dri/renderD129"},
         R"("hw_device":"/dev/dri/renderD130")", "/dev/dri/renderD130",
         "vaapi device ready on /dev/dri/renderD130"},
        {"EGL does not say", {nullptr, nullptr}, "", "", "vaapi device ready"},
        {"a software device", {"EGL_MESA_device_software", nullptr}, "", "", "vaapi device ready"},
    };
    for (const device_case &c : cases) {
        SCOPED_TRACE(c.what);
        g_device = c.egl;
        // Static: the seam keeps the pointer (the last case below reads it too).
        static const mavo_zc_overrides o{.eglQueryDisplayAttribEXT = query_display_attrib,
                                         .eglQueryDeviceStringEXT = query_device_string};
        // The overrides stay installed after the loop, so the fallback part at the end still gets
        // its node from the same two callbacks.
        mavo_seam_zc_probe(&o);
        mavo_instance *inst = gl_instance(c.config);
        stream s(AV_CODEC_ID_H264, "h264");
        ASSERT_EQ(lb_hw_probe(inst, &s.info), 1);
        EXPECT_STREQ(fake().last_device(), c.opened);
        EXPECT_EQ(hw_value(inst, "reason"), c.reason);
    }
    // The display's node failing to open falls back to the default device.
    g_device = {"EGL_EXT_device_drm_render_node", "/dev/dri/renderD129"};
    // Device creation now fails for the default as well, so the probe answers 0 after two
    // attempts. The empty name recorded last shows that the default was tried second.
    fake().set(FAKE_FAIL_DEVICE, AVERROR(ENOENT));
    mavo_instance *inst = gl_instance();
    stream s(AV_CODEC_ID_H264, "h264");
    long long creates = live(FAKE_DEVICE_CREATES);
    EXPECT_EQ(lb_hw_probe(inst, &s.info), 0);
    EXPECT_EQ(live(FAKE_DEVICE_CREATES), creates + 2) << "the display's node, then the default";
    EXPECT_STREQ(fake().last_device(), "");
}

// Descriptors laid out as VAAPI drivers export 1080p surfaces (pitches
// aligned to the tile width, planes at tile-aligned heights, one object for
// the surface or one per layer, compression planes after the picture), one
// file per driver layout under tests/data/drm_descriptors.
const char *const k_descriptor_files[] = {
    "intel-ihd-nv12-y-tiled",
    "intel-i965-nv12-linear",
    "intel-ihd-p010-y-tiled",
    "single-layer-nv12",
    "intel-ihd-nv12-ccs",
};

// Parsing is told not to throw, so a missing or broken file yields a discarded value. The caller's
// check for an object with "layers" then ends the test with a readable message.
nlohmann::json read_descriptor(const char *name)
{
    std::string path = std::string(MAVO_TEST_DATA) + "/drm_descriptors/" + name + ".json";
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    return nlohmann::json::parse(in, nullptr, false);
}

// Packs the first character into the lowest byte, so "NV12" becomes 0x3231564E. Four ASCII
// characters are required: a short code has to be padded with spaces in the data file, as in "R8"
// plus two.
uint32_t fourcc_of(const std::string &s)
{
    return (uint32_t)s[0] | (uint32_t)s[1] << 8 | (uint32_t)s[2] << 16 | (uint32_t)s[3] << 24;
}

// Each driver layout replayed through the import: every plane reaches EGL
// with the fd of the object it names, its own offset and pitch, and the
// object's modifier.
TEST_F(ZeroCopy, DriverLayoutsReplayed)
{
    install_import_double(k_ext_mods);
    mavo_instance *inst = gl_instance();
    // The test calls the draw function directly, because a descriptor read from a file has no
    // decoded surface behind it that present() could take.
    mavo_own_scope bind(inst); // the draw below the present, bound as the present binds
    std::vector<lb_hw_frame *> warm = decode(inst, 1);
    ASSERT_EQ(present(inst, warm[0]), 0); // probed, and failures cannot switch it off
    // Indexed by plane and then by attribute: fd, offset, pitch, low and high half of the
    // modifier. The checks below rely on this order.
    const EGLint keys[4][5] = {
        {EGL_DMA_BUF_PLANE0_FD_EXT, EGL_DMA_BUF_PLANE0_OFFSET_EXT, EGL_DMA_BUF_PLANE0_PITCH_EXT,
         EGL_DMA_BUF_PLANE0_MODIFIER_LO_EXT, EGL_DMA_BUF_PLANE0_MODIFIER_HI_EXT},
        {EGL_DMA_BUF_PLANE1_FD_EXT, EGL_DMA_BUF_PLANE1_OFFSET_EXT, EGL_DMA_BUF_PLANE1_PITCH_EXT,
         EGL_DMA_BUF_PLANE1_MODIFIER_LO_EXT, EGL_DMA_BUF_PLANE1_MODIFIER_HI_EXT},
        {EGL_DMA_BUF_PLANE2_FD_EXT, EGL_DMA_BUF_PLANE2_OFFSET_EXT, EGL_DMA_BUF_PLANE2_PITCH_EXT,
         EGL_DMA_BUF_PLANE2_MODIFIER_LO_EXT, EGL_DMA_BUF_PLANE2_MODIFIER_HI_EXT},
        {EGL_DMA_BUF_PLANE3_FD_EXT, EGL_DMA_BUF_PLANE3_OFFSET_EXT, EGL_DMA_BUF_PLANE3_PITCH_EXT,
         EGL_DMA_BUF_PLANE3_MODIFIER_LO_EXT, EGL_DMA_BUF_PLANE3_MODIFIER_HI_EXT},
    };
    for (const char *file : k_descriptor_files) {
        SCOPED_TRACE(file);
        nlohmann::json fx = read_descriptor(file);
        ASSERT_TRUE(fx.is_object() && fx.contains("layers")) << "not a descriptor";
        AVDRMFrameDescriptor d{};
        std::vector<int> fds;
        std::vector<uint64_t> mods;
        for (const auto &o : fx["objects"]) {
            // An anonymous memory file gives each object a real descriptor with a number of its
            // own, so a plane that is sent with the wrong object's fd is noticed. It is sized as
            // the file says.
            int fd = memfd_create("descriptor-object", MFD_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(ftruncate(fd, o["size"].get<off_t>()), 0);
            // The descriptor's arrays are fixed at four entries for objects, layers and planes,
            // and these loops do not check, so a new data file must stay within that.
            AVDRMObjectDescriptor &obj = d.objects[d.nb_objects++];
            obj.fd = fd;
            obj.size = o["size"].get<size_t>();
            // Modifiers are kept as hexadecimal text in the files and parsed as unsigned 64-bit
            // values.
            obj.format_modifier = std::stoull(o["modifier"].get<std::string>(), nullptr, 16);
            fds.push_back(fd);
            mods.push_back(obj.format_modifier);
        }
        for (const auto &l : fx["layers"]) {
            AVDRMLayerDescriptor &layer = d.layers[d.nb_layers++];
            layer.format = fourcc_of(l["format"].get<std::string>());
            for (const auto &p : l["planes"]) {
                AVDRMPlaneDescriptor &plane = layer.planes[layer.nb_planes++];
                // A plane is stored as a triple of object index, offset and pitch.
                plane.object_index = p[0].get<int>();
                plane.offset = p[1].get<ptrdiff_t>();
                plane.pitch = p[2].get<ptrdiff_t>();
            }
        }
        // Whatever is not "nv12" is taken as P010, so a file for a third format needs a case of
        // its own here.
        int sw = fx["sw_format"] == "nv12" ? AV_PIX_FMT_NV12 : AV_PIX_FMT_P010LE;
        import_state().attribs.clear();
        EXPECT_EQ(mavo_gl_draw_dmabuf(inst, &d, sw, nullptr, 1920, 1080, 0, 0), MAVO_OK)
            << hw_value(inst, "zc_reason");
        // What each image must carry: the layers themselves, or the planes of
        // a composed layer split into one image each.
        const auto &images = fx.contains("images") ? fx["images"] : fx["layers"];
        ASSERT_EQ(import_state().attribs.size(), 2u);
        for (int i = 0; i < 2; i++) {
            const std::vector<EGLint> &at = import_state().attribs[i];
            // Found values pass through an unsigned 32-bit type, so they are never negative and -1
            // can only mean that the key is absent. A low half of 0xFFFFFFFF, stored as -1, comes
            // back as 4294967295.
            auto value = [&](EGLint key) {
                for (size_t k = 0; k + 1 < at.size(); k += 2)
                    if (at[k] == key)
                        return (int64_t)(uint32_t)at[k + 1];
                return (int64_t)-1;
            };
            EXPECT_EQ(value(EGL_LINUX_DRM_FOURCC_EXT),
                      fourcc_of(images[i]["format"].get<std::string>()));
            EXPECT_EQ(value(EGL_WIDTH), i ? 960 : 1920);
            EXPECT_EQ(value(EGL_HEIGHT), i ? 540 : 1080);
            const auto &planes = images[i]["planes"];
            // Goes through all four possible planes, not just those in the file, so that a surplus
            // plane in the list fails the test too.
            for (size_t p = 0; p < 4; p++) {
                SCOPED_TRACE(testing::Message() << "image " << i << " plane " << p);
                if (p >= planes.size()) {
                    EXPECT_EQ(value(keys[p][0]), -1) << "no more planes";
                    continue;
                }
                int object = planes[p][0].get<int>();
                EXPECT_EQ(value(keys[p][0]), fds[object]);
                EXPECT_EQ(value(keys[p][1]), planes[p][1].get<int64_t>());
                EXPECT_EQ(value(keys[p][2]), planes[p][2].get<int64_t>());
                EXPECT_EQ(value(keys[p][3]), (int64_t)(mods[object] & 0xFFFFFFFFu));
                EXPECT_EQ(value(keys[p][4]), (int64_t)(mods[object] >> 32));
            }
        }
        EXPECT_EQ(import_state().wrong_planes, 0);
        // The descriptors stay open until the comparisons are done; closed numbers may be handed
        // out again for the next file's objects.
        for (int fd : fds)
            close(fd);
    }
}

TEST_F(ZeroCopy, EntryChecksAndMalformedDescriptors)
{
    install_import_double(k_ext_mods);
    mavo_instance *inst = gl_instance();
    mavo_own_scope bind(inst); // the draw below the present, bound as the present binds
    // A minimal descriptor that passes the layout check: two layers of one plane, both naming
    // object 0 through the zeroed index. The cases below spoil a copy of it in one respect each.
    AVDRMFrameDescriptor d{};
    d.nb_objects = 1;
    d.objects[0].fd = -1;
    d.nb_layers = 2;
    for (int i = 0; i < 2; i++) {
        d.layers[i].nb_planes = 1;
        d.layers[i].planes[0].pitch = 64;
    }
    // Silent refusals: nothing probed, nothing counted.
    struct entry_case {
        const AVDRMFrameDescriptor *desc;
        int w, h;
    };
    for (const entry_case &c : {entry_case{nullptr, 64, 48}, entry_case{&d, 0, 48},
                                entry_case{&d, 64, -1}}) {
        EXPECT_EQ(mavo_gl_draw_dmabuf(inst, c.desc, AV_PIX_FMT_NV12, nullptr, c.w, c.h, 0, 0),
                  MAVO_EUNSUPPORTED);
    }
    // Still -1, so the arguments are checked before the probe runs.
    EXPECT_EQ(hw_value(inst, "dmabuf_import"), "-1");
    EXPECT_EQ(hw_value(inst, "zc_reason"), "");
    // One good import, so that the failures below cannot switch the import off.
    std::vector<lb_hw_frame *> f = decode(inst, 1);
    ASSERT_EQ(present(inst, f[0]), 0);
    ASSERT_EQ(hw_value(inst, "zc_frames"), "1");

    // Descriptors that would lead outside their own arrays or values.
    struct bad_case {
        void (*spoil)(AVDRMFrameDescriptor *);
        const char *reason;
    };
    // The third case shows why comparing with nb_objects is not enough: index 4 is below the
    // claimed 9 but past the end of the four-entry array. In the last, 1 << 33 is 8589934592,
    // which would be cut to 0 if squeezed into a 32-bit attribute.
    const bad_case bad[] = {
        {[](AVDRMFrameDescriptor *x) { x->layers[0].planes[0].object_index = 5; },
         "layer 0 names object 5 of 1"},
        {[](AVDRMFrameDescriptor *x) { x->layers[1].planes[0].object_index = -1; },
         "layer 1 names object -1 of 1"},
        {[](AVDRMFrameDescriptor *x) { x->nb_objects = 9, x->layers[0].planes[0].object_index = 4; },
         "layer 0 names object 4 of 9"},
        {[](AVDRMFrameDescriptor *x) { x->layers[1].planes[0].offset = (ptrdiff_t)1 << 33; },
         "layer 1 offset 8589934592 / pitch 64 not a 32-bit value"},
    };
    int failures = 0;
    for (const bad_case &c : bad) {
        // Each case starts from a fresh copy, so one spoiled field cannot hide the next.
        AVDRMFrameDescriptor x = d;
        c.spoil(&x);
        EXPECT_EQ(mavo_gl_draw_dmabuf(inst, &x, AV_PIX_FMT_NV12, nullptr, 64, 48, 0, 0), MAVO_EUNSUPPORTED);
        EXPECT_EQ(hw_value(inst, "zc_reason"), c.reason);
        EXPECT_EQ(import_state().live_images, 0);
        failures++;
    }
    // Four failures are counted, above the limit of three; the successful import before them is
    // what keeps the later cases from being turned away early.
    EXPECT_EQ(inst->hw.zc_import_failures, failures);

    // A renderer that is not running refuses before anything else.
    mavo_instance *off = gl_instance(R"("gl":"off")");
    EXPECT_EQ(mavo_gl_draw_dmabuf(off, &d, AV_PIX_FMT_NV12, nullptr, 64, 48, 0, 0), MAVO_EUNSUPPORTED);
    EXPECT_EQ(hw_value(off, "dmabuf_import"), "-1");
}

} // namespace
