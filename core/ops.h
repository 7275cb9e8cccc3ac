// SPDX-License-Identifier: MIT
// The operations of the backend table. Each takes the table's user pointer
// (the instance) first and checks only that it is not null; the playback
// core calls them (see each definition for its thread rules).
#pragma once

#include "mavo/backend.h"

int lb_hw_probe(void *user, const lb_hw_stream_info *info);
lb_hw_decoder *lb_hw_open(void *user, const lb_hw_stream_info *info);
int lb_hw_submit(void *user, lb_hw_decoder *dec, const uint8_t *data, int size, int64_t pts,
                 int64_t dts, int keyframe);
int lb_hw_receive(void *user, lb_hw_decoder *dec, lb_hw_frame *out);
int lb_hw_flush(void *user, lb_hw_decoder *dec);
void lb_hw_close(void *user, lb_hw_decoder *dec);
void lb_hw_frame_free(void *user, lb_hw_frame *frame);
int lb_video_present(void *user, const lb_hw_frame *hw, const lb_video_frame *sw, int64_t pts,
                     int64_t duration);
int lb_video_set_hdr(void *user, const lb_hdr_metadata *hdr);
int lb_audio_configure(void *user, int rate, int channels, int sample_fmt);
int lb_audio_write(void *user, const uint8_t *const *planes, const int *bytes, int frames,
                   int64_t pts);
int64_t lb_audio_clock_now(void *user);
int lb_audio_flush(void *user);
int lb_subtitle_overlay(void *user, const uint8_t *rgba, int w, int h, int stride, int x, int y,
                        int64_t pts, int64_t duration);
int lb_subtitle_clear(void *user);
int lb_audio_configure_ex(void *user, int rate, int channels, int sample_fmt, intptr_t unused,
                          const char *iec958_codec);
int lb_audio_discontinuity(void *user);
