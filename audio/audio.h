// SPDX-License-Identifier: MIT
// Internal operations of the audio output, shared by its files and reachable
// from the tests; hosts only see the exported functions and the table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "audio/audio_state.h"

struct mavo_instance;
struct spa_pod;
struct pw_stream_events;

// Fields that PipeWire's loop or data thread writes while host threads read
// them are accessed with these (32- and 64-bit, naturally aligned).
static inline int32_t au_get(const int32_t &v)
{
    return __atomic_load_n(&v, __ATOMIC_ACQUIRE);
}
static inline uint32_t au_get(const uint32_t &v)
{
    return __atomic_load_n(&v, __ATOMIC_ACQUIRE);
}
static inline int64_t au_get(const int64_t &v)
{
    return __atomic_load_n(&v, __ATOMIC_ACQUIRE);
}
static inline void au_set(int32_t &v, int32_t x)
{
    __atomic_store_n(&v, x, __ATOMIC_RELEASE);
}
static inline void au_set(uint32_t &v, uint32_t x)
{
    __atomic_store_n(&v, x, __ATOMIC_RELEASE);
}
static inline void au_set(int64_t &v, int64_t x)
{
    __atomic_store_n(&v, x, __ATOMIC_RELEASE);
}
static inline void au_add(int32_t &v, int32_t d)
{
    __atomic_fetch_add(&v, d, __ATOMIC_RELAXED);
}
static inline void au_add(int64_t &v, int64_t d)
{
    __atomic_fetch_add(&v, d, __ATOMIC_RELAXED);
}

// Reason text. The loop thread writes it from its callbacks (holding the
// loop lock), so while that thread runs host threads write and read it under
// the same lock.
void mavo_au_set_reason(mavo_instance *inst, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));
void mavo_au_copy_reason(mavo_instance *inst, char *dst, size_t size);

// Ring writer, drain and flush (ring.cpp).
int mavo_au_write(mavo_instance *inst, const uint8_t *data, int frames, int64_t pts);
// Copies up to n frames from the ring to dst and zero-fills the rest of the n
// frames; counts one underrun when the ring held fewer than n. While paused
// it gives n frames of silence and takes nothing. Takes ring_lock. Returns
// the frames taken from the ring.
int mavo_au_ring_read(mavo_audio *a, uint8_t *dst, int n);
void mavo_au_flush(mavo_instance *inst);
// The stream's process callback (PipeWire's real-time data thread).
void mavo_au_on_process(void *data);

// Clock and pause (clock.cpp).
int64_t mavo_au_clock(mavo_instance *inst);
int mavo_au_pause(mavo_instance *inst, int paused);
// Called by the process callback under ring_lock after each cycle.
void mavo_au_anchor_cycle(mavo_audio *a, int taken);
// Called by the process callback after each cycle, without ring_lock: asks
// the loop thread once per pause to deactivate the stream when the pause
// has played silence long enough.
void mavo_au_pause_cycle(mavo_audio *a);

// Configuration and passthrough (configure.cpp, iec958.cpp).
int mavo_au_spdif_capable(mavo_instance *inst, const char *name);
int mavo_au_list_has(const char *list, const char *name);
int mavo_au_start_iec(mavo_instance *inst, const char *name, int rate, int channels,
                      int codec_rate);
// 1 when data of len bytes begins with the IEC 61937 sync words.
int mavo_au_is_iec_burst(const uint8_t *data, int64_t len);

// The stream's event table (its callbacks take the instance as user data),
// for driving the state and format callbacks from tests.
const pw_stream_events *mavo_au_stream_events(void);

// The single EnumFormat parameter of a stream, built into buf (stream_format.cpp).
const spa_pod *mavo_au_build_format(uint8_t *buf, size_t size, int iec_codec, int rate,
                                    int channels, int codec_rate, int iec_rate_from_codec);

// HDMI ELD probe into buf (capacity bytes); returns buf, or "" for no buffer.
const char *mavo_au_eld_codecs(char *buf, int capacity);

// Settings that only tests change (settings.cpp). A null list restores the
// default PipeWire candidates and forgets the outcome of an earlier load, so
// call it only while no instance has a stream. A null root restores "/proc/asound".
void mavo_au_test_set_pw_candidates(const char *const *names);
void mavo_au_test_set_asound_root(const char *root);
const char *const *mavo_au_pw_candidates(void);
const char *mavo_au_asound_root(void);
