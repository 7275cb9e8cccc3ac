// SPDX-License-Identifier: MIT
// The sink's card follows the graph on the daemon the stream plays to: on
// the first connection and on the one made after the daemon came back,
// where the library connects everything anew without a call of the host's.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "audio_env.h"
#include "audio/seams.h"
#include "audio/sink_card.h"

using nlohmann::json;

namespace {

const char *const k_stream = "mavo-card-follow";
const char *const k_card_sink = "mavo-test-sink-51"; // on card 1 by its properties

// An HDMI ELD as the kernel's procfs gives it, with one format.
std::string eld_text(const char *coding)
{
    return std::string("monitor_present\t\t1\neld_valid\t\t1\nmonitor_name\t\tTEST\n"
                       "connection_type\t\tHDMI\neld_version\t\t[0x2] CEA-861D or below\n"
                       "speakers\t\t[0x1] FL/FR\nsad_count\t\t1\nsad0_coding_type\t") +
           coding + "\nsad0_channels\t\t2\nsad0_rates\t\t[0xe0] 32000 44100 48000\n";
}

int no_control(int)
{
    return -1;
}
int no_ioctl(int, unsigned long, void *)
{
    return -1;
}
void no_close(int) {}
const mavo_au_ctl_ops k_no_controls = {no_control, no_ioctl, no_close};

// Card 0 takes DTS, card 1 AC-3, as their ELD files say; no card has a
// control device.
class cards {
public:
    cards()
    {
        dir_ = make_temp_dir("mavo-cards");
        for (int card : {0, 1}) {
            std::string d = dir_ + "/card" + std::to_string(card);
            mkdir(d.c_str(), 0755);
            std::ofstream(d + "/eld#" + std::to_string(card) + ".0")
                << eld_text(card == 0 ? "[0x7] DTS" : "[0x2] AC-3");
        }
        mavo_seam_asound_root(dir_.c_str());
        mavo_seam_alsa_ctl(&k_no_controls);
    }
    ~cards()
    {
        mavo_seam_alsa_ctl(nullptr);
        mavo_seam_asound_root(nullptr);
        for (int card : {0, 1}) {
            std::string d = dir_ + "/card" + std::to_string(card);
            unlink((d + "/eld#" + std::to_string(card) + ".0").c_str());
            rmdir(d.c_str());
        }
        rmdir(dir_.c_str());
    }
    bool ok() const { return !dir_.empty(); }

private:
    std::string dir_;
};

// Links (or unlinks) the stream's two channels into the sink's, as a user's
// patchbay would; false when the tool failed.
bool patch(bool link, const char *sink)
{
    for (const char *ch : {"FL", "FR"}) {
        const std::string out = std::string(k_stream) + ":output_" + ch;
        const std::string in = std::string(sink) + ":playback_" + ch;
        const char *connect[] = {"pw-link", out.c_str(), in.c_str(), nullptr};
        const char *disconnect[] = {"pw-link", "-d", out.c_str(), in.c_str(), nullptr};
        std::string ignored;
        if (!pw_daemon::run_tool(link ? connect : disconnect, 3000, &ignored))
            return false;
    }
    return true;
}

bool wait_card(mavo_instance *inst, int card, int timeout_ms)
{
    for (int64_t until = mono_ns_now() + (int64_t)timeout_ms * 1000000;; sleep_ms(10)) {
        if (mavo_au_sink_card(inst) == card)
            return true;
        if (mono_ns_now() > until)
            return false;
    }
}

} // namespace

// The stream plays to the plain sink (on no card); a patchbay link into the
// 5.1 sink, which is on card 1, makes card 1's ELDs the ones that count,
// and its removal every card's again. The same holds on the connection the
// library makes once the daemon is back: the graph is followed on the new
// daemon, not on the one that died.
TEST(SinkFollow, CardFollowsTheStreamsLinksAcrossADaemonRestart)
{
    pw_daemon *daemon = need_daemon();
    if (!daemon)
        GTEST_SKIP();
    cards tree;
    ASSERT_TRUE(tree.ok());
    mavo_instance *inst = make_inst(std::string("\"spdif\":\"auto\",\"audio_name\":\"") +
                                    k_stream + "\",\"audio_node\":\"" + daemon->sink_name() +
                                    "\"");
    ASSERT_NE(inst, nullptr);
    const char *phases[] = {"first connection", "after the daemon came back"};
    for (const char *phase : phases) {
        SCOPED_TRACE(phase);
        int missed_before = 0;
        if (phase != phases[0]) {
            std::string why;
            missed_before = audio_report(inst)["missed_cycles"];
            daemon->kill_daemon();
            ASSERT_TRUE(wait_report(inst, 3000, [](const json &j) { return j["degraded"] == 1; }));
            ASSERT_TRUE(daemon->restart(&why)) << why;
            for (int i = 0; i < 500 && au_get(inst->audio.count.reconnects) < 1; i++)
                sleep_ms(10);
            ASSERT_EQ(au_get(inst->audio.count.reconnects), 1);
        }
        ASSERT_TRUE(wait_report(inst, 5000, stream_ready)) << audio_report(inst).dump();
        if (phase != phases[0]) {
            // The outage is no cycle the sink played without the stream: a
            // few cycles on, the new stream has missed none.
            sleep_ms(200);
            EXPECT_EQ(audio_report(inst)["missed_cycles"], missed_before);
        }
        EXPECT_TRUE(wait_card(inst, -1, 2000)) << mavo_au_sink_card(inst);
        EXPECT_EQ(mavo_au_spdif_capable(inst, "dts"), 1);
        EXPECT_EQ(mavo_au_spdif_capable(inst, "ac3"), 1);

        ASSERT_TRUE(patch(true, k_card_sink));
        EXPECT_TRUE(wait_card(inst, 1, 3000)) << mavo_au_sink_card(inst);
        EXPECT_EQ(mavo_au_spdif_capable(inst, "dts"), 0);
        EXPECT_EQ(mavo_au_spdif_capable(inst, "ac3"), 1);

        ASSERT_TRUE(patch(false, k_card_sink));
        EXPECT_TRUE(wait_card(inst, -1, 3000)) << mavo_au_sink_card(inst);
        EXPECT_EQ(mavo_au_spdif_capable(inst, "dts"), 1);
    }
    mavo_destroy(inst);
}
