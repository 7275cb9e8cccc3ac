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

// Four sub-records, one per owner. A field another thread reads while its
// owner writes it goes through au_get/au_set (audio/audio.h); the rest are
// read only by their owner, or under the lock its sub-record names.
struct mavo_audio {
    // Where the device was given silence (rt.gaps): stream ticks.
    static const int32_t GAPS = 16;
    struct tick_span {
        uint64_t from, to;
    };

    // Host side: the core thread's settings and state. Written by the start,
    // the stop and the host's write, pause, flush and clock calls. The format
    // fields change only while no stream exists, so the loop and data
    // threads read them plainly; mode, rate and channels are also changed by
    // the loop thread (a fallback, the stream's format) and read with au_get.
    struct host_side {
        int32_t mode;                // mavo_audio_mode in force (loop thread may turn it virtual)
        int32_t rate;                // Hz of the stream or of the virtual clock
        int32_t channels;            // 1..8
        int32_t frame_bytes;         // 4 x channels (PCM) or 2 x channels (IEC958)
        int32_t iec_codec;           // IEC958 codec number of the stream; 0 for PCM
        char iec_fmt[16];            // "ac3", "eac3", "dts", "truehd"; empty for PCM
        int32_t codec_rate;          // codec rate given with an IEC958 start
        // The host's format and target, for a stream connected again.
        int32_t host_rate;
        int32_t host_channels;
        char target[256];
        int32_t paused;              // last pause request
        int32_t clock_from_pipewire; // the last clock reading came from the stream's timing
        int64_t clock_base;          // ticks given with the first write
        int64_t frames_written;      // since the start or the last flush
        int64_t clock_ticks;         // last clock value computed
        int32_t started;             // a write arrived since the start or the last flush
        int64_t wall_start_ns;       // monotonic time of that write
        int64_t pause_start_ns;      // 0 when not paused
        int64_t paused_ns;           // total paused time since the first write
        // What the clock shows until the anchor is set (ticks past
        // clock_base).
        int64_t hold_ticks;
        // The lowest value the next reading may give: the clock never goes
        // backwards between two flushes (floor_set: a reading was given).
        int32_t floor_set;
        int64_t floor_ticks;
        // How far the wall run's position lags behind the wall time since
        // the first write, less pauses: a stream not yet linked stands at
        // its base for a grace period before its clock runs on the wall
        // clock, and a stream whose daemon went away goes on from the
        // clock's last reading.
        int64_t wall_lag_ns;
    } host;

    // Real-time side: the ring and the clock's anchor, shared by the host's
    // writer and clock reads and PipeWire's data thread (the process
    // callback). Every field is touched under ring_lock unless its comment
    // says "data thread" (only the callback touches it).
    struct rt_side {
        pthread_mutex_t ring_lock;   // the ring's bytes and its two positions
        int32_t ring_lock_ok;        // ring_lock is initialised (between a start and a stop)
        uint8_t *ring;               // ring_frames x frame_bytes, zero-filled
        int32_t ring_frames;         // capacity: one second at the start rate
        // Frame positions that only grow (a frame's slot is its position
        // modulo ring_frames), so neither side rebases them; held =
        // write_pos - read_pos, at most ring_frames. The writer copies into
        // the free slots past write_pos without the lock and then moves it.
        uint64_t write_pos;
        uint64_t read_pos;
        // Where the clock stands, set by the process callback. Frames taken
        // in one graph cycle are heard in the next; so at the start of each
        // cycle the heard position is the first frame taken in the cycle
        // before, and within the cycle it moves on by at most what that
        // cycle took. Counting frames rather than the stream's ticks keeps
        // the clock on what is heard across a flush, a pause, a silent gap
        // and a cycle the callback missed (the ticks run on through all of
        // them).
        int32_t anchor_wanted;       // 1: wait for a cycle that takes frames; 2: then a new cycle
        int32_t anchor_set;          // the anchor below is valid
        uint64_t anchor_ticks;       // stream ticks of the cycle it was taken at
        int64_t anchor_frames;       // frames of the base heard at the start of that cycle
        int64_t anchor_span;         // frames heard during that cycle (what the previous one took)
        int64_t base_consumed;       // frames of the current base taken from the ring
        uint64_t last_ticks;         // stream ticks of the current cycle
        int64_t cycle_start;         // base_consumed when the current cycle began
        // Where the device was given silence since the anchor was set
        // (oldest overwritten): a cycle whose frames ended before it did, a
        // pause, a ring run dry. A device that is heard later than the graph
        // finishes still plays those frames or that silence after the graph
        // has moved on, so the clock takes the delay off the frames taken
        // only as far as they were not silence.
        tick_span gaps[GAPS];
        int32_t gap_count; // valid entries, up to GAPS
        int32_t gap_last;  // index of the newest
        // Pause of a sink: the process callback plays silence and takes
        // nothing (cb_paused); after two such cycles everything taken has
        // been heard and it asks the loop thread to deactivate the stream,
        // so that the graph and the device may rest.
        int32_t cb_paused;
        int32_t pause_silent;        // silent cycles delivered in this pause (data thread)
        int32_t deact_requested;     // the data thread asked for the deactivation
        // Cycles that found the ring short since the last write. They count
        // as underruns only when the host writes again: a ring that runs dry
        // after the host's last frames, or before its first, is the end of
        // the content, not a shortfall.
        int32_t starved_cycles;
        // A stream that was not yet streaming at the first write, or whose
        // daemon went away, runs its clock on the wall clock, as the virtual
        // clock does (wall_run 1; 2 once linked, until the anchor is set).
        // The frames that wall time has passed over count as played: when a
        // session manager links the stream later, the first cycle that takes
        // frames skips them, so that the sound starts where the clock
        // stands; a link that comes before the run has moved clears
        // wall_run, and the clock stands at the base until the first frame
        // is heard. wall_origin_ns is the monotonic time of the first write
        // moved on by the pauses since and by host.wall_lag_ns.
        // wall_run 3: the daemon went away and the host has not yet placed
        // the wall run's origin at the clock's last reading (the callback of
        // a new stream plays silence meanwhile).
        int32_t wall_run;
        int64_t wall_origin_ns;
        // The first write moved on by the pauses since: the first cycle's
        // wait for a whole cycle of frames is counted from it.
        int64_t wait_origin_ns;
        // The gain the process callback applies itself when no stream
        // control carries it (a stream without the controls, or none yet):
        // 0 when muted, 1 while the stream's controls do (data thread reads
        // it; au_setf/au_getf).
        float soft_gain;
        // The graph's quantum as the driver's position gives it, 0 until the
        // first cycle (data thread writes it; au_set, read by the report).
        int32_t graph_quantum;
        // The graph's position at the last cycle and when that cycle ran,
        // for the report's count of missed cycles (data thread; forgotten
        // when a new stream replaces one whose daemon went away).
        uint64_t last_graph_pos;
        int64_t last_cycle_ns;
    } rt;

    // Loop side: what PipeWire's loop thread owns (the thread loop, the
    // stream and its events, timers, the sink watch, the reconnect after a
    // loss). Written under the loop lock while the loop thread runs; the
    // host reads the shared ones with au_get, or under the loop lock.
    struct loop_side {
        pw_thread_loop *loop;
        pw_context *context;
        pw_core *core;
        pw_stream *stream;           // au_stream() for readers outside the loop lock
        pw_loop *main_loop;          // the thread loop's loop, for the deactivation request
        int32_t active;              // a stream is connected and has not failed
        int32_t degraded;            // no stream plays now (a fallback, or the daemon is gone)
        int32_t quantum;             // frames per cycle cap; 0 until the stream first pauses
        uint32_t node_id;            // node id reported right after connecting
        int32_t iec_state;           // sink's answer: 0 pending, 1 accepted, -1 refused
        char reason[512];
        // "node.latency" given to the stream ("frames/rate"), empty without a stream.
        char node_latency[32];
        // Set by the stop before it destroys the stream: the states that the
        // teardown itself reports (paused, then unconnected) are no failure.
        int32_t stopping;
        // The loop thread runs: texts it also writes are then touched under its lock.
        int32_t loop_running;
        int32_t deactivated;         // the loop thread deactivated the stream
        // The stream has streamed since its start (it is linked to a sink).
        int32_t linked;
        // The stream reported an error before its first link: the reason
        // says so until it streams.
        int32_t link_error;
        void *position;              // the graph's spa_io_position, from io_changed
        // The daemon went away (read with au_get): the stream is gone, the
        // clock runs on its own from where it stood, and a timer on the loop
        // probes the daemon's socket and connects a new stream at the host's
        // format when it answers.
        int32_t lost;
        int32_t replacing;           // the old stream is being destroyed
        int32_t retry_ticks;         // timer ticks since the loss
        void *retry_timer;           // the loop's timer source (spa_source)
        // The graph's sinks and the stream's links (sink_card.cpp) and the
        // card of the sink the stream plays to, -1 unknown (read with au_get).
        void *sink_watch;
        int32_t sink_card;
        // Volume and mute of the output: what the host asked for last, or
        // what the session's mixer set on the stream since. They outlive
        // starts, stops and new streams: each new PCM stream is given them
        // once its format is known. The stream's Props reports change them
        // here; read with au_get/au_getf.
        float volume;                // linear gain, 0..MAVO_AUDIO_VOLUME_MAX
        int32_t muted;
        int32_t volume_ready;        // volume and muted hold values (set by the first start)
        // 1 while the current stream's own controls carry volume and mute
        // (its format is known and it has the controls); its Props reports
        // are followed only then, since before it a new stream reports its
        // defaults.
        int32_t controls_on;
        // Guards the stream pointer for the readers of its time that do not
        // take the loop lock (clock reads, the report) against its
        // replacement on the loop thread; taken after the loop lock, never
        // before it.
        pthread_mutex_t stream_lock;
        int32_t stream_lock_ok;
    } pw;

    // Counters the report reads as momentary values. Those another thread
    // writes are atomics (au_add/au_set, read with au_get); the host's own
    // are plain.
    struct counters {
        int64_t writes;              // host
        int64_t flushes;             // host
        int64_t iec_bursts;          // host: writes that held an IEC958 burst
        int64_t iec_bad;             // host: writes that did not
        int64_t discontinuities;     // host
        int64_t iec_accepts;         // the sink took the IEC958 format (loop thread)
        int64_t iec_refusals;        // it refused it (loop thread)
        int64_t configs;             // host and loop thread (au_add)
        int64_t reconnects;          // loop thread: streams connected again after a loss
        int32_t underruns;           // host and data thread (au_add)
        int64_t frames_consumed;     // data thread, under ring_lock (au_set)
        // Graph cycles the process callback missed (data thread, au_add):
        // it ran after the graph's next wakeup, the graph's position moved
        // on by more than one cycle since its last run, or that run came
        // more than half a cycle late (a loaded machine without real-time
        // priority held its thread up), so the sink played those cycles
        // without the stream. A resumed stream counts the cycles it rested.
        int32_t missed_cycles;
    } count;
};

// Audio start and stop in the configured mode; start falls back instead of failing.
int mavo_au_start(mavo_instance *inst, const char *options);
void mavo_au_stop(mavo_instance *inst);
