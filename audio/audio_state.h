// SPDX-License-Identifier: MIT
// The audio record inside the instance; only audio/ writes it. Fields that
// PipeWire's threads change are read with au_get (audio/audio.h).
#pragma once

#include <pthread.h>
#include <cstdint>

struct mavo_instance;
struct pw_thread_loop;
struct pw_context;
struct pw_core;
struct pw_stream;
struct pw_loop;

struct mavo_audio {
    int32_t mode;                // mavo_audio_mode in force (loop thread may turn it virtual)
    int32_t active;              // a stream is connected and has not failed
    int32_t clock_from_pipewire; // the last clock reading came from the stream's timing
    int32_t rate;                // Hz of the stream or of the virtual clock
    int32_t channels;            // 1..8
    int32_t quantum;             // frames per cycle cap; 0 until the stream first pauses
    uint32_t node_id;            // node id reported right after connecting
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
    int32_t degraded;            // no stream plays now (a fallback, or the daemon is gone)
    int64_t pause_start_ns;      // 0 when not paused
    int64_t paused_ns;           // total paused time since the first write
    int32_t underruns;
    int64_t writes;
    int64_t flushes;
    int64_t configs;
    char reason[512];

    pw_thread_loop *loop;
    pw_context *context;
    pw_core *core;
    pw_stream *stream;

    // Set by the stop before it destroys the stream: the states that the
    // teardown itself reports (paused, then unconnected) are no failure.
    int32_t stopping;
    // The loop thread runs: texts it also writes are then touched under its lock.
    int32_t loop_running;
    // "node.latency" given to the stream ("frames/rate"), empty without a stream.
    char node_latency[32];

    // Where the clock stands, set by the process callback under ring_lock.
    // Frames taken in one graph cycle are heard in the next; so at the start
    // of each cycle the heard position is the first frame taken in the cycle
    // before, and within the cycle it moves on by at most what that cycle
    // took. Counting frames rather than the stream's ticks keeps the clock on
    // what is heard across a flush, a pause, a silent gap and a cycle the
    // callback missed (the ticks run on through all of them).
    int32_t anchor_wanted;       // 1: wait for a cycle that takes frames; 2: then a new cycle
    int32_t anchor_set;          // the anchor below is valid
    uint64_t anchor_ticks;       // stream ticks of the cycle it was taken at
    int64_t anchor_frames;       // frames of the base heard at the start of that cycle
    int64_t anchor_span;         // frames heard during that cycle (what the previous one took)
    int64_t base_consumed;       // frames of the current base taken from the ring
    uint64_t last_ticks;         // stream ticks of the current cycle
    int64_t cycle_start;         // base_consumed when the current cycle began
    // Where the device was given silence since the anchor was set (stream
    // ticks, oldest overwritten): a cycle whose frames ended before it did,
    // a pause, a ring run dry. A device that is heard later than the graph
    // finishes still plays those frames or that silence after the graph has
    // moved on, so the clock takes the delay off the frames taken only as
    // far as they were not silence.
    static const int32_t GAPS = 16;
    struct tick_span {
        uint64_t from, to;
    } gaps[GAPS];
    int32_t gap_count; // valid entries, up to GAPS
    int32_t gap_last;  // index of the newest
    // Host side of the clock: what it shows until the anchor is set (ticks
    // past clock_base).
    int64_t hold_ticks;
    // The lowest value the next reading may give: the clock never goes
    // backwards between two flushes (floor_set: a reading was given).
    int32_t floor_set;
    int64_t floor_ticks;
    // Pause of a sink: the process callback plays silence and takes nothing
    // (cb_paused); after two such cycles everything taken has been heard
    // and it asks the loop thread to deactivate the stream, so that the
    // graph and the device may rest.
    int32_t cb_paused;
    // Cycles that found the ring short since the last write (ring_lock).
    // They count as underruns only when the host writes again: a ring that
    // runs dry after the host's last frames, or before its first, is the
    // end of the content, not a shortfall.
    int32_t starved_cycles;
    int32_t pause_silent;        // silent cycles delivered in this pause (data thread)
    int32_t deact_requested;     // the data thread asked for the deactivation
    int32_t deactivated;         // the loop thread deactivated the stream (loop lock)
    pw_loop *main_loop;          // the thread loop's loop, for that request
    // What the graph really does, for the report: the stream has streamed
    // since its start (it is linked to a sink), and the graph's quantum as
    // the driver's position gives it (0 until the first cycle).
    int32_t linked;
    int32_t graph_quantum;
    void *position;              // the graph's spa_io_position, from io_changed
    // Graph cycles the process callback missed: it ran after the graph's
    // next wakeup, the graph's position moved on by more than one cycle
    // since its last run, or that run came more than half a cycle late (a
    // loaded machine without real-time priority held its thread up), so the
    // sink played those cycles without the stream.
    // A resumed stream counts the cycles it rested. Not in the report; a
    // test tells such a gap from a fault with it.
    int32_t late_cycles;
    uint64_t last_graph_pos; // the position at the last cycle (data thread)
    int64_t last_cycle_ns;   // and when that cycle ran (data thread)
    // A stream that was not yet streaming at the first write, or whose
    // daemon went away, runs its clock on the wall clock, as the virtual
    // clock does (wall_run 1, ring_lock; 2 once linked, until the anchor is
    // set). The frames that wall time has passed over count as played: when
    // a session manager links the stream later, the first cycle that takes
    // frames skips them, so that the sound starts where the clock stands; a
    // link that comes before the run has moved clears wall_run, and the
    // clock stands at the base until the first frame is heard.
    // wall_origin_ns is the monotonic time of the first write moved on by
    // the pauses since and by wall_lag_ns (ring_lock).
    // wall_run 3: the daemon went away and the host has not yet placed
    // the wall run's origin at the clock's last reading (the callback of a
    // new stream plays silence meanwhile).
    int32_t wall_run;
    int64_t wall_origin_ns;
    // The first write moved on by the pauses since (ring_lock): the first
    // cycle's wait for a whole cycle of frames is counted from it.
    int64_t wait_origin_ns;
    // The stream reported an error before its first link: the reason says
    // so until it streams (loop lock).
    int32_t link_error;
    // How far the wall run's position lags behind the wall time since the
    // first write, less pauses (host thread): a stream not yet linked
    // stands at its base for a grace period before its clock runs on the
    // wall clock, and a stream whose daemon went away goes on from the
    // clock's last reading.
    int64_t wall_lag_ns;

    // The daemon went away (loop thread sets it, the loop lock held; read
    // with au_get): the stream is gone, the clock runs on its own from where
    // it stood, and a timer on the loop probes the daemon's socket and
    // connects a new stream at the host's format when it answers.
    int32_t lost;
    int32_t replacing;           // the old stream is being destroyed (loop thread)
    int32_t retry_ticks;         // timer ticks since the loss (loop thread)
    int64_t reconnects;          // streams connected again after a loss
    void *retry_timer;           // the loop's timer source (spa_source)
    // The graph's sinks and the stream's links (sink_card.cpp; the loop
    // thread uses it) and the card of the sink the stream plays to, -1
    // unknown (loop thread writes; read with au_get).
    void *sink_watch;
    int32_t sink_card;
    // The host's format and target, for a stream connected again.
    int32_t host_rate;
    int32_t host_channels;
    char target[256];
    // Volume and mute of the output: what the host asked for last, or what
    // the session's mixer set on the stream since. They outlive starts,
    // stops and new streams: each new PCM stream is given them once its
    // format is known. Written under the loop lock while the loop thread
    // runs (the stream's Props reports change them there); read with
    // au_get/au_getf.
    float volume;                // linear gain, 0..MAVO_AUDIO_VOLUME_MAX
    int32_t muted;
    int32_t volume_ready;        // volume and muted hold values (set by the first start)
    // 1 while the current stream's own controls carry volume and mute (its
    // format is known and it has the controls); its Props reports are
    // followed only then, since before it a new stream reports its
    // defaults (loop lock).
    int32_t controls_on;
    // The gain the process callback applies itself when no stream control
    // carries it (a stream without the controls, or none yet): 0 when
    // muted, 1 while the stream's controls do (data thread reads it).
    float soft_gain;

    // Guards the stream pointer for the readers of its time that do not
    // take the loop lock (clock reads, the report) against its replacement
    // on the loop thread; taken after the loop lock, never before it.
    pthread_mutex_t stream_lock;
    int32_t stream_lock_ok;
};

// Audio start and stop in the configured mode; start falls back instead of failing.
int mavo_au_start(mavo_instance *inst, const char *options);
void mavo_au_stop(mavo_instance *inst);
