// SPDX-License-Identifier: MIT
// The fake buffer queue and stream time (see fake_queue.h).
#include "fake_queue.h"

namespace {

// Replaces the dequeue, queue and time calls in the PipeWire table with fakes that ignore their
// stream argument and work on the one fake_queue this pointer names, which must outlive its use.
fake_queue *g_fake;

pw_buffer *fake_dequeue(pw_stream *)
{
    g_fake->dequeued++;
    // The same buffer comes back on each call, whether or not it was queued again.
    return g_fake->give ? &g_fake->pwb : nullptr;
}

int fake_queue_buffer(pw_stream *, pw_buffer *)
{
    g_fake->queued++;
    return 0;
}

int fake_time(pw_stream *, pw_time *t)
{
    t->ticks = g_fake->ticks;
    t->now = g_fake->now_ns;
    // One tick lasts 1/graph_rate seconds: at 48000, 480 ticks are 10 ms.
    t->rate.num = 1;
    t->rate.denom = g_fake->graph_rate;
    t->delay = g_fake->delay;
    return 0;
}

} // namespace

// The whole table is copied before the body overwrites its entries, so nested swaps must end in
// reverse order.
table_swap::table_swap(fake_queue *q) : saved(g_pw)
{
    g_fake = q;
    g_pw.stream_dequeue_buffer = fake_dequeue;
    g_pw.stream_queue_buffer = fake_queue_buffer;
    g_pw.stream_get_time = fake_time;
}

table_swap::~table_swap()
{
    g_pw = saved;
}

void make_buffer(fake_queue *q, uint32_t maxsize)
{
    q->mem.assign(maxsize, 0xAB);
    // Taken after assign, which may move the storage.
    q->data.data = maxsize ? q->mem.data() : nullptr;
    q->data.maxsize = maxsize;
    q->data.chunk = &q->chunk;
    q->sb.n_datas = 1;
    q->sb.datas = &q->data;
    q->pwb.buffer = &q->sb;
}
