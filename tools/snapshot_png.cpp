// SPDX-License-Identifier: MIT
// PNG output and the contact sheet (see snapshot_png.h).
#include "snapshot_png.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <png.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include "tiny_font.h"

// Turns read-back pictures into top-down RGBA, rescales them on request, and writes them out as a
// PNG or as one grid of labelled thumbnails. The row flip has to come first, because the PNG
// writer and the sheet take row 0 as the top. Each picture added to a sheet is reduced to a
// thumbnail at once, so the full picture need not be kept. Writing the sheet composes the
// thumbnails into a single image, which goes out through the same PNG writer.
void rgba_from_bottom_up(Rgba &out, const uint8_t *src, int w, int h)
{
    out.w = w, out.h = h;
    out.px.resize((size_t)w * h * 4);
    size_t row = (size_t)w * 4;
    // Output row y comes from source row h - 1 - y: with h = 3 the source rows are taken in the
    // order 2, 1, 0.
    for (int y = 0; y < h; y++)
        memcpy(out.px.data() + (size_t)y * row, src + (size_t)(h - 1 - y) * row, row);
}

bool png_write(const std::string &path, const Rgba &img, std::string &error)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) {
        error = path + ": " + strerror(errno);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // A null info covers both failed creations; png_destroy_write_struct accepts a null png, so
    // one branch serves for both.
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        fclose(f);
        error = path + ": out of memory";
        return false;
    }
    // Built before setjmp, so the error return below still destroys it normally.
    std::vector<uint8_t> row((size_t)img.w * 3);
    // libpng reports errors by longjmp: nothing with a destructor may be
    // created between here and the end of the writing.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(f);
        error = path + ": PNG encoding failed";
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, img.w, img.h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < img.h; y++) {
        const uint8_t *src = img.px.data() + (size_t)y * img.w * 4;
        // Copies three of every four bytes and drops alpha: pixel 2 moves from offset 8 to offset
        // 6.
        for (int x = 0; x < img.w; x++)
            memcpy(&row[(size_t)x * 3], src + (size_t)x * 4, 3);
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Closing flushes the last buffered bytes, so a full disk may show up only here.
    if (fclose(f) != 0) {
        error = path + ": " + strerror(errno);
        return false;
    }
    return true;
}

// Scales into a separate picture and moves it over img only once the scaler has delivered all h
// rows, so an early return leaves the input intact.
bool rgba_scale(Rgba &img, int w, int h)
{
    if (w <= 0 || h <= 0 || img.w <= 0 || img.h <= 0)
        return false;
    if (w == img.w && h == img.h)
        return true;
    Rgba out;
    out.w = w;
    out.h = h;
    out.px.resize((size_t)w * h * 4);
    SwsContext *sws = sws_getContext(img.w, img.h, AV_PIX_FMT_RGBA, w, h, AV_PIX_FMT_RGBA,
                                     SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    if (!sws)
        return false;
    const uint8_t *src[1] = {img.px.data()};
    int src_stride[1] = {img.w * 4};
    uint8_t *dst[1] = {out.px.data()};
    int dst_stride[1] = {w * 4};
    int rows = sws_scale(sws, src, src_stride, 0, img.h, dst, dst_stride);
    sws_freeContext(sws);
    if (rows != h)
        return false;
    img = std::move(out);
    return true;
}

// A picture without area, or one for which no scaler can be made, adds no tile and reports
// nothing.
void sheet_add(ContactSheet &sheet, const Rgba &picture, double seconds)
{
    if (picture.w <= 0 || picture.h <= 0)
        return;
    ContactSheet::Tile tile;
    tile.seconds = seconds;
    Rgba &t = tile.thumb;
    t.w = sheet.thumb_w;
    // The product is taken in long long because it can exceed an int before the division. A 1920 x
    // 1080 picture at width 320 gives 1080 * 320 / 1920 = 180; a very wide one that comes to 0 is
    // raised to 1.
    t.h = (int)((long long)picture.h * t.w / picture.w);
    if (t.h < 1)
        t.h = 1;
    t.px.resize((size_t)t.w * t.h * 4);
    SwsContext *sws = sws_getContext(picture.w, picture.h, AV_PIX_FMT_RGBA, t.w, t.h,
                                     AV_PIX_FMT_RGBA, SWS_AREA, nullptr, nullptr, nullptr);
    if (!sws)
        return;
    const uint8_t *src[1] = {picture.px.data()};
    int src_stride[1] = {picture.w * 4};
    uint8_t *dst[1] = {t.px.data()};
    int dst_stride[1] = {t.w * 4};
    sws_scale(sws, src, src_stride, 0, picture.h, dst, dst_stride);
    sws_freeContext(sws);
    sheet.tiles.push_back(std::move(tile));
}

bool sheet_write(const ContactSheet &sheet, const std::string &path, std::string &error)
{
    if (sheet.tiles.empty()) {
        error = path + ": no picture was drawn";
        return false;
    }
    const int gap = 8, label_h = 20;
    // Fewer tiles than columns narrow the grid to the tiles there are. The row count rounds up: 9
    // tiles in 4 columns take (9 + 3) / 4 = 3 rows.
    int cols = (int)sheet.tiles.size() < sheet.columns ? (int)sheet.tiles.size() : sheet.columns;
    int rows = ((int)sheet.tiles.size() + cols - 1) / cols;
    int cell_w = sheet.thumb_w, cell_h = 0;
    // The tallest thumbnail sets the height of every row, so pictures of different shapes cannot
    // run into the tiles below.
    for (const auto &t : sheet.tiles)
        cell_h = t.thumb.h > cell_h ? t.thumb.h : cell_h;
    Rgba img;
    // One gap comes first and one follows each column: 4 columns of 320 give 8 + 4 * 328 = 1320
    // pixels.
    img.w = gap + cols * (cell_w + gap);
    img.h = gap + rows * (cell_h + label_h + gap);
    img.px.assign((size_t)img.w * img.h * 4, 0);
    for (size_t i = 3; i < img.px.size(); i += 4)
        img.px[i] = 255;
    for (size_t i = 0; i < sheet.tiles.size(); i++) {
        const Rgba &t = sheet.tiles[i].thumb;
        int x = gap + (int)(i % cols) * (cell_w + gap);
        int y = gap + (int)(i / cols) * (cell_h + label_h + gap);
        for (int r = 0; r < t.h; r++)
            memcpy(img.px.data() + ((size_t)(y + r) * img.w + x) * 4,
                   t.px.data() + (size_t)r * t.w * 4, (size_t)t.w * 4);
        char label[32];
        double s = sheet.tiles[i].seconds;
        int minutes = (int)(s / 60);
        // 75.5 seconds gives 1 minute and a remainder of 15.5, printed as 01:15.50.
        snprintf(label, sizeof label, "%02d:%05.2f", minutes, s - minutes * 60);
        const uint8_t grey[4] = {200, 200, 200, 255};
        // At scale 2 a glyph is 14 pixels high, so with the 4 pixel offset the label ends 18 rows
        // below its thumbnail, inside label_h.
        tiny_text_rgba(img.px.data(), img.w, img.h, img.w * 4, x, y + t.h + 4, 2, label, grey);
    }
    return png_write(path, img, error);
}
