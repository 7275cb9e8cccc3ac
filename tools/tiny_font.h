// SPDX-License-Identifier: MIT
// A 5 x 7 bitmap font for digits and time punctuation, enough to stamp frame
// numbers on the test pattern, times under the contact sheet's tiles and the
// on-screen display without a font library.
#pragma once

#include <cstdint>

// Draws text (digits, ':', '.', '/', '-', '%', '(', ')', ' ', the small letters, and
// capitals: A and S of their own, the others drawn small) into an RGBA image
// with its top-left corner at (x, y), each font pixel a scale x scale square.
// Characters outside the set are drawn as blanks; pixels outside the image
// are clipped.
void tiny_text_rgba(uint8_t *rgba, int width, int height, int stride, int x, int y, int scale,
                    const char *text, const uint8_t colour[4]);

// Width in pixels of text drawn at that scale.
int tiny_text_width(const char *text, int scale);
