// SPDX-License-Identifier: MIT
// The test helpers' libpipewire table and the steps their streams share.
#include "pw_test_lib.h"

#include <dlfcn.h>

#include <cstddef>
#include <cstring>

#include <spa/param/audio/format-utils.h>

namespace {

// Binds libpipewire at run time and holds the steps the helper streams share. Each slot pairs a
// symbol name with the byte offset of its field in pw_test_api, so that resolve() can fill the
// table in one loop; pw_test_lib() runs that once and hands out the result. pw_test_conn takes its
// PipeWire calls from that table, while the remaining functions only fill or read structures.
struct pw_test_slot {
    const char *name;
    size_t offset;
};

const pw_test_slot SLOTS[] = {
#define PW_TEST_SLOT(field, sym) {#sym, offsetof(pw_test_api, field)},
    PW_TEST_ENTRIES(PW_TEST_SLOT)
#undef PW_TEST_SLOT
};

bool resolve(pw_test_api *t)
{
    void *h = dlopen("libpipewire-0.3.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!h)
        return false;
    for (const pw_test_slot &s : SLOTS) {
        void *fn = dlsym(h, s.name);
        if (!fn)
            return false;
        // dlsym() gives an untyped pointer and every field has its own function type, so the
        // address is copied in as bytes.
        memcpy(reinterpret_cast<char *>(t) + s.offset, &fn, sizeof fn);
    }
    // Looked up outside SLOTS: a library without this symbol still resolves, and the field is then
    // null.
    t->get_time = reinterpret_cast<int (*)(pw_stream *, pw_time *)>(dlsym(h, "pw_stream_get_time"));
    return true;
}

} // namespace

const pw_test_api *pw_test_lib()
{
    static pw_test_api table;
    // The initialiser runs once even when threads race here, and a failure is kept too: later
    // calls return null without another try.
    static const bool ok = resolve(&table);
    return ok ? &table : nullptr;
}

bool pw_test_conn::open(const char *loop_name, const char *who, std::string *why)
{
    const pw_test_api *a = pw_test_lib();
    if (!a) {
        *why = std::string("libpipewire-0.3.so.0 cannot be opened for the ") + who;
        return false;
    }
    a->init(nullptr, nullptr);
    loop = a->loop_new(loop_name, nullptr);
    context = loop ? a->context_new(a->get_loop(loop), nullptr, 0) : nullptr;
    core = context ? a->connect(context, nullptr, 0) : nullptr;
    if (!core) {
        *why = std::string(who) + ": cannot connect to the test daemon";
        // The loop or context may already exist; close() skips what is null.
        close(nullptr, 0);
        return false;
    }
    return true;
}

void pw_test_conn::close(pw_stream *const *streams, int n)
{
    const pw_test_api *a = pw_test_lib();
    if (!a)
        return;
    if (loop)
        a->lock(loop);
    for (int i = 0; i < n; i++) {
        if (streams[i])
            a->stream_destroy(streams[i]);
    }
    if (core)
        a->disconnect(core);
    if (loop) {
        // Unlocked before loop_stop(), which waits for the loop's thread to end; that thread may
        // itself need the lock.
        a->unlock(loop);
        a->loop_stop(loop);
    }
    if (context)
        a->context_destroy(context);
    if (loop)
        a->loop_destroy(loop);
    loop = nullptr;
    context = nullptr;
    core = nullptr;
}

pw_stream_events pw_test_events(void (*io_changed)(void *, uint32_t, void *, uint32_t),
                                void (*process)(void *))
{
    pw_stream_events e;
    memset(&e, 0, sizeof e);
    e.version = PW_VERSION_STREAM_EVENTS;
    e.io_changed = io_changed;
    e.process = process;
    return e;
}

const spa_pod *pw_test_f32_format(spa_pod_builder *b, uint32_t rate, const uint32_t *positions,
                                  uint32_t channels)
{
    spa_audio_info_raw info;
    memset(&info, 0, sizeof info);
    info.format = SPA_AUDIO_FORMAT_F32_LE;
    info.rate = rate;
    info.channels = channels;
    for (uint32_t c = 0; c < channels && c < SPA_AUDIO_MAX_CHANNELS; c++)
        info.position[c] = positions[c];
    return spa_format_audio_raw_build(b, SPA_PARAM_EnumFormat, &info);
}

const float *pw_test_samples(const spa_buffer *sb, uint32_t *bytes)
{
    *bytes = 0;
    if (!sb || sb->n_datas == 0 || !sb->datas[0].data || !sb->datas[0].chunk)
        return nullptr;
    const spa_data *d = &sb->datas[0];
    // With maxsize 4096, an offset of 5120 becomes 1024; a maxsize of 0 divides by 1 instead.
    uint32_t off = d->chunk->offset % (d->maxsize ? d->maxsize : 1);
    uint32_t size = d->chunk->size;
    // Data that would wrap is cut at the block's end: offset 3072 and size 2048 of 4096 leave 1024
    // bytes.
    if (off + size > d->maxsize)
        size = d->maxsize - off;
    *bytes = size;
    return reinterpret_cast<const float *>(static_cast<const uint8_t *>(d->data) + off);
}
