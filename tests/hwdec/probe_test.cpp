// SPDX-License-Identifier: MIT
// The probe, the per-instance VAAPI device and the hardware report, on the
// fake codec library.
#include <nlohmann/json.hpp>

#include <unistd.h>

#include "hw_fixture.h"
#include "hwdec/vaapi_device.h"

namespace {

// Exercises the hardware decode probe from the cheap configuration check down to the driver's
// profile list, reading results back through the return value, the raw reason text and the JSON
// report. The cases build an instance from a configuration fragment, call into the back end and
// compare the fake library's counters, which show whether a device was really requested. The
// device belongs to the instance: the first probe that passes the gate creates it, later probes
// reuse it or its failure, and shutdown drops it. Faults set on the fake outlast an instance, so a
// case that needs a healthy device again must clear them.
const char k_no_vaapi_tail[] =
    " — this FFmpeg has no VAAPI (the plain dist tree) or no driver/render node";

using Probe = FakeCodec;

TEST_F(Probe, GateOnConfigurationAndRecord)
{
    stream h264(AV_CODEC_ID_H264, "h264");
    stream no_params(AV_CODEC_ID_H264, "h264");
    no_params.info.codec_params = nullptr;
    struct gate_case {
        const char *cfg;
        const lb_hw_stream_info *info;
    };
    // Each row fails one condition of the gate: hwdec must be exactly "vaapi", and both the stream
    // record and its codec parameters must be present. The last two rows have a valid
    // configuration, so only the record can be what stops them.
    const gate_case cases[] = {
        {"", &h264.info},                   // hwdec not set
        {R"("hwdec":"VAAPI")", &h264.info}, // the gate is case-sensitive
        {R"("hwdec":"vdpau")", &h264.info},
        {R"("hwdec":"vaapi")", nullptr},
        {R"("hwdec":"vaapi")", &no_params.info},
    };
    for (const gate_case &c : cases) {
        SCOPED_TRACE(c.cfg);
        instance_ptr inst(hw_instance(c.cfg));
        // A baseline is taken per row because the check is that this row adds no device creation,
        // whatever the counter held before.
        long long creates = live(FAKE_DEVICE_CREATES);
        EXPECT_EQ(lb_hw_probe(inst.get(), c.info), 0);
        // The second call shows that a gated probe is still counted and still answers 0: two calls
        // give probes 2 and probe_yes 0.
        EXPECT_EQ(lb_hw_probe(inst.get(), c.info), 0);
        EXPECT_EQ(hw_value(inst.get(), "probes"), "2");
        EXPECT_EQ(hw_value(inst.get(), "probe_yes"), "0");
        // A gated probe writes no reason, so the raw buffer stays empty even though the report can
        // still give a text.
        EXPECT_STREQ(inst->hw.reason, "");
        EXPECT_EQ(live(FAKE_DEVICE_CREATES), creates) << "the gate comes before the device";
    }

    // No probe has run on these two instances, yet the report explains itself: the text depends on
    // whether hwdec was configured.
    instance_ptr off(hw_instance());
    EXPECT_EQ(hw_value(off.get(), "hwdec"), "none");
    EXPECT_EQ(hw_value(off.get(), "reason"), "software decode (cfg hwdec not set)");
    instance_ptr on(hw_instance(R"("hwdec":"vaapi")"));
    EXPECT_EQ(hw_value(on.get(), "hwdec"), "vaapi");
    EXPECT_EQ(hw_value(on.get(), "reason"), "not probed yet");
    EXPECT_EQ(hw_value(on.get(), "device"), "0");
    EXPECT_EQ(lb_hw_probe(nullptr, &h264.info), 0);
}

TEST_F(Probe, AnswersPerCodec)
{
    struct codec_case {
        AVCodecID id;
        const char *name;
        int yes;
    };
    // The rows cover where VAAPI can sit in a decoder's configuration list. H.264 fails if only
    // the first entry is examined, and VP9 fails if the device type is matched without checking
    // that the entry supports a device context.
    const codec_case cases[] = {
        {AV_CODEC_ID_H264, "h264", 1},   // VAAPI is the second configuration
        {AV_CODEC_ID_HEVC, "hevc", 1},   // ... and the first here
        {AV_CODEC_ID_VP9, "vp9", 0},     // VAAPI without device-context support
        {AV_CODEC_ID_MPEG4, "mpeg4", 0}, // another device type only
        {AV_CODEC_ID_MJPEG, "mjpeg", 0}, // no hardware configuration
        {AV_CODEC_ID_AAC, "aac", 0},     // no decoder at all
        {AV_CODEC_ID_VP9, nullptr, 0},
    };
    // One instance serves all rows, so the counters add up: seven probes, two of them yes, and a
    // single device creation.
    instance_ptr inst(hw_instance(R"("hwdec":"vaapi")"));
    int yes = 0;
    for (const codec_case &c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null name)");
        stream s(c.id, c.name);
        // Cleared so that a refusal must write its own text; a reason left by the preceding row
        // cannot satisfy the comparison below.
        inst->hw.reason[0] = '\0';
        EXPECT_EQ(lb_hw_probe(inst.get(), &s.info), c.yes);
        yes += c.yes;
        // A stream without a codec name is reported as "?", so the null name must not reach the
        // text formatting.
        if (!c.yes)
            EXPECT_EQ(std::string(inst->hw.reason),
                      std::string("no VAAPI decoder config for ") + (c.name ? c.name : "?"));
    }
    EXPECT_EQ(hw_value(inst.get(), "probes"), std::to_string(std::size(cases)));
    EXPECT_EQ(hw_value(inst.get(), "probe_yes"), std::to_string(yes));
    EXPECT_EQ(live(FAKE_DEVICE_CREATES), 1) << "one device per instance";
    EXPECT_EQ(hw_value(inst.get(), "device"), "1");
    EXPECT_EQ(hw_value(inst.get(), "generic_hwaccels"), "1");
}

// Probing without a stream has nothing to decide on: it returns 0 and adds one to probes, and even
// with hwdec set to vaapi it leaves the device uncreated.
TEST_F(Probe, ProbeAllOnlyCounts)
{
    for (const char *cfg : {"", R"("hwdec":"vaapi")"}) {
        instance_ptr inst(hw_instance(cfg));
        EXPECT_EQ(mavo_hw_probe_all(inst.get()), 0);
        EXPECT_EQ(hw_value(inst.get(), "probes"), "1");
        EXPECT_EQ(hw_value(inst.get(), "device"), "0");
    }
    EXPECT_EQ(live(FAKE_DEVICE_CREATES), 0);
}

TEST_F(Probe, DeviceReadyAndNamedPath)
{
    stream s(AV_CODEC_ID_H264, "h264");
    instance_ptr plain(hw_instance(R"("hwdec":"vaapi")"));
    ASSERT_EQ(lb_hw_probe(plain.get(), &s.info), 1);
    EXPECT_EQ(hw_value(plain.get(), "reason"), "vaapi device ready");
    EXPECT_EQ(live(FAKE_DEVICE_NAMED), 0) << "an empty hw_device asks for the default device";

    // A second instance is needed because the first already owns a device on the default path. The
    // configured path must reach the library unchanged and also appear in the ready text.
    instance_ptr named(hw_instance(R"("hwdec":"vaapi","hw_device":"/dev/dri/renderD129")"));
    ASSERT_EQ(lb_hw_probe(named.get(), &s.info), 1);
    EXPECT_STREQ(fake().last_device(), "/dev/dri/renderD129");
    EXPECT_EQ(hw_value(named.get(), "reason"), "vaapi device ready on /dev/dri/renderD129");
}

TEST_F(Probe, DeviceFailureIsFinalForTheInstance)
{
    stream s(AV_CODEC_ID_H264, "h264");
    struct fail_case {
        const char *cfg;
        int code;
        std::string reason;
    };
    // The number in the reason is the library's raw error code: AVERROR_EXTERNAL is -542398533 and
    // AVERROR(EINVAL) is -22. The path is added to the call's text only when one is configured.
    const fail_case cases[] = {
        {R"("hwdec":"vaapi")", AVERROR_EXTERNAL,
         "av_hwdevice_ctx_create(vaapi) = -542398533" + std::string(k_no_vaapi_tail)},
        {R"("hwdec":"vaapi","hw_device":"/dev/dri/renderD128")", AVERROR(EINVAL),
         "av_hwdevice_ctx_create(vaapi, /dev/dri/renderD128) = -22" +
             std::string(k_no_vaapi_tail)},
    };
    for (const fail_case &c : cases) {
        SCOPED_TRACE(c.cfg);
        fake().set(FAKE_FAIL_DEVICE, c.code);
        instance_ptr inst(hw_instance(c.cfg));
        // Read inside the loop because the new instance at the end of each round also creates a
        // device, which would upset a baseline taken once.
        long long creates = live(FAKE_DEVICE_CREATES);
        EXPECT_EQ(lb_hw_probe(inst.get(), &s.info), 0);
        EXPECT_EQ(hw_value(inst.get(), "reason"), c.reason);
        // Healthy again, but this instance does not retry.
        fake().set(FAKE_FAIL_DEVICE, 0);
        // The fake would now succeed, so a 0 here can only come from the remembered failure. Two
        // probes and one open together make one creation attempt, hence creates + 1 below.
        EXPECT_EQ(lb_hw_probe(inst.get(), &s.info), 0);
        EXPECT_EQ(lb_hw_open(inst.get(), &s.info), nullptr);
        EXPECT_EQ(live(FAKE_DEVICE_CREATES), creates + 1);
        EXPECT_EQ(hw_value(inst.get(), "reason"), c.reason);
        EXPECT_EQ(hw_value(inst.get(), "device"), "0");
        // A missing device is an expected outcome that leads to software decoding, so it is not
        // recorded as an error of the instance.
        EXPECT_EQ(mavo_last_error_code(inst.get()), 0);
        // A new instance tries again.
        instance_ptr next(hw_instance(c.cfg));
        EXPECT_EQ(lb_hw_probe(next.get(), &s.info), 1);
    }
}

TEST_F(Probe, ShutdownReleasesTheDevice)
{
    stream s(AV_CODEC_ID_H264, "h264");
    // Shutdown must cope with an instance that never made a device.
    instance_ptr never(hw_instance(R"("hwdec":"vaapi")"));
    mavo_hw_shutdown(never.get());
    EXPECT_EQ(hw_value(never.get(), "device"), "0");

    long long buffers = live(FAKE_LIVE_BUFFERS);
    instance_ptr inst(hw_instance(R"("hwdec":"vaapi")"));
    ASSERT_EQ(lb_hw_probe(inst.get(), &s.info), 1);
    // The device accounts for exactly one live buffer, so the count returning to its baseline
    // after shutdown proves that the reference was released.
    EXPECT_EQ(live(FAKE_LIVE_BUFFERS), buffers + 1);
    mavo_hw_shutdown(inst.get());
    EXPECT_EQ(live(FAKE_LIVE_BUFFERS), buffers);
    EXPECT_EQ(hw_value(inst.get(), "device"), "0");
    // Shutdown clears the device but keeps the last reason, so the report can show device 0 beside
    // "vaapi device ready".
    EXPECT_EQ(hw_value(inst.get(), "reason"), "vaapi device ready");
    mavo_hw_shutdown(inst.get()); // twice is harmless
    mavo_hw_shutdown(nullptr);
}

// The probe asks the driver which profiles it decodes, so that the host
// decodes a stream the driver cannot in software before any session fails.
TEST_F(Probe, DriverProfilesDecideTheProbe)
{
    struct profile_case {
        AVCodecID id;
        const char *name;
        int profile;
        const char *reason; // null: the probe says yes
    };
    // The two refusals differ: High 10 has no VAAPI profile to ask for, while AV1 Main maps to one
    // that the driver does not list for decoding. An unknown or unmapped profile is let through,
    // since the probe cannot rule it out.
    const profile_case cases[] = {
        {AV_CODEC_ID_H264, "h264", 100, nullptr},
        {AV_CODEC_ID_H264, "h264", 578, nullptr},
        {AV_CODEC_ID_H264, "h264", FF_PROFILE_UNKNOWN, nullptr}, // nothing to tell
        {AV_CODEC_ID_HEVC, "hevc", 2, nullptr},
        {AV_CODEC_ID_HEVC, "hevc", 4, nullptr}, // not mapped: the session's checks decide
        {AV_CODEC_ID_H264, "h264", 110,
         "VAAPI has no profile for h264 profile High 10 (110): decode it in software"},
        {AV_CODEC_ID_AV1, "av1", 0,
         "the VAAPI driver does not decode av1 profile Main (0, VAProfile 32): decode it in "
         "software"}, // listed for encoding only
    };
    instance_ptr inst(hw_instance(R"("hwdec":"vaapi")"));
    // The device is created before the loop because its creation writes "vaapi device ready".
    // Otherwise the first row would find that text where an accepted profile must leave the
    // cleared reason empty.
    ASSERT_EQ(mavo_hw_device_get(inst.get()), 1);
    for (const profile_case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " " << c.profile);
        stream s(c.id, c.name);
        s.par->profile = c.profile;
        inst->hw.reason[0] = '\0';
        EXPECT_EQ(lb_hw_probe(inst.get(), &s.info), c.reason ? 0 : 1);
        EXPECT_EQ(std::string(inst->hw.reason), c.reason ? c.reason : "");
    }
}

TEST_F(Probe, ReportKeysAndEscaping)
{
    // Both the names and their order are part of the check, so a key added to the report has to be
    // added here at the same position.
    const char *keys[] = {"generic_hwaccels", "dmabuf", "pi5_hw_device", "decoders_in_build",
                          "hwdec", "device", "probes", "probe_yes", "opens", "packets", "held",
                          "surfaces", "sw_frames", "errors", "frames_hw_presented", "zero_copy",
                          "zc_frames", "zc_fail", "copybacks", "dmabuf_import", "zc_reason",
                          "ffmpeg_log", "ffmpeg_lines", "ffmpeg_held", "reason"};
    // A device path with characters that need escaping reaches the reason.
    fake().set(FAKE_FAIL_DEVICE, AVERROR(ENOENT));
    // The raw literal passes its backslashes on to the JSON parser, which turns the path into
    // /dev/"x"\y followed by a newline. The report has to escape those characters again to stay
    // parseable.
    instance_ptr inst(hw_instance(R"("hwdec":"vaapi","hw_device":"/dev/\"x\"\\y\n")"));
    stream s(AV_CODEC_ID_H264, "h264");
    EXPECT_EQ(lb_hw_probe(inst.get(), &s.info), 0);
    auto report = hw_report(inst.get());
    // This must stop the test on a mismatch, because the loop below indexes the report by the
    // length of keys.
    ASSERT_EQ(report.size(), std::size(keys)) << mavo_hw_info_json(inst.get());
    for (size_t i = 0; i < std::size(keys); i++)
        EXPECT_EQ(report[i].first, keys[i]);
    // The comparison is with the decoded value, so the path has to survive the round trip from
    // configuration to reason to report; -2 is AVERROR(ENOENT).
    EXPECT_EQ(hw_value(inst.get(), "reason"),
              "av_hwdevice_ctx_create(vaapi, /dev/\"x\"\\y\n) = -2" + std::string(k_no_vaapi_tail));
    // What this machine has: no Raspberry Pi decoder device, the V4L2
    // decoders the loaded library offers, no import before a renderer probed.
    EXPECT_EQ(hw_value(inst.get(), "pi5_hw_device"),
              access("/dev/video19", F_OK) == 0 ? "/dev/video19" : "");
    EXPECT_EQ(hw_value(inst.get(), "decoders_in_build"), R"(["h264_v4l2m2m"])");
    EXPECT_EQ(hw_value(inst.get(), "dmabuf"), "0");
    EXPECT_EQ(hw_value(inst.get(), "dmabuf_import"), "-1") << "no renderer has probed";
}

} // namespace
