// SPDX-License-Identifier: MIT
// The PipeWire buffer queue and stream time as the process callback sees
// them, for driving that callback on the test thread: buffers built here
// (also the unusable kinds PipeWire never hands out), a tick count the test
// sets. table_swap puts these into the library's PipeWire table and restores
// the table afterwards; no real stream may run meanwhile.
#pragma once

#include <cstdint>
#include <vector>

#include "audio/pw_table.h"

struct fake_queue {
    pw_buffer pwb{};
    spa_buffer sb{};
    spa_data data{};
    spa_chunk chunk{};
    std::vector<uint8_t> mem;
    bool give = true;
    int dequeued = 0;
    int queued = 0;
    uint64_t ticks = 0;
    // Monotonic ns of the cycle's start; far in the future by default, so
    // that the clock adds nothing for the time since the cycle began.
    int64_t now_ns = INT64_MAX / 2;
    // The device's delay in ticks of the graph's rate.
    int64_t delay = 0;
    uint32_t graph_rate = 48000;
};

struct table_swap {
    mavo_pw_table saved;
    explicit table_swap(fake_queue *q);
    ~table_swap();
};

// A buffer of maxsize bytes (0: not mapped), filled with 0xAB.
void make_buffer(fake_queue *q, uint32_t maxsize);
