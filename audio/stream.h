// SPDX-License-Identifier: MIT
// The stream's life and its reason text (stream.cpp).
#pragma once

#include <cstddef>

struct mavo_config;
struct mavo_instance;
struct mavo_opts;
struct pw_stream_events;

// What one start is for, settled: the mode, the host's format (rate clamped
// to 8000..384000, 1..8 channels), the passthrough codec (0 for PCM) with
// its name and rate, and the target node (the configuration's when the
// options name none).
struct mavo_au_start_opts {
    int mode;
    int rate;
    int channels;
    int iec;
    int codec_rate;
    char iec_fmt[16];
    char node[256];
};

// The options of a host's start from its text, parsed once: a key absent or
// of another type takes the configuration's value (or 0, or empty).
void mavo_au_read_opts(const mavo_config &cfg, const mavo_opts &options, mavo_au_start_opts *o);
// A PCM start in mode at the given format, as the library's own restarts
// make one (for a new format from the core, or back from passthrough).
void mavo_au_pcm_opts(const mavo_config &cfg, int mode, int rate, int channels,
                      mavo_au_start_opts *o);
// Starts audio for o (see mavo_au_start in audio_state.h for the rules).
int mavo_au_start(mavo_instance *inst, const mavo_au_start_opts &o);

// Reason text. The loop thread writes it from its callbacks (holding the
// loop lock), so while that thread runs host threads write and read it under
// the same lock.
void mavo_au_set_reason(mavo_instance *inst, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));
void mavo_au_copy_reason(mavo_instance *inst, char *dst, size_t size);

// The stream's event table (its callbacks take the instance as user data),
// for driving the state and format callbacks from tests.
const pw_stream_events *mavo_au_stream_events(void);
