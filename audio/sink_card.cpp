// SPDX-License-Identifier: MIT
// The stream's sink card: the registry tells the sinks and links of the
// graph; each sink is bound for its full properties (the registry's own
// carry no ALSA card), and the card of the sink that the stream's links go
// into is kept for the ELD probe. Everything here runs on PipeWire's loop
// thread, except start and free, which run while that thread does not.
#include "audio/sink_card.h"

#include <cstdlib>
#include <initializer_list>
#include <cstring>

#include <pipewire/pipewire.h>

#include "audio/audio.h"
#include "audio/pw_table.h"
#include "core/instance.h"

namespace {

constexpr int k_sinks = 16; // sinks followed at once; later ones are not
constexpr int k_links = 32;

struct sink_entry {
    uint32_t id; // 0: free (the daemon's own core is id 0, never a sink)
    pw_proxy *proxy;
    spa_hook listener;
    int32_t card;
    struct sink_watch *watch;
};

struct link_entry {
    uint32_t id; // 0: free
    uint32_t out_node, in_node;
};

struct sink_watch {
    mavo_instance *inst;
    pw_registry *registry;
    spa_hook registry_listener;
    sink_entry sinks[k_sinks];
    link_entry links[k_links];
};

int parse_card(const char *s)
{
    if (!s || !*s)
        return -1;
    char *end = nullptr;
    long v = strtol(s, &end, 10);
    return end && *end == '\0' && v >= 0 && v < 1024 ? (int)v : -1;
}

uint32_t parse_id(const char *s)
{
    if (!s || !*s)
        return 0;
    char *end = nullptr;
    unsigned long v = strtoul(s, &end, 10);
    return end && *end == '\0' && v < UINT32_MAX ? (uint32_t)v : 0;
}

// The card of the sink that one of the stream's links goes into.
void recompute(sink_watch *w)
{
    mavo_audio *a = &w->inst->audio;
    uint32_t self = au_get(a->pw.node_id);
    int32_t card = -1;
    for (const link_entry &l : w->links) {
        if (!l.id || l.out_node != self)
            continue;
        for (const sink_entry &s : w->sinks)
            if (s.id && s.id == l.in_node && s.card >= 0)
                card = s.card;
    }
    au_set(a->pw.sink_card, card);
}

void on_sink_info(void *data, const pw_node_info *info)
{
    sink_entry *s = static_cast<sink_entry *>(data);
    if (!info || !(info->change_mask & PW_NODE_CHANGE_MASK_PROPS))
        return;
    s->card = mavo_au_card_of(info->props);
    recompute(s->watch);
}

const pw_node_events k_node_events = {
    .version = PW_VERSION_NODE_EVENTS,
    .info = on_sink_info,
};

void on_global(void *data, uint32_t id, uint32_t, const char *type, uint32_t,
               const spa_dict *props)
{
    sink_watch *w = static_cast<sink_watch *>(data);
    if (!type || !props || !id)
        return;
    if (!strcmp(type, PW_TYPE_INTERFACE_Link)) {
        for (link_entry &l : w->links) {
            if (l.id)
                continue;
            l.id = id;
            l.out_node = parse_id(spa_dict_lookup(props, PW_KEY_LINK_OUTPUT_NODE));
            l.in_node = parse_id(spa_dict_lookup(props, PW_KEY_LINK_INPUT_NODE));
            recompute(w);
            return;
        }
        return;
    }
    if (strcmp(type, PW_TYPE_INTERFACE_Node) != 0)
        return;
    const char *cls = spa_dict_lookup(props, PW_KEY_MEDIA_CLASS);
    if (!cls || strcmp(cls, "Audio/Sink") != 0)
        return;
    for (sink_entry &s : w->sinks) {
        if (s.id)
            continue;
        auto *proxy = static_cast<pw_proxy *>(
            pw_registry_bind(w->registry, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
        if (!proxy)
            return;
        s.id = id;
        s.proxy = proxy;
        s.card = -1;
        s.watch = w;
        pw_node_add_listener(reinterpret_cast<pw_node *>(proxy), &s.listener, &k_node_events, &s);
        return;
    }
}

void on_global_remove(void *data, uint32_t id)
{
    sink_watch *w = static_cast<sink_watch *>(data);
    for (link_entry &l : w->links)
        if (l.id == id)
            l = link_entry{};
    for (sink_entry &s : w->sinks) {
        if (s.id != id)
            continue;
        spa_hook_remove(&s.listener);
        g_pw.proxy_destroy(s.proxy);
        s = sink_entry{};
    }
    recompute(w);
}

const pw_registry_events k_registry_events = {
    .version = PW_VERSION_REGISTRY_EVENTS,
    .global = on_global,
    .global_remove = on_global_remove,
};

} // namespace

void mavo_au_sink_watch_update(mavo_instance *inst)
{
    if (inst && inst->audio.pw.sink_watch)
        recompute(static_cast<sink_watch *>(inst->audio.pw.sink_watch));
}

int mavo_au_card_of(const spa_dict *props)
{
    if (!props)
        return -1;
    for (const char *key : {"api.alsa.pcm.card", "alsa.card", "api.alsa.card"}) {
        int card = parse_card(spa_dict_lookup(props, key));
        if (card >= 0)
            return card;
    }
    return -1;
}

void mavo_au_sink_watch_start(mavo_instance *inst)
{
    mavo_audio *a = &inst->audio;
    au_set(a->pw.sink_card, -1);
    if (!a->pw.core || !g_pw.proxy_destroy)
        return;
    // The record outlives the connections it follows: readers of the card
    // on other threads never see it go.
    auto *w = static_cast<sink_watch *>(a->pw.sink_watch);
    if (!w) {
        w = static_cast<sink_watch *>(calloc(1, sizeof(sink_watch)));
        if (!w)
            return;
        w->inst = inst;
        a->pw.sink_watch = w;
    }
    if (w->registry)
        return;
    w->registry = pw_core_get_registry(a->pw.core, PW_VERSION_REGISTRY, 0);
    if (w->registry)
        pw_registry_add_listener(w->registry, &w->registry_listener, &k_registry_events, w);
}

void mavo_au_sink_watch_stop(mavo_instance *inst)
{
    auto *w = static_cast<sink_watch *>(inst->audio.pw.sink_watch);
    if (!w)
        return;
    for (sink_entry &s : w->sinks) {
        if (!s.id)
            continue;
        spa_hook_remove(&s.listener);
        g_pw.proxy_destroy(s.proxy);
        s = sink_entry{};
    }
    // What the old connection told is not the graph a new one finds.
    for (link_entry &l : w->links)
        l = link_entry{};
    if (w->registry) {
        spa_hook_remove(&w->registry_listener);
        g_pw.proxy_destroy(reinterpret_cast<pw_proxy *>(w->registry));
        w->registry = nullptr;
    }
    au_set(inst->audio.pw.sink_card, -1);
}

void mavo_au_sink_watch_free(mavo_instance *inst)
{
    mavo_audio *a = &inst->audio;
    free(a->pw.sink_watch);
    a->pw.sink_watch = nullptr;
    au_set(a->pw.sink_card, -1);
}

int mavo_au_sink_card(const mavo_instance *inst)
{
    if (!inst || !inst->audio.pw.sink_watch)
        return -1;
    return au_get(inst->audio.pw.sink_card);
}
