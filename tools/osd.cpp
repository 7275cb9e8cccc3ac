// SPDX-License-Identifier: MIT
// The on-screen display (see osd.h).
#include "osd.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common.h"
#include "subtitles.h"
#include "tiny_font.h"

namespace {
// fill() copies these four bytes over a pixel as they are, without blending, so the alpha of 160
// in kBox stays in the canvas that goes to the back end.
constexpr uint8_t kText[4] = {255, 255, 255, 255};
constexpr uint8_t kBar[4] = {255, 255, 255, 255};
constexpr uint8_t kBox[4] = {0, 0, 0, 160};

void clock_text(char *out, size_t size, double s)
{
    // Written as a negated test so that NaN, which fails every comparison, also becomes 0 before
    // the cast to int.
    if (!(s >= 0))
        s = 0;
    int t = (int)s;
    // The fraction is cut, not rounded: 3725.9 gives t = 3725 and "01:02:05".
    snprintf(out, size, "%02d:%02d:%02d", t / 3600, t / 60 % 60, t % 60);
}

void fill(std::vector<uint8_t> &px, int cw, int ch, int x, int y, int w, int h, const uint8_t c[4])
{
    // Clipped to the canvas, since the bar may be wider than its box: x = -2 with w = 5 fills
    // columns 0 to 2, and a rectangle wholly outside fills nothing.
    int x0 = std::max(x, 0), y0 = std::max(y, 0);
    int x1 = std::min(x + w, cw), y1 = std::min(y + h, ch);
    for (int j = y0; j < y1; j++)
        for (int i = x0; i < x1; i++)
            memcpy(&px[((size_t)j * cw + i) * 4], c, 4);
}

// Gives the one overlay back to the subtitles: what they have up, or nothing.
void release(Osd &o, Subtitles *subs)
{
    o.up = false;
    o.drawn.clear();
    // shared means osd_update() last pushed a canvas with the subtitle composed in, so the
    // subtitle's own image has to be pushed again alone.
    if (subs && subs->shared) {
        subs->shared = false;
        if (subs->image_w > 0) {
            o.be->subtitle_overlay(o.be->user, subs->image.data(), subs->image_w,
                                   subs->image_h, subs->image_w * 4, subs->image_x,
                                   subs->image_y, 0, 0);
            return;
        }
    }
    o.be->subtitle_clear(o.be->user);
}
} // namespace

void osd_flash(Osd &o)
{
    o.until_ns = mono_ns() + kOsdShowNs;
}

void osd_note(Osd &o, const std::string &text)
{
    o.note = text;
    // The note has its own deadline: a later osd_flash() keeps the time up longer but not the
    // note.
    o.note_until_ns = mono_ns() + kOsdShowNs;
    osd_flash(o);
}

bool osd_due(const Osd &o, bool paused)
{
    return o.on && (paused || mono_ns() < o.until_ns);
}

bool osd_update(Osd &o, Subtitles *subs, int w, int h, double position, double length,
                bool paused, int64_t pts, int64_t dur)
{
    if (!o.on || w <= 0 || h <= 0)
        return false;
    // release() clears o.up, so the overlay is given back once and later calls return false.
    if (!osd_due(o, paused)) {
        if (!o.up)
            return false;
        release(o, subs);
        return true;
    }
    // Sized on the picture: legible on a small one, not a wall on a large one.
    int scale = std::max(1, h / 120);
    int margin = 4 * scale;
    char pos[16], len[16], line[40];
    clock_text(pos, sizeof pos, position);
    clock_text(len, sizeof len, length);
    snprintf(line, sizeof line, length > 0 ? "%s / %s" : "%s", pos, len);
    const char *word = paused ? "paused" : mono_ns() < o.note_until_ns ? o.note.c_str() : "";
    int text_w = std::max(tiny_text_width(line, scale), tiny_text_width(word, scale));
    int bar_w = std::max(text_w, w / 2), bar_h = 3 * scale;
    int row = 9 * scale;
    int box_w = std::min(bar_w + 2 * margin, w - margin);
    int box_h = std::min(2 * row + bar_h + 2 * margin, h - margin);
    int box_x = margin, box_y = margin;
    double share = length > 0 ? std::clamp(position / length, 0.0, 1.0) : 0;
    // The outline takes one scale at each end: bar_w 640 and scale 6 leave 628, so a quarter
    // played fills 157.
    int filled = (int)(share * (bar_w - 2 * scale));
    bool sub_up = subs && subs->image_w > 0;
    // The key holds the rounded bar length rather than the position, so pictures that would look
    // the same cause no new push.
    std::string key = std::string(line) + "|" + word + "|" + std::to_string(filled) + "|" +
                      std::to_string(w) + "x" + std::to_string(h);
    // The key says nothing of the subtitle, so a changed subtitle image forces a push by itself.
    if (o.up && key == o.drawn && !(subs && subs->image_changed))
        return false;
    // One picture over the display and the subtitle both.
    int x0 = box_x, y0 = box_y, x1 = box_x + box_w, y1 = box_y + box_h;
    if (sub_up) {
        x0 = std::min(x0, subs->image_x), y0 = std::min(y0, subs->image_y);
        x1 = std::max(x1, subs->image_x + subs->image_w);
        y1 = std::max(y1, subs->image_y + subs->image_h);
    }
    int cw = x1 - x0, ch = y1 - y0;
    // Zeroing every pixel leaves the area between box and subtitle transparent and wipes the last
    // canvas.
    o.canvas.assign((size_t)cw * ch * 4, 0);
    if (sub_up)
        for (int j = 0; j < subs->image_h; j++)
            memcpy(&o.canvas[((size_t)(subs->image_y - y0 + j) * cw + (subs->image_x - x0)) * 4],
                   &subs->image[(size_t)j * subs->image_w * 4], (size_t)subs->image_w * 4);
    int bx = box_x - x0, by = box_y - y0;
    // Drawn after the subtitle copy, so the box replaces subtitle pixels where the two overlap.
    fill(o.canvas, cw, ch, bx, by, box_w, box_h, kBox);
    int tx = bx + margin, ty = by + margin;
    tiny_text_rgba(o.canvas.data(), cw, ch, cw * 4, tx, ty, scale, word, kText);
    // The time keeps the second row even when word is empty, so it doesn't jump as a note comes
    // and goes.
    tiny_text_rgba(o.canvas.data(), cw, ch, cw * 4, tx, ty + row, scale, line, kText);
    int bar_y = ty + 2 * row;
    // The bar: an outline and the played share filled.
    fill(o.canvas, cw, ch, tx, bar_y, bar_w, scale, kBar);
    fill(o.canvas, cw, ch, tx, bar_y + bar_h - scale, bar_w, scale, kBar);
    fill(o.canvas, cw, ch, tx, bar_y, scale, bar_h, kBar);
    fill(o.canvas, cw, ch, tx + bar_w - scale, bar_y, scale, bar_h, kBar);
    fill(o.canvas, cw, ch, tx + scale, bar_y + scale, filled, bar_h - 2 * scale, kBar);
    if (subs) {
        subs->shared = true;
        subs->image_changed = false;
    }
    if (o.be->subtitle_overlay(o.be->user, o.canvas.data(), cw, ch, cw * 4, x0, y0, pts, dur) !=
        MAVO_OK)
        return false;
    // Recorded only once the back end has accepted the canvas.
    o.up = true;
    o.drawn = key;
    o.pushes++;
    return true;
}
