// SPDX-License-Identifier: MIT
// Decode sessions on the fake codec library: open, the one held packet,
// timestamps in ticks, drain, close, frame release and bad input.
#include <climits>
#include <cstring>
#include <deque>

#include "hw_fixture.h"
#include "hwdec/vaapi_device.h"
#include "support/null_entry.h"

namespace {

// The tests take decode sessions through open, submit, receive, flush and close, and compare the
// results with the instance's counters and the fake's object counts. A submitted packet goes to
// the decoder or, when the decoder is full, is held by the session and resent before newer input.
// A receive returns 0 with a frame, 1 when input is needed and 2 at the end of the stream.
// Teardown frees the received frames, closes the session and destroys the instance, in that order,
// so that the base fixture's release check comes last.
class Session : public FakeCodec {
protected:
    void SetUp() override
    {
        // The base goes first, so the fake is reset before the instance that will use it is
        // created.
        FakeCodec::SetUp();
        inst_.reset(hw_instance(R"("hwdec":"vaapi")"));
    }
    void TearDown() override
    {
        for (lb_hw_frame &f : frames_)
            lb_hw_frame_free(inst_.get(), &f);
        // dec_ is null when a test opened nothing or closed the session itself, and the close
        // accepts that. A test that closes dec_ by hand must clear it, or the session would be
        // closed twice.
        lb_hw_close(inst_.get(), dec_);
        inst_.reset();
        FakeCodec::TearDown();
    }
    lb_hw_decoder *open(stream &s)
    {
        // dec_ remembers the latest session only, so a test that opens several has to close the
        // others itself.
        dec_ = lb_hw_open(inst_.get(), &s.info);
        return dec_;
    }
    int submit(int64_t pts, int flags = 0, int64_t dts = 0, int key = 0)
    {
        // The payload lives only for this call, so a packet that is held and resent later cannot
        // depend on the caller's buffer.
        std::vector<uint8_t> p = fake_packet(flags);
        return lb_hw_submit(inst_.get(), dec_, p.data(), (int)p.size(), pts, dts, key);
    }
    // Receives into a record the fixture frees at the end.
    int receive(lb_hw_frame **got = nullptr)
    {
        // The new record is zeroed, so after a failed receive its frame is null and the free in
        // TearDown has nothing to release.
        frames_.emplace_back();
        int r = lb_hw_receive(inst_.get(), dec_, &frames_.back());
        if (got)
            *got = &frames_.back();
        return r;
    }
    uint64_t hw(uint64_t mavo_hw_state::*field) const { return inst_.get()->hw.*field; }

    instance_ptr inst_;
    lb_hw_decoder *dec_ = nullptr;
    // A deque leaves its elements in place when it grows at the end, so pointers handed out by
    // receive stay valid; a vector could move them.
    std::deque<lb_hw_frame> frames_;
};

TEST_F(Session, OpenSetsUpTheDecoder)
{
    stream s(AV_CODEC_ID_H264, "h264", 1, 90000);
    ASSERT_NE(open(s), nullptr);
    EXPECT_EQ(hw(&mavo_hw_state::opens), 1u);
    EXPECT_EQ(live(FAKE_LAST_EXTRA_HW_FRAMES), 26) << "room for the frames a host may hold";
    EXPECT_EQ(live(FAKE_LAST_HAS_DEVICE), 1);
    EXPECT_EQ(live(FAKE_LAST_TB_NUM), 1);
    EXPECT_EQ(live(FAKE_LAST_TB_DEN), 90000);
    // The session holds its own device reference: it outlives the instance's.
    mavo_hw_shutdown(inst_.get());
    ASSERT_EQ(submit(0), 0);
    lb_hw_frame *f;
    ASSERT_EQ(receive(&f), 0);
    EXPECT_EQ(f->format, AV_PIX_FMT_VAAPI);
}

TEST_F(Session, OpenIgnoresTheProbeGate)
{
    // Replaces the instance made in SetUp. The probe then says no for want of hwdec, but the open
    // does not consult that setting and succeeds.
    inst_.reset(hw_instance()); // hwdec not set
    stream s(AV_CODEC_ID_HEVC, "hevc");
    EXPECT_EQ(lb_hw_probe(inst_.get(), &s.info), 0);
    EXPECT_NE(open(s), nullptr);
}

TEST_F(Session, OpenFailures)
{
    stream no_vaapi(AV_CODEC_ID_MPEG4, "mpeg4");
    EXPECT_EQ(lb_hw_open(inst_.get(), &no_vaapi.info), nullptr);
    EXPECT_EQ(std::string(inst_->hw.reason), "vaapi device ready") << "reason unchanged";
    EXPECT_EQ(lb_hw_open(inst_.get(), nullptr), nullptr);
    stream no_params(AV_CODEC_ID_H264, "h264");
    no_params.info.codec_params = nullptr;
    EXPECT_EQ(lb_hw_open(inst_.get(), &no_params.info), nullptr);

    // Each failed step names its own call.
    stream s(AV_CODEC_ID_H264, "h264");
    struct step_case {
        int key;
        const char *reason;
    };
    const step_case steps[] = {
        {FAKE_FAIL_ALLOC_CONTEXT, "avcodec_alloc_context3(h264) returned no context"},
        {FAKE_FAIL_PARAMS, "avcodec_parameters_to_context(h264) = -12"},
        {FAKE_FAIL_DEVICE_REF, "av_buffer_ref(vaapi device) for h264 returned no reference"},
        {FAKE_FAIL_OPEN, "avcodec_open2(h264, vaapi device) = -12"},
    };
    for (const step_case &c : steps) {
        SCOPED_TRACE(c.reason);
        inst_->hw.reason[0] = '\0';
        fake().set(c.key, AVERROR(ENOMEM));
        EXPECT_EQ(lb_hw_open(inst_.get(), &s.info), nullptr);
        fake().set(c.key, 0);
        EXPECT_STREQ(inst_->hw.reason, c.reason);
        EXPECT_EQ(live(FAKE_LIVE_CONTEXTS), base_[FAKE_LIVE_CONTEXTS]);
    }
    EXPECT_EQ(hw(&mavo_hw_state::opens), 0u);
    EXPECT_EQ(lb_hw_open(nullptr, &s.info), nullptr);
}

TEST_F(Session, TimestampsBecomeTicks)
{
    struct tick_case {
        int num, den;
        int64_t ts;
        int flags;
        int64_t dts;
        int64_t ticks;
    };
    // A tick is 100 ns, so a second has 10000000 of them. At 1/1000, 1500 is 1.5 s or 15000000
    // ticks; at 1001/30000, 3 is 0.1001 s or 1001000 ticks. With the best-effort value taken from
    // the dts, 2500 at 1/1000 gives 25000000. Half of INT64_MAX seconds does not fit once
    // multiplied by ten million, so the result is clamped to the limit of the same sign.
    const tick_case cases[] = {
        {1, 1, 3, 0, 0, 30000000},
        {1, 1000, 1500, 0, 0, 15000000},
        {1, 25, 50, 0, 0, 20000000},
        {0, 0, 7, 0, 0, 70000000},   // 0/0 is taken as 1/1
        {-3, -9, 2, 0, 0, 20000000}, // and so are negative parts
        {1001, 30000, 3, 0, 0, 1001000},
        {1, 3, 1, 0, 0, 3333333},    // truncated toward zero
        {1, 3, -1, 0, 0, -3333333},
        {1, 1000, 1500, FAKE_PKT_BEST_FROM_DTS, 2500, 25000000}, // best effort first
        {1, 1000, 1500, FAKE_PKT_NO_BEST_EFFORT, 2500, 15000000}, // then pts
        {1, 1000, 1500, FAKE_PKT_NO_PTS, 2500, 0},                // neither: 0
        {1, 1, INT64_MAX / 2, 0, 0, INT64_MAX},                   // saturates
        {1, 1, INT64_MIN / 2, 0, 0, INT64_MIN},
    };
    for (const tick_case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.num << "/" << c.den << " ts " << c.ts);
        // The time base is handed over at open and not with the packets, so each row needs a
        // session of its own. It is kept out of dec_ and closed at the end of the loop body.
        stream s(AV_CODEC_ID_H264, "h264", c.num, c.den);
        lb_hw_decoder *dec = lb_hw_open(inst_.get(), &s.info);
        ASSERT_NE(dec, nullptr);
        std::vector<uint8_t> p = fake_packet(c.flags);
        ASSERT_EQ(lb_hw_submit(inst_.get(), dec, p.data(), (int)p.size(), c.ts, c.dts, 1), 0);
        lb_hw_frame rec;
        // Filled with a pattern so that a field the receive leaves unwritten shows up; the
        // reserved fields in particular must come back as 0.
        memset(&rec, 0xAB, sizeof rec);
        ASSERT_EQ(lb_hw_receive(inst_.get(), dec, &rec), 0);
        EXPECT_EQ(rec.pts_ticks, c.ticks);
        EXPECT_EQ(rec.width, 64);
        EXPECT_EQ(rec.height, 48);
        EXPECT_EQ(rec.format, AV_PIX_FMT_VAAPI);
        EXPECT_EQ(rec.reserved0, 0);
        EXPECT_EQ(rec.reserved1, 0);
        lb_hw_frame_free(inst_.get(), &rec);
        lb_hw_close(inst_.get(), dec);
    }
}

TEST_F(Session, HeldPacketIsResentFirst)
{
    stream s(AV_CODEC_ID_H264, "h264", 1, 1);
    ASSERT_NE(open(s), nullptr);
    EXPECT_EQ(receive(), 1) << "a fresh session needs input";

    // The fake keeps two decoded frames; the third packet is refused and held.
    EXPECT_EQ(submit(1, 0, 0, 1), 0);
    EXPECT_EQ(live(FAKE_LAST_PKT_FLAGS) & AV_PKT_FLAG_KEY, AV_PKT_FLAG_KEY);
    EXPECT_EQ(submit(2, 0, 42), 0);
    EXPECT_EQ(live(FAKE_LAST_PKT_FLAGS) & AV_PKT_FLAG_KEY, 0);
    EXPECT_EQ(live(FAKE_LAST_PKT_DTS), 42);
    // This returns 0 although the decoder refused the packet, because the session has taken it
    // over and the caller must not send it again.
    EXPECT_EQ(submit(3), 0);
    // held counts how often a packet was put aside, not how many are waiting now, while packets
    // counts those the decoder accepted, here 1 and 2.
    EXPECT_EQ(hw(&mavo_hw_state::held), 1u);
    EXPECT_EQ(hw(&mavo_hw_state::packets), 2u);

    // Still refused: the new packet is not taken and nothing is counted.
    EXPECT_EQ(submit(4), MAVO_EPLATFORM);
    EXPECT_EQ(hw(&mavo_hw_state::held), 1u);
    EXPECT_EQ(hw(&mavo_hw_state::errors), 0u);
    EXPECT_EQ(live(FAKE_LIVE_PACKETS), base_[FAKE_LIVE_PACKETS] + 1);

    lb_hw_frame *f;
    ASSERT_EQ(receive(&f), 0);
    EXPECT_EQ(f->pts_ticks, 10000000);
    ASSERT_EQ(receive(&f), 0);
    EXPECT_EQ(f->pts_ticks, 20000000);
    // The decoder is empty: the held packet goes in and counts.
    EXPECT_EQ(receive(), 1);
    EXPECT_EQ(hw(&mavo_hw_state::packets), 3u);
    EXPECT_EQ(live(FAKE_LIVE_PACKETS), base_[FAKE_LIVE_PACKETS]);
    ASSERT_EQ(receive(&f), 0);
    EXPECT_EQ(f->pts_ticks, 30000000);

    // Held again, then resent by the next submit (not counted as a packet) while
    // the new packet is refused in its place.
    EXPECT_EQ(submit(5), 0);
    EXPECT_EQ(submit(6), 0);
    EXPECT_EQ(submit(7), 0);
    EXPECT_EQ(hw(&mavo_hw_state::held), 2u);
    ASSERT_EQ(receive(), 0);
    EXPECT_EQ(submit(8), 0); // 7 goes in on the resend; 8 is refused and held
    // Packets 1, 2, 3, 5 and 6 make five, as 7 went in on a submit's resend and is left out.
    // Packets 3, 7 and 8 were each held once, and frames 1, 2, 3 and 5 are the four surfaces
    // received.
    EXPECT_EQ(hw(&mavo_hw_state::packets), 5u);
    EXPECT_EQ(hw(&mavo_hw_state::held), 3u);
    EXPECT_EQ(hw(&mavo_hw_state::surfaces), 4u);
    EXPECT_EQ(hw(&mavo_hw_state::sw_frames), 0u);
}

TEST_F(Session, DrainToEndOfStream)
{
    stream s(AV_CODEC_ID_H264, "h264", 1, 1);
    ASSERT_NE(open(s), nullptr);
    EXPECT_EQ(submit(1), 0);
    EXPECT_EQ(submit(2), 0);
    EXPECT_EQ(submit(3), 0); // held
    // Taken before the first flush, so that the second one can be shown to send nothing more.
    long long drains = live(FAKE_DRAIN_SENDS);
    EXPECT_EQ(lb_hw_flush(inst_.get(), dec_), 0);
    EXPECT_EQ(lb_hw_flush(inst_.get(), dec_), 0);
    EXPECT_EQ(live(FAKE_DRAIN_SENDS), drains + 1) << "end of stream is sent once";
    // The held packet was sent once more (still refused) and dropped.
    EXPECT_EQ(live(FAKE_LIVE_PACKETS), base_[FAKE_LIVE_PACKETS]);
    lb_hw_frame *f;
    ASSERT_EQ(receive(&f), 0);
    EXPECT_EQ(f->pts_ticks, 10000000);
    ASSERT_EQ(receive(&f), 0);
    EXPECT_EQ(f->pts_ticks, 20000000);
    lb_hw_frame untouched;
    memset(&untouched, 0x5A, sizeof untouched);
    lb_hw_frame copy = untouched;
    for (int i = 0; i < 3; i++) {
        // Packet 3 was dropped by the flush, so after frames 1 and 2 the stream has ended, and
        // repeated calls keep saying so.
        EXPECT_EQ(lb_hw_receive(inst_.get(), dec_, &untouched), 2);
        EXPECT_EQ(memcmp(&untouched, &copy, sizeof copy), 0) << "record left as it was";
    }
    // A submit after the drain is the decoder's error.
    EXPECT_EQ(submit(9), MAVO_EPLATFORM);
    EXPECT_EQ(hw(&mavo_hw_state::errors), 1u);
}

TEST_F(Session, DecoderWithoutHardwareGivesSoftwareFrames)
{
    fake().set(FAKE_NO_GET_FORMAT, 1);
    stream s(AV_CODEC_ID_H264, "h264");
    ASSERT_NE(open(s), nullptr);
    ASSERT_EQ(submit(0), 0);
    lb_hw_frame *f;
    ASSERT_EQ(receive(&f), 0);
    EXPECT_EQ(f->format, AV_PIX_FMT_NV12);
    EXPECT_EQ(hw(&mavo_hw_state::sw_frames), 1u);
    EXPECT_EQ(hw(&mavo_hw_state::surfaces), 0u);
}

// When VAAPI cannot decode the stream, or would decode it into surfaces the
// renderer cannot draw, the session fails with a reason that names what,
// instead of trying the other hardware formats offered and then decoding in
// software on one thread behind the host's back.
TEST_F(Session, NoHonestVaapiDecodeFailsTheSession)
{
    static const char k_same[] = "the session's reason";
    struct fallback_case {
        const char *what;
        int profile;
        int format;
        int offer_vaapi;
        std::string reason;
        const char *probe_reason; // the probe declines it with this; null: it says yes
    };
    // A picture format VAAPI decodes into surfaces the renderer does not draw.
    auto undrawn = [](const char *format, int pix_fmt, const char *surface) {
        return std::string("h264 ") + format + " (pix_fmt " + std::to_string(pix_fmt) +
               ") decodes into " + surface +
               " VAAPI surfaces, which the renderer does not draw: decode it in software";
    };
    const fallback_case cases[] = {
        {"profile the driver lacks", FAKE_H264_HIGH10, AV_PIX_FMT_NONE, 1,
         "set-up failed: the VAAPI driver cannot decode h264 profile High 10 (110, yuv420p): "
         "decode it in software",
         "VAAPI has no profile for h264 profile High 10 (110): decode it in software"},
        {"no VAAPI offered", 100, AV_PIX_FMT_NONE, 0,
         "no VAAPI format offered: the VAAPI driver cannot decode h264 profile High (100, "
         "yuv420p): decode it in software",
         nullptr},
        {"4:2:2 10-bit", FAKE_H264_HIGH422, AV_PIX_FMT_YUV422P10LE, 1,
         undrawn("yuv422p10le", 64, "Y210"), k_same},
        {"4:4:4", FAKE_H264_HIGH444, AV_PIX_FMT_YUV444P, 1, undrawn("yuv444p", 5, "VUYX"), k_same},
        {"4:4:4 10-bit", FAKE_H264_HIGH444, AV_PIX_FMT_YUV444P10LE, 1,
         undrawn("yuv444p10le", 68, "XV30"), k_same},
        {"4:2:0 12-bit", FAKE_H264_HIGH444, AV_PIX_FMT_YUV420P12LE, 1,
         undrawn("yuv420p12le", 123, "P012"), k_same},
    };
    for (const fallback_case &c : cases) {
        SCOPED_TRACE(c.what);
        fake().set(FAKE_OFFER_VAAPI, c.offer_vaapi);
        fake().set(FAKE_OTHER_HW_TRIED, 0);
        stream s(AV_CODEC_ID_H264, "h264");
        s.par->profile = c.profile;
        s.par->format = c.format;
        const char *probe_reason = c.probe_reason == k_same ? c.reason.c_str() : c.probe_reason;
        EXPECT_EQ(lb_hw_probe(inst_.get(), &s.info), probe_reason ? 0 : 1);
        if (probe_reason)
            EXPECT_EQ(std::string(inst_->hw.reason), probe_reason) << "declined by the probe";
        ASSERT_NE(open(s), nullptr);
        uint64_t errors = hw(&mavo_hw_state::errors);
        EXPECT_EQ(submit(0), MAVO_EPLATFORM);
        EXPECT_EQ(std::string(inst_->hw.reason), c.reason);
        EXPECT_EQ(live(FAKE_OTHER_HW_TRIED), 0) << "no other hardware format picked";
        EXPECT_EQ(hw(&mavo_hw_state::errors), errors + 1);
        EXPECT_EQ(receive(), 1) << "no frame, software or other";
        lb_hw_close(inst_.get(), dec_);
        dec_ = nullptr;
    }
    EXPECT_EQ(hw(&mavo_hw_state::sw_frames), 0u);
    EXPECT_EQ(hw(&mavo_hw_state::surfaces), 0u);

    // A stream VAAPI decodes and the renderer draws still does, with the other
    // hardware formats offered around it.
    fake().set(FAKE_OFFER_VAAPI, 1);
    stream ok(AV_CODEC_ID_H264, "h264");
    ok.par->profile = 100;
    ok.par->format = AV_PIX_FMT_YUV420P10LE;
    ASSERT_NE(open(ok), nullptr);
    ASSERT_EQ(submit(0), 0);
    lb_hw_frame *f;
    ASSERT_EQ(receive(&f), 0);
    EXPECT_EQ(f->format, AV_PIX_FMT_VAAPI);
    EXPECT_EQ(live(FAKE_OTHER_HW_TRIED), 0);
}

// The decoder's surface pool has a fixed size, and every frame the host
// holds keeps its surface out of it. A host that holds as many frames as the
// configuration declares (26 by default: a queue of 24 pictures, the held
// and the shown one) never runs it dry, whatever the decoder keeps.
TEST_F(Session, PoolHasRoomForTheFramesAHostHolds)
{
    struct pool_case {
        const char *config;
        int held;
        long long pool; // H.264: 4 working + 16 reference surfaces + the held frames
    };
    const pool_case cases[] = {
        {R"("hwdec":"vaapi")", 26, 46},
        {R"("hwdec":"vaapi","hw_frames_held":3)", 3, 23},
        {R"("hwdec":"vaapi","hw_frames_held":1000)", 64, 84},
    };
    for (const pool_case &c : cases) {
        SCOPED_TRACE(c.config);
        inst_.reset(hw_instance(c.config));
        fake().set(FAKE_DPB, 16); // a stream that uses every reference it may
        fake().set(FAKE_POOL_DRY, 0);
        stream s(AV_CODEC_ID_H264, "h264");
        ASSERT_NE(open(s), nullptr);
        // Hold c.held frames at every moment, releasing the oldest as a
        // player does once it has shown it.
        std::deque<lb_hw_frame> held;
        for (int i = 0; i < c.held + 40; i++) {
            ASSERT_EQ(submit(i), 0) << "frame " << i;
            held.emplace_back();
            ASSERT_EQ(lb_hw_receive(inst_.get(), dec_, &held.back()), 0);
            if ((int)held.size() > c.held) {
                lb_hw_frame_free(inst_.get(), &held.front());
                held.pop_front();
            }
        }
        EXPECT_EQ(live(FAKE_POOL_SIZE), c.pool);
        EXPECT_EQ(live(FAKE_POOL_DRY), 0);
        // Holding more than declared does run it dry: the pool is real.
        for (int i = 0; i < 30 && live(FAKE_POOL_DRY) == 0; i++) {
            if (submit(1000 + i) != 0)
                break;
            held.emplace_back();
            ASSERT_EQ(lb_hw_receive(inst_.get(), dec_, &held.back()), 0);
        }
        EXPECT_GT(live(FAKE_POOL_DRY), 0);
        for (lb_hw_frame &f : held)
            lb_hw_frame_free(inst_.get(), &f);
        lb_hw_close(inst_.get(), dec_);
        dec_ = nullptr;
    }
}

TEST_F(Session, FrameFreeIsIdempotent)
{
    stream s(AV_CODEC_ID_H264, "h264");
    ASSERT_NE(open(s), nullptr);
    ASSERT_EQ(submit(0), 0);
    // Kept outside frames_ so that the test alone decides when the frame is freed.
    lb_hw_frame rec{};
    ASSERT_EQ(lb_hw_receive(inst_.get(), dec_, &rec), 0);
    long long frames = live(FAKE_LIVE_FRAMES);
    lb_hw_frame_free(inst_.get(), &rec);
    EXPECT_EQ(rec.frame, nullptr);
    EXPECT_EQ(rec.width, 64) << "other fields stay";
    EXPECT_EQ(live(FAKE_LIVE_FRAMES), frames - 1);
    // The first free left the frame pointer null, so this one finds nothing and the count stays
    // the same.
    lb_hw_frame_free(inst_.get(), &rec);
    EXPECT_EQ(live(FAKE_LIVE_FRAMES), frames - 1);
    lb_hw_frame_free(inst_.get(), nullptr);
    // A frame outlives the session that decoded it.
    ASSERT_EQ(submit(1), 0);
    ASSERT_EQ(lb_hw_receive(inst_.get(), dec_, &rec), 0);
    lb_hw_close(inst_.get(), dec_);
    // Cleared because the session is gone and TearDown would otherwise close it again.
    dec_ = nullptr;
    EXPECT_NE(rec.frame, nullptr);
    lb_hw_frame_free(nullptr, &rec); // a null instance is ignored
    EXPECT_NE(rec.frame, nullptr);
    lb_hw_frame_free(inst_.get(), &rec);
}

TEST_F(Session, BadInputLeavesTheSessionIntact)
{
    stream s(AV_CODEC_ID_H264, "h264", 1, 1);
    ASSERT_NE(open(s), nullptr);
    lb_hw_frame rec{};
    std::vector<uint8_t> good = fake_packet();

    // Null handles and records.
    EXPECT_EQ(lb_hw_submit(inst_.get(), nullptr, good.data(), (int)good.size(), 0, 0, 0),
              MAVO_EINVAL);
    EXPECT_EQ(lb_hw_receive(inst_.get(), nullptr, &rec), MAVO_EINVAL);
    EXPECT_EQ(lb_hw_receive(inst_.get(), dec_, nullptr), MAVO_EINVAL);
    EXPECT_EQ(lb_hw_flush(inst_.get(), nullptr), MAVO_EINVAL);
    lb_hw_close(inst_.get(), nullptr);
    EXPECT_EQ(lb_hw_submit(nullptr, dec_, good.data(), (int)good.size(), 0, 0, 0), MAVO_EINVAL);
    EXPECT_EQ(lb_hw_receive(nullptr, dec_, &rec), MAVO_EINVAL);
    EXPECT_EQ(lb_hw_flush(nullptr, dec_), MAVO_EINVAL);
    lb_hw_close(nullptr, dec_); // ignored: the session stays open

    // Hold a packet, then feed bad calls: none may touch it.
    ASSERT_EQ(submit(1), 0);
    ASSERT_EQ(submit(2), 0);
    ASSERT_EQ(submit(3), 0);
    // Taken with a packet held. The count must not move, so bad calls are turned away before the
    // held packet is resent.
    long long sends = live(FAKE_SENDS);
    // A null pointer with a size is an invalid argument, whereas null with size 0, further down,
    // passes as an empty packet and is left for the decoder to reject. Negative sizes are reported
    // as out of memory.
    EXPECT_EQ(lb_hw_submit(inst_.get(), dec_, nullptr, 16, 0, 0, 0), MAVO_EINVAL);
    EXPECT_EQ(lb_hw_submit(inst_.get(), dec_, good.data(), -1, 0, 0, 0), MAVO_ENOMEM);
    EXPECT_EQ(lb_hw_submit(inst_.get(), dec_, good.data(), INT_MIN, 0, 0, 0), MAVO_ENOMEM);
    // Past the codec library's largest packet: refused without allocating
    // or reading the (small) buffer, which would fault.
    long long packets = live(FAKE_LIVE_PACKETS), buffers = live(FAKE_LIVE_BUFFERS);
    EXPECT_EQ(lb_hw_submit(inst_.get(), dec_, good.data(), INT_MAX, 0, 0, 0), MAVO_ENOMEM);
    // With the padding added this size comes to exactly INT_MAX, and it must be refused as well.
    EXPECT_EQ(lb_hw_submit(inst_.get(), dec_, good.data(), INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE,
                           0, 0, 0),
              MAVO_ENOMEM);
    EXPECT_EQ(live(FAKE_LIVE_PACKETS), packets);
    EXPECT_EQ(live(FAKE_LIVE_BUFFERS), buffers);
    EXPECT_EQ(live(FAKE_SENDS), sends);
    EXPECT_EQ(inst_->hw.held, 1u);
    std::vector<int64_t> got;
    // Four calls are enough: frames 1 and 2, one call that returns 1 while it passes on the held
    // packet, then frame 3. The limit of six ends the loop should a frame never come.
    for (int tries = 0; tries < 6 && got.size() < 3; tries++) {
        lb_hw_frame *f;
        if (receive(&f) == 0)
            got.push_back(f->pts_ticks);
    }
    EXPECT_EQ(got, (std::vector<int64_t>{10000000, 20000000, 30000000}));

    // Garbage and empty packets are the decoder's errors; the session goes on.
    const std::vector<uint8_t> garbage(64, 0xEE);
    EXPECT_EQ(lb_hw_submit(inst_.get(), dec_, garbage.data(), (int)garbage.size(), 0, 0, 0),
              MAVO_EPLATFORM);
    EXPECT_EQ(lb_hw_submit(inst_.get(), dec_, garbage.data(), 3, 0, 0, 0), MAVO_EPLATFORM);
    EXPECT_EQ(lb_hw_submit(inst_.get(), dec_, nullptr, 0, 0, 0, 0), MAVO_EPLATFORM);
    // One error for each of the three payloads: 64 bytes of garbage, the same data cut to 3 bytes,
    // and the empty packet.
    EXPECT_EQ(inst_->hw.errors, 3u);
    EXPECT_EQ(submit(4), 0);
    lb_hw_frame *f;
    ASSERT_EQ(receive(&f), 0);
    EXPECT_EQ(f->pts_ticks, 40000000);
}

TEST_F(Session, CodecLibraryFailures)
{
    stream s(AV_CODEC_ID_H264, "h264");
    ASSERT_NE(open(s), nullptr);
    // Packet and frame allocation.
    for (int key : {FAKE_FAIL_PACKET_ALLOC, FAKE_FAIL_NEW_PACKET}) {
        fake().set(key, AVERROR(ENOMEM));
        EXPECT_EQ(submit(0), MAVO_ENOMEM);
        fake().set(key, 0);
    }
    fake().set(FAKE_FAIL_FRAME_ALLOC, 1);
    // No packet has gone in yet, so a receive that asked the decoder first would return 1. This
    // result shows that the frame is allocated before that.
    EXPECT_EQ(receive(), MAVO_ENOMEM);
    fake().set(FAKE_FAIL_FRAME_ALLOC, 0);
    // Decoder failures count as errors and keep the session usable.
    fake().set(FAKE_FAIL_SEND, AVERROR(EIO));
    EXPECT_EQ(submit(0), MAVO_EPLATFORM);
    fake().set(FAKE_FAIL_SEND, 0);
    ASSERT_EQ(submit(0), 0);
    fake().set(FAKE_FAIL_RECEIVE, AVERROR(EIO));
    EXPECT_EQ(receive(), MAVO_EPLATFORM);
    fake().set(FAKE_FAIL_RECEIVE, 0);
    // Only the failed send and the failed receive count here; the three allocation failures do
    // not. packets is 1 because the failed send is left out.
    EXPECT_EQ(inst_->hw.errors, 2u);
    EXPECT_EQ(inst_->hw.packets, 1u);
    // The frame was not lost with the failed receive; the next call still delivers it.
    EXPECT_EQ(receive(), 0);
    // Failures are told through return values and counters, and the instance's last error stays
    // clear.
    EXPECT_EQ(mavo_last_error_code(inst_.get()), 0);
}

// The decoder's slots answer a null instance as the table of every entry
// point says, here with a stream the fake codec would open: no device is
// made for it.
TEST_F(Session, NullInstanceForEverySlot)
{
    stream s(AV_CODEC_ID_H264, "h264");
    null_entry::inputs in;
    ASSERT_EQ(mavo_backend(inst_.get(), &in.table), 2);
    in.info = &s.info;
    EXPECT_EQ(null_entry::check(in, "slot hw_"), 7);
    EXPECT_EQ(live(FAKE_DEVICE_CREATES), 0);
}

} // namespace
