// SPDX-License-Identifier: MIT
// Copy-back and DRM PRIME mapping of decoded frames, on the fake codec library.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "hw_fixture.h"
#include "hwdec/frame_access.h"

extern "C" {
#include <libavutil/hwcontext_drm.h>
}

namespace {

// The known picture is four flat quadrants, so each table holds one value per quadrant, indexed
// bottom * 2 + right: 0 is top left, 1 top right, 2 bottom left, 3 bottom right.
const uint8_t k_qy[4] = FAKE_Q_Y, k_qu[4] = FAKE_Q_U, k_qv[4] = FAKE_Q_V;

// Checks NV12 planes against the fake's known picture.
void expect_picture(const uint8_t *y, const uint8_t *uv, int pitch, int w, int h)
{
    // Mismatches are summed and checked once, so a wrong picture gives one failure with a count
    // instead of one per sample.
    int bad = 0;
    for (int r = 0; r < h; r++)
        for (int c = 0; c < w; c++)
            bad += y[(size_t)r * pitch + c] != k_qy[(r >= h / 2) * 2 + (c >= w / 2)];
    // Chroma dimensions round up, so an odd last row or column still has its sample: 1919x1079 is
    // checked as 960x540 pairs.
    for (int r = 0; r < (h + 1) / 2; r++)
        for (int c = 0; c < (w + 1) / 2; c++) {
            // A chroma sample belongs to the quadrant of the luma position it starts at. For width
            // 1919 the split is at 959: column 479 starts at 958 and is left, column 480 starts at
            // 960 and is right.
            int q = (2 * r >= h / 2) * 2 + (2 * c >= w / 2);
            bad += uv[(size_t)r * pitch + 2 * c] != k_qu[q];
            bad += uv[(size_t)r * pitch + 2 * c + 1] != k_qv[q];
        }
    EXPECT_EQ(bad, 0) << "samples differing from the known picture";
}

// Holds one VAAPI instance and one decoded record per test. The tests call decode() first and then
// work on rec_, which stays owned by the fixture.
class FrameAccess : public FakeCodec {
protected:
    void SetUp() override
    {
        FakeCodec::SetUp();
        inst_.reset(hw_instance(R"("hwdec":"vaapi")"));
    }
    void TearDown() override
    {
        // The record goes before its instance because freeing it takes the instance. If a test
        // stops before decoding, this gets the zeroed record.
        lb_hw_frame_free(inst_.get(), &rec_);
        inst_.reset();
        FakeCodec::TearDown();
    }
    // Decodes one frame of w x h into rec_.
    void decode(int w, int h)
    {
        stream s(AV_CODEC_ID_H264, "h264", 1, 1, w, h);
        lb_hw_decoder *dec = lb_hw_open(inst_.get(), &s.info);
        // A failed ASSERT here leaves only decode(), not the calling test, which then goes on with
        // rec_ still empty.
        ASSERT_NE(dec, nullptr);
        std::vector<uint8_t> p = fake_packet();
        ASSERT_EQ(lb_hw_submit(inst_.get(), dec, p.data(), (int)p.size(), 5, 5, 1), 0);
        ASSERT_EQ(lb_hw_receive(inst_.get(), dec, &rec_), 0);
        // The decoder is closed while rec_ keeps its frame, so every copy or mapping in these
        // tests works on a frame that has outlived its decoder.
        lb_hw_close(inst_.get(), dec);
    }
    instance_ptr inst_;
    lb_hw_frame rec_{};
};

TEST_F(FrameAccess, SurfaceIsCopiedToSystemMemory)
{
    // Odd dimensions make a size taken from the aligned pool, or chroma rounded down, show up as a
    // failure.
    decode(1919, 1079);
    ASSERT_EQ(mavo_hw_is_surface(&rec_), 1);
    // The second round shows that copying leaves the record usable and that copybacks rises by one
    // per call.
    for (int round = 1; round <= 2; round++) {
        lb_video_frame out;
        // Filled with a nonzero pattern so that fields the call must clear, such as reserved and
        // data[2], cannot pass by having been zero already.
        memset(&out, 0xCC, sizeof out);
        AVFrame *tmp = reinterpret_cast<AVFrame *>(&out); // must be replaced
        ASSERT_EQ(mavo_hw_frame_to_sw(inst_.get(), &rec_, &out, &tmp), 0);
        ASSERT_NE(tmp, nullptr);
        // The surface's size, not the pool's aligned one.
        EXPECT_EQ(out.width, 1919);
        EXPECT_EQ(out.height, 1079);
        EXPECT_EQ(tmp->width, 1919);
        EXPECT_EQ(tmp->height, 1079);
        EXPECT_EQ(out.pix_fmt, AV_PIX_FMT_NV12);
        EXPECT_EQ(out.reserved, 0);
        // The output points into tmp's buffers, so the picture has to be checked before tmp is
        // freed.
        EXPECT_EQ(out.data[0], tmp->data[0]);
        EXPECT_EQ(out.data[2], nullptr);
        EXPECT_EQ(out.stride[0], tmp->linesize[0]);
        expect_picture(out.data[0], out.data[1], out.stride[0], 1919, 1079);
        EXPECT_EQ(inst_->hw.copybacks, (uint64_t)round);
        mavo_hw_tmp_free(tmp);
    }
    // Null has to be accepted because a software frame yields no temporary, and callers can then
    // free without checking.
    mavo_hw_tmp_free(nullptr);
}

TEST_F(FrameAccess, SoftwareFrameIsDescribedInPlace)
{
    // Set before decoding, because it decides whether the decoder delivers a surface or a software
    // frame.
    fake().set(FAKE_NO_GET_FORMAT, 1);
    decode(96, 64);
    ASSERT_EQ(mavo_hw_is_surface(&rec_), 0);
    const AVFrame *f = static_cast<const AVFrame *>(rec_.frame);
    lb_video_frame out;
    AVFrame *tmp;
    ASSERT_EQ(mavo_hw_frame_to_sw(inst_.get(), &rec_, &out, &tmp), 0);
    EXPECT_EQ(tmp, nullptr);
    // Equal pointers prove that nothing was copied: the output borrows the record's planes and is
    // valid only as long as the record is.
    EXPECT_EQ(out.data[0], f->data[0]);
    EXPECT_EQ(out.data[1], f->data[1]);
    EXPECT_EQ(out.stride[1], f->linesize[1]);
    EXPECT_EQ(out.pix_fmt, AV_PIX_FMT_NV12);
    EXPECT_EQ(inst_->hw.copybacks, 0u);
    EXPECT_EQ(live(FAKE_TRANSFERS), 0);

    // Mapping refuses it and leaves the outputs it would fill alone.
    const AVDRMFrameDescriptor *desc = reinterpret_cast<const AVDRMFrameDescriptor *>(&out);
    int32_t swf = 1234;
    EXPECT_EQ(mavo_hw_frame_map_drm(inst_.get(), &rec_, &desc, &swf, &tmp), MAVO_EINVAL);
    EXPECT_EQ(desc, reinterpret_cast<const AVDRMFrameDescriptor *>(&out));
    EXPECT_EQ(swf, 1234);
    EXPECT_EQ(tmp, nullptr);
}

TEST_F(FrameAccess, TransferFailures)
{
    decode(64, 48);
    lb_video_frame out{};
    AVFrame *tmp;
    // The FFmpeg error code is not passed through: the caller sees MAVO_EPLATFORM, and the
    // instance counts one error.
    fake().set(FAKE_FAIL_TRANSFER, AVERROR(EIO));
    EXPECT_EQ(mavo_hw_frame_to_sw(inst_.get(), &rec_, &out, &tmp), MAVO_EPLATFORM);
    EXPECT_EQ(tmp, nullptr);
    EXPECT_EQ(inst_->hw.errors, 1u);
    EXPECT_EQ(inst_->hw.copybacks, 0u);
    fake().set(FAKE_FAIL_TRANSFER, 0);
    fake().set(FAKE_FAIL_FRAME_ALLOC, 1);
    EXPECT_EQ(mavo_hw_frame_to_sw(inst_.get(), &rec_, &out, &tmp), MAVO_ENOMEM);
    fake().set(FAKE_FAIL_FRAME_ALLOC, 0);

    lb_hw_frame empty{};
    EXPECT_EQ(mavo_hw_frame_to_sw(inst_.get(), nullptr, &out, &tmp), MAVO_EINVAL);
    EXPECT_EQ(mavo_hw_frame_to_sw(inst_.get(), &empty, &out, &tmp), MAVO_EINVAL);
    EXPECT_EQ(mavo_hw_frame_to_sw(inst_.get(), &rec_, nullptr, &tmp), MAVO_EINVAL);
    EXPECT_EQ(tmp, nullptr);
    // Still 1 from the failed transfer: neither the allocation failure nor the rejected arguments
    // were counted.
    EXPECT_EQ(inst_->hw.errors, 1u);
}

TEST_F(FrameAccess, SurfaceMapsToDrmPrime)
{
    decode(100, 50);
    const AVDRMFrameDescriptor *desc = nullptr;
    int32_t swf = -1;
    AVFrame *tmp;
    ASSERT_EQ(mavo_hw_frame_map_drm(inst_.get(), &rec_, &desc, &swf, &tmp), 0);
    ASSERT_NE(desc, nullptr);
    ASSERT_NE(tmp, nullptr);
    EXPECT_EQ(swf, AV_PIX_FMT_NV12);
    // The export holds one open descriptor, which belongs to tmp and not to the caller.
    EXPECT_EQ(live(FAKE_LIVE_FDS), base_[FAKE_LIVE_FDS] + 1);
    ASSERT_EQ(desc->nb_layers, 2);
    // The descriptor leads to the picture: read both planes through the fd.
    const AVDRMObjectDescriptor &obj = desc->objects[desc->layers[0].planes[0].object_index];
    void *map = mmap(nullptr, obj.size, PROT_READ, MAP_SHARED, obj.fd, 0);
    ASSERT_NE(map, MAP_FAILED);
    const uint8_t *base = static_cast<const uint8_t *>(map);
    expect_picture(base + desc->layers[0].planes[0].offset, base + desc->layers[1].planes[0].offset,
                   (int)desc->layers[0].planes[0].pitch, 100, 50);
    munmap(map, obj.size);
    EXPECT_EQ(inst_->hw.copybacks, 0u);
    mavo_hw_tmp_free(tmp);
    EXPECT_EQ(live(FAKE_LIVE_FDS), base_[FAKE_LIVE_FDS]) << "unmapping closes the descriptors";
}

// The mapping exports the surface as it is; the decode into it is waited for
// first on the display of the frame's own device, or the export shows what
// the surface held before (the fake's pending surfaces hold zeros).
TEST_F(FrameAccess, MappingWaitsForTheDecode)
{
    decode(64, 48);
    const AVDRMFrameDescriptor *desc = nullptr;
    int32_t swf = -1;
    AVFrame *tmp;
    // Syncs are compared with the count after decoding, so only the one made by the mapping
    // matters.
    long long syncs = live(FAKE_SYNCS);
    ASSERT_EQ(mavo_hw_frame_map_drm(inst_.get(), &rec_, &desc, &swf, &tmp), 0);
    EXPECT_EQ(live(FAKE_SYNCS), syncs + 1);
    const AVDRMObjectDescriptor &obj = desc->objects[0];
    void *map = mmap(nullptr, obj.size, PROT_READ, MAP_SHARED, obj.fd, 0);
    ASSERT_NE(map, MAP_FAILED);
    EXPECT_EQ(static_cast<const uint8_t *>(map)[0], 81) << "the decoded picture, not stale memory";
    munmap(map, obj.size);
    mavo_hw_tmp_free(tmp);

    // A failed wait is a failed mapping: nothing is exported.
    AVFrame *f = static_cast<AVFrame *>(rec_.frame);
    // For VAAPI frames data[3] carries the surface id as a pointer value, so storing 4000 makes
    // the wait run on surface 4000, the id quoted in the reason.
    uint8_t *surface = f->data[3];
    f->data[3] = reinterpret_cast<uint8_t *>((uintptr_t)4000);
    long long maps = live(FAKE_MAPS);
    EXPECT_EQ(mavo_hw_frame_map_drm(inst_.get(), &rec_, &desc, &swf, &tmp), MAVO_EPLATFORM);
    EXPECT_STREQ(inst_->hw.reason, "vaSyncSurface(surface 4000) = 7");
    // An unchanged map count shows that the wait comes before the export and stops it.
    EXPECT_EQ(live(FAKE_MAPS), maps);
    EXPECT_EQ(tmp, nullptr);
    // Put back so that the record is freed in TearDown as it was decoded.
    f->data[3] = surface;
}

TEST_F(FrameAccess, MappingFailures)
{
    decode(64, 48);
    const AVDRMFrameDescriptor *desc = nullptr;
    int32_t swf = -1;
    AVFrame *tmp;
    fake().set(FAKE_FAIL_MAP, AVERROR(ENOSYS));
    EXPECT_EQ(mavo_hw_frame_map_drm(inst_.get(), &rec_, &desc, &swf, &tmp), MAVO_EPLATFORM);
    // The reason keeps FFmpeg's own code, AVERROR(ENOSYS), which is -38 on Linux, while the return
    // value is the general MAVO_EPLATFORM.
    EXPECT_STREQ(inst_->hw.reason, "av_hwframe_map(vaapi -> drm_prime) = -38");
    EXPECT_EQ(desc, nullptr);
    EXPECT_EQ(swf, -1);
    EXPECT_EQ(tmp, nullptr);
    // This differs from copy-back, where a failed transfer raises errors to 1.
    EXPECT_EQ(inst_->hw.errors, 0u) << "a failed mapping changes no counter";
    fake().set(FAKE_FAIL_MAP, 0);
    fake().set(FAKE_FAIL_FRAME_ALLOC, 1);
    EXPECT_EQ(mavo_hw_frame_map_drm(inst_.get(), &rec_, &desc, &swf, &tmp), MAVO_ENOMEM);
    fake().set(FAKE_FAIL_FRAME_ALLOC, 0);

    // A surface record without a frames context, and null arguments.
    AVFrame *f = static_cast<AVFrame *>(rec_.frame);
    // The frame owns this reference, so it is kept aside and restored; left null, freeing the
    // record would leak the pool.
    AVBufferRef *pool = f->hw_frames_ctx;
    f->hw_frames_ctx = nullptr;
    EXPECT_EQ(mavo_hw_frame_map_drm(inst_.get(), &rec_, &desc, &swf, &tmp), MAVO_EINVAL);
    f->hw_frames_ctx = pool;
    lb_hw_frame empty{};
    EXPECT_EQ(mavo_hw_frame_map_drm(inst_.get(), &empty, &desc, &swf, &tmp), MAVO_EINVAL);
    EXPECT_EQ(mavo_hw_frame_map_drm(inst_.get(), nullptr, &desc, &swf, &tmp), MAVO_EINVAL);
    EXPECT_EQ(mavo_hw_frame_map_drm(inst_.get(), &rec_, nullptr, &swf, &tmp), MAVO_EINVAL);
    // A missing or empty record gives the same 0 as a software frame, not an error code.
    EXPECT_EQ(mavo_hw_is_surface(nullptr), 0);
    EXPECT_EQ(mavo_hw_is_surface(&empty), 0);
}

} // namespace
