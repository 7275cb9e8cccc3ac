// The audio record inside the instance; only audio/ writes it. Other
// subsystems read the few fields that PipeWire's threads change through the
// mavo_au_read_* helpers below.
#pragma once

#include <pthread.h>
#include <cstdint>

struct mavo_instance;
struct pw_thread_loop;
struct pw_context;
struct pw_core;
struct pw_stream;

struct mavo_audio {
    int32_t mode;                // mavo_audio_mode in force (loop thread may turn it virtual)
    int32_t active;              // a stream is connected and has not failed
    int32_t lib_loaded;          // this instance performed the process-wide load
    int32_t clock_from_pipewire; // the last clock reading came from the stream's timing
    int32_t rate;                // Hz of the stream or of the virtual clock
    int32_t channels;            // 1..8
    int32_t quantum;             // frames per cycle cap; 0 until the stream first pauses
    uint32_t node_id;            // node id reported right after connecting
    int64_t latency_frames;      // reported only
    int32_t iec_codec;           // IEC958 codec number of the stream; 0 for PCM
    char iec_fmt[16];            // "ac3", "eac3", "dts", "truehd"; empty for PCM
    int32_t codec_rate;          // codec rate given with an IEC958 start
    int32_t iec_state;           // sink's answer: 0 pending, 1 accepted, -1 refused
    int32_t frame_bytes;         // 4 x channels (PCM) or 2 x channels (IEC958)
    int64_t iec_accepts;
    int64_t iec_refusals;
    int64_t iec_bursts;
    int64_t iec_bad;
    int64_t discontinuities;
    int32_t paused;              // last pause request

    pthread_mutex_t ring_lock;   // the ring's bytes and its two positions
    int32_t ring_lock_ok;        // ring_lock is initialised (between a start and a stop)
    uint8_t *ring;               // ring_frames x frame_bytes, zero-filled
    int32_t ring_frames;         // capacity: one second at the start rate
    int32_t write_pos;           // frame counters; held = write_pos - read_pos
    int32_t read_pos;

    int64_t clock_base;          // ticks given with the first write
    int64_t frames_written;      // since the start or the last flush
    int64_t frames_consumed;     // taken from the ring by the process callback
    int64_t clock_ticks;         // last clock value computed
    int32_t started;             // a write arrived since the start or the last flush
    int64_t wall_start_ns;       // monotonic time of that write
    int32_t degraded;            // PipeWire failed; never cleared
    int64_t pause_start_ns;      // 0 when not paused
    int64_t paused_ns;           // total paused time since the first write
    int32_t underruns;
    int64_t writes;
    int64_t flushes;
    int64_t configs;
    char reason[512];

    void *lib_handle;            // kept only by the instance that loaded the library
    pw_thread_loop *loop;
    pw_context *context;
    pw_core *core;
    pw_stream *stream;

    // The loop thread runs: texts it also writes are then touched under its lock.
    int32_t loop_running;
    // "node.latency" given to the stream ("frames/rate"), empty without a stream.
    char node_latency[32];

    // Stream-time anchor of the clock. The stream's tick count starts with
    // the stream, runs on across flushes and may jump over a pause, and a
    // cycle's frames become audible one cycle after they are taken; so the
    // clock counts ticks only from the cycle after the one that first took
    // frames of the current base (or first took frames after a resume).
    // Written by the process callback under ring_lock.
    int32_t anchor_wanted;       // 1: wait for a cycle that takes frames; 2: for the next cycle
    int32_t anchor_set;          // anchor_ticks / anchor_frames are valid
    uint64_t pending_ticks;      // ticks of the cycle that took the first frames
    int64_t pending_frames;      // frames of the base taken before that cycle
    uint64_t anchor_ticks;       // ticks of the cycle where those frames became audible
    int64_t anchor_frames;       // frames of the base audible at anchor_ticks
    int64_t base_consumed;       // frames of the current base taken from the ring
    uint64_t last_ticks;         // stream ticks at the previous cycle (data thread only)
    int64_t cycle_ticks;         // the graph's last cycle length in stream ticks (atomic)
    // Host side of the clock: what it shows until the anchor is set (ticks
    // past clock_base), and its value frozen while paused.
    int64_t hold_ticks;
    int32_t cb_paused;           // the process callback plays silence and takes nothing
    int32_t pause_value_set;
    int64_t pause_value;
};

// Audio start and stop in the configured mode; start falls back instead of failing.
int mavo_au_start(mavo_instance *inst, const char *options);
void mavo_au_stop(mavo_instance *inst);

// Momentary values of fields that PipeWire's threads write, for reports.
static inline int32_t mavo_au_read_mode(const mavo_audio *a)
{
    return __atomic_load_n(&a->mode, __ATOMIC_ACQUIRE);
}
static inline int32_t mavo_au_read_underruns(const mavo_audio *a)
{
    return __atomic_load_n(&a->underruns, __ATOMIC_RELAXED);
}
static inline int64_t mavo_au_read_configs(const mavo_audio *a)
{
    return __atomic_load_n(&a->configs, __ATOMIC_RELAXED);
}
