// SPDX-License-Identifier: MIT
// Subtitles (see subtitles.h).
#include "subtitles.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "common.h"

namespace {

// libass's messages are for debugging it, not for the person watching.
void ass_quiet(int level, const char *fmt, va_list args, void *)
{
    (void)level, (void)fmt, (void)args;
}

// Fills the fields the later steps branch on: `s.text` chooses between libass and the bitmap list,
// and `s.tb` turns packet times into ticks. It has to run before open_ass, which reads the header
// from `s.dec`.
bool open_decoder(Subtitles &s, const AVCodecParameters *par, AVRational tb, std::string &error)
{
    s.dec = open_decoder_for(par, tb, "subtitle", 1, error);
    if (!s.dec)
        return false;
    s.tb = tb;
    const AVCodecDescriptor *d = avcodec_descriptor_get(par->codec_id);
    // A codec without a descriptor counts as bitmap, so no libass objects are made for it.
    s.text = d && (d->props & AV_CODEC_PROP_TEXT_SUB);
    // These may be 0 when the stream does not state a size; update_bitmap then places with a scale
    // of 1.
    s.src_w = par->width;
    s.src_h = par->height;
    return true;
}

// Needs `s.dec` and the frame size to be set. On failure, whatever was created stays in `s` for
// subs_close to release.
bool open_ass(Subtitles &s, std::string &error)
{
    s.lib = ass_library_init();
    if (!s.lib) {
        error = "libass did not start";
        return false;
    }
    // Set before the renderer is created, so that its start-up messages are silenced too.
    ass_set_message_cb(s.lib, ass_quiet, nullptr);
    s.renderer = ass_renderer_init(s.lib);
    s.track = ass_new_track(s.lib);
    if (!s.renderer || !s.track) {
        error = "libass did not start";
        return false;
    }
    ass_set_frame_size(s.renderer, s.frame_w, s.frame_h);
    ass_set_fonts(s.renderer, nullptr, "sans-serif", ASS_FONTPROVIDER_AUTODETECT, nullptr, 1);
    // The decoders turn every text format into ASS events under this header.
    if (s.dec->subtitle_header)
        ass_process_codec_private(s.track, (char *)s.dec->subtitle_header,
                                  s.dec->subtitle_header_size);
    return true;
}

// Straight-alpha "over" of one libass image (a coverage mask in one colour).
void blend_image(Subtitles &s, const ASS_Image *img, int ox, int oy, int cw)
{
    // libass packs the colour as RGBA with the last byte as transparency, not opacity. 0xFF000080
    // is red with transparency 128, so opacity is 127.
    uint32_t c = img->color;
    int r = c >> 24, g = (c >> 16) & 0xff, b = (c >> 8) & 0xff;
    int opacity = 255 - (int)(c & 0xff);
    for (int y = 0; y < img->h; y++) {
        const uint8_t *mask = img->bitmap + (size_t)y * img->stride;
        // The canvas covers only the box around all images, whose corner is (ox, oy), hence the
        // subtraction. The caller must have sized it to hold this image, as nothing is clipped
        // here.
        uint8_t *row = s.canvas.data() + ((size_t)(img->dst_y - oy + y) * cw + (img->dst_x - ox)) * 4;
        for (int x = 0; x < img->w; x++) {
            int a = mask[x] * opacity / 255;
            // Besides saving work, this keeps the divisions below valid: `oa` is at least `a`, so
            // it is not 0 past this point.
            if (!a)
                continue;
            uint8_t *p = row + x * 4;
            int da = p[3];
            // With a = 127 over an empty pixel, oa is 127 and the colour comes out unchanged (255
            // * 127 / 127 = 255). Over an opaque pixel, oa is 127 + 255 * 128 / 255 = 255.
            int oa = a + da * (255 - a) / 255;
            p[0] = (uint8_t)((r * a + p[0] * da * (255 - a) / 255) / oa);
            p[1] = (uint8_t)((g * a + p[1] * da * (255 - a) / 255) / oa);
            p[2] = (uint8_t)((b * a + p[2] * da * (255 - a) / 255) / oa);
            p[3] = (uint8_t)oa;
        }
    }
}

// Keeps a copy of the picture in `s.image` in both modes, then pushes it to the back end unless
// the display is composing the overlay itself.
void show(Subtitles &s, const uint8_t *rgba, int w, int h, int x, int y, int64_t pts, int64_t dur)
{
    s.image.assign(rgba, rgba + (size_t)w * h * 4);
    s.image_x = x, s.image_y = y, s.image_w = w, s.image_h = h;
    s.image_changed = true;
    if (s.shared) {
        s.shown = true;
        s.pushes++;
        return;
    }
    // `shown` is set only when the back end accepts the picture. After a refusal with nothing up,
    // the next update tries again.
    if (s.be->subtitle_overlay(s.be->user, rgba, w, h, w * 4, x, y, pts, dur) == MAVO_OK) {
        s.shown = true;
        s.pushes++;
    }
}

// Does nothing when no subtitle is up, so callers need not check and `clears` counts real removals
// only.
void hide(Subtitles &s)
{
    if (!s.shown)
        return;
    // A zero width is what marks "no subtitle"; the old pixels stay in `s.image` until the next
    // show.
    s.image_w = s.image_h = 0;
    s.image_changed = true;
    if (!s.shared)
        s.be->subtitle_clear(s.be->user);
    s.shown = false;
    s.shown_bitmap = -1;
    s.clears++;
}

// Renders the track at `pts`, joins libass's images into one RGBA picture and pushes it only when
// something differs from what is up.
void update_text(Subtitles &s, int64_t pts, int64_t dur)
{
    int changed = 0;
    // Ticks are 100 ns and libass counts milliseconds, so 15,000,000 ticks is 1500 ms.
    ASS_Image *images = ass_render_frame(s.renderer, s.track, pts / 10000, &changed);
    // An unchanged result is skipped only if it also agrees with `shown`. After a hide from a seek
    // or resize, libass may report no change although the text has to be pushed again.
    if (!changed && (images != nullptr) == s.shown)
        return;
    if (!images) {
        hide(s);
        return;
    }
    // The box starts inside out, so if no image has any area it stays that way and the check below
    // hides the subtitle.
    int x0 = INT_MAX, y0 = INT_MAX, x1 = INT_MIN, y1 = INT_MIN;
    for (const ASS_Image *i = images; i; i = i->next) {
        if (i->w <= 0 || i->h <= 0)
            continue;
        x0 = std::min(x0, i->dst_x), y0 = std::min(y0, i->dst_y);
        x1 = std::max(x1, i->dst_x + i->w), y1 = std::max(y1, i->dst_y + i->h);
    }
    if (x0 >= x1 || y0 >= y1) {
        hide(s);
        return;
    }
    int w = x1 - x0, h = y1 - y0;
    // Cleared to transparent because blend_image reads the alpha already there.
    s.canvas.assign((size_t)w * h * 4, 0);
    for (const ASS_Image *i = images; i; i = i->next)
        if (i->w > 0 && i->h > 0)
            blend_image(s, i, x0, y0, w);
    show(s, s.canvas.data(), w, h, x0, y0, pts, dur);
}

// Picks the bitmap due at `pts` and pushes it once, not on every picture.
void update_bitmap(Subtitles &s, int64_t pts, int64_t dur)
{
    int current = -1;
    // Searches from the newest back, relying on the order by start. The first entry that has
    // started decides, even if it is over: with one from 10 s to 14 s and an empty one at 11 s,
    // nothing is shown at 12 s.
    for (int i = (int)s.bitmaps.size() - 1; i >= 0; i--)
        if (s.bitmaps[i].start <= pts) {
            if (pts < s.bitmaps[i].end)
                current = i;
            break;
        }
    if (current < 0) {
        hide(s);
        return;
    }
    // The index alone is not enough: it is recorded even if the push was refused, and `shown`
    // tells the two apart.
    if (current == s.shown_bitmap && s.shown)
        return;
    const BitmapSub &b = s.bitmaps[current];
    // Bitmap subtitles are placed on the picture size they were authored for.
    double sx = s.src_w > 0 ? (double)s.frame_w / s.src_w : 1.0;
    // For a 1080-line source on a 720-line frame, y = 900 becomes 600.
    double sy = s.src_h > 0 ? (double)s.frame_h / s.src_h : 1.0;
    show(s, b.rgba.data(), b.w, b.h, (int)(b.x * sx), (int)(b.y * sy), pts, dur);
    s.shown_bitmap = current;
}

// Turns the rectangles of one decoded bitmap subtitle into one RGBA picture.
void add_bitmap(Subtitles &s, const AVSubtitle &sub, int64_t pts)
{
    // Display times are milliseconds after `pts`: with pts at 1 s and a start of 500, this gives
    // 15,000,000 ticks.
    int64_t start = pts + (int64_t)sub.start_display_time * 10000;
    int64_t end = sub.end_display_time > sub.start_display_time
                      ? pts + (int64_t)sub.end_display_time * 10000
                      : INT64_MAX;
    // A subtitle without an end lasts until the next one starts.
    if (!s.bitmaps.empty() && s.bitmaps.back().end == INT64_MAX)
        s.bitmaps.back().end = start;
    // One box around all usable rectangles; parts of it that no rectangle covers remain
    // transparent.
    int x0 = INT_MAX, y0 = INT_MAX, x1 = INT_MIN, y1 = INT_MIN;
    for (unsigned i = 0; i < sub.num_rects; i++) {
        const AVSubtitleRect *r = sub.rects[i];
        if (r->type != SUBTITLE_BITMAP || r->w <= 0 || r->h <= 0 || !r->data[0] || !r->data[1])
            continue;
        x0 = std::min(x0, r->x), y0 = std::min(y0, r->y);
        x1 = std::max(x1, r->x + r->w), y1 = std::max(y1, r->y + r->h);
    }
    if (x0 >= x1 || y0 >= y1) {
        // Stored although it has no pixels: since end equals start it is never current, yet
        // update_bitmap's search stops at it and so hides older entries.
        BitmapSub empty;
        empty.start = start;
        empty.end = start; // an empty subtitle only ends the previous one
        s.bitmaps.push_back(std::move(empty));
        return;
    }
    BitmapSub b;
    b.start = start, b.end = end, b.x = x0, b.y = y0, b.w = x1 - x0, b.h = y1 - y0;
    b.rgba.assign((size_t)b.w * b.h * 4, 0);
    for (unsigned i = 0; i < sub.num_rects; i++) {
        const AVSubtitleRect *r = sub.rects[i];
        if (r->type != SUBTITLE_BITMAP || r->w <= 0 || r->h <= 0 || !r->data[0] || !r->data[1])
            continue;
        const uint32_t *palette = (const uint32_t *)r->data[1];
        for (int y = 0; y < r->h; y++)
            for (int x = 0; x < r->w; x++) {
                uint8_t index = r->data[0][(size_t)y * r->linesize[0] + x];
                // An index beyond the palette becomes a fully transparent pixel rather than a read
                // past its end.
                uint32_t argb = index < r->nb_colors ? palette[index] : 0;
                uint8_t *p = b.rgba.data() + ((size_t)(r->y - y0 + y) * b.w + (r->x - x0 + x)) * 4;
                p[0] = (argb >> 16) & 0xff, p[1] = (argb >> 8) & 0xff, p[2] = argb & 0xff;
                p[3] = argb >> 24;
            }
    }
    s.bitmaps.push_back(std::move(b));
}

// Decodes one packet and files the result by kind: text goes into the libass track, bitmaps into
// `s.bitmaps`. Packets that fail or yield nothing are dropped without an error.
void decode(Subtitles &s, const AVPacket *pkt, int64_t origin)
{
    AVSubtitle sub{};
    int got = 0;
    AVPacket *copy = av_packet_clone(pkt);
    if (!copy)
        return;
    int r = avcodec_decode_subtitle2(s.dec, &sub, &got, copy);
    av_packet_free(&copy);
    if (r < 0 || !got)
        return;
    int64_t pts = ticks_from_ts(pkt->pts, s.tb);
    // Without a packet time, the decoder's own is used, in microseconds, and failing that 0.
    if (pts == AV_NOPTS_VALUE)
        pts = sub.pts != AV_NOPTS_VALUE ? ticks_from_ts(sub.pts, AVRational{1, AV_TIME_BASE}) : 0;
    pts -= origin;
    if (s.text) {
        // The packet's duration is preferred; the fallback is the decoder's end time, in
        // milliseconds.
        int64_t dur = pkt->duration > 0 ? ticks_from_ts(pkt->duration, s.tb)
                                        : (int64_t)sub.end_display_time * 10000;
        for (unsigned i = 0; i < sub.num_rects; i++)
            if (sub.rects[i]->ass)
                ass_process_chunk(s.track, sub.rects[i]->ass, (int)strlen(sub.rects[i]->ass),
                                  pts / 10000, dur / 10000);
    } else {
        add_bitmap(s, sub, pts);
    }
    // Possible here because libass and add_bitmap have both made their own copies.
    avsubtitle_free(&sub);
}

// A subtitle file is read whole at the start: it is small, and its events
// are then known before their time whatever the seek position.
bool load_file(Subtitles &s, const std::string &file, std::string &error)
{
    AVFormatContext *fmt = nullptr;
    int r = avformat_open_input(&fmt, file.c_str(), nullptr, nullptr);
    if (r < 0) {
        error = file + ": " + av_error_text(r);
        return false;
    }
    if (avformat_find_stream_info(fmt, nullptr) < 0 ||
        (r = av_find_best_stream(fmt, AVMEDIA_TYPE_SUBTITLE, -1, -1, nullptr, 0)) < 0) {
        error = file + ": no subtitle stream";
        avformat_close_input(&fmt);
        return false;
    }
    int index = r;
    // The order matters: open_decoder finds out whether this is text, and the track must exist
    // before decode feeds it the first event.
    if (!open_decoder(s, fmt->streams[index]->codecpar, fmt->streams[index]->time_base, error) ||
        (s.text && !open_ass(s, error))) {
        avformat_close_input(&fmt);
        return false;
    }
    AVPacket *pkt = av_packet_alloc();
    while (pkt && av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == index)
            decode(s, pkt, 0);
        // av_read_frame hands over a new reference each time, so it is released for other streams'
        // packets as well.
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    return true;
}

} // namespace

bool subs_open(Subtitles &s, AVStream *st, const std::string &file, const lb_backend *be,
               int frame_w, int frame_h, std::string &error)
{
    s.be = be;
    // An unknown size falls back to 1280 x 720 until subs_resize gives the real one.
    s.frame_w = frame_w > 0 ? frame_w : 1280;
    s.frame_h = frame_h > 0 ? frame_h : 720;
    if (!file.empty()) {
        s.from_file = true;
        return load_file(s, file, error);
    }
    if (!st) {
        error = "no subtitle stream";
        return false;
    }
    return open_decoder(s, st->codecpar, st->time_base, error) && (!s.text || open_ass(s, error));
}

// Ignored while no decoder is open, so playback without subtitles can call it freely.
void subs_packet(Subtitles &s, const AVPacket *pkt)
{
    if (s.dec)
        decode(s, pkt, s.origin);
}

void subs_update(Subtitles &s, int64_t pts, int64_t dur)
{
    if (!s.dec)
        return;
    if (s.text)
        update_text(s, pts, dur);
    else
        update_bitmap(s, pts, dur);
}

// Takes down what was placed for the old size; the next subs_update puts it up again.
void subs_resize(Subtitles &s, int frame_w, int frame_h)
{
    if (frame_w == s.frame_w && frame_h == s.frame_h)
        return;
    s.frame_w = frame_w, s.frame_h = frame_h;
    if (s.renderer)
        ass_set_frame_size(s.renderer, frame_w, frame_h);
    s.shown_bitmap = -1; // placed anew on the next update
    if (s.shown)
        hide(s);
}

// The overlay goes first, which also resets `shown_bitmap` before the list it points into is
// emptied.
void subs_seek(Subtitles &s)
{
    hide(s);
    if (s.dec)
        avcodec_flush_buffers(s.dec);
    // Packets after a backward seek would append earlier starts and break the list's order. A
    // file's bitmaps stay, since the file is not read again.
    if (!s.from_file && !s.text)
        s.bitmaps.clear();
}

// The track and renderer belong to the library, so they are released before it. The reset also
// clears `origin` and `shared`, which must be set again before reuse.
void subs_close(Subtitles &s)
{
    if (s.track)
        ass_free_track(s.track);
    if (s.renderer)
        ass_renderer_done(s.renderer);
    if (s.lib)
        ass_library_done(s.lib);
    avcodec_free_context(&s.dec);
    s = Subtitles{};
}
