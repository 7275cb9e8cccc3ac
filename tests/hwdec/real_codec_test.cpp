// SPDX-License-Identifier: MIT
// The real libavcodec and libavutil of this machine: a real H.264 stream's
// parameters are probed, and without a VAAPI render node the device fails
// cleanly and the host falls back to decoding in software. Each case runs in
// a fresh process so that the codec table loads the real libraries.
#include <unistd.h>

#include "h264_stream.h"
#include "hw_fixture.h"
#include "hwdec/codec_table.h"
#include "hwdec/probe.h"
#include "hwdec/vaapi_device.h"

namespace {

const int k_frames = 12;
const char k_no_vaapi_tail[] =
    " — this FFmpeg has no VAAPI (the plain dist tree) or no driver/render node";

lb_hw_stream_info info_for(const demuxed &d)
{
    lb_hw_stream_info info{};
    info.codec_name = "h264";
    info.time_base_num = d.st->time_base.num;
    info.time_base_den = d.st->time_base.den;
    info.codec_params = d.st->codecpar;
    return info;
}

// Decodes the stream in software, as a host does when the back end declines,
// and presents every picture through the table. Returns the pictures decoded.
int software_fallback(mavo_instance *inst, demuxed &d)
{
    lb_backend table;
    EXPECT_EQ(mavo_backend(inst, &table), 2);
    const AVCodec *codec = avcodec_find_decoder(d.st->codecpar->codec_id);
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    EXPECT_EQ(avcodec_parameters_to_context(ctx, d.st->codecpar), 0);
    ctx->thread_count = 1;
    EXPECT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
    AVPacket *pkt = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    int pictures = 0;
    auto drain = [&] {
        while (avcodec_receive_frame(ctx, frame) == 0) {
            lb_video_frame vf{};
            vf.width = frame->width;
            vf.height = frame->height;
            vf.pix_fmt = frame->format;
            for (int i = 0; i < 3; i++) {
                vf.data[i] = frame->data[i];
                vf.stride[i] = frame->linesize[i];
            }
            table.video_present(table.user, nullptr, &vf, pictures * 400000LL, 400000);
            pictures++;
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(d.fmt, pkt) == 0) {
        avcodec_send_packet(ctx, pkt);
        av_packet_unref(pkt);
        drain();
    }
    avcodec_send_packet(ctx, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return pictures;
}

void without_a_render_node(const std::string &path)
{
    demuxed d(path);
    ASSERT_NE(d.st, nullptr);
    ASSERT_EQ(d.st->codecpar->codec_id, AV_CODEC_ID_H264);
    EXPECT_EQ(d.st->codecpar->width, 128);
    lb_hw_stream_info info = info_for(d);

    instance_ptr inst(hw_instance(R"("hwdec":"vaapi")"));
    EXPECT_EQ(lb_hw_probe(inst.get(), &info), 0);
    ASSERT_EQ(g_codec.loaded, 1) << g_codec.error_text;
    // The copy this process already holds is shared, not loaded again.
    EXPECT_EQ(reinterpret_cast<void *>(g_codec.avcodec_find_decoder),
              reinterpret_cast<void *>(&avcodec_find_decoder));
    EXPECT_EQ(std::string(inst->hw.reason),
              "av_hwdevice_ctx_create(vaapi) = -542398533" + std::string(k_no_vaapi_tail));
    EXPECT_EQ(lb_hw_open(inst.get(), &info), nullptr);
    EXPECT_EQ(hw_value(inst.get(), "device"), "0");
    EXPECT_EQ(hw_value(inst.get(), "probes"), "1");
    EXPECT_EQ(hw_value(inst.get(), "opens"), "0");

    // The decoder lists VAAPI among several device configurations.
    EXPECT_NE(mavo_hw_vaapi_decoder(d.st->codecpar), nullptr);
    const AVCodecHWConfig *first = avcodec_get_hw_config(avcodec_find_decoder(AV_CODEC_ID_H264), 0);
    if (first && first->device_type != AV_HWDEVICE_TYPE_VAAPI)
        printf("h264's first hardware configuration is device type %d\n", first->device_type);

    instance_ptr named(hw_instance(R"("hwdec":"vaapi","hw_device":"/dev/dri/renderD128")"));
    EXPECT_EQ(lb_hw_probe(named.get(), &info), 0);
    EXPECT_EQ(std::string(named->hw.reason),
              "av_hwdevice_ctx_create(vaapi, /dev/dri/renderD128) = -22" +
                  std::string(k_no_vaapi_tail));

    EXPECT_EQ(software_fallback(inst.get(), d), k_frames);
    EXPECT_EQ(mavo_frame_count(inst.get()), k_frames);
    EXPECT_EQ(hw_value(inst.get(), "frames_hw_presented"), "0");
}

TEST(RealCodec, MissingRenderNodeFailsCleanly)
{
    if (access("/dev/dri/renderD128", F_OK) == 0)
        GTEST_SKIP() << "this machine has a render node";
    std::string dir = temp_dir();
    ASSERT_FALSE(dir.empty());
    std::string path = dir + "/clip.h264";
    bool made = make_h264(path, 128, 96, k_frames);
    if (!made) {
        remove_tree(dir);
        GTEST_SKIP() << "no libx264 encoder in the installed libavcodec";
    }
    IN_FRESH_PROCESS(without_a_render_node(path));
    remove_tree(dir);
}

} // namespace
