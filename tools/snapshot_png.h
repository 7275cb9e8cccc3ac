// SPDX-License-Identifier: MIT
// Pictures a person can look at: PNG files of the drawn picture read back
// from the renderer, and a contact sheet of evenly spaced thumbnails.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// An RGBA picture, top row first.
struct Rgba {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
};

// Read-back gives rows bottom-up; this turns them the right way round.
void rgba_from_bottom_up(Rgba &out, const uint8_t *src, int w, int h);

// Scales a picture to w x h (for pixels that are not square: the picture at
// its display aspect). False, leaving it as it was, when it cannot.
bool rgba_scale(Rgba &img, int w, int h);

// Writes an 8-bit RGB PNG (the read-back's alpha is always opaque). False with
// a reason on failure.
bool png_write(const std::string &path, const Rgba &img, std::string &error);

// The contact sheet: thumbnails in a grid, each with its time stamped below.
struct ContactSheet {
    int columns = 4;
    int thumb_w = 320; // the height follows the picture's aspect ratio
    struct Tile {
        Rgba thumb;
        double seconds;
    };
    std::vector<Tile> tiles;
};

// Scales a picture down to a tile.
void sheet_add(ContactSheet &sheet, const Rgba &picture, double seconds);

bool sheet_write(const ContactSheet &sheet, const std::string &path, std::string &error);
