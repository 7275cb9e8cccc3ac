// SPDX-License-Identifier: MIT
// Cost of compositing a 1920 x 200 subtitle overlay over a 1080p frame: the
// median draw with the overlay, as a ratio to the same frame's draw without.
// Runs on the renderer's own off-screen context (Mesa's software GL when no
// GPU is present); prints medians in milliseconds and the ratios.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "core/clock.h"
#include "core/instance.h"
#include "mavo/mavo.h"
#include "support/video_frame.h"
#include "video/gl_state.h"

static const int W = 1920, H = 1080, OW = 1920, OH = 200;

static double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Milliseconds per present, one sample per frame.
static std::vector<double> run(lb_backend *t, const lb_video_frame *f, int frames)
{
    std::vector<double> ms;
    ms.reserve(frames);
    for (int i = 0; i < frames; i++) {
        int64_t t0 = mavo_now_ns();
        if (t->video_present(t->user, nullptr, f, i * 400000LL, 400000) != MAVO_OK) {
            fprintf(stderr, "present failed\n");
            exit(1);
        }
        ms.push_back((mavo_now_ns() - t0) / 1e6);
    }
    return ms;
}

int main(int argc, char **argv)
{
    const int frames = argc > 1 ? std::max(5, atoi(argv[1])) : 41;
    mavo_instance *inst = mavo_create(
        R"({"audio":"off","log":"quiet","video_w":1920,"video_h":1080})");
    if (!inst || !inst->gl.ready) {
        fprintf(stderr, "renderer did not start: %s\n", inst ? inst->gl.reason : "no instance");
        return 1;
    }
    lb_backend *t = mavo_backend_ptr(inst);
    mavo_flog_set(inst, 0); // the source checksum is not what is measured

    // A 1080p YUV 4:2:0 frame with some texture in every plane.
    std::vector<uint8_t> y((size_t)W * H), u((size_t)W / 2 * H / 2), v(u.size());
    for (size_t i = 0; i < y.size(); i++)
        y[i] = (uint8_t)(16 + (i * 7 + i / W) % 219);
    for (size_t i = 0; i < u.size(); i++) {
        u[i] = (uint8_t)(64 + i % 128);
        v[i] = (uint8_t)(192 - i % 128);
    }
    const lb_video_frame f =
        video_frame(AV_PIX_FMT_YUV420P, W, H, {y.data(), u.data(), v.data()}, {W, W / 2, W / 2});

    // Subtitle-like overlay: mostly transparent, opaque glyph-ish bands.
    std::vector<uint8_t> ov((size_t)OW * OH * 4);
    for (int r = 0; r < OH; r++)
        for (int c = 0; c < OW; c++) {
            uint8_t *p = &ov[((size_t)r * OW + c) * 4];
            const bool ink = (c / 12 + r / 20) % 3 == 0;
            p[0] = p[1] = p[2] = ink ? 240 : 0;
            p[3] = ink ? 255 : (uint8_t)(r % 40 < 4 ? 128 : 0);
        }

    run(t, &f, 5); // warm-up: texture allocation, shader compilation in the driver
    // Alternate the two conditions in rounds, so that drift of the machine
    // affects both alike.
    std::vector<double> plain, with;
    for (int round = 0; round < 4; round++) {
        t->subtitle_clear(t->user);
        std::vector<double> a = run(t, &f, frames / 4 + 1);
        t->subtitle_overlay(t->user, ov.data(), OW, OH, 0, 0, H - OH - 40, 0, 0);
        run(t, &f, 2);
        std::vector<double> b = run(t, &f, frames / 4 + 1);
        plain.insert(plain.end(), a.begin(), a.end());
        with.insert(with.end(), b.begin(), b.end());
    }
    const double m0 = median(plain), m1 = median(with);

    printf("overlay_composite: %dx%d overlay over a %dx%d YUV420P frame, %zu frames each\n",
           OW, OH, W, H, plain.size());
    printf("%-28s %10s %8s\n", "case", "median ms", "ratio");
    printf("%-28s %10.3f %8.3f\n", "frame without overlay", m0, 1.0);
    printf("%-28s %10.3f %8.3f\n", "frame with overlay", m1, m1 / m0);
    printf("%-28s %10.3f %8.3f\n", "overlay share (difference)", m1 - m0, (m1 - m0) / m0);
    printf("renderer: %s\n", mavo_gl_info_json(inst));
    mavo_destroy(inst);
    return 0;
}
