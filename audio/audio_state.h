// The audio record inside the instance; only audio/ writes it.
#pragma once

#include <cstdint>

struct mavo_instance;

struct mavo_audio {
    int32_t mode;    // mavo_audio_mode in force
    int32_t active;  // started (stream or virtual clock)
    int64_t writes;
    int64_t frames_written;
    int64_t flushes;
    int32_t underruns;
    int64_t configs;
    int64_t clock_ticks;
    int32_t clock_from_pipewire;
    char reason[256];
};

// Audio start and stop in the configured mode; start falls back instead of failing.
int mavo_au_start(mavo_instance *inst, const char *options);
void mavo_au_stop(mavo_instance *inst);
