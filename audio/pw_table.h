// SPDX-License-Identifier: MIT
// The process-wide table of libpipewire entry points, opened at run time.
// PipeWire's headers give the types; nothing here is linked against it.
#pragma once

#include <cstddef>

#include <pipewire/pipewire.h>
#include <pipewire/thread-loop.h>

struct mavo_pw_table {
    decltype(&::pw_init) init;
    decltype(&::pw_get_library_version) get_library_version;
    decltype(&::pw_thread_loop_new) thread_loop_new;
    decltype(&::pw_thread_loop_destroy) thread_loop_destroy;
    decltype(&::pw_thread_loop_start) thread_loop_start;
    decltype(&::pw_thread_loop_stop) thread_loop_stop;
    decltype(&::pw_thread_loop_lock) thread_loop_lock;
    decltype(&::pw_thread_loop_unlock) thread_loop_unlock;
    decltype(&::pw_thread_loop_get_loop) thread_loop_get_loop;
    decltype(&::pw_thread_loop_signal) thread_loop_signal;
    decltype(&::pw_thread_loop_get_time) thread_loop_get_time;
    decltype(&::pw_thread_loop_timed_wait_full) thread_loop_timed_wait_full;
    decltype(&::pw_context_new) context_new;
    decltype(&::pw_context_destroy) context_destroy;
    decltype(&::pw_context_connect) context_connect;
    decltype(&::pw_core_disconnect) core_disconnect;
    decltype(&::pw_stream_new_simple) stream_new_simple;
    decltype(&::pw_stream_destroy) stream_destroy;
    decltype(&::pw_stream_connect) stream_connect;
    decltype(&::pw_stream_get_node_id) stream_get_node_id;
    decltype(&::pw_stream_dequeue_buffer) stream_dequeue_buffer;
    decltype(&::pw_stream_queue_buffer) stream_queue_buffer;
    decltype(&::pw_stream_set_active) stream_set_active;
    decltype(&::pw_stream_flush) stream_flush;
    decltype(&::pw_stream_set_control) stream_set_control;
    decltype(&::pw_stream_get_control) stream_get_control;
    int (*stream_get_time)(pw_stream *stream, pw_time *time); // declared deprecated upstream
    decltype(&::pw_properties_new) properties_new;
    decltype(&::pw_properties_set) properties_set;
    decltype(&::pw_proxy_destroy) proxy_destroy;
};

// Filled by the first sink start that loads the library; never released.
// Only the entry points the audio output calls are resolved.
extern mavo_pw_table g_pw;

// 1 once g_pw is complete (acquire read).
int mavo_pw_ok(void);

// Loads libpipewire and fills g_pw unless that already happened. A failed
// load is tried again at the next call; a successful one is kept for the
// process (the library is never closed, so its handle is not kept). On
// failure, why holds the reason text for the audio report. Returns 1 when
// g_pw is usable.
int mavo_pw_load(char *why, size_t size);

// The process-wide lock under which PipeWire objects are set up and torn
// down (starts, stops, a reconnection); taken before the loop lock, never
// after it. Volume changes take it so that no start or stop runs meanwhile.
// The try form answers 1 when it took the lock. Any thread.
void mavo_pw_setup_lock(void);
int mavo_pw_setup_trylock(void);
void mavo_pw_setup_unlock(void);
// Under the setup lock: n thread loops made (1) or destroyed (-1). While any
// lives, the candidate list's seam (audio/seams.h) refuses.
void mavo_pw_loops_add(int n);
