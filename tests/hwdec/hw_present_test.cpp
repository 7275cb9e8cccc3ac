// SPDX-License-Identifier: MIT
// The hardware branch of the present path on Mesa's software GL: which frames
// go through the zero-copy import, the copy or their own planes, what each
// counts, and that every hardware present lands in the frame log.
#include <cmath>
#include <cstring>
#include <functional>

#include "gl_hw_fixture.h"
#include "hwdec/frame_access.h"
#include "support/fnv1a_ref.h"
#include "video/dmabuf_import.h"
#include "video/seams.h"
#include "video/gl_state.h"

namespace {

// The tests decode frames on the fake codec library, present them through a GL instance, and tell
// from the hardware report, the statistics and the frame log which path each frame took. A surface
// is offered to the zero-copy import first, unless the present mode or configuration rules that
// out; when the import fails or is skipped the surface is copied back, and a frame that the
// decoder already made in software is shown from its own planes. Switches set with fake().set act
// on the calls that follow, so their place before or after decode and present decides the outcome.
const char k_ext[] = "EGL_KHR_image_base EGL_EXT_image_dma_buf_import";

using HwBranch = HwPresent;

TEST_F(HwBranch, DeferredModeQueuesTheCopy)
{
    install_import_double(k_ext); // available, yet never tried off the GL thread
    mavo_instance *inst = gl_instance(R"("present":"deferred")");
    std::vector<lb_hw_frame *> f = decode(inst, 2, 96, 64);
    ASSERT_EQ(present(inst, f[0], 100), 0);
    ASSERT_EQ(present(inst, f[1], 200), 0);
    EXPECT_EQ(live(FAKE_MAPS), 0);
    EXPECT_EQ(hw_value(inst, "frames_hw_presented"), "2");
    EXPECT_EQ(hw_value(inst, "copybacks"), "2");
    // Skipping the import is not a failure, so both frames count as copies and zc_fail stays 0.
    EXPECT_EQ(hw_value(inst, "zc_fail"), "0");
    // The serial follows the presents, so 2 stands for the second frame, with its pts of 200 and
    // the 96x64 size it was decoded at.
    EXPECT_EQ(mavo_pending_serial(inst), 2u);
    std::string pending = mavo_pending_info_json(inst);
    EXPECT_NE(pending.find("\"pts_ticks\":200,\"w\":96,\"h\":64"), std::string::npos) << pending;
    EXPECT_STREQ(mavo_frame_json(inst, 1),
                 R"({"pts_ticks":200,"dur_ticks":400000,"w":96,"h":64,"src_crc":0,"gl_crc":0})");
    // The queued copy outlives the transfer frame it came from.
    EXPECT_EQ(live(FAKE_LIVE_FRAMES), base_[FAKE_LIVE_FRAMES] + 2);
}

TEST_F(HwBranch, ZeroCopySwitchedOffInConfiguration)
{
    install_import_double(k_ext);
    mavo_instance *inst = gl_instance(R"("hw_zero_copy":false)");
    std::vector<lb_hw_frame *> f = decode(inst, 3);
    for (lb_hw_frame *x : f)
        ASSERT_EQ(present(inst, x), 0);
    EXPECT_EQ(hw_value(inst, "zc_frames"), "0");
    EXPECT_EQ(hw_value(inst, "zc_fail"), "0");
    EXPECT_EQ(hw_value(inst, "copybacks"), "3");
    EXPECT_EQ(hw_value(inst, "dmabuf_import"), "-1") << "never probed";
    EXPECT_EQ(inst->stats.frames_presented, 3);
}

TEST_F(HwBranch, DecoderFallbackFramesUseTheirOwnPlanes)
{
    install_import_double(k_ext);
    fake().set(FAKE_NO_GET_FORMAT, 1);
    mavo_instance *inst = gl_instance();
    std::vector<lb_hw_frame *> f = decode(inst, 1);
    ASSERT_EQ(f[0]->format, AV_PIX_FMT_NV12);
    ASSERT_EQ(present(inst, f[0], 77), 0);
    EXPECT_EQ(hw_value(inst, "copybacks"), "0");
    EXPECT_EQ(hw_value(inst, "zc_fail"), "0");
    EXPECT_EQ(hw_value(inst, "frames_hw_presented"), "1");
    EXPECT_EQ(inst->stats.frames_sw, 1);
    EXPECT_EQ(live(FAKE_MAPS) + live(FAKE_TRANSFERS), 0);
    // Logged with the checksum of the decoder's own planes: the luma rows and
    // then the half-height chroma rows, each at its full line size.
    const AVFrame *own = static_cast<const AVFrame *>(f[0]->frame);
    ASSERT_GT(own->linesize[0], 0);
    ASSERT_GT(own->linesize[1], 0);
    std::vector<uint8_t> planes;
    append_bytes(planes, own->data[0], (size_t)own->linesize[0] * 48);
    append_bytes(planes, own->data[1], (size_t)own->linesize[1] * 24);
    char want[160];
    snprintf(want, sizeof want,
             R"({"pts_ticks":77,"dur_ticks":400000,"w":64,"h":48,"src_crc":%u,"gl_crc":0})",
             fnv1a_ref(planes));
    EXPECT_STREQ(mavo_frame_json(inst, 0), want);
}

TEST_F(HwBranch, FailedMappingFallsBackToTheCopy)
{
    install_import_double(k_ext);
    fake().set(FAKE_FAIL_MAP, AVERROR(ENOSYS));
    mavo_instance *inst = gl_instance();
    std::vector<lb_hw_frame *> f = decode(inst, 1);
    EXPECT_EQ(present(inst, f[0]), 0);
    EXPECT_EQ(hw_value(inst, "reason"), "av_hwframe_map(vaapi -> drm_prime) = -38");
    EXPECT_EQ(hw_value(inst, "zc_fail"), "1");
    EXPECT_EQ(hw_value(inst, "copybacks"), "1");
    EXPECT_EQ(hw_value(inst, "dmabuf_import"), "-1") << "the import was never reached";
    EXPECT_EQ(inst->stats.frames_presented, 1);

    // A driver that never exports is not asked at frame rate for good: the
    // third failed mapping switches zero copy off like a refused import.
    std::vector<lb_hw_frame *> more = decode(inst, 3);
    EXPECT_EQ(present(inst, more[0]), 0);
    EXPECT_EQ(present(inst, more[1]), 0);
    EXPECT_EQ(hw_value(inst, "dmabuf_import"), "0");
    long long maps = live(FAKE_MAPS);
    EXPECT_EQ(present(inst, more[2]), 0);
    EXPECT_EQ(live(FAKE_MAPS), maps) << "no more mapping attempts";
    EXPECT_EQ(hw_value(inst, "zc_fail"), "3");
    EXPECT_EQ(hw_value(inst, "copybacks"), "4");
}

TEST_F(HwBranch, FailedTransferIsThePresentsResult)
{
    mavo_instance *inst = gl_instance(R"("hw_zero_copy":false)");
    std::vector<lb_hw_frame *> f = decode(inst, 1);
    // Set after decode, so that the surface itself is good and only the copy made during the
    // present fails.
    fake().set(FAKE_FAIL_TRANSFER, AVERROR(EIO));
    int count = mavo_frame_count(inst);
    EXPECT_EQ(present(inst, f[0]), MAVO_EPLATFORM);
    EXPECT_EQ(hw_value(inst, "errors"), "1");
    // This counter advances for each attempt, successful or not, while the frame log and
    // frames_presented move only when something was shown.
    EXPECT_EQ(hw_value(inst, "frames_hw_presented"), "1");
    EXPECT_EQ(mavo_frame_count(inst), count) << "nothing was presented";

    // A record without a frame is refused after being counted.
    lb_hw_frame empty{};
    EXPECT_EQ(present(inst, &empty), MAVO_EINVAL);
    EXPECT_EQ(hw_value(inst, "frames_hw_presented"), "2");
    EXPECT_EQ(inst->stats.frames_presented, 0);
}

TEST_F(HwBranch, RendererNotRunning)
{
    mavo_instance *inst = gl_instance(R"("gl":"off")");
    std::vector<lb_hw_frame *> f = decode(inst, 1);
    EXPECT_EQ(present(inst, f[0]), MAVO_ENOTREADY);
    // The copy is made before the renderer turns the frame away, so the present is counted as a
    // copy and logged even though it returns an error.
    EXPECT_EQ(hw_value(inst, "copybacks"), "1");
    EXPECT_EQ(hw_value(inst, "zc_fail"), "0");
    EXPECT_EQ(mavo_frame_count(inst), 1);
}

TEST_F(HwBranch, EveryHardwarePresentIsLogged)
{
    install_import_double(k_ext);
    mavo_instance *inst = gl_instance();
    std::vector<lb_hw_frame *> surfaces = decode(inst, 2);
    fake().set(FAKE_NO_GET_FORMAT, 1);
    std::vector<lb_hw_frame *> soft = decode(inst, 1);
    fake().set(FAKE_NO_GET_FORMAT, 0);

    ASSERT_EQ(present(inst, surfaces[0], 10), 0); // zero copy
    fake().set(FAKE_DRM_LAYER1_PLANES, 0);
    ASSERT_EQ(present(inst, surfaces[1], 20), 0); // refused import: the copy
    fake().set(FAKE_DRM_LAYER1_PLANES, 1);
    ASSERT_EQ(present(inst, soft[0], 30), 0);     // own planes
    EXPECT_EQ(hw_value(inst, "zc_frames"), "1");
    EXPECT_EQ(hw_value(inst, "copybacks"), "1");
    ASSERT_EQ(mavo_frame_count(inst), 3);
    for (int i = 0; i < 3; i++) {
        std::string entry = mavo_frame_json(inst, i);
        EXPECT_NE(entry.find("\"pts_ticks\":" + std::to_string((i + 1) * 10) + ","),
                  std::string::npos)
            << entry;
        EXPECT_NE(entry.find("\"w\":64,\"h\":48"), std::string::npos) << entry;
    }

    // With the log switched off the count still advances for zero copy.
    mavo_flog_set(inst, 0);
    std::vector<lb_hw_frame *> more = decode(inst, 1);
    ASSERT_EQ(present(inst, more[0], 40), 0);
    EXPECT_EQ(hw_value(inst, "zc_frames"), "2");
    EXPECT_EQ(mavo_frame_count(inst), 4);
}

// The colour the reference conversions give for one quadrant of the fake's
// picture (Y, U, V codes): BT.601 or BT.709, limited or full range.
void reference_rgb(int y, int u, int v, bool full, bool bt709, int out[3])
{
    double kr = bt709 ? 0.2126 : 0.299, kb = bt709 ? 0.0722 : 0.114, kg = 1.0 - kr - kb;
    double yy = full ? y / 255.0 : (y - 16) / 219.0;
    double cb = full ? (u - 128) / 255.0 : (u - 128) / 224.0;
    double cr = full ? (v - 128) / 255.0 : (v - 128) / 224.0;
    double r = yy + 2 * (1 - kr) * cr;
    double b = yy + 2 * (1 - kb) * cb;
    double g = (yy - kr * r - kb * b) / kg;
    const double c[3] = {r, g, b};
    for (int i = 0; i < 3; i++)
        out[i] = (int)std::lround(std::min(1.0, std::max(0.0, c[i])) * 255.0);
}

// A decoded frame's own range and matrix decide its colours on every
// hardware path: a full-range frame's white (Y 235) is drawn as 235, not
// stretched to 255, and a BT.709 frame of SD height is not drawn as BT.601.
TEST_F(HwBranch, FramesOwnRangeAndMatrixOnEveryPath)
{
    struct colour_case {
        const char *what;
        int range, space;
        bool full, bt709;
    };
    const colour_case colours[] = {
        {"unstated", AVCOL_RANGE_UNSPECIFIED, AVCOL_SPC_UNSPECIFIED, false, false},
        {"full range", AVCOL_RANGE_JPEG, AVCOL_SPC_UNSPECIFIED, true, false},
        {"bt709", AVCOL_RANGE_MPEG, AVCOL_SPC_BT709, false, true},
        {"full range bt709", AVCOL_RANGE_JPEG, AVCOL_SPC_BT709, true, true},
    };
    struct path_case {
        const char *what;
        const char *config;
        bool import;
    };
    const path_case paths[] = {
        {"copy", R"("hw_zero_copy":false)", false},
        {"zero copy", "", true},
        {"deferred copy", R"("present":"deferred")", false},
    };
    const int qy[4] = FAKE_Q_Y, qu[4] = FAKE_Q_U, qv[4] = FAKE_Q_V;
    const int qx[4] = {16, 48, 16, 48}, qtop[4] = {12, 12, 36, 36};
    for (const path_case &p : paths) {
        for (const colour_case &c : colours) {
            SCOPED_TRACE(testing::Message() << p.what << ", " << c.what);
            fake().set(FAKE_COLOR_RANGE, c.range);
            fake().set(FAKE_COLORSPACE, c.space);
            if (p.import)
                install_import_double(k_ext);
            else
                mavo_seam_zc_probe(nullptr);
            mavo_instance *inst = gl_instance(p.config);
            bool deferred = inst->cfg.present != 0;
            if (deferred)
                ASSERT_EQ(mavo_gl_init(inst, R"({"width":64,"height":48})"), 0) << inst->gl.reason;
            std::vector<lb_hw_frame *> f = decode(inst, 1);
            ASSERT_EQ(present(inst, f[0]), 0);
            if (deferred)
                ASSERT_EQ(mavo_gl_present_pending(inst), 1);
            EXPECT_EQ(hw_value(inst, "zc_frames"), p.import ? "1" : "0");
            int w, h;
            std::vector<uint8_t> px = read_back(inst, &w, &h);
            ASSERT_EQ(w, 64);
            for (int q = 0; q < 4; q++) {
                int want[3];
                reference_rgb(qy[q], qu[q], qv[q], c.full, c.bt709, want);
                const uint8_t *got = &px[((size_t)(h - 1 - qtop[q]) * w + qx[q]) * 4];
                for (int k = 0; k < 3; k++)
                    EXPECT_NEAR(got[k], want[k], 4) << "quadrant " << q << " channel " << k;
            }
            if (deferred)
                mavo_gl_shutdown(inst);
        }
    }
}

TEST_F(HwBranch, OwnTargetFollowsTheSurfaceSize)
{
    install_import_double(k_ext);
    mavo_instance *inst = gl_instance();
    ASSERT_EQ(inst->gl.target.width, 64);
    std::vector<lb_hw_frame *> f = decode(inst, 1, 160, 90);
    ASSERT_EQ(present(inst, f[0]), 0);
    EXPECT_EQ(hw_value(inst, "zc_frames"), "1");
    EXPECT_EQ(inst->gl.target.width, 160);
    EXPECT_EQ(inst->gl.target.height, 90);
    EXPECT_EQ(inst->gl.last_w, 160);
}

} // namespace
