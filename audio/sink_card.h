// SPDX-License-Identifier: MIT
// Which sound card the stream plays to: the ALSA card of the sink its links
// go into, learned from the graph (sink_card.cpp).
#pragma once

#include <cstdint>

struct mavo_instance;
struct spa_dict;

// Starts following the graph on the instance's PipeWire core: the sinks'
// properties and the stream's links. Before the loop thread starts, on the
// thread that starts the sink, or on the loop thread (loop lock held) after
// a stop, to follow a new core. Without the entry points it needs, nothing
// is followed and the card stays unknown.
void mavo_au_sink_watch_start(mavo_instance *inst);
// Looks again once the stream's node id is known. The loop thread.
void mavo_au_sink_watch_update(mavo_instance *inst);
// Destroys the watch's proxies and forgets the sinks and links they told
// (the card is unknown until a start on a new core): the loop lock held,
// before the core is disconnected (the disconnect does not free bound
// proxies).
void mavo_au_sink_watch_stop(mavo_instance *inst);
// Forgets what was followed; after the core is disconnected, with the loop
// thread stopped.
void mavo_au_sink_watch_free(mavo_instance *inst);

// The card number in a sink's properties ("api.alsa.pcm.card", then
// "alsa.card", then "api.alsa.card"), or -1 when it names none.
int mavo_au_card_of(const spa_dict *props);

// The card of the sink the stream is linked to, or -1 when that is unknown
// (not linked yet, not an ALSA sink, no PipeWire). Any thread.
int mavo_au_sink_card(const mavo_instance *inst);
