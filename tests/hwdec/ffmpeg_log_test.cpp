// SPDX-License-Identifier: MIT
// FFmpeg's own log lines of hardware decoding: into the report when the
// library loaded libavutil itself, on standard error otherwise; the fake's
// log calls behave as libavutil's (one process-wide callback, a default that
// prints to standard error).
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "hw_fixture.h"
#include "hwdec/codec_table.h"
#include "hwdec/frame_access.h"
#include "hwdec/libva.h"
#include "hwdec/seams.h"

extern "C" {
#include <libavutil/hwcontext_drm.h>
#include <libavutil/log.h>
}

namespace {

// Standard error (the descriptor) into a temporary file while it lives.
class stderr_capture {
public:
    stderr_capture()
    {
        fflush(stderr);
        file_ = tmpfile();
        saved_ = dup(2);
        if (file_ && saved_ >= 0)
            dup2(fileno(file_), 2);
    }
    ~stderr_capture() { text(); }
    // Ends the capture (once) and returns what was written.
    const std::string &text()
    {
        if (saved_ < 0)
            return text_;
        fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
        if (!file_)
            return text_;
        rewind(file_);
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, file_)) > 0)
            text_.append(buf, n);
        fclose(file_);
        return text_;
    }

private:
    FILE *file_ = nullptr;
    int saved_ = -1;
    std::string text_;
};

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// The fake's libavutil side, from the copy in the process.
struct fake_log_api {
    long long (*get)(int);
    void (*set)(int, long long);
    void (*log)(void *, int, const char *, ...);
    void (*back_to_default)(void);
};

fake_log_api fake_log()
{
    fake_log_api a{};
    void *h = dlopen(MAVO_FAKE_CODEC_PATH, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(h, nullptr) << "the fake is not in the process";
    if (!h)
        return a;
    a.get = reinterpret_cast<long long (*)(int)>(dlsym(h, "fake_codec_get"));
    a.set = reinterpret_cast<void (*)(int, long long)>(dlsym(h, "fake_codec_set"));
    a.log = reinterpret_cast<void (*)(void *, int, const char *, ...)>(dlsym(h, "av_log"));
    a.back_to_default = reinterpret_cast<void (*)(void)>(dlsym(h, "fake_codec_log_default"));
    EXPECT_TRUE(a.get && a.set && a.log && a.back_to_default);
    dlclose(h);
    return a;
}

// A context of the host's own, with a class as FFmpeg's records have one.
const char *host_item_name(void *)
{
    return "host-demuxer";
}
const AVClass k_host_class = {"host-demuxer", host_item_name, nullptr, LIBAVUTIL_VERSION_INT};
struct host_context {
    const AVClass *av_class = &k_host_class;
};

// One decoded surface of the instance, freed with the record.
struct decoded {
    mavo_instance *inst;
    lb_hw_frame rec{};
    explicit decoded(mavo_instance *i) : inst(i)
    {
        stream s(AV_CODEC_ID_H264, "h264", 1, 1, 64, 48);
        lb_hw_decoder *dec = lb_hw_open(inst, &s.info);
        EXPECT_NE(dec, nullptr) << hw_value(inst, "reason");
        if (!dec)
            return;
        std::vector<uint8_t> p = fake_packet();
        EXPECT_EQ(lb_hw_submit(inst, dec, p.data(), (int)p.size(), 0, 0, 1), 0);
        EXPECT_EQ(lb_hw_receive(inst, dec, &rec), 0);
        lb_hw_close(inst, dec);
    }
    ~decoded() { lb_hw_frame_free(inst, &rec); }
    // One mapping attempt, which the fake refuses when told to.
    int map()
    {
        const AVDRMFrameDescriptor *desc = nullptr;
        int32_t swf = 0;
        AVFrame *tmp = nullptr;
        int r = mavo_hw_frame_map_drm(inst, &rec, &desc, &swf, &tmp);
        mavo_hw_tmp_free(tmp);
        return r;
    }
};

const char k_refusal[] = "Failed to export surface";

// The library loads the fake itself (nothing in the process had it), so the
// callback is the library's.
void lines_of_the_session_go_to_the_report()
{
    static const char *const names[] = {MAVO_FAKE_CODEC_PATH, nullptr};
    ASSERT_EQ(mavo_seam_codec_libs(names, names), MAVO_OK);
    ASSERT_EQ(mavo_seam_va_libs(names), MAVO_OK);
    ASSERT_EQ(dlopen(MAVO_FAKE_CODEC_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr);
    instance_ptr inst(hw_instance(R"("hwdec":"vaapi")"));
    instance_ptr quiet_off(hw_instance(R"("hwdec":"vaapi","hw_log":false)"));
    decoded frame(inst.get());
    decoded other(quiet_off.get());
    fake_log_api f = fake_log();
    ASSERT_TRUE(f.get && f.set && f.log && f.back_to_default);
    EXPECT_EQ(f.get(FAKE_LOG_CALLBACK_SETS), 1);
    EXPECT_EQ(g_codec.avutil_ours, 1);
    EXPECT_EQ(hw_value(inst.get(), "ffmpeg_log"), "1");
    EXPECT_EQ(hw_value(quiet_off.get(), "ffmpeg_log"), "0");

    // A driver that will not export the surfaces, asked every frame (the
    // line's level carrying a colour hint, as libavutil's callers may give).
    f.set(FAKE_REFUSE_EXPORT, 1 + 0x12);
    host_context host;
    stderr_capture err;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 30; i++)
        EXPECT_EQ(frame.map(), MAVO_EPLATFORM);
    double burst_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::string after_burst = hw_value(inst.get(), "reason");
    // Lines outside the library's calls, the host's and context-less ones.
    f.log(&host, AV_LOG_ERROR, "stream 1: invalid packet size %d\n", 7);
    f.log(nullptr, AV_LOG_WARNING, "a line without a context\n");
    // The same refusal on the instance that keeps FFmpeg's lines on stderr.
    EXPECT_EQ(other.map(), MAVO_EPLATFORM);
    const std::string &text = err.text();

    EXPECT_EQ(count_of(text, k_refusal), 1u) << text; // only the other instance's
    EXPECT_NE(text.find("[host-demuxer @ "), std::string::npos) << text;
    EXPECT_NE(text.find("invalid packet size 7"), std::string::npos) << text;
    EXPECT_NE(text.find("a line without a context"), std::string::npos) << text;
    EXPECT_NE(text.find("[AVHWFramesContext @ "), std::string::npos) << text;

    // The failing call's reason quotes FFmpeg's words.
    EXPECT_EQ(after_burst.rfind("av_hwframe_map(vaapi -> drm_prime) = -5 (ffmpeg "
                                "AVHWFramesContext: Failed to export surface 0x1e: 1 (operation "
                                "failed).",
                                0),
              0u)
        << after_burst;
    EXPECT_EQ(hw_value(inst.get(), "ffmpeg_lines"), "30");
    EXPECT_EQ(hw_value(quiet_off.get(), "ffmpeg_lines"), "0");
    EXPECT_EQ(hw_value(quiet_off.get(), "reason"), "av_hwframe_map(vaapi -> drm_prime) = -5");
    // At most one line a second is shown; the rest are counted.
    if (burst_s < 0.9) {
        EXPECT_EQ(hw_value(inst.get(), "ffmpeg_held"), "29");
        // A second later the next line is shown, with the count of the held ones.
        std::this_thread::sleep_for(std::chrono::milliseconds(1050));
        EXPECT_EQ(frame.map(), MAVO_EPLATFORM);
        std::string reason = hw_value(inst.get(), "reason");
        EXPECT_NE(reason.find("Failed to export surface 0x20: 1 (operation failed). (29 more "
                              "lines in the second before))"),
                  std::string::npos)
            << reason;
        EXPECT_EQ(hw_value(inst.get(), "ffmpeg_held"), "29");
    }

    // A host that takes the log over later keeps it: the lines reach its
    // callback (here the default one) and the library does not set its own again.
    f.back_to_default();
    stderr_capture err2;
    EXPECT_EQ(frame.map(), MAVO_EPLATFORM);
    instance_ptr later(hw_instance(R"("hwdec":"vaapi")"));
    decoded third(later.get());
    EXPECT_EQ(count_of(err2.text(), k_refusal), 1u) << err2.text();
    EXPECT_EQ(f.get(FAKE_LOG_CALLBACK_SETS), 1);
}

} // namespace

TEST(FfmpegLog, SessionLinesGoToTheReportOthersToStderr)
{
    IN_FRESH_PROCESS(lines_of_the_session_go_to_the_report());
}

// Every other test of this binary opens the fake before the library does, as
// a host with its own FFmpeg would: the library leaves the log alone.
TEST_F(FakeCodec, LogOfAHostsOwnFfmpegIsLeftAlone)
{
    instance_ptr inst(hw_instance(R"("hwdec":"vaapi")"));
    decoded frame(inst.get());
    EXPECT_EQ(g_codec.avutil_ours, 0);
    EXPECT_EQ(fake().get(FAKE_LOG_CALLBACK_SETS), 0);
    EXPECT_EQ(hw_value(inst.get(), "ffmpeg_log"), "0");
    fake().set(FAKE_REFUSE_EXPORT, 1);
    stderr_capture err;
    EXPECT_EQ(frame.map(), MAVO_EPLATFORM);
    EXPECT_EQ(count_of(err.text(), k_refusal), 1u) << err.text();
    EXPECT_EQ(hw_value(inst.get(), "reason"), "av_hwframe_map(vaapi -> drm_prime) = -5");
}
