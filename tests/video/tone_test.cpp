// SPDX-License-Identifier: MIT
// HDR (PQ, HLG) and wide-gamut video brought to the SDR BT.709 display, on
// the shader paths and the CPU conversion, against RGB computed here from the
// published definitions: the PQ EOTF of SMPTE ST 2084, the HLG OETF and OOTF
// of BT.2100, the BT.2020 to BT.709 matrix of BT.2087, the EETF of BT.2390
// (to a white of 203 cd/m2) on the largest channel, colours outside BT.709
// moved toward the grey of the same luminance, and the display gamma 2.4 of
// BT.1886.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "video/gl_state.h"
#include "video_env.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace {

// ---- The reference, in double precision ----

double pq_eotf(double e) // signal to cd/m2
{
    const double m1 = 0.1593017578125, m2 = 78.84375, c1 = 0.8359375, c2 = 18.8515625,
                 c3 = 18.6875;
    double p = std::pow(std::max(e, 0.0), 1.0 / m2);
    return 10000.0 * std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1.0 / m1);
}

double pq_oetf_inv(double nits) // cd/m2 to signal
{
    const double m1 = 0.1593017578125, m2 = 78.84375, c1 = 0.8359375, c2 = 18.8515625,
                 c3 = 18.6875;
    double y = std::pow(std::max(nits, 0.0) / 10000.0, m1);
    return std::pow((c1 + c2 * y) / (1.0 + c3 * y), m2);
}

const double hlg_a = 0.17883277, hlg_b = 1.0 - 4.0 * 0.17883277,
             hlg_c = 0.5 - 0.17883277 * std::log(4.0 * 0.17883277);

double hlg_oetf(double e)
{
    return e <= 1.0 / 12.0 ? std::sqrt(3.0 * e) : hlg_a * std::log(12.0 * e - hlg_b) + hlg_c;
}

double hlg_oetf_inv(double s)
{
    return s <= 0.5 ? s * s / 3.0 : (std::exp((s - hlg_c) / hlg_a) + hlg_b) / 12.0;
}

// BT.2390 EETF, source black and display black 0, display peak 203 cd/m2.
double bt2390(double nits, double src_peak)
{
    const double white = 203.0;
    double pw = pq_oetf_inv(src_peak);
    double e1 = std::min(pq_oetf_inv(nits) / pw, 1.0);
    double max_lum = pq_oetf_inv(white) / pw;
    if (max_lum >= 1.0)
        return pq_eotf(e1 * pw);
    double ks = 1.5 * max_lum - 0.5, e2 = e1;
    if (e1 >= ks) {
        double t = (e1 - ks) / (1.0 - ks);
        e2 = (2 * t * t * t - 3 * t * t + 1) * ks + (t * t * t - 2 * t * t + t) * (1 - ks) +
             (-2 * t * t * t + 3 * t * t) * max_lum;
    }
    return pq_eotf(e2 * pw);
}

enum class trc { sdr, pq, hlg };

// BT.2020 Y'CbCr coefficients.
const double kr = 0.2627, kb = 0.0593, kg = 1.0 - kr - kb;

struct rgb {
    double r, g, b;
};

// Non-linear BT.2020 R'G'B' of one pixel to the display's 8-bit codes.
rgb display(rgb e, trc t, double peak, bool bt2020 = true)
{
    e = {std::clamp(e.r, 0.0, 1.0), std::clamp(e.g, 0.0, 1.0), std::clamp(e.b, 0.0, 1.0)};
    auto to709 = [&](rgb c) {
        if (!bt2020)
            return c;
        return rgb{1.6605 * c.r - 0.5876 * c.g - 0.0728 * c.b,
                   -0.1246 * c.r + 1.1329 * c.g - 0.0083 * c.b,
                   -0.0182 * c.r - 0.1006 * c.g + 1.1187 * c.b};
    };
    rgb l;
    if (t == trc::sdr) {
        l = to709({std::pow(e.r, 2.4), std::pow(e.g, 2.4), std::pow(e.b, 2.4)});
    } else {
        if (t == trc::pq) {
            l = {pq_eotf(e.r), pq_eotf(e.g), pq_eotf(e.b)}; // cd/m2
        } else {
            l = {hlg_oetf_inv(e.r), hlg_oetf_inv(e.g), hlg_oetf_inv(e.b)}; // scene light
            double ys = kr * l.r + kg * l.g + kb * l.b;
            double k = 1000.0 * std::pow(ys, 0.2); // OOTF of a 1000 cd/m2 display
            l = {l.r * k, l.g * k, l.b * k};
        }
        l = to709(l);
        // The EETF on the largest channel: hue and saturation kept.
        double m = std::max({l.r, l.g, l.b});
        double s = m > 0 ? bt2390(m, peak) / m / 203.0 : 0.0;
        l = {l.r * s, l.g * s, l.b * s};
    }
    double w = std::clamp(0.2126 * l.r + 0.7152 * l.g + 0.0722 * l.b, 0.0, 1.0);
    double m = 1.0;
    for (double c : {l.r, l.g, l.b}) {
        if (c > 1.0)
            m = std::min(m, (1.0 - w) / (c - w));
        if (c < 0.0)
            m = std::min(m, w / (w - c));
    }
    l = {w + (l.r - w) * m, w + (l.g - w) * m, w + (l.b - w) * m};
    auto enc = [](double v) { return std::round(255.0 * std::pow(std::clamp(v, 0.0, 1.0), 1 / 2.4)); };
    return {enc(l.r), enc(l.g), enc(l.b)};
}

// ---- Test pictures: one patch per column, 4:4:4, limited range ----

struct chart {
    std::vector<rgb> patch; // non-linear R'G'B' wanted in each column
};

struct coded {
    int bits;
    std::vector<int> y, u, v; // per column
};

coded code_chart(const chart &c, int bits)
{
    coded out{bits, {}, {}, {}};
    double k = (double)(1 << (bits - 8));
    for (const rgb &p : c.patch) {
        double y = kr * p.r + kg * p.g + kb * p.b;
        double cb = (p.b - y) / (2 * (1 - kb)), cr = (p.r - y) / (2 * (1 - kr));
        out.y.push_back((int)std::lround((16 + 219 * y) * k));
        out.u.push_back((int)std::lround((128 + 224 * cb) * k));
        out.v.push_back((int)std::lround((128 + 224 * cr) * k));
    }
    return out;
}

// The R'G'B' the codes stand for (what a correct reading of them gives).
rgb decode(const coded &c, size_t i)
{
    double k = (double)(1 << (c.bits - 8));
    double y = (c.y[i] / k - 16) / 219, cb = (c.u[i] / k - 128) / 224, cr = (c.v[i] / k - 128) / 224;
    double r = y + 2 * (1 - kr) * cr, b = y + 2 * (1 - kb) * cb;
    return {r, (y - kr * r - kb * b) / kg, b};
}

const int k_h = 16;

struct frame_buf {
    std::vector<uint8_t> plane[3];
    int w = 0, bytes = 1;
    lb_video_frame frame() const
    {
        lb_video_frame fr;
        memset(&fr, 0, sizeof fr);
        fr.width = w;
        fr.height = k_h;
        fr.pix_fmt = bytes == 2 ? AV_PIX_FMT_YUV444P10LE : AV_PIX_FMT_YUV444P;
        for (int i = 0; i < 3; i++) {
            fr.data[i] = plane[i].data();
            fr.stride[i] = w * bytes;
        }
        return fr;
    }
};

frame_buf make_frame(const coded &c)
{
    frame_buf f;
    f.w = (int)c.y.size();
    f.bytes = c.bits > 8 ? 2 : 1;
    const std::vector<int> *src[3] = {&c.y, &c.u, &c.v};
    for (int p = 0; p < 3; p++) {
        f.plane[p].resize((size_t)f.w * k_h * f.bytes);
        for (int row = 0; row < k_h; row++)
            for (int x = 0; x < f.w; x++) {
                int v = (*src[p])[(size_t)x];
                uint8_t *d = f.plane[p].data() + ((size_t)row * f.w + x) * f.bytes;
                d[0] = (uint8_t)(v & 0xff);
                if (f.bytes == 2)
                    d[1] = (uint8_t)(v >> 8);
            }
    }
    return f;
}

// Linear-light patches of each chart, turned into signals by the transfer.
chart grey_ramp(trc t)
{
    chart c;
    for (int i = 0; i < 64; i++) {
        double s = i / 63.0;
        if (t == trc::pq) // luminance 0..10000 cd/m2, evenly in PQ
            s = pq_oetf_inv(10000.0 * std::pow(i / 63.0, 4.0));
        c.patch.push_back({s, s, s});
    }
    return c;
}

// 75% bars of the eight colours of the BT.2020 cube at a peak of L cd/m2
// (PQ) or the scene light of a nominal 1000 cd/m2 display (HLG), plus
// the full primaries and a few skin and sky tones.
chart colour_bars(trc t, double nits)
{
    const rgb lin[] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0}, {1, 0, 1}, {1, 0, 0},
                       {0, 0, 1}, {0, 0, 0}, {0.75, 0.5, 0.4}, {0.3, 0.5, 0.9},
                       {0.9, 0.2, 0.1}, {0.05, 0.6, 0.2}, {0.5, 0.5, 0.5}, {0.02, 0.01, 0.015},
                       {0.2, 0.1, 0.8}, {1, 0.9, 0.2}};
    chart c;
    for (double level : {0.75, 1.0}) {
        for (const rgb &p : lin) {
            auto sig = [&](double v) {
                v *= level;
                return t == trc::pq ? pq_oetf_inv(v * nits) : hlg_oetf(v * nits / 1000.0);
            };
            c.patch.push_back({sig(p.r), sig(p.g), sig(p.b)});
        }
    }
    return c;
}

// A BT.2020 SDR chart: saturated and mixed colours the BT.709 gamut cannot
// hold, and greys it can.
chart sdr_chart()
{
    chart c;
    for (int i = 0; i < 6; i++) {
        double a = i / 5.0;
        c.patch.push_back({a, a, a});
        c.patch.push_back({a, 0.2 * a, 0.1});
        c.patch.push_back({0.1, a, 0.3});
        c.patch.push_back({0.3 * a, 0.2, a});
        c.patch.push_back({0.9, 0.8 * a, 0.5});
    }
    return c;
}

struct run {
    std::string name;
    std::string config; // extra keys
    int shader_es;      // 2: GLSL ES 1.00 on the ES 3 context
    bool general;       // the general program (no variants)
    bool cpu;
};

const run k_runs[] = {
    {"es3", "\"convert\":\"gpu\"", 0, false, false},
    {"es3 general program", "\"convert\":\"gpu\"", 0, true, false},
    {"glsl100", "\"convert\":\"gpu\"", 2, false, false},
    {"cpu", "\"convert\":\"cpu\"", 0, false, true},
};

void start(instance_ptr &inst, const run &r)
{
    ASSERT_EQ(inst->gl.ready, 1) << inst->gl.reason;
    ASSERT_EQ(inst->gl.cpu.active, r.cpu ? 1 : 0);
    if (r.shader_es == 2)
        ASSERT_EQ(mavo_gl_init(inst, "{\"shader_es\":2}"), 0) << inst->gl.reason;
    if (r.general)
        inst->gl.no_variants = 1;
}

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
    coded c = code_chart(ch, bits);
    frame_buf f = make_frame(c);
    lb_video_frame fr = f.frame();
    EXPECT_EQ(lb_video_present(inst, nullptr, &fr, 0, 0), 0);
    int W = 0, H = 0;
    std::vector<uint8_t> got = read_back(inst, &W, &H);
    EXPECT_EQ(W, f.w);
    EXPECT_EQ(H, k_h);
    if (W != f.w || got.empty())
        return 999;
    int worst = 0;
    for (int x = 0; x < W; x++) {
        rgb want = display(decode(c, (size_t)x), t, peak);
        const uint8_t *p = got.data() + (size_t)(k_h / 2 * W + x) * 4;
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
        double peak;
        const char *config; // extra keys of the instance
    };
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
        instance_ptr inst(test_config(false, r.config + c.config));
        start(inst, r);
        if (testing::Test::HasFatalFailure())
            return;
        set_colour(inst, c.trc_code, 9);
        int worst = draw_and_compare(inst, c.ch, c.bits, c.t, c.peak);
        printf("  %-28s %-20s max difference %d\n", c.name, r.name.c_str(), worst);
        std::string info = mavo_gl_info_json(inst);
        const char *tr = c.t == trc::pq ? "pq" : c.t == trc::hlg ? "hlg" : "sdr";
        EXPECT_NE(info.find(std::string("\"transfer\":\"") + tr + "\""), std::string::npos) << info;
        EXPECT_NE(info.find("\"primaries\":\"bt2020\""), std::string::npos) << info;
        EXPECT_NE(info.find(c.t == trc::sdr ? "\"tone_mapping\":\"gamut\""
                                            : "\"tone_mapping\":\"bt2390\""),
                  std::string::npos)
            << info;
    }
}

} // namespace

TEST(ToneMapping, ChartsOnEs3)
{
    MAVO_REQUIRE_EGL();
    run_charts(k_runs[0]);
}

TEST(ToneMapping, ChartsWithTheGeneralProgram)
{
    MAVO_REQUIRE_EGL();
    run_charts(k_runs[1]);
}

TEST(ToneMapping, ChartsWithGlsl100)
{
    MAVO_REQUIRE_EGL();
    run_charts(k_runs[2]);
}

TEST(ToneMapping, ChartsConvertedOnTheCpu)
{
    MAVO_REQUIRE_EGL();
    run_charts(k_runs[3]);
}

TEST(Es2Child, ToneMappedChartsOnEs2Context)
{
    if (!getenv("MAVO_TEST_ES2_CHILD"))
        GTEST_SKIP() << "runs in the ES 2 child process";
    MAVO_REQUIRE_EGL();
    for (bool cpu : {false, true}) {
        run r{cpu ? "cpu on es2" : "es2", cpu ? "\"convert\":\"cpu\"" : "\"convert\":\"gpu\"", 0,
              false, cpu};
        instance_ptr inst(test_config(false, r.config));
        start(inst, r);
        if (testing::Test::HasFatalFailure())
            return;
        set_colour(inst, 16, 9);
        draw_and_compare(inst, colour_bars(trc::pq, 1000), 10, trc::pq, 1000);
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
    for (int k : {0, 3}) {
        instance_ptr inst(test_config(false, k_runs[k].config));
        start(inst, k_runs[k]);
        if (testing::Test::HasFatalFailure())
            return;
        set_colour(inst, 16, 9);
        draw_and_compare(inst, bars, 10, trc::pq, 1000, k == 0 ? &gpu : &cpu);
    }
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
        fr = gf.frame();
        ASSERT_EQ(lb_video_present(clip, nullptr, &fr, 0, 0), 0);
        got = read_back(clip);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got[0], 255);
        rgb e = decode(g, 1);
        double want = std::round(255 * std::pow(pq_eotf(e.g) / 203.0, 1 / 2.4));
        EXPECT_LE(std::fabs(got[4 + 1] - want), 2) << want;
        info = mavo_gl_info_json(clip);
        EXPECT_NE(info.find("\"tone_mapping\":\"clip\""), std::string::npos) << info;
    }
}
