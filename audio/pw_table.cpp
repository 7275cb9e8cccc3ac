// SPDX-License-Identifier: MIT
// Opening libpipewire at run time and resolving the entry points the audio
// output uses, once per process.
#include "audio/pw_table.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include <pthread.h>

#include "audio/seams.h"
#include "core/loader.h"
#include "core/once.h"
#include "core/seam.h"

mavo_pw_table g_pw;

// PipeWire's calls that set up and tear down its objects are not safe on
// two threads at once (the context reads the user's passwd entry with
// getpwuid, and the library's global tables are shared): the library's own
// such calls go one at a time, across instances.
static pthread_mutex_t g_pw_setup_lock = PTHREAD_MUTEX_INITIALIZER;
// Thread loops alive (under g_pw_setup_lock): while any is, the table must
// not be forgotten, since the loop calls through it.
static int g_pw_loops;

static const char *const DEFAULT_PW_CANDIDATES[] = {
    "libpipewire-0.3.so.0",
    "libpipewire-0.3.so",
    "libpipewire.so.0",
    nullptr,
};
static constinit mavo_seam<const char *const *> g_candidates{DEFAULT_PW_CANDIDATES};

void mavo_pw_setup_lock(void)
{
    pthread_mutex_lock(&g_pw_setup_lock);
}

int mavo_pw_setup_trylock(void)
{
    return pthread_mutex_trylock(&g_pw_setup_lock) == 0;
}

void mavo_pw_setup_unlock(void)
{
    pthread_mutex_unlock(&g_pw_setup_lock);
}

void mavo_pw_loops_add(int n)
{
    g_pw_loops += n;
}

static std::atomic<int> g_pw_ok{0};
static mavo_once g_pw_once;
// Outcome of the last load attempt (under g_pw_once.lock).
static char g_pw_why[640];

struct pw_slot {
    const char *name;
    void **slot;
    bool required;
};

#define SLOT(field, sym, req) {#sym, reinterpret_cast<void **>(&g_pw.field), req}

// Table order, except that the library version is resolved last.
static const pw_slot SLOTS[] = {
    SLOT(init, pw_init, true),
    SLOT(thread_loop_new, pw_thread_loop_new, true),
    SLOT(thread_loop_destroy, pw_thread_loop_destroy, true),
    SLOT(thread_loop_start, pw_thread_loop_start, true),
    SLOT(thread_loop_stop, pw_thread_loop_stop, true),
    SLOT(thread_loop_lock, pw_thread_loop_lock, true),
    SLOT(thread_loop_unlock, pw_thread_loop_unlock, true),
    SLOT(thread_loop_get_loop, pw_thread_loop_get_loop, true),
    SLOT(thread_loop_signal, pw_thread_loop_signal, false),
    SLOT(thread_loop_get_time, pw_thread_loop_get_time, false),
    SLOT(thread_loop_timed_wait_full, pw_thread_loop_timed_wait_full, false),
    SLOT(context_new, pw_context_new, true),
    SLOT(context_destroy, pw_context_destroy, true),
    SLOT(context_connect, pw_context_connect, true),
    SLOT(core_disconnect, pw_core_disconnect, true),
    SLOT(stream_new_simple, pw_stream_new_simple, true),
    SLOT(stream_destroy, pw_stream_destroy, true),
    SLOT(stream_connect, pw_stream_connect, true),
    SLOT(stream_get_node_id, pw_stream_get_node_id, false),
    SLOT(stream_dequeue_buffer, pw_stream_dequeue_buffer, false),
    SLOT(stream_queue_buffer, pw_stream_queue_buffer, false),
    SLOT(stream_set_active, pw_stream_set_active, false),
    SLOT(stream_flush, pw_stream_flush, false),
    SLOT(stream_set_control, pw_stream_set_control, false),
    SLOT(stream_get_control, pw_stream_get_control, false),
    SLOT(stream_get_time, pw_stream_get_time, false),
    SLOT(properties_new, pw_properties_new, false),
    SLOT(properties_set, pw_properties_set, false),
    SLOT(proxy_destroy, pw_proxy_destroy, false),
    SLOT(get_library_version, pw_get_library_version, false),
};

#undef SLOT

// Runs under the guard; leaves g_pw either complete or cleared, and
// the reason text of a failure in g_pw_why.
static void fill_table(void)
{
    g_pw_why[0] = '\0';
    char tried[512] = "";
    void *h = mavo_dl(nullptr, g_candidates.get(), tried, sizeof tried);
    if (!h) {
        snprintf(g_pw_why, sizeof g_pw_why, "libpipewire-0.3 not found: %s", tried);
        return;
    }
    memset(&g_pw, 0, sizeof g_pw);
    for (const pw_slot &s : SLOTS) {
        *s.slot = mavo_sym(h, s.name);
        if (!*s.slot && s.required) {
            memset(&g_pw, 0, sizeof g_pw);
            snprintf(g_pw_why, sizeof g_pw_why, "libpipewire missing symbol %s", s.name);
            return;
        }
    }
    g_pw_ok.store(1, std::memory_order_release);
}

int mavo_pw_ok(void)
{
    return g_pw_ok.load(std::memory_order_acquire);
}

// Host threads; the guard serialises the loads of different instances. A
// load that failed is tried again at the next start (the library may have
// been installed since); one that succeeded is kept for the process.
int mavo_pw_load(char *why, size_t size)
{
    if (mavo_pw_ok())
        return 1;
    pthread_mutex_lock(&g_pw_once.lock);
    if (!mavo_pw_ok())
        fill_table();
    g_pw_once.done.store(true, std::memory_order_release);
    pthread_mutex_unlock(&g_pw_once.lock);
    if (mavo_pw_ok())
        return 1;
    snprintf(why, size, "%s", g_pw_why);
    return 0;
}

// Forgets the outcome of the load so that the next start tries again (the
// library already opened stays open). Under the setup lock, with no loop.
static void forget(void)
{
    pthread_mutex_lock(&g_pw_once.lock);
    g_pw_ok.store(0, std::memory_order_release);
    memset(&g_pw, 0, sizeof g_pw);
    g_pw_once.done.store(false, std::memory_order_release);
    pthread_mutex_unlock(&g_pw_once.lock);
}

// The table is forgotten so that the next start loads from the new list; a
// loop still running would call through it, so meanwhile the list stays.
int mavo_seam_pw_libs(const char *const *names)
{
    mavo_pw_setup_lock();
    const bool none = g_pw_loops == 0;
    if (none) {
        g_candidates.set(names);
        forget();
    }
    mavo_pw_setup_unlock();
    return none ? MAVO_OK : MAVO_ETOOLATE;
}
