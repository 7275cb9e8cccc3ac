// The player's audio through the back end: PCM, and AC-3 passed through as
// IEC 61937 bursts when asked for and accepted.
#include <gtest/gtest.h>

#include "tool_support.h"

using tool::json;

namespace {

class Audio : public ::testing::Test {
  protected:
    void SetUp() override
    {
        std::string why = tool::audio_missing();
        if (!why.empty())
            GTEST_SKIP() << why;
    }
};

// The sample's AC-3 track is 125 frames of 1536 samples at 48 kHz: passed
// through, each becomes one burst of 1536 stereo 16-bit words.
TEST_F(Audio, PassthroughOnlyWhenAskedForAndOffered)
{
    struct Case {
        std::vector<std::string> options;
        const char *format;
    } cases[] = {
        {{"--spdif", "ac3"}, "ac3"},
        {{"--spdif", "eac3,dts"}, "pcm-f32"},                     // not on the list: decoded
        {{"--spdif", "ac3", "--config", "{\"abi\":1}"}, "pcm-f32"}, // no passthrough in table 1
        {{}, "pcm-f32"},
    };
    for (const Case &c : cases) {
        std::string report = tool::temp_dir() + "/report.json";
        std::vector<std::string> args{"play", tool::sample(), "--untimed", "--quiet", "--audio",
                                      "virtual", "--report", report};
        args.insert(args.end(), c.options.begin(), c.options.end());
        tool::Run r = tool::mavo(args);
        ASSERT_EQ(r.status, 0) << r.err;
        json rep = tool::read_json(report);
        std::string what = c.options.empty() ? "no options" : c.options[1];
        EXPECT_EQ(rep["audio"]["format"], c.format) << what;
        if (std::string(c.format) == "ac3") {
            EXPECT_EQ(rep["player"]["audio_passthrough"], "ac3");
            EXPECT_EQ(rep["audio"]["iec_bursts"], 125);
            EXPECT_EQ(rep["audio"]["iec_bad"], 0);
            EXPECT_EQ(rep["audio"]["iec_accepts"], 1);
            EXPECT_EQ(rep["stats"]["audio_frames"], 125 * 1536);
        } else {
            EXPECT_EQ(rep["player"]["audio_passthrough"], "") << what;
            EXPECT_EQ(rep["audio"]["iec_bursts"], 0) << what;
            EXPECT_EQ(rep["stats"]["audio_frames"], 192000) << what;
        }
        EXPECT_EQ(rep["player"]["presented"], 100) << what;
    }
}

} // namespace
