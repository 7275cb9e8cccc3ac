// SPDX-License-Identifier: MIT
// The test helpers' own reach to PipeWire: libpipewire opened at run time
// with a table of its own, apart from the library's, so that what a test
// captures or plays does not go through the code it judges. Also the steps
// every helper stream takes alike: a thread loop with a context connected
// to the daemon the environment names, the events record, an interleaved
// float format, and the mapped samples of a buffer.
#pragma once

#include <cstdint>
#include <string>

#include <pipewire/pipewire.h>
#include <spa/buffer/buffer.h>
#include <spa/pod/builder.h>

// name in the table, libpipewire's symbol
#define PW_TEST_ENTRIES(X)                                                                         \
    X(init, pw_init)                                                                               \
    X(loop_new, pw_thread_loop_new)                                                                \
    X(loop_destroy, pw_thread_loop_destroy)                                                        \
    X(loop_start, pw_thread_loop_start)                                                            \
    X(loop_stop, pw_thread_loop_stop)                                                              \
    X(lock, pw_thread_loop_lock)                                                                   \
    X(unlock, pw_thread_loop_unlock)                                                               \
    X(get_loop, pw_thread_loop_get_loop)                                                           \
    X(context_new, pw_context_new)                                                                 \
    X(context_destroy, pw_context_destroy)                                                         \
    X(connect, pw_context_connect)                                                                 \
    X(disconnect, pw_core_disconnect)                                                              \
    X(stream_new, pw_stream_new)                                                                   \
    X(stream_new_simple, pw_stream_new_simple)                                                     \
    X(add_listener, pw_stream_add_listener)                                                        \
    X(stream_destroy, pw_stream_destroy)                                                           \
    X(stream_connect, pw_stream_connect)                                                           \
    X(update_params, pw_stream_update_params)                                                      \
    X(dequeue, pw_stream_dequeue_buffer)                                                           \
    X(queue, pw_stream_queue_buffer)                                                               \
    X(props_new, pw_properties_new)                                                                \
    X(props_free, pw_properties_free)

struct pw_test_api {
#define PW_TEST_FIELD(field, sym) decltype(&::sym) field;
    PW_TEST_ENTRIES(PW_TEST_FIELD)
#undef PW_TEST_FIELD
    // Optional: older and newer libraries differ in the stream's time call.
    int (*get_time)(pw_stream *, pw_time *);
};

// The table, resolved once (any thread); null when the library or one of the
// entries above cannot be found.
const pw_test_api *pw_test_lib();

// A thread loop with its own context and core connection.
struct pw_test_conn {
    pw_thread_loop *loop = nullptr;
    pw_context *context = nullptr;
    pw_core *core = nullptr;

    // Creates and connects (the loop not yet started); on failure *why says
    // which part for whom, and nothing is left open.
    bool open(const char *loop_name, const char *who, std::string *why);
    // Destroys the given streams (null ones skipped) with the loop locked,
    // disconnects, stops the loop and frees it all. Safe on a half-opened or
    // closed connection.
    void close(pw_stream *const *streams, int n);
};

pw_stream_events pw_test_events(void (*io_changed)(void *, uint32_t, void *, uint32_t),
                                void (*process)(void *));

// An EnumFormat of interleaved float samples at rate in the given positions.
const spa_pod *pw_test_f32_format(spa_pod_builder *b, uint32_t rate, const uint32_t *positions,
                                  uint32_t channels);

// The first data block's samples as the chunk places them, clamped to the
// mapped size, and their size in bytes; null when the buffer carries none.
const float *pw_test_samples(const spa_buffer *sb, uint32_t *bytes);
