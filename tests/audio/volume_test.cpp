// SPDX-License-Identifier: MIT
// Volume and mute of the output: heard on the sink's monitor and shown in
// the stream's own properties, followed when the session's mixer changes
// them, and applied by the back end itself where no stream control carries
// them (never to a passthrough bitstream).
#include <algorithm>
#include <cmath>

#include "audio_env.h"

using nlohmann::json;

namespace {

const double kToneRms = 0.5 / std::sqrt(2.0); // a sine of amplitude 0.5

double db(double ratio)
{
    return 20.0 * std::log10(ratio);
}

// One stretch of sound in a capture: its frames and its level.
struct burst {
    int64_t first, frames;
    double rms;
};

// The stretches of sound in mono, apart by more than a tenth of a second of
// silence (a cycle the machine held up inside one does not split it). Each
// level is the median over whole 10 ms blocks (ten periods of the 1 kHz
// sine) away from its edges, so that such a cycle does not move it either.
std::vector<burst> bursts_of(const std::vector<float> &mono)
{
    std::vector<burst> out;
    const int64_t gap = 4800, block = 480, edge = 2400;
    int64_t n = (int64_t)mono.size(), i = 0;
    while (i < n) {
        while (i < n && std::fabs(mono[(size_t)i]) < 1e-4f)
            i++;
        if (i >= n)
            break;
        int64_t first = i, last = i;
        for (int64_t quiet = 0; i < n && quiet < gap; i++) {
            if (std::fabs(mono[(size_t)i]) >= 1e-4f) {
                last = i;
                quiet = 0;
            } else {
                quiet++;
            }
        }
        burst b{first, last - first + 1, 0.0};
        std::vector<double> levels;
        for (int64_t at = first + edge; at + block <= last - edge; at += block)
            levels.push_back(capture_rms(mono, at, block));
        if (!levels.empty()) {
            std::nth_element(levels.begin(), levels.begin() + (long)levels.size() / 2,
                             levels.end());
            b.rms = levels[levels.size() / 2];
        }
        out.push_back(b);
    }
    return out;
}

// The stream's volume properties as the daemon shows them (pw-dump).
json stream_params(const std::string &node_name)
{
    json dump = pw_dump();
    for (const auto &o : dump) {
        if (o.value("type", "") != "PipeWire:Interface:Node" ||
            o["info"]["props"].value("node.name", "") != node_name)
            continue;
        for (const auto &p : o["info"]["params"]["Props"])
            if (p.contains("channelVolumes"))
                return p;
    }
    return json();
}

class VolumeSink : public on_daemon<> {
protected:
    // Writes a burst of tone at once and waits until the stream has taken
    // it and the graph has played it out.
    void play_burst(mavo_instance *inst, sine_source &src, int frames)
    {
        int64_t taken = audio_report(inst)["frames_consumed"].get<int64_t>() + frames;
        ASSERT_EQ(write_frames(inst, src.next(frames), frames, pts_), MAVO_OK);
        pts_ += (int64_t)frames * 10000000 / 48000;
        for (int i = 0; i < 300 && audio_report(inst)["frames_consumed"] < taken; i++)
            sleep_ms(5);
        EXPECT_EQ(audio_report(inst)["frames_consumed"], taken);
        sleep_ms(150);
    }

    int64_t pts_ = 0;
};

} // namespace

// Bursts of one tone, each played out before the next change: full volume,
// half, muted, unmuted (the volume kept), then a mixer's change on the
// stream. The levels heard are the gains asked for, the daemon shows the
// values as the stream's own, and the report follows the mixer.
TEST_F(VolumeSink, LevelsHeardAreTheStreamsOwnControls)
{
    pw_capture cap(8);
    mavo_instance *inst = start_playing(cap);
    ASSERT_TRUE(inst);
    const int frames = 14400; // 0.3 s
    sine_source src(1000, 0.5f, 48000, 2);

    json rep = audio_report(inst);
    EXPECT_EQ(rep["volume"], 1.0);
    EXPECT_EQ(rep["mute"], 0);
    EXPECT_EQ(rep["volume_control"], "stream");
    play_burst(inst, src, frames);

    ASSERT_EQ(mavo_audio_set_volume(inst, 0.5f), MAVO_OK);
    play_burst(inst, src, frames);

    ASSERT_EQ(mavo_audio_set_mute(inst, 1), MAVO_OK);
    play_burst(inst, src, frames);
    rep = audio_report(inst);
    EXPECT_EQ(rep["volume"], 0.5);
    EXPECT_EQ(rep["mute"], 1);
    json props = stream_params(inst->cfg.audio_name);
    ASSERT_TRUE(props.is_object()) << "no volume properties on the stream's node";
    EXPECT_EQ(props["channelVolumes"], json::array({0.5, 0.5})) << props.dump();
    EXPECT_EQ(props["mute"], true) << props.dump();

    ASSERT_EQ(mavo_audio_set_mute(inst, 0), MAVO_OK);
    play_burst(inst, src, frames);

    // The session's mixer turns the stream down to a quarter.
    std::string id = std::to_string(rep["node_id"].get<uint32_t>());
    const char *mixer[] = {"pw-cli", "set-param", id.c_str(), "Props",
                           "{ \"channelVolumes\": [ 0.25, 0.25 ] }", nullptr};
    std::string out;
    ASSERT_TRUE(pw_daemon::run_tool(mixer, 5000, &out)) << out;
    EXPECT_TRUE(wait_report(inst, 2000, [](const json &j) { return j["volume"] == 0.25; }))
        << audio_report(inst).dump();
    EXPECT_EQ(audio_report(inst)["mute"], 0);
    play_burst(inst, src, frames);
    cap.stop();
    mavo_destroy(inst);

    std::vector<burst> b = bursts_of(cap.left(0, (int64_t)cap.samples().size() / 2));
    // The muted burst was taken and played, and nothing of it was heard.
    ASSERT_EQ(b.size(), 4u) << "full, half, (muted), unmuted, mixer's quarter";
    for (const burst &x : b)
        EXPECT_NEAR((double)x.frames, frames, 48.0);
    EXPECT_GT(b[2].first - (b[1].first + b[1].frames), frames);
    EXPECT_NEAR(b[0].rms, kToneRms, 1e-3);
    EXPECT_NEAR(db(b[1].rms / b[0].rms), -6.0206, 0.1);
    EXPECT_NEAR(db(b[2].rms / b[0].rms), -6.0206, 0.1); // unmuted at the volume kept
    EXPECT_NEAR(db(b[3].rms / b[0].rms), -12.0412, 0.1);
    RecordProperty("half_db", std::to_string(db(b[1].rms / b[0].rms)));
}

// Where no stream control carries them, the back end scales what it takes
// from the ring itself; a passthrough bitstream is passed as it is. Values
// outside the range are refused and change nothing.
TEST(Volume, SoftwareGainAndRefusals)
{
    struct row {
        const char *opts;
        float volume;
        int mute;
        float gain; // of what the callback delivers
        const char *control;
    } rows[] = {
        {"{\"mode\":1}", 1.0f, 0, 1.0f, "software"},
        {"{\"mode\":1}", 0.5f, 0, 0.5f, "software"},
        {"{\"mode\":1}", 0.5f, 1, 0.0f, "software"},
        {"{\"mode\":1}", 2.0f, 0, 2.0f, "software"},
        {"{\"mode\":1,\"iec\":3,\"iec_fmt\":\"ac3\"}", 0.5f, 1, 1.0f, "none"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.opts) + " volume " + std::to_string(r.volume) + " mute " +
                     std::to_string(r.mute));
        mavo_instance *inst = make_inst("\"audio\":\"virtual\"");
        ASSERT_EQ(mavo_audio_init(inst, r.opts), MAVO_OK);
        ASSERT_EQ(mavo_audio_set_volume(inst, r.volume), MAVO_OK);
        ASSERT_EQ(mavo_audio_set_mute(inst, r.mute), MAVO_OK);
        json rep = audio_report(inst);
        EXPECT_EQ(rep["volume"], r.volume);
        EXPECT_EQ(rep["mute"], r.mute);
        EXPECT_EQ(rep["volume_control"], r.control);
        // Written as a sink writes (the test drains the ring as the
        // callback does).
        inst->audio.host.mode = MAVO_AUDIO_SINK;
        mavo_audio *a = &inst->audio;
        const int n = 64, words = n * a->host.frame_bytes / 4;
        std::vector<float> in((size_t)words), got((size_t)words, -1.0f);
        for (int i = 0; i < words; i++)
            in[(size_t)i] = 0.25f * (float)((i % 7) - 3) + 0.01f;
        const uint8_t *planes[1] = {reinterpret_cast<const uint8_t *>(in.data())};
        int bytes = n * a->host.frame_bytes;
        ASSERT_EQ(lb_audio_write(inst, planes, &bytes, n, 0), MAVO_OK);
        ASSERT_EQ(mavo_au_ring_read(a, reinterpret_cast<uint8_t *>(got.data()), n), n);
        int bad = 0;
        for (int i = 0; i < words; i++)
            bad += got[(size_t)i] != in[(size_t)i] * r.gain;
        EXPECT_EQ(bad, 0);
        mavo_destroy(inst);
    }

    mavo_instance *inst = make_inst("\"audio\":\"off\"");
    EXPECT_EQ(audio_report(inst)["volume_control"], "none");
    ASSERT_EQ(mavo_audio_set_volume(inst, 0.25f), MAVO_OK);
    for (float bad : {-0.01f, MAVO_AUDIO_VOLUME_MAX * 1.01f, NAN, INFINITY})
        EXPECT_EQ(mavo_audio_set_volume(inst, bad), MAVO_EINVAL) << bad;
    EXPECT_EQ(audio_report(inst)["volume"], 0.25);
    // Kept through a restart in another mode.
    ASSERT_EQ(mavo_audio_init(inst, "{\"mode\":1}"), MAVO_OK);
    EXPECT_EQ(audio_report(inst)["volume"], 0.25);
    mavo_destroy(inst);
}
