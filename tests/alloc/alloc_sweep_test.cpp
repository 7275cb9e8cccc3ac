// SPDX-License-Identifier: MIT
// Allocation-failure sweep: a scenario that creates an instance with GL and
// virtual audio, presents in direct and deferred mode, sets overlays and
// configures audio is run once to count the allocations the library's own
// code makes, then again for every N with the Nth of them failing (once, and
// from N on). Every run is a child process: the host must see only status
// codes (no signal, no abort), nothing the library allocated may outlive the
// instance, and under LeakSanitizer the child's exit check must find no leak.
//
// The test binary's malloc family counts and fails only calls whose return
// address lies in the shared library's code, and so do its fopen, scandir
// and pthread_create (the C library allocates inside them for the library);
// allocations that EGL or PipeWire make inside their own calls are not
// failed here.
#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mavo/backend.h"
#include "mavo/mavo.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SWEEP_SANITIZER 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SWEEP_SANITIZER 1
#endif
#endif

// ---- the interposed allocator ----------------------------------------------

extern "C" {
#ifdef SWEEP_SANITIZER
void *__interceptor_malloc(size_t);
void *__interceptor_calloc(size_t, size_t);
void *__interceptor_realloc(void *, size_t);
void __interceptor_free(void *);
#define REAL_MALLOC __interceptor_malloc
#define REAL_CALLOC __interceptor_calloc
#define REAL_REALLOC __interceptor_realloc
#define REAL_FREE __interceptor_free
#else
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
#define REAL_MALLOC __libc_malloc
#define REAL_CALLOC __libc_calloc
#define REAL_REALLOC __libc_realloc
#define REAL_FREE __libc_free
#endif
}

// The allocator runs before the sanitizers' runtimes are initialised, so
// neither it nor its helpers are instrumented; they use plain globals and
// atomic builtins only.
#define RAW __attribute__((no_sanitize("address", "thread", "undefined"), noinline))

namespace {

// The library's executable segment, set once it is loaded.
uintptr_t g_lo = 0, g_hi = 0;
int64_t g_count = 0;       // library allocations so far
int64_t g_fail_at = 0;     // 0: fail none
bool g_fail_from = false;  // fail every allocation from g_fail_at on
int64_t g_failed = 0;

// Live blocks the library allocated: a fixed open-addressing table, so the
// allocator itself never allocates.
constexpr size_t k_slots = 4096;
void *g_live[k_slots];
void *const k_gone = reinterpret_cast<void *>(1);

RAW bool from_library(void *ret)
{
    uintptr_t a = reinterpret_cast<uintptr_t>(ret);
    return a >= __atomic_load_n(&g_lo, __ATOMIC_RELAXED) &&
           a < __atomic_load_n(&g_hi, __ATOMIC_RELAXED);
}

RAW size_t slot_of(void *p)
{
    return (reinterpret_cast<uintptr_t>(p) >> 4) * 2654435761u % k_slots;
}

RAW void live_add(void *p)
{
    for (size_t i = slot_of(p), k = 0; k < k_slots; k++, i = (i + 1) % k_slots) {
        void *cur = __atomic_load_n(&g_live[i], __ATOMIC_ACQUIRE);
        if ((cur == nullptr || cur == k_gone) &&
            __atomic_compare_exchange_n(&g_live[i], &cur, p, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE))
            return;
    }
}

RAW void live_remove(void *p)
{
    if (!p)
        return;
    for (size_t i = slot_of(p), k = 0; k < k_slots; k++, i = (i + 1) % k_slots) {
        void *cur = __atomic_load_n(&g_live[i], __ATOMIC_ACQUIRE);
        if (cur == nullptr)
            return;
        if (cur == p && __atomic_compare_exchange_n(&g_live[i], &cur, k_gone, false,
                                                    __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
            return;
    }
}

int live_count()
{
    int n = 0;
    for (void *&s : g_live) {
        void *p = __atomic_load_n(&s, __ATOMIC_ACQUIRE);
        n += p != nullptr && p != k_gone;
    }
    return n;
}

// Whether this library allocation is to fail.
RAW bool should_fail(void *ret)
{
    if (!from_library(ret))
        return false;
    int64_t n = __atomic_add_fetch(&g_count, 1, __ATOMIC_RELAXED);
    bool fail = g_fail_at > 0 && (n == g_fail_at || (g_fail_from && n > g_fail_at));
    if (fail)
        __atomic_add_fetch(&g_failed, 1, __ATOMIC_RELAXED);
    return fail;
}

} // namespace

extern "C" RAW void *malloc(size_t n)
{
    void *ret = __builtin_return_address(0);
    if (should_fail(ret))
        return nullptr;
    void *p = REAL_MALLOC(n);
    if (p && from_library(ret))
        live_add(p);
    return p;
}

extern "C" RAW void *calloc(size_t n, size_t s)
{
    void *ret = __builtin_return_address(0);
    if (should_fail(ret))
        return nullptr;
    void *p = REAL_CALLOC(n, s);
    if (p && from_library(ret))
        live_add(p);
    return p;
}

extern "C" RAW void *realloc(void *old, size_t n)
{
    void *ret = __builtin_return_address(0);
    if (should_fail(ret))
        return nullptr; // the old block stays the caller's
    void *p = REAL_REALLOC(old, n);
    if (p && from_library(ret)) {
        live_remove(old);
        live_add(p);
    }
    return p;
}

extern "C" RAW void free(void *p)
{
    live_remove(p);
    REAL_FREE(p);
}

// The C library allocates on the library's behalf in a few calls; those fail
// here as their allocation would (ENOMEM, or EAGAIN for a thread).
template <typename T> T next_fn(const char *name)
{
    return reinterpret_cast<T>(dlsym(RTLD_NEXT, name));
}

extern "C" FILE *fopen(const char *path, const char *mode)
{
    if (should_fail(__builtin_return_address(0))) {
        errno = ENOMEM;
        return nullptr;
    }
    static auto real = next_fn<FILE *(*)(const char *, const char *)>("fopen");
    return real(path, mode);
}

extern "C" int scandir(const char *dir, struct dirent ***list,
                       int (*filter)(const struct dirent *),
                       int (*compar)(const struct dirent **, const struct dirent **))
{
    if (should_fail(__builtin_return_address(0))) {
        errno = ENOMEM;
        return -1;
    }
    static auto real = next_fn<int (*)(const char *, struct dirent ***,
                                       int (*)(const struct dirent *),
                                       int (*)(const struct dirent **, const struct dirent **))>(
        "scandir");
    return real(dir, list, filter, compar);
}

extern "C" int pthread_create(pthread_t *t, const pthread_attr_t *attr, void *(*fn)(void *),
                              void *arg)
{
    if (should_fail(__builtin_return_address(0)))
        return EAGAIN;
    static auto real = next_fn<int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *),
                                       void *)>("pthread_create");
    return real(t, attr, fn, arg);
}

// ---- the library, opened at run time -----------------------------------------

namespace {

struct lib_api {
    decltype(&mavo_create) create;
    decltype(&mavo_destroy) destroy;
    decltype(&mavo_backend) backend;
    decltype(&mavo_gl_init) gl_init;
    decltype(&mavo_gl_resize) gl_resize;
    decltype(&mavo_gl_info_json) gl_info;
    decltype(&mavo_gl_read_rgba) read_rgba;
    decltype(&mavo_gl_present_pending) present_pending;
    decltype(&mavo_pending_info_json) pending_info;
    decltype(&mavo_audio_info_json) audio_info;
    decltype(&mavo_audio_init) audio_init;
    decltype(&mavo_audio_shutdown) audio_shutdown;
    decltype(&mavo_audio_hdmi_codecs) hdmi_codecs;
    decltype(&mavo_overlay_copy_rgba) overlay_copy;
    decltype(&mavo_overlay_info_json) overlay_info;
    decltype(&mavo_stats_json) stats;
    decltype(&mavo_frame_json) frame_json;
    decltype(&mavo_hw_info_json) hw_info;
};

lib_api g_lib;

template <typename T> bool sym(void *h, const char *name, T *out)
{
    *out = reinterpret_cast<T>(dlsym(h, name));
    return *out != nullptr;
}

int find_text(struct dl_phdr_info *info, size_t, void *data)
{
    uintptr_t probe = *static_cast<uintptr_t *>(data);
    for (int i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_X))
            continue;
        uintptr_t lo = info->dlpi_addr + ph.p_vaddr, hi = lo + ph.p_memsz;
        if (probe >= lo && probe < hi) {
            __atomic_store_n(&g_lo, lo, __ATOMIC_RELAXED);
            __atomic_store_n(&g_hi, hi, __ATOMIC_RELAXED);
            return 1;
        }
    }
    return 0;
}

bool open_library(std::string *why)
{
    void *h = dlopen(MAVO_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        *why = dlerror();
        return false;
    }
    bool ok = sym(h, "mavo_create", &g_lib.create) && sym(h, "mavo_destroy", &g_lib.destroy) &&
              sym(h, "mavo_backend", &g_lib.backend) && sym(h, "mavo_gl_init", &g_lib.gl_init) &&
              sym(h, "mavo_gl_resize", &g_lib.gl_resize) &&
              sym(h, "mavo_gl_info_json", &g_lib.gl_info) &&
              sym(h, "mavo_gl_read_rgba", &g_lib.read_rgba) &&
              sym(h, "mavo_gl_present_pending", &g_lib.present_pending) &&
              sym(h, "mavo_pending_info_json", &g_lib.pending_info) &&
              sym(h, "mavo_audio_info_json", &g_lib.audio_info) &&
              sym(h, "mavo_audio_init", &g_lib.audio_init) &&
              sym(h, "mavo_audio_shutdown", &g_lib.audio_shutdown) &&
              sym(h, "mavo_audio_hdmi_codecs", &g_lib.hdmi_codecs) &&
              sym(h, "mavo_overlay_copy_rgba", &g_lib.overlay_copy) &&
              sym(h, "mavo_overlay_info_json", &g_lib.overlay_info) &&
              sym(h, "mavo_stats_json", &g_lib.stats) &&
              sym(h, "mavo_frame_json", &g_lib.frame_json) &&
              sym(h, "mavo_hw_info_json", &g_lib.hw_info);
    if (!ok) {
        *why = "missing export";
        return false;
    }
    uintptr_t probe = reinterpret_cast<uintptr_t>(g_lib.create);
    if (!dl_iterate_phdr(find_text, &probe)) {
        *why = "library code segment not found";
        return false;
    }
    return true;
}

// ---- the scenario ------------------------------------------------------------

// What the scenario saw: each step's result in order, and whether GL and
// audio worked (for the counting run).
struct outcome {
    std::vector<int64_t> results;
    std::vector<char> kinds; // 'w' audio write, 'x' passthrough request, '.' otherwise
    bool created = false;
    bool gl_ready = false;
};

constexpr int k_fmt_yuv420p = 0, k_fmt_nv12 = 23, k_fmt_rgba = 26, k_sample_flt = 3;

void write_step(outcome *o, int64_t r)
{
    o->kinds.resize(o->results.size(), '.');
    o->results.push_back(r);
    o->kinds.push_back('w');
}

// A report is still a JSON object (or the empty object) when memory runs out.
int64_t report_ok(const char *s)
{
    return s && s[0] == '{' && s[strlen(s) - 1] == '}' ? 1 : 0;
}

void present_frames(const lb_backend &t, outcome *o)
{
    // Strides wider than the rows, so that planes are repacked before upload.
    static uint8_t y[48 * 80], u[24 * 80], v[24 * 80], rgba[48 * 200]; // rows x strides
    memset(y, 90, sizeof y);
    memset(u, 60, sizeof u);
    memset(v, 200, sizeof v);
    memset(rgba, 0x7f, sizeof rgba);
    lb_video_frame f{};
    f.width = 64;
    f.height = 48;
    f.pix_fmt = k_fmt_yuv420p;
    f.data[0] = y;
    f.data[1] = u;
    f.data[2] = v;
    f.stride[0] = 80;
    f.stride[1] = 48;
    f.stride[2] = 48;
    o->results.push_back(t.video_present(t.user, nullptr, &f, 0, 400000));
    f.pix_fmt = k_fmt_nv12;
    f.stride[1] = 80;
    o->results.push_back(t.video_present(t.user, nullptr, &f, 400000, 400000));
    lb_video_frame r{};
    r.width = 48;
    r.height = 48;
    r.pix_fmt = k_fmt_rgba;
    r.data[0] = rgba;
    r.stride[0] = 200;
    o->results.push_back(t.video_present(t.user, nullptr, &r, 800000, 400000));
    // A plane large enough for its checksum to go to the helper thread.
    static uint8_t gray[512 * 512];
    lb_video_frame g{};
    g.width = 512;
    g.height = 512;
    g.pix_fmt = 8; // gray8
    g.data[0] = gray;
    g.stride[0] = 512;
    o->results.push_back(t.video_present(t.user, nullptr, &g, 1200000, 400000));
}

void overlay_steps(const lb_backend &t, mavo_instance *inst, outcome *o)
{
    static uint8_t sub[40 * 20 * 4];
    memset(sub, 0xc0, sizeof sub);
    o->results.push_back(t.subtitle_overlay(t.user, sub, 20, 10, 80, 4, 4, 0, 10000000));
    o->results.push_back(t.subtitle_overlay(t.user, sub, 40, 20, 160, 8, 8, 0, 10000000));
    uint8_t copy[40 * 20 * 4];
    int w = 0, h = 0, x = 0, yy = 0;
    o->results.push_back(g_lib.overlay_copy(inst, copy, (int)sizeof copy, &w, &h, &x, &yy));
    o->results.push_back(report_ok(g_lib.overlay_info(inst)));
}

void audio_steps(const lb_backend &t, mavo_instance *inst, outcome *o)
{
    o->results.push_back(t.audio_configure(t.user, 44100, 2, k_sample_flt));
    static float pcm[2 * 480];
    for (int i = 0; i < 2 * 480; i++)
        pcm[i] = (float)(i % 50) / 100.0f;
    const uint8_t *planes[1] = {reinterpret_cast<const uint8_t *>(pcm)};
    int bytes[1] = {(int)sizeof pcm};
    write_step(o, t.audio_write(t.user, planes, bytes, 480, 0));
    o->results.push_back(t.audio_clock_now(t.user) >= -1);
    o->results.push_back(t.audio_configure(t.user, 48000, 6, k_sample_flt));
    write_step(o, t.audio_write(t.user, planes, bytes, 160, 100000));
    o->results.push_back(t.audio_flush(t.user));
    o->results.push_back(t.audio_configure_ex(t.user, 48000, 2, 1, 0, "ac3"));
    o->kinds.resize(o->results.size(), '.');
    o->kinds.back() = 'x';
    o->results.push_back(report_ok(g_lib.audio_info(inst)));
    const char *codecs = g_lib.hdmi_codecs(inst);
    o->results.push_back(codecs != nullptr);
}

void reports(mavo_instance *inst, outcome *o)
{
    o->results.push_back(report_ok(g_lib.gl_info(inst)));
    o->results.push_back(report_ok(g_lib.stats(inst)));
    o->results.push_back(report_ok(g_lib.frame_json(inst, 0)));
    o->results.push_back(report_ok(g_lib.hw_info(inst)));
    o->results.push_back(report_ok(g_lib.pending_info(inst)));
}

void scenario(outcome *o)
{
    const char *direct = "{\"audio\":\"virtual\",\"log\":\"quiet\",\"abi\":2,\"video_w\":64,"
                         "\"video_h\":48,\"audio_node\":\"sweep\",\"spdif\":\"all\"}";
    mavo_instance *inst = g_lib.create(direct);
    o->created = inst != nullptr;
    if (!inst)
        return;
    o->gl_ready = strncmp(g_lib.gl_info(inst), "{\"ready\":1,", 11) == 0;
    lb_backend t{};
    o->results.push_back(g_lib.backend(inst, &t));
    present_frames(t, o);
    overlay_steps(t, inst, o);
    present_frames(t, o);
    o->results.push_back(t.subtitle_clear(t.user));
    o->results.push_back(g_lib.gl_resize(inst, 80, 60));
    static uint8_t pixels[80 * 60 * 4];
    o->results.push_back(g_lib.read_rgba(inst, pixels, (int)sizeof pixels, nullptr, nullptr));
    audio_steps(t, inst, o);
    o->results.push_back(g_lib.audio_init(inst, "{\"mode\":1,\"rate\":32000,\"channels\":1}"));
    reports(inst, o);
    g_lib.destroy(inst);

    const char *deferred = "{\"audio\":\"virtual\",\"log\":\"quiet\",\"present\":\"deferred\",\"spdif\":\"all\"}";
    inst = g_lib.create(deferred);
    if (!inst) {
        o->results.push_back(-1000);
        return;
    }
    o->results.push_back(g_lib.backend(inst, &t));
    present_frames(t, o);
    overlay_steps(t, inst, o);
    o->results.push_back(g_lib.gl_init(inst, "{\"width\":64,\"height\":48}"));
    o->results.push_back(g_lib.present_pending(inst));
    present_frames(t, o);
    o->results.push_back(g_lib.present_pending(inst));
    o->results.push_back(g_lib.present_pending(inst));
    audio_steps(t, inst, o);
    reports(inst, o);
    g_lib.destroy(inst);
}

// ---- the sweep -----------------------------------------------------------------

struct child_report {
    int64_t allocations;
    int64_t failed;
    int live_after;
    int created;
    int gl_ready;
    int n_results;
    int64_t results[128];
    char kinds[128];
};

// A child running the scenario with one failure plan; it writes its report
// into the pipe.
struct child {
    pid_t pid = -1;
    int fd = -1;
    int64_t fail_at = 0;
    bool from = false;
};

child start_child(int64_t fail_at, bool from)
{
    child c;
    c.fail_at = fail_at;
    c.from = from;
    int fds[2];
    if (pipe(fds) != 0)
        return c;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        __atomic_store_n(&g_count, 0, __ATOMIC_RELAXED);
        g_fail_at = fail_at;
        g_fail_from = from;
        outcome o;
        o.results.reserve(128);
        o.kinds.reserve(128);
        scenario(&o);
        child_report r{};
        r.allocations = __atomic_load_n(&g_count, __ATOMIC_RELAXED);
        r.failed = __atomic_load_n(&g_failed, __ATOMIC_RELAXED);
        r.live_after = live_count();
        r.created = o.created;
        r.gl_ready = o.gl_ready;
        r.n_results = (int)std::min<size_t>(o.results.size(), 128);
        o.kinds.resize(o.results.size(), '.');
        for (int i = 0; i < r.n_results; i++) {
            r.results[i] = o.results[(size_t)i];
            r.kinds[i] = o.kinds[(size_t)i];
        }
        ssize_t w = write(fds[1], &r, sizeof r);
        close(fds[1]);
        // exit, not _exit: LeakSanitizer checks the child at exit.
        exit(w == (ssize_t)sizeof r ? 0 : 3);
    }
    close(fds[1]);
    c.pid = pid;
    c.fd = fds[0];
    return c;
}

// Collects the child's report; returns its wait status (-1 when it never ran).
int finish_child(const child &c, child_report *rep)
{
    memset(rep, 0, sizeof *rep);
    rep->n_results = -1;
    if (c.pid <= 0) {
        if (c.fd >= 0)
            close(c.fd);
        return -1;
    }
    size_t got = 0;
    while (got < sizeof *rep) {
        ssize_t n = read(c.fd, reinterpret_cast<char *>(rep) + got, sizeof *rep - got);
        if (n <= 0)
            break;
        got += (size_t)n;
    }
    close(c.fd);
    int status = 0;
    waitpid(c.pid, &status, 0);
    if (got != sizeof *rep)
        rep->n_results = -1;
    return status;
}

int run_child(int64_t fail_at, bool from, child_report *rep)
{
    return finish_child(start_child(fail_at, from), rep);
}

std::string describe(int status)
{
    if (WIFSIGNALED(status))
        return "killed by signal " + std::to_string(WTERMSIG(status)) + " (" +
               strsignal(WTERMSIG(status)) + ")";
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    return "status " + std::to_string(status);
}

class AllocSweep : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::string why;
        loaded_ = open_library(&why);
        why_ = why;
    }
    static bool loaded_;
    static std::string why_;
};
bool AllocSweep::loaded_ = false;
std::string AllocSweep::why_;

TEST_F(AllocSweep, EveryLibraryAllocationFailsSoftly)
{
    ASSERT_TRUE(loaded_) << why_;
    child_report base{};
    int status = run_child(0, false, &base);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describe(status);
    ASSERT_GT(base.n_results, 0);
    ASSERT_TRUE(base.created);
    // A machine without EGL would sweep less than it claims.
    ASSERT_TRUE(base.gl_ready) << "the scenario's renderer did not start";
    EXPECT_EQ(base.live_after, 0) << "the library keeps blocks past mavo_destroy";
    EXPECT_EQ(base.failed, 0);
    ASSERT_GT(base.allocations, 0);
    for (int i = 0; i < base.n_results; i++)
        EXPECT_GE(base.results[i], 0) << "step " << i << " fails without any injected failure";

    // Under a sanitizer each child costs more (LeakSanitizer scans the
    // software GL's heap at every exit); a stride keeps the time bounded
    // while still reaching both ends of the scenario.
#ifdef SWEEP_SANITIZER
    const int64_t stride = base.allocations > 12 ? 2 : 1;
#else
    const int64_t stride = 1;
#endif
    // The plans, run a few children at a time: each child spends most of its
    // time starting the software GL.
    std::vector<child> plans;
    for (int from = 0; from < 2; from++)
        for (int64_t n = 1; n <= base.allocations;
             n = n == base.allocations ? n + 1 : std::min(n + stride, base.allocations))
            plans.push_back(child{-1, -1, n, from != 0});
    const size_t parallel = 4;
    int runs = 0;
    for (size_t first = 0; first < plans.size(); first += parallel) {
        size_t last = std::min(first + parallel, plans.size());
        for (size_t k = first; k < last; k++)
            plans[k] = start_child(plans[k].fail_at, plans[k].from);
        for (size_t k = first; k < last; k++) {
            const child &c = plans[k];
            const int64_t n = c.fail_at;
            const bool from = c.from;
            child_report rep{};
            status = finish_child(c, &rep);
            runs++;
            std::string where = std::string(from ? "failing from allocation " : "failing allocation ") +
                                std::to_string(n) + " of " + std::to_string(base.allocations);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << where << ": " << describe(status);
            if (rep.n_results < 0) {
                ADD_FAILURE() << where << ": no report from the child";
                continue;
            }
            EXPECT_GE(rep.failed, 1) << where << ": the plan did not hit";
            EXPECT_EQ(rep.live_after, 0) << where << ": blocks outlive the instance";
            if (!rep.created) {
                EXPECT_EQ(n, 1) << where << ": only the instance's own allocation may fail creation";
                continue;
            }
            // Each step gives what it gave without failures, or a status the
            // host is told about: -5 for the failed allocation, -8 for an
            // operation whose subsystem could not start for want of memory,
            // and -4 for audio writes once a configuration has answered -5
            // (there is no ring to write into); a passthrough request whose
            // IEC958 start found no memory is refused (-9) and falls back
            // to PCM. The second instance's own allocation may fail its
            // creation.
            bool told_enomem = false;
            for (int i = 0; i < rep.n_results && i < base.n_results; i++) {
                int64_t r = rep.results[i], b = base.results[i];
                bool refused_write = rep.kinds[i] == 'w' && r == MAVO_EINVAL && told_enomem;
                bool refused_iec = rep.kinds[i] == 'x' && r == MAVO_EUNSUPPORTED;
                bool second_create = r == -1000 && i == rep.n_results - 1;
                EXPECT_TRUE(r == b || r == MAVO_ENOMEM || r == MAVO_ENOTREADY || refused_write ||
                            refused_iec || second_create || (b >= 0 && r >= 0))
                    << where << ": step " << i << " gave " << r << " (without failures " << b << ")";
                told_enomem = told_enomem || r == MAVO_ENOMEM;
            }
        }
    }
    printf("[ sweep    ] %lld library allocations, %d failing runs\n", (long long)base.allocations,
           runs);
}

} // namespace
