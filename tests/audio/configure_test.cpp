// SPDX-License-Identifier: MIT
// Format announcements: PCM reconfiguration, the passthrough request with
// its capability check, codec mapping and PCM fallback, discontinuities, and
// IEC958 against the daemon's passthrough sink (accepted, refused, no answer)
// with the bursts checked byte for byte in what the sink's PCM wrote.
#include <ftw.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "audio_env.h"
#include "audio/seams.h"

using nlohmann::json;

namespace {

std::vector<float> pcm(int frames)
{
    return std::vector<float>((size_t)frames * 2, 0.1f);
}

int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
    return remove(path);
}

} // namespace

TEST(Configure, PcmRestartsOnlyWhenTheFormatChanges)
{
    mavo_instance *inst = make_inst("\"audio\":\"virtual\"");
    mavo_audio *a = &inst->audio;
    EXPECT_EQ(lb_audio_configure(nullptr, 48000, 2, 3), MAVO_EINVAL);

    ASSERT_EQ(write_frames(inst, pcm(480), 480, 0), MAVO_OK);
    struct row {
        int rate, channels;
        bool restarts;
        int want_rate, want_channels;
    };
    const row rows[] = {
        {48000, 2, false, 48000, 2},
        {44100, 2, true, 44100, 2},
        {44100, 2, false, 44100, 2},
        {44100, 6, true, 44100, 6},
        {500000, 12, true, 384000, 8}, // clamped by the start
    };
    int64_t configs = a->count.configs;
    for (const row &r : rows) {
        SCOPED_TRACE(r.rate * 100 + r.channels);
        if (a->host.frames_written == 0)
            ASSERT_EQ(write_frames(inst,
                                   std::vector<float>((size_t)480 * a->host.channels, 0.1f),
                                   480, 0),
                      MAVO_OK);
        ASSERT_EQ(lb_audio_configure(inst, r.rate, r.channels, 3), MAVO_OK);
        EXPECT_EQ(a->count.configs, ++configs);
        // A restart stops and starts: the frames written so far are gone.
        EXPECT_EQ(a->host.frames_written == 0, r.restarts);
        json rep = audio_report(inst);
        EXPECT_EQ(rep["rate"], r.want_rate);
        EXPECT_EQ(rep["channels"], r.want_channels);
        EXPECT_EQ(rep["mode"], "virtual");
        EXPECT_EQ(rep["format"], "pcm-f32");
    }

    // Only interleaved float is accepted; the failure is the instance's last error.
    EXPECT_EQ(lb_audio_configure(inst, 48000, 2, 8), MAVO_EUNSUPPORTED);
    EXPECT_EQ(a->count.configs, configs);
    EXPECT_EQ(mavo_last_error_code(inst), MAVO_EUNSUPPORTED);
    EXPECT_STREQ(mavo_last_error(inst),
                 "audio_configure: sample_fmt 8, only interleaved float (3) is accepted");
    EXPECT_EQ(lb_audio_configure(inst, 48000, 2, 3), MAVO_OK);
    EXPECT_EQ(mavo_last_error_code(inst), MAVO_EUNSUPPORTED); // never cleared
    json st = stats_report(inst);
    EXPECT_EQ(st["audio_configs"], a->count.configs);
    mavo_destroy(inst);
}

TEST(Configure, ListHasSplitsAtCommasAndSpaces)
{
    std::string long_list = std::string(120, 'x') + ",ac3,dts"; // dts lies past byte 127
    struct row {
        const char *list;
        const char *name;
        int want;
    };
    const row rows[] = {
        {"ac3, eac3", "eac3", 1},  {"ac3, eac3", "ac3", 1},   {"ac3, eac3", "dts", 0},
        {"ac3,,  ,dts", "dts", 1}, {" ,ac3", "ac3", 1},       {"AC3", "ac3", 0},
        {"ac3x", "ac3", 0},        {"dts all", "truehd", 1},   {"", "ac3", 0},
        {"ac3", "", 0},            {long_list.c_str(), "ac3", 1}, {long_list.c_str(), "dts", 0},
        {nullptr, "ac3", 0},       {"ac3", nullptr, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.list ? r.list : "(null)") + " / " + (r.name ? r.name : "(null)"));
        EXPECT_EQ(mavo_au_list_has(r.list, r.name), r.want);
    }
}

TEST(Configure, PassthroughChecksFormatCapabilityAndCodec)
{
    struct row {
        const char *spdif;
        const char *codec;
        int sample_fmt;
        int result;
        int refusals, accepts;
        const char *format;  // after the call
        const char *reason;  // null: not checked
    };
    const row rows[] = {
        {"ac3, eac3", "eac3", 1, MAVO_OK, 0, 1, "eac3", nullptr},
        {"ac3, eac3", "dts", 1, MAVO_EUNSUPPORTED, 1, 0, "pcm-f32",
         "iec958 dts not in the sink capability list (spdif=\"ac3, eac3\")"},
        {"ac3, eac3", "ac3", 3, MAVO_EUNSUPPORTED, 1, 0, "pcm-f32", nullptr},
        {"all", "truehd", 1, MAVO_OK, 0, 1, "truehd", nullptr},
        {"", "ac3", 1, MAVO_EUNSUPPORTED, 1, 0, "pcm-f32",
         "iec958 ac3 not in the sink capability list (spdif=\"\")"},
        // Capable by the list, but no codec number: back to PCM.
        {"all", "dtshd", 1, MAVO_EUNSUPPORTED, 0, 0, "pcm-f32",
         "virtual clock by config (mode=virtual)"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.spdif) + " / " + r.codec);
        mavo_instance *inst = make_inst("\"audio\":\"virtual\",\"audio_rate\":44100,\"spdif\":\"" +
                                        std::string(r.spdif) + "\"");
        mavo_audio *a = &inst->audio;
        ASSERT_EQ(write_frames(inst, pcm(100), 100, 0), MAVO_OK);
        EXPECT_EQ(lb_audio_configure_ex(inst, 48000, 2, r.sample_fmt, 0, r.codec), r.result);
        json rep = audio_report(inst);
        EXPECT_EQ(rep["iec_refusals"], r.refusals);
        EXPECT_EQ(rep["iec_accepts"], r.accepts);
        EXPECT_EQ(rep["format"], r.format);
        if (r.reason)
            EXPECT_EQ(rep["reason"], r.reason);
        if (r.refusals) // refused before anything started: the stream is untouched
            EXPECT_EQ(a->host.frames_written, 100);
        if (!strcmp(r.codec, "dtshd"))
            EXPECT_EQ(rep["rate"], 44100); // the configured rate, not the call's
        mavo_destroy(inst);
    }
}

TEST(Configure, PassthroughCodecRates)
{
    struct row {
        const char *codec;
        int rate;
        int codec_no;
        int codec_rate;
    };
    const row rows[] = {{"ac3", 48000, 3, 48000},     {"dts", 44100, 2, 44100},
                        {"eac3", 192000, 6, 48000},   {"truehd", 192000, 7, 48000},
                        {"truehd", 192001, 7, 48000}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.codec);
        mavo_instance *inst = make_inst("\"audio\":\"virtual\",\"spdif\":\"all\"");
        mavo_audio *a = &inst->audio;
        int64_t configs = a->count.configs;
        ASSERT_EQ(lb_audio_configure_ex(inst, r.rate, 2, 1, 12345, r.codec), MAVO_OK);
        EXPECT_EQ(a->host.iec_codec, r.codec_no);
        EXPECT_EQ(a->host.codec_rate, r.codec_rate);
        EXPECT_EQ(a->host.frame_bytes, 4);
        EXPECT_EQ(a->count.configs, configs + 1);
        json rep = audio_report(inst);
        EXPECT_EQ(rep["format"], r.codec);
        EXPECT_EQ(rep["rate"], r.rate);
        EXPECT_EQ(rep["iec_accepts"], 1);
        // Back to PCM, even with the same rate and channels.
        ASSERT_EQ(lb_audio_configure(inst, r.rate, 2, 3), MAVO_OK);
        EXPECT_EQ(audio_report(inst)["format"], "pcm-f32");
        EXPECT_EQ(a->host.iec_codec, 0);
        mavo_destroy(inst);
    }
    // A null codec name is a PCM announcement.
    mavo_instance *inst = make_inst("\"audio\":\"virtual\"");
    EXPECT_EQ(lb_audio_configure_ex(nullptr, 48000, 2, 1, 0, "ac3"), MAVO_EINVAL);
    EXPECT_EQ(lb_audio_configure_ex(inst, 32000, 2, 3, 0, nullptr), MAVO_OK);
    EXPECT_EQ(audio_report(inst)["rate"], 32000);
    EXPECT_EQ(lb_audio_configure_ex(inst, 32000, 2, 1, 0, nullptr), MAVO_EUNSUPPORTED);
    mavo_destroy(inst);
}

// Rates and channel counts at the ends of int32 reach the ring only through
// the start's clamps (8000..384000 Hz, 1..8 channels): the largest ring is
// one second of 384 kHz x 8 channels, and non-positive values change nothing.
TEST(Configure, HostileRatesAndChannelsAreClampedBeforeTheRing)
{
    mavo_instance *inst = make_inst("\"audio\":\"virtual\",\"spdif\":\"all\"");
    mavo_audio *a = &inst->audio;
    const struct {
        int rate, channels;
        int ring_frames, frame_bytes;
    } rows[] = {
        {INT_MAX, INT_MAX, 384000, 32}, {384001, 9, 384000, 32}, {7999, 1, 8000, 4},
        {1, 1, 8000, 4},                {INT_MIN, INT_MIN, 8000, 4}, {-1, 0, 8000, 4},
        {44100, 2, 44100, 8},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << r.rate << " Hz x " << r.channels);
        EXPECT_EQ(lb_audio_configure(inst, r.rate, r.channels, 3), MAVO_OK);
        EXPECT_EQ(a->rt.ring_frames, r.ring_frames);
        EXPECT_EQ(a->host.frame_bytes, r.frame_bytes);
        ASSERT_NE(a->rt.ring, nullptr);
    }
    // Passthrough takes the same road with the codec's rate derived from it.
    EXPECT_EQ(lb_audio_configure_ex(inst, INT_MAX, INT_MAX, 1, 0, "eac3"), MAVO_OK);
    EXPECT_EQ(a->rt.ring_frames, 384000);
    EXPECT_EQ(lb_audio_configure_ex(inst, INT_MIN, -1, 1, 0, "ac3"), MAVO_OK);
    EXPECT_EQ(a->rt.ring_frames, 8000);
    EXPECT_EQ(write_frames(inst, pcm(480), 480, 0), MAVO_OK);
    mavo_destroy(inst);
}

TEST(Configure, DiscontinuitiesAreOnlyCounted)
{
    EXPECT_EQ(lb_audio_discontinuity(nullptr), MAVO_EINVAL);
    mavo_instance *inst = make_inst("\"audio\":\"virtual\"");
    ASSERT_EQ(write_frames(inst, pcm(480), 480, 0), MAVO_OK);
    ASSERT_EQ(mavo_audio_set_paused(inst, 1), MAVO_OK); // the clock stands
    int64_t clock = lb_audio_clock_now(inst);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(lb_audio_discontinuity(inst), MAVO_OK);
    json rep = audio_report(inst);
    EXPECT_EQ(rep["discontinuities"], 3);
    EXPECT_EQ(rep["frames_written"], 480);
    EXPECT_EQ(lb_audio_clock_now(inst), clock);
    mavo_destroy(inst);
}

TEST(Configure, AutoCapabilityComesFromTheEldProbe)
{
    std::string dir = make_temp_dir("mavo-asound");
    ASSERT_FALSE(dir.empty());
    std::string card = dir + "/card0";
    mkdir(card.c_str(), 0755);
    FILE *f = fopen((card + "/eld#0.0").c_str(), "w");
    ASSERT_TRUE(f);
    fputs("monitor_present\t\t1\neld_valid\t\t1\nsad0_coding_type\t[0x2] AC-3\n", f);
    fclose(f);
    mavo_seam_asound_root(dir.c_str());
    mavo_instance *inst = make_inst("\"audio\":\"virtual\",\"spdif\":\"auto\"");
    EXPECT_EQ(mavo_au_spdif_capable(inst, "ac3"), 1);
    EXPECT_EQ(mavo_au_spdif_capable(inst, "dts"), 0);
    EXPECT_EQ(lb_audio_configure_ex(inst, 48000, 2, 1, 0, "ac3"), MAVO_OK);
    EXPECT_EQ(lb_audio_configure_ex(inst, 48000, 2, 1, 0, "dts"), MAVO_EUNSUPPORTED);
    EXPECT_EQ(audio_report(inst)["reason"],
              "iec958 dts not in the sink capability list (spdif=\"auto\")");
    mavo_seam_asound_root("/nonexistent/mavo/asound");
    EXPECT_EQ(mavo_au_spdif_capable(inst, "ac3"), 0); // no HDMI sink: nothing
    mavo_seam_asound_root(nullptr);
    EXPECT_EQ(mavo_au_spdif_capable(nullptr, "ac3"), 0);
    EXPECT_EQ(mavo_au_spdif_capable(inst, nullptr), 0);
    mavo_destroy(inst);
    nftw(dir.c_str(), remove_entry, 8, FTW_DEPTH | FTW_PHYS);
}

// --- against the daemon's passthrough sink ---------------------------------

namespace {

// One IEC 61937 burst of an AC-3 frame (1536 stereo 16-bit frames): the
// preamble, then a payload that differs from burst to burst.
std::vector<uint8_t> burst(int k, int frames = 1536)
{
    std::vector<uint8_t> b((size_t)frames * 4);
    const uint8_t pre[8] = {0x72, 0xF8, 0x1F, 0x4E, 0x01, (uint8_t)k, 0x00, 0x38};
    std::copy(pre, pre + 8, b.begin());
    for (size_t i = 8; i < b.size(); i++)
        b[i] = (uint8_t)(i * 31 + (size_t)k * 7 + i / 251);
    return b;
}

std::vector<uint8_t> read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

} // namespace

class Passthrough : public on_daemon<> {};

TEST_F(Passthrough, AcceptedBurstsArriveUnchanged)
{
    for (const char *codec : {"ac3", "dts"}) {
        SCOPED_TRACE(codec);
        mavo_instance *inst =
            make_inst("\"spdif\":\"ac3,dts\",\"audio_node\":\"mavo-iec-sink\"", false);
        testing::internal::CaptureStderr();
        int r = lb_audio_configure_ex(inst, 48000, 2, 1, 0, codec);
        std::string notes = testing::internal::GetCapturedStderr();
        ASSERT_EQ(r, MAVO_OK) << audio_report(inst).dump();
        std::string accepted = std::string("iec958 ") + codec + " accepted at 48000 Hz x 2 ch";
        json rep = audio_report(inst);
        EXPECT_EQ(rep["reason"], accepted);
        EXPECT_EQ(rep["format"], codec);
        EXPECT_EQ(rep["mode"], "sink");
        EXPECT_EQ(rep["active"], 1);
        EXPECT_EQ(rep["iec_accepts"], 1);
        EXPECT_EQ(inst->audio.pw.iec_state, 1);
        EXPECT_NE(notes.find("[mavo] audio: " + accepted + "\n"), std::string::npos) << notes;

        // Less than the ring holds, all at once: this sink's clock runs
        // slower than real time, so pacing would only overflow the ring.
        const int n = 24;
        for (int k = 0; k < n; k++) {
            std::vector<uint8_t> b = burst(k);
            const uint8_t *planes[1] = {b.data()};
            int bytes = (int)b.size();
            ASSERT_EQ(lb_audio_write(inst, planes, &bytes, 1536, k * 320000LL), MAVO_OK);
        }
        EXPECT_TRUE(wait_report(inst, 6000, [](const json &j) {
            return j["frames_consumed"] == 24 * 1536;
        }));
        rep = audio_report(inst);
        EXPECT_EQ(rep["iec_bursts"], n);
        EXPECT_EQ(rep["iec_bad"], 0);
        mavo_destroy(inst);

        // The sink's PCM writes the file behind what it plays; look until
        // every burst is there, whole and in order.
        std::string missing;
        int64_t until = mono_ns_now() + 8000000000LL;
        do {
            sleep_ms(100);
            std::vector<uint8_t> out = read_file(daemon_->iec_file());
            auto from = out.begin();
            missing.clear();
            for (int k = 0; k < n && missing.empty(); k++) {
                std::vector<uint8_t> b = burst(k);
                auto at = std::search(from, out.end(), b.begin(), b.end());
                if (at == out.end())
                    missing = "burst " + std::to_string(k) + " not found whole, in order, in " +
                              std::to_string(out.size()) + " bytes";
                else
                    from = at + (long)b.size();
            }
        } while (!missing.empty() && mono_ns_now() < until);
        EXPECT_EQ(missing, "");
    }
}

TEST_F(Passthrough, RefusedFormatsFallBackToPcm)
{
    struct row {
        const char *codec;
        int rate;
    };
    // E-AC-3 needs a 192 kHz carrier that the sink's 48 kHz PCM cannot take;
    // the sink does not list TrueHD.
    const row rows[] = {{"eac3", 192000}, {"truehd", 192000}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.codec);
        // A longer wait than the default: a refusal returns as soon as it arrives.
        const std::string cfg = "\"spdif\":\"all\",\"audio_node\":\"mavo-iec-sink\","
                                "\"audio_rate\":44100,\"iec_wait_ms\":3000";
        const std::string no_answer = std::string("iec958 ") + r.codec +
                                      ": no sink answered in 3000 ms (is iec958.codecs set on the "
                                      "HDMI node?)";
        // The sink's own answer, before any fallback. Now and then the session
        // manager leaves a new stream unlinked, so no refusal arrives and the
        // wait runs out (refused all the same); such a start is tried again.
        json rep;
        for (int attempt = 0; attempt < 4; attempt++) {
            mavo_instance *direct = make_inst(cfg);
            EXPECT_EQ(mavo_au_start_iec(direct, r.codec, r.rate, 2, r.rate / 4),
                      MAVO_EUNSUPPORTED);
            rep = audio_report(direct);
            EXPECT_EQ(rep["iec_refusals"], 1);
            EXPECT_EQ(rep["mode"], "sink"); // a refusal is no failure of the output
            EXPECT_EQ(rep["degraded"], 0);
            mavo_destroy(direct);
            if (rep["reason"] != no_answer)
                break;
        }
        EXPECT_EQ(rep["reason"], std::string("iec958 ") + r.codec + " refused: no node available");
        EXPECT_EQ(rep["active"], 0);

        // Through the table: refused (or unanswered), then PCM at the configured rate.
        mavo_instance *inst = make_inst(cfg);
        EXPECT_EQ(lb_audio_configure_ex(inst, r.rate, 2, 1, 0, r.codec), MAVO_EUNSUPPORTED);
        rep = audio_report(inst);
        EXPECT_EQ(rep["format"], "pcm-f32");
        EXPECT_EQ(rep["rate"], 44100);
        EXPECT_EQ(rep["mode"], "sink");
        EXPECT_EQ(rep["active"], 1);
        EXPECT_EQ(rep["reason"].get<std::string>().rfind("connected to PipeWire", 0), 0u);
        EXPECT_EQ(rep["iec_refusals"], 1);
        EXPECT_EQ(rep["iec_accepts"], 0);
        mavo_destroy(inst);
    }
}

// Without a session manager nothing links the stream, so no sink ever
// answers: the wait runs out.
TEST_F(Passthrough, NoAnswerRunsOutTheWait)
{
    pw_daemon lonely(pw_daemon::options::unlinked());
    std::string why;
    ASSERT_TRUE(lonely.start(&why)) << why;
    struct row {
        int wait_cfg;
        int waited;
    };
    const row rows[] = {{300, 300}, {0, 1500}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.wait_cfg);
        const std::string cfg = "\"spdif\":\"all\",\"audio_rate\":44100,\"iec_wait_ms\":" +
                                std::to_string(r.wait_cfg);
        mavo_instance *direct = make_inst(cfg);
        int64_t t0 = mono_ns_now();
        EXPECT_EQ(mavo_au_start_iec(direct, "ac3", 48000, 2, 48000), MAVO_EUNSUPPORTED);
        int64_t took_ms = (mono_ns_now() - t0) / 1000000;
        EXPECT_GE(took_ms, r.waited);
        EXPECT_LT(took_ms, r.waited + 500);
        json rep = audio_report(direct);
        EXPECT_EQ(rep["reason"], "iec958 ac3: no sink answered in " + std::to_string(r.waited) +
                                     " ms (is iec958.codecs set on the HDMI node?)");
        EXPECT_EQ(rep["iec_refusals"], 1);
        EXPECT_EQ(direct->audio.pw.iec_state, 0);
        mavo_destroy(direct);
    }
    mavo_instance *inst = make_inst("\"spdif\":\"all\",\"audio_rate\":44100,\"iec_wait_ms\":200");
    EXPECT_EQ(lb_audio_configure_ex(inst, 48000, 2, 1, 0, "ac3"), MAVO_EUNSUPPORTED);
    json rep = audio_report(inst);
    EXPECT_EQ(rep["format"], "pcm-f32");
    EXPECT_EQ(rep["rate"], 44100);
    // Nothing links the stream: not connected, the reason says so, and its
    // clock stands at the base while a link may still come (half a second)
    // and then runs on the wall clock, not on the frames written. Nothing
    // plays it, so nothing counts as an underrun.
    EXPECT_EQ(rep["reason"], "connected to PipeWire; the stream is not linked to a sink");
    EXPECT_EQ(rep["connected"], 0);
    std::vector<float> second((size_t)44100 * 2, 0.1f);
    int64_t before_write = mono_ns_now();
    ASSERT_EQ(write_frames(inst, second, 44100, 0), MAVO_OK);
    int64_t after_write = mono_ns_now();
    sleep_ms(300);
    EXPECT_EQ(lb_audio_clock_now(inst), 0);
    sleep_ms(500);
    const int64_t grace = 5000000;
    int64_t before_read = mono_ns_now();
    int64_t c = lb_audio_clock_now(inst);
    int64_t after_read = mono_ns_now();
    EXPECT_GE(c, (before_read - after_write) / 100 - grace);
    EXPECT_LE(c, (after_read - before_write) / 100 - grace);
    ASSERT_EQ(write_frames(inst, second, 44100, 0), MAVO_OK);
    rep = audio_report(inst);
    EXPECT_EQ(rep["connected"], 0);
    EXPECT_EQ(rep["underruns"], 0);
    mavo_destroy(inst);
    lonely.stop();
    need_daemon(); // back to the binary's daemon
}
