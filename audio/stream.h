// SPDX-License-Identifier: MIT
// The stream's life and its reason text (stream.cpp).
#pragma once

#include <cstddef>

struct mavo_instance;
struct pw_stream_events;

// Reason text. The loop thread writes it from its callbacks (holding the
// loop lock), so while that thread runs host threads write and read it under
// the same lock.
void mavo_au_set_reason(mavo_instance *inst, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));
void mavo_au_copy_reason(mavo_instance *inst, char *dst, size_t size);

// The process-wide lock under which PipeWire objects are set up and torn
// down (starts, stops, a reconnection); taken before the loop lock, never
// after it. Volume changes take it so that no start or stop runs meanwhile.
void mavo_au_setup_lock(void);
void mavo_au_setup_unlock(void);
// Runs fn(arg) under that lock when no instance holds a PipeWire loop:
// 1 when it ran. Any thread.
int mavo_au_run_without_loops(void (*fn)(void *), void *arg);

// The stream's event table (its callbacks take the instance as user data),
// for driving the state and format callbacks from tests.
const pw_stream_events *mavo_au_stream_events(void);
