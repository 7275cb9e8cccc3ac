// SPDX-License-Identifier: MIT
// HDR (PQ, HLG) and wide-gamut video brought to the SDR BT.709 display, on
// the shader paths and the CPU conversion, against RGB computed from the
// published definitions (tone_ref.h).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tone_ref.h"
#include "video/gl_state.h"
#include "video_env.h"

namespace {

using namespace tone_ref;

// One path through the renderer. config is spliced into the JSON by test_config, so it holds bare
// keys with no comma at either end.
struct run {
    std::string name;
    std::string config; // extra keys
    // 0 keeps the dialect the instance chose when it was created; start acts on the value 2 alone.
    int shader_es;      // 2: GLSL ES 1.00 on the ES 3 context
    bool general;       // the general program (no variants)
    bool cpu;
};

// The order matters: PathsAgreeAndModes takes entries 0 and 3 as its GPU and CPU paths.
const run k_runs[] = {
    {"es3", "\"convert\":\"gpu\"", 0, false, false},
    {"es3 general program", "\"convert\":\"gpu\"", 0, true, false},
    {"glsl100", "\"convert\":\"gpu\"", 2, false, false},
    {"cpu", "\"convert\":\"cpu\"", 0, false, true},
};

// How a run shows in the test's output.
void PrintTo(const run &r, std::ostream *os)
{
    *os << r.name;
}

// Brings an already created instance to the state the run asks for. The ASSERT macros need a void
// function and return from this one only, so callers must test HasFatalFailure before they draw.
void start(instance_ptr &inst, const run &r)
{
    ASSERT_EQ(inst->gl.ready, 1) << inst->gl.reason;
    ASSERT_EQ(inst->gl.cpu.active, r.cpu ? 1 : 0);
    if (r.shader_es == 2)
        ASSERT_EQ(mavo_gl_init(inst, "{\"shader_es\":2}"), 0) << inst->gl.reason;
    // Set after any second mavo_gl_init and before the caller's first draw.
    if (r.general)
        inst->gl.no_variants = 1;
}

// Declares the colours of the frames presented next. In the callers, transfer code 16 goes with
// the PQ reference, 18 with HLG, and 1 and 14 with SDR. The matrix is fixed because code_chart
// encodes with the BT.2020 coefficients; another value would no longer match the reference. Fields
// not named here stay zero.
void set_colour(mavo_instance *inst, int trc_code, int primaries)
{
    lb_hdr_metadata hdr;
    memset(&hdr, 0, sizeof hdr);
    hdr.has_color = 1;
    hdr.color_transfer = trc_code;
    hdr.color_primaries = primaries;
    hdr.matrix = 9;
    ASSERT_EQ(lb_video_set_hdr(inst, &hdr), 0);
}

// Draws the chart and returns the largest difference from the reference.
int draw_and_compare(mavo_instance *inst, const chart &ch, int bits, trc t, double peak,
                     std::vector<uint8_t> *got_row = nullptr)
{
    // The wanted colours come from decoding the rounded codes, not from the chart's patches, so
    // the coding's own rounding is not counted as error. A grey of 0.5 in 8 bits is 16 + 109.5 =
    // 125.5, stored as 126, and is compared as 110 / 219, about 0.502.
    coded c = code_chart(ch, bits);
    frame_buf f = make_frame(c);
    // fr holds bare pointers into f's planes, so f has to outlive the present.
    lb_video_frame fr = f.frame();
    EXPECT_EQ(lb_video_present(inst, nullptr, &fr, 0, 0), 0);
    int W = 0, H = 0;
    std::vector<uint8_t> got = read_back(inst, &W, &H);
    EXPECT_EQ(W, f.w);
    EXPECT_EQ(H, k_h);
    // The EXPECTs above do not stop the function, and the loop below indexes got by W and the
    // chart's columns by x. 999 lies beyond any real difference of 8-bit values, and got_row is
    // left as it was.
    if (W != f.w || got.empty())
        return 999;
    int worst = 0;
    for (int x = 0; x < W; x++) {
        rgb want = display(decode(c, (size_t)x), t, peak);
        // Every row of the frame is the same, so the middle one serves whichever way up the
        // read-back is, and it is farthest from the top and bottom edges. With W = 64, column 3
        // starts at byte (8 * 64 + 3) * 4 = 2060.
        const uint8_t *p = got.data() + (size_t)(k_h / 2 * W + x) * 4;
        // display returns rounded codes, so the differences are whole numbers and the cast to int
        // drops nothing.
        int d = (int)std::max({std::fabs(p[0] - want.r), std::fabs(p[1] - want.g),
                               std::fabs(p[2] - want.b)});
        EXPECT_LE(d, 2) << "column " << x << ": got " << (int)p[0] << " " << (int)p[1] << " "
                        << (int)p[2] << ", want " << want.r << " " << want.g << " " << want.b;
        worst = std::max(worst, d);
    }
    if (got_row)
        got_row->assign(got.begin() + (size_t)(k_h / 2 * W) * 4,
                        got.begin() + (size_t)(k_h / 2 * W + W) * 4);
    return worst;
}

void run_charts(const run &r)
{
    struct chart_case {
        const char *name;
        chart ch;
        int bits;
        trc t;
        int trc_code;
        // The source peak handed to the reference curve; 0 for SDR, where display never reads it.
        double peak;
        const char *config; // extra keys of the instance
    };
    // Without the "hdr_peak" key the PQ cases expect a peak of 1000. A 4000 cd/m2 white is then
    // held at the end of the curve: bt2390 limits e1 to 1, t becomes 1, e2 equals max_lum, and the
    // result is 203 cd/m2, code 255. The case with the key set to 4000 expects the curve to
    // stretch over the whole range instead.
    const chart_case cases[] = {
        {"PQ grey ramp", grey_ramp(trc::pq), 10, trc::pq, 16, 1000, ""},
        {"HLG grey ramp", grey_ramp(trc::hlg), 10, trc::hlg, 18, 1000, ""},
        {"PQ bars 100", colour_bars(trc::pq, 100), 10, trc::pq, 16, 1000, ""},
        {"PQ bars 1000", colour_bars(trc::pq, 1000), 10, trc::pq, 16, 1000, ""},
        {"PQ bars 4000", colour_bars(trc::pq, 4000), 10, trc::pq, 16, 1000, ""},
        {"PQ bars 4000, peak 4000", colour_bars(trc::pq, 4000), 10, trc::pq, 16, 4000,
         ",\"hdr_peak\":4000"},
        {"HLG bars", colour_bars(trc::hlg, 1000), 10, trc::hlg, 18, 1000, ""},
        {"BT.2020 SDR chart, 10-bit", sdr_chart(), 10, trc::sdr, 1, 0, ""},
        {"BT.2020 SDR chart, 8-bit", sdr_chart(), 8, trc::sdr, 14, 0, ""},
    };
    for (const chart_case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " on " + r.name);
        // c.config is either empty or starts with its own comma, so it can follow r.config
        // directly.
        instance_ptr inst(test_config(false, r.config + c.config));
        start(inst, r);
        // A fatal failure in start ends the remaining charts of this run too.
        if (testing::Test::HasFatalFailure())
            return;
        set_colour(inst, c.trc_code, 9);
        int worst = draw_and_compare(inst, c.ch, c.bits, c.t, c.peak);
        printf("  %-28s %-20s max difference %d\n", c.name, r.name.c_str(), worst);
        std::string info = mavo_gl_info_json(inst);
        const char *tr = c.t == trc::pq ? "pq" : c.t == trc::hlg ? "hlg" : "sdr";
        // The report is searched as plain text, so these checks also depend on its having no space
        // after the colon.
        EXPECT_NE(info.find(std::string("\"transfer\":\"") + tr + "\""), std::string::npos) << info;
        EXPECT_NE(info.find("\"primaries\":\"bt2020\""), std::string::npos) << info;
        // SDR input gets no tone curve, but its BT.2020 colours must still be brought into BT.709,
        // hence a mode name of its own.
        EXPECT_NE(info.find(c.t == trc::sdr ? "\"tone_mapping\":\"gamut\""
                                            : "\"tone_mapping\":\"bt2390\""),
                  std::string::npos)
            << info;
    }
}

} // namespace

// The charts on each path of the ES 3 context: its own variants, the general
// program, GLSL ES 1.00 and the CPU conversion.
class ToneMappingCharts : public testing::TestWithParam<run> {};

TEST_P(ToneMappingCharts, MatchTheReference)
{
    MAVO_REQUIRE_EGL();
    run_charts(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Paths, ToneMappingCharts, testing::ValuesIn(k_runs),
                         [](const testing::TestParamInfo<run> &i) {
                             std::string n = i.param.name;
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter's name: "es3 general program" becomes
                             // "es3_general_program". The results must also stay distinct.
                             for (char &c : n)
                                 if (c == ' ')
                                     c = '_';
                             return n;
                         });

TEST(Es2Child, ToneMappedChartsOnEs2Context)
{
    if (!getenv("MAVO_TEST_ES2_CHILD"))
        GTEST_SKIP() << "runs in the ES 2 child process";
    MAVO_REQUIRE_EGL();
    for (bool cpu : {false, true}) {
        // shader_es is 0 here, so start does not initialise the renderer again and the ES 2
        // context's own choice of dialect is tested.
        run r{cpu ? "cpu on es2" : "es2", cpu ? "\"convert\":\"cpu\"" : "\"convert\":\"gpu\"", 0,
              false, cpu};
        instance_ptr inst(test_config(false, r.config));
        start(inst, r);
        if (testing::Test::HasFatalFailure())
            return;
        set_colour(inst, 16, 9);
        draw_and_compare(inst, colour_bars(trc::pq, 1000), 10, trc::pq, 1000);
        // The same instance goes from PQ to HLG and from 32 columns to 64, so both the new
        // transfer and the new size have to take effect between two frames.
        set_colour(inst, 18, 9);
        draw_and_compare(inst, grey_ramp(trc::hlg), 10, trc::hlg, 1000);
    }
}

// The GPU and CPU paths agree with each other, and "off" and "clip" do what
// they say: "off" is the colour matrix alone, "clip" keeps colours in range
// without the knee (a 4000 cd/m2 white clips to the display's white).
TEST(ToneMapping, PathsAgreeAndModes)
{
    MAVO_REQUIRE_EGL();
    chart bars = colour_bars(trc::pq, 4000);
    std::vector<uint8_t> gpu, cpu;
    // Each path may be 2 off the reference, which would allow the two to lie 4 apart; the direct
    // comparison below holds them to 2.
    for (int k : {0, 3}) {
        instance_ptr inst(test_config(false, k_runs[k].config));
        start(inst, k_runs[k]);
        if (testing::Test::HasFatalFailure())
            return;
        set_colour(inst, 16, 9);
        draw_and_compare(inst, bars, 10, trc::pq, 1000, k == 0 ? &gpu : &cpu);
    }
    // Fatal because the loop indexes cpu by gpu's size.
    ASSERT_EQ(gpu.size(), cpu.size());
    for (size_t i = 0; i < gpu.size(); i++)
        EXPECT_LE(std::abs((int)gpu[i] - (int)cpu[i]), 2) << "component " << i;

    for (const char *conv : {"gpu", "cpu"}) {
        SCOPED_TRACE(conv);
        // "off": the codes read with the matrix only.
        instance_ptr off(test_config(false, std::string("\"convert\":\"") + conv +
                                                "\",\"tone_mapping\":\"off\""));
        ASSERT_EQ(off->gl.ready, 1);
        set_colour(off, 16, 9);
        coded c = code_chart(bars, 10);
        frame_buf f = make_frame(c);
        lb_video_frame fr = f.frame();
        ASSERT_EQ(lb_video_present(off, nullptr, &fr, 0, 0), 0);
        std::vector<uint8_t> got = read_back(off);
        ASSERT_EQ(got.size(), (size_t)f.w * k_h * 4);
        // Reads the first row of the read-back, which will do since all rows are equal. The signal
        // is scaled to 255 with no transfer applied: column 16, the 4000 cd/m2 white, has a signal
        // of about 0.90 and should read about 230, not 255.
        for (int x = 0; x < f.w; x++) {
            rgb e = decode(c, (size_t)x);
            const uint8_t *p = got.data() + (size_t)x * 4;
            EXPECT_LE(std::fabs(p[0] - std::round(255 * std::clamp(e.r, 0.0, 1.0))), 1) << x;
            EXPECT_LE(std::fabs(p[2] - std::round(255 * std::clamp(e.b, 0.0, 1.0))), 1) << x;
        }
        std::string info = mavo_gl_info_json(off);
        EXPECT_NE(info.find("\"tone_mapping\":\"off\""), std::string::npos) << info;

        // "clip": white of 4000 cd/m2 (column 0 of the full-level bars) is 255,
        // and a grey below the white keeps its level.
        instance_ptr clip(test_config(false, std::string("\"convert\":\"") + conv +
                                                 "\",\"tone_mapping\":\"clip\""));
        set_colour(clip, 16, 9);
        chart grey;
        grey.patch.assign(16, {pq_oetf_inv(4000), pq_oetf_inv(4000), pq_oetf_inv(4000)});
        grey.patch[1] = {pq_oetf_inv(50), pq_oetf_inv(50), pq_oetf_inv(50)};
        coded g = code_chart(grey, 10);
        frame_buf gf = make_frame(g);
        // fr now points into gf's planes, which live to the end of this pass.
        fr = gf.frame();
        ASSERT_EQ(lb_video_present(clip, nullptr, &fr, 0, 0), 0);
        got = read_back(clip);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got[0], 255);
        // The wanted level again starts from the stored code. 50 cd/m2 over the 203 cd/m2 white is
        // about 0.246, and the 1 / 2.4 power makes that about code 142. got[4 + 1] is the green of
        // column 1.
        rgb e = decode(g, 1);
        double want = std::round(255 * std::pow(pq_eotf(e.g) / 203.0, 1 / 2.4));
        EXPECT_LE(std::fabs(got[4 + 1] - want), 2) << want;
        info = mavo_gl_info_json(clip);
        EXPECT_NE(info.find("\"tone_mapping\":\"clip\""), std::string::npos) << info;
    }
}

// The stream's peak (mavo_video_set_hdr_peak) is mapped from when the key
// "hdr_peak" is not set, and the key wins when it is; a value out of range is
// refused and changes nothing.
TEST(ToneMapping, StreamPeakAndTheKey)
{
    MAVO_REQUIRE_EGL();
    chart bars = colour_bars(trc::pq, 4000);
    // want serves twice, as the peak of the reference curve and as the number expected in the
    // report.
    struct peak_case {
        const char *config;
        double want;
        const char *source;
    } cases[] = {{"", 4000, "stream"}, {",\"hdr_peak\":2000", 2000, "config"}};
    for (const peak_case &c : cases) {
        SCOPED_TRACE(c.source);
        instance_ptr inst(test_config(false, std::string("\"convert\":\"gpu\"") + c.config));
        ASSERT_EQ(inst->gl.ready, 1) << inst->gl.reason;
        set_colour(inst, 16, 9);
        ASSERT_EQ(mavo_video_set_hdr_peak(inst, 4000), 0);
        // Both refused calls come after the accepted 4000 and before the draw, so a refused value
        // that was stored anyway would show in the picture or the report when the stream's peak is
        // in use.
        EXPECT_EQ(mavo_video_set_hdr_peak(inst, -1), MAVO_EINVAL);
        EXPECT_EQ(mavo_video_set_hdr_peak(inst, 10001), MAVO_EINVAL);
        draw_and_compare(inst, bars, 10, trc::pq, c.want);
        std::string info = mavo_gl_info_json(inst);
        // The cast to int matters: std::to_string of a double would give "4000.000000". The search
        // also needs the source to follow the peak directly in the report.
        EXPECT_NE(info.find("\"hdr_peak\":" + std::to_string((int)c.want) +
                            ",\"hdr_peak_source\":\"" + c.source + "\""),
                  std::string::npos)
            << info;
    }
}
