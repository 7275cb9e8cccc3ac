// SPDX-License-Identifier: MIT
// What the player draws, checked against FFmpeg's own decoding of the same
// frames: snapshots, the contact sheet, the frame log's checksums and the
// subtitles over the picture.
#include <gtest/gtest.h>

#include <cstring>

#include "tool_support.h"

using tool::json;

namespace {

constexpr int kW = 640, kH = 360, kFrames = 100; // the built sample

struct Snapshot {
    int picture;
    std::string path;
};

// "snapshot 1: at 2.200 s, picture 54 (pts 2.165000 s), 640x360 -> P-1.png"
std::vector<Snapshot> snapshots_of(const std::string &out)
{
    std::vector<Snapshot> list;
    const char *at = out.c_str();
    while ((at = strstr(at, "snapshot "))) {
        int no = 0, picture = -1;
        char path[512] = {0};
        if (sscanf(at, "snapshot %d: at %*f s, picture %d (pts %*f s), %*dx%*d -> %511s", &no,
                   &picture, path) == 3)
            list.push_back({picture, path});
        at++;
    }
    return list;
}

// Pixels bright enough to be subtitle text: the pattern's brightest grey is 235.
int text_pixels(const std::vector<uint8_t> &rgb, int w, int y0, int y1)
{
    int n = 0;
    for (int y = y0; y < y1; y++)
        for (int x = 0; x < w; x++) {
            const uint8_t *p = &rgb[((size_t)y * w + x) * 3];
            n += p[0] >= 250 && p[1] >= 250 && p[2] >= 250;
        }
    return n;
}

class Pictures : public tool::NeedsRenderer<::testing::TestWithParam<const char *>> {};

// Times away from the subtitles (0.5-1.5 s and 2.5-3.5 s) and from the start.
TEST_P(Pictures, SnapshotsMatchFfmpegConversionOfTheSameFrames)
{
    std::string dir = tool::temp_dir();
    tool::Run r = tool::mavo({"play", tool::sample(), "--untimed", "--quiet", "--present",
                              GetParam(), "--snapshot", "0.2,2.2,3.9", "--snapshot-prefix",
                              dir + "/snap"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<Snapshot> shots = snapshots_of(r.out);
    ASSERT_EQ(shots.size(), 3u) << r.out;
    int expected[] = {4, 54, 97}; // the pictures whose display intervals hold those times
    for (size_t i = 0; i < shots.size(); i++) {
        EXPECT_EQ(shots[i].picture, expected[i]);
        int w, h;
        std::vector<uint8_t> got = tool::png_rgb(shots[i].path, &w, &h);
        ASSERT_EQ(w, kW);
        ASSERT_EQ(h, kH);
        std::vector<uint8_t> want = tool::ffmpeg_rgb(tool::sample(), shots[i].picture);
        ASSERT_EQ(got.size(), want.size());
        EXPECT_GT(tool::psnr(got, want), 40.0) << "picture " << shots[i].picture;
        // Upright: the first row is the bars, the last the dark end of the grey band.
        EXPECT_GT(got[0] + got[1] + got[2], 3 * 150);
        EXPECT_LT(got[(size_t)(kH - 1) * kW * 3], 60);
    }
}

TEST_P(Pictures, FrameLogHasEveryPictureWithItsChecksums)
{
    std::string dir = tool::temp_dir();
    std::string log = dir + "/frames.jsonl";
    tool::Run r = tool::mavo({"play", tool::sample(), "--untimed", "--quiet", "--no-sub",
                              "--present", GetParam(), "--frame-log", log, "--snapshot", "2.2",
                              "--snapshot-prefix", dir + "/snap"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<json> lines = tool::read_json_lines(log);
    ASSERT_EQ(lines.size(), (size_t)kFrames);
    bool deferred = !strcmp(GetParam(), "deferred");
    std::vector<uint8_t> yuv = tool::ffmpeg_yuv420(tool::sample());
    size_t frame_bytes = (size_t)kW * kH * 3 / 2;
    ASSERT_EQ(yuv.size(), frame_bytes * kFrames);
    int64_t last_pts = -1;
    for (size_t i = 0; i < lines.size(); i++) {
        const json &e = lines[i];
        ASSERT_TRUE(e.is_object());
        EXPECT_EQ(e["n"], (int)i);
        EXPECT_EQ(e["present"], 0);
        EXPECT_EQ(e["w"], kW);
        EXPECT_EQ(e["h"], kH);
        EXPECT_EQ(e["dur_ticks"], 400000);
        EXPECT_GT(e["pts_ticks"].get<int64_t>(), last_pts);
        last_pts = e["pts_ticks"];
        EXPECT_NE(e["gl_crc"], 0u);
        if (deferred) {
            EXPECT_EQ(e["src_crc"], 0u); // the pending copy is not checksummed
            continue;
        }
        // The source checksum covers stride x rows of each plane; this size
        // decodes into rows without padding, so FFmpeg's packed frames match.
        ASSERT_EQ(e["strides"], json({kW, kW / 2, kW / 2}));
        const uint8_t *f = yuv.data() + i * frame_bytes;
        uint32_t crc = tool::fnv1a(f, (size_t)kW * kH);
        crc = tool::fnv1a(f + kW * kH, (size_t)kW * kH / 4, crc);
        crc = tool::fnv1a(f + kW * kH * 5 / 4, (size_t)kW * kH / 4, crc);
        EXPECT_EQ(e["src_crc"].get<uint32_t>(), crc) << "picture " << i;
    }
    // The read-back checksum is that of the very picture the snapshot holds.
    int w, h;
    std::vector<uint8_t> rgb = tool::png_rgb(dir + "/snap-1.png", &w, &h);
    ASSERT_EQ(rgb.size(), (size_t)kW * kH * 3);
    std::vector<uint8_t> bottom_up((size_t)kW * kH * 4);
    for (int y = 0; y < kH; y++)
        for (int x = 0; x < kW; x++) {
            const uint8_t *s = &rgb[((size_t)(kH - 1 - y) * kW + x) * 3];
            uint8_t *d = &bottom_up[((size_t)y * kW + x) * 4];
            d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255;
        }
    EXPECT_EQ(lines[54]["gl_crc"].get<uint32_t>(), tool::fnv1a(bottom_up.data(), bottom_up.size()));
}

INSTANTIATE_TEST_SUITE_P(Present, Pictures, ::testing::Values("direct", "deferred"));

class PictureOutputs : public tool::NeedsRenderer<> {};

TEST_F(PictureOutputs, ContactSheetTilesTwelveEvenlySpacedPictures)
{
    std::string sheet = tool::temp_dir() + "/sheet.png";
    tool::Run r = tool::mavo({"play", tool::sample(), "--untimed", "--quiet", "--no-sub",
                              "--contact-sheet", sheet});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("contact sheet: 12 pictures"), std::string::npos) << r.out;
    int w, h;
    std::vector<uint8_t> rgb = tool::png_rgb(sheet, &w, &h);
    // Four columns of 320-pixel tiles and three rows of 180 + the time label,
    // 8 pixels apart.
    ASSERT_EQ(w, 8 + 4 * (320 + 8));
    ASSERT_EQ(h, 8 + 3 * (180 + 20 + 8));
    auto px = [&](int x, int y) { return &rgb[((size_t)y * w + x) * 3]; };
    std::vector<std::vector<uint8_t>> boxes;
    for (int i = 0; i < 12; i++) {
        int x0 = 8 + (i % 4) * 328, y0 = 8 + (i / 4) * 208;
        // The yellow bar, second of eight, at the tile's top.
        const uint8_t *yellow = px(x0 + 60, y0 + 30);
        EXPECT_NEAR(yellow[0], 191, 6) << "tile " << i;
        EXPECT_NEAR(yellow[1], 191, 6) << "tile " << i;
        EXPECT_LT(yellow[2], 20) << "tile " << i;
        // The moving box's row differs from tile to tile.
        std::vector<uint8_t> row;
        for (int x = 0; x < 320; x++)
            row.push_back(px(x0 + x, y0 + 150)[0]);
        boxes.push_back(row);
    }
    for (int i = 1; i < 12; i++)
        EXPECT_NE(boxes[i], boxes[i - 1]) << "tiles " << i - 1 << " and " << i << " are alike";
}

TEST_F(PictureOutputs, SubtitlesAreDrawnAtTheirTimesOnly)
{
    std::string dir = tool::temp_dir();
    std::string srt = dir + "/extra.srt";
    tool::write_file(srt, "1\n00:00:02,000 --> 00:00:03,000\nFrom a file\n\n");
    struct Case {
        std::vector<std::string> options;
        double at;
        bool text;
    } cases[] = {
        {{}, 1.0, true},             // embedded ASS, first line
        {{"--no-sub"}, 1.0, false},
        {{}, 2.2, false},            // between the embedded lines
        {{"--sub", srt}, 2.2, true}, // the file's line
        {{"--sub", srt}, 1.0, false},
    };
    for (size_t i = 0; i < std::size(cases); i++) {
        const Case &c = cases[i];
        std::string prefix = dir + "/case" + std::to_string(i);
        std::vector<std::string> args{"play", tool::sample(), "--untimed", "--quiet",
                                      "--snapshot", std::to_string(c.at), "--snapshot-prefix",
                                      prefix, "--report", prefix + ".json"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        tool::Run r = tool::mavo(args);
        ASSERT_EQ(r.status, 0) << r.err;
        int w, h;
        std::vector<uint8_t> rgb = tool::png_rgb(prefix + "-1.png", &w, &h);
        ASSERT_EQ(w, kW);
        int n = text_pixels(rgb, w, kH * 2 / 3, kH);
        if (c.text)
            EXPECT_GT(n, 40) << "case " << i;
        else
            EXPECT_EQ(n, 0) << "case " << i;
        json report = tool::read_json(prefix + ".json");
        if (c.options.empty())
            EXPECT_EQ(report["player"]["subtitle_pushes"], 2) << "two lines in four seconds";
        // Whatever was pushed was also taken down again at its end.
        EXPECT_EQ(report["stats"]["overlay_pushes"], report["player"]["subtitle_pushes"]);
        EXPECT_EQ(report["stats"]["overlay_clears"], report["player"]["subtitle_clears"]);
    }
}

// DVD subtitles are bitmaps: decoded by libavcodec, turned into RGBA from
// their palette and placed where they were authored (a black plate with the
// number in white, centred at the bottom).
TEST_F(PictureOutputs, BitmapSubtitlesAreDrawnFromTheirPalette)
{
    std::string file = tool::make_sample("dvd.mkv", {"--subs", "dvdsub"});
    std::string dir = tool::temp_dir();
    tool::Run r = tool::mavo({"play", file, "--untimed", "--quiet", "--snapshot", "1.0,2.2",
                              "--snapshot-prefix", dir + "/dvd", "--report", dir + "/r.json"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (int i = 1; i <= 2; i++) {
        int w, h;
        std::vector<uint8_t> rgb = tool::png_rgb(dir + "/dvd-" + std::to_string(i) + ".png", &w, &h);
        ASSERT_EQ(w, kW);
        // Black where the grey band (40 and brighter) would be, inside the plate.
        int black = 0;
        for (int y = 310; y < 340; y++)
            for (int x = 210; x < 430; x++) {
                const uint8_t *p = &rgb[((size_t)y * w + x) * 3];
                black += p[0] < 12 && p[1] < 12 && p[2] < 12;
            }
        if (i == 1) {
            EXPECT_GT(black, 3000) << "no plate at 1.0 s";
            EXPECT_GT(text_pixels(rgb, w, 305, 345), 100) << "no number on the plate";
        } else {
            EXPECT_EQ(black, 0) << "a plate at 2.2 s";
        }
    }
    json rep = tool::read_json(dir + "/r.json");
    EXPECT_EQ(rep["player"]["subtitle_pushes"], 2);
    EXPECT_EQ(rep["overlay"]["w"], 240);
    EXPECT_EQ(rep["overlay"]["h"], 40);
    EXPECT_EQ(rep["overlay"]["x"], 200);
}

} // namespace
