// SPDX-License-Identifier: MIT
// The 5 x 7 digit font of tiny_font.h. Each glyph is seven rows of five bits,
// the high bit on the left.
#include "tiny_font.h"

#include <cstring>

namespace {
// Stamps short labels straight into an RGBA buffer, keeping no state between calls. Each character
// is looked up in a small table, and its set bits are painted scale pixels wide and high. Drawing
// and width measurement both assume a cell of 6 font pixels, 5 for the glyph and 1 of space, so
// they must change together.
struct Glyph {
    char c;
    uint8_t rows[7];
};

const Glyph kGlyphs[] = {
    {'0', {0x0e, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0e}},
    {'1', {0x04, 0x0c, 0x04, 0x04, 0x04, 0x04, 0x0e}},
    {'2', {0x0e, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1f}},
    {'3', {0x1f, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0e}},
    {'4', {0x02, 0x06, 0x0a, 0x12, 0x1f, 0x02, 0x02}},
    {'5', {0x1f, 0x10, 0x1e, 0x01, 0x01, 0x11, 0x0e}},
    {'6', {0x06, 0x08, 0x10, 0x1e, 0x11, 0x11, 0x0e}},
    {'7', {0x1f, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0e, 0x11, 0x11, 0x0e, 0x11, 0x11, 0x0e}},
    {'9', {0x0e, 0x11, 0x11, 0x0f, 0x01, 0x02, 0x0c}},
    {':', {0x00, 0x0c, 0x0c, 0x00, 0x0c, 0x0c, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0c, 0x0c}},
    {'/', {0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x10}},
    {'-', {0x00, 0x00, 0x00, 0x1f, 0x00, 0x00, 0x00}},
};

// Null makes the caller leave the cell blank while still advancing; a space works this way, having
// no entry.
const uint8_t *glyph_rows(char c)
{
    for (const Glyph &g : kGlyphs)
        if (g.c == c)
            return g.rows;
    return nullptr;
}
} // namespace

int tiny_text_width(const char *text, int scale)
{
    int n = (int)strlen(text);
    // The last character has no space after it: 5 characters at scale 2 measure (5 * 6 - 1) * 2 =
    // 58.
    return n > 0 ? (n * 6 - 1) * scale : 0;
}

void tiny_text_rgba(uint8_t *rgba, int width, int height, int stride, int x, int y, int scale,
                    const char *text, const uint8_t colour[4])
{
    for (int i = 0; text[i]; i++) {
        const uint8_t *rows = glyph_rows(text[i]);
        if (!rows)
            continue;
        int gx = x + i * 6 * scale;
        for (int r = 0; r < 7 * scale; r++) {
            int py = y + r;
            if (py < 0 || py >= height)
                continue;
            for (int c = 0; c < 5 * scale; c++) {
                int px = gx + c;
                if (px < 0 || px >= width)
                    continue;
                // Dividing by the scale maps an image pixel back to its font pixel: at scale 2, c
                // = 5 is column 2 and tests 0x10 >> 2 = 0x04.
                if (!(rows[r / scale] & (0x10 >> (c / scale))))
                    continue;
                // Replaces all four bytes, alpha included, without blending.
                memcpy(rgba + (size_t)py * stride + (size_t)px * 4, colour, 4);
            }
        }
    }
}
