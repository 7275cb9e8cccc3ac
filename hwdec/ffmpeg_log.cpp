// SPDX-License-Identifier: MIT
// FFmpeg's log lines of the library's own calls into the hardware report; the
// rule is in ffmpeg_log.h.
#include "hwdec/ffmpeg_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/clock.h"
#include "core/instance.h"
#include "core/once.h"
#include "hwdec/codec_table.h"

namespace {

// The thread's current work: which instance, and the last line taken for it.
struct log_scope_state {
    mavo_instance *inst;
    int depth;
    char line[240];
};

thread_local log_scope_state t_scope;

mavo_once g_install_once;
std::atomic<int> g_installed{0};

// Lines more verbose than warnings are no reason; they pass on as they are.
constexpr int k_taken_level = AV_LOG_WARNING;
constexpr int64_t k_shown_every_ns = 1000000000;

// The context's own name as FFmpeg prints it ("h264", "AVHWFramesContext").
const char *context_name(void *avcl)
{
    if (!avcl)
        return "ffmpeg";
    const AVClass *c = *static_cast<const AVClass *const *>(avcl);
    if (!c)
        return "ffmpeg";
    const char *name = c->item_name ? c->item_name(avcl) : c->class_name;
    return name ? name : "ffmpeg";
}

// Any thread FFmpeg logs on; va_list is used at most once.
void route_line(void *avcl, int level, const char *fmt, va_list vl)
{
    mavo_instance *inst = t_scope.inst;
    // The bits above the low byte are a colour hint, not part of the level.
    int severity = level >= 0 ? level & 0xff : level;
    if (!inst || !inst->cfg.hw_log || severity > k_taken_level) {
        g_codec.av_log_default_callback(avcl, level, fmt, vl);
        return;
    }
    char text[160];
    vsnprintf(text, sizeof text, fmt ? fmt : "", vl);
    size_t n = strlen(text);
    while (n && (text[n - 1] == '\n' || text[n - 1] == ' ' || text[n - 1] == '\r'))
        text[--n] = '\0';
    if (!n)
        return; // the end of a line split over calls
    snprintf(t_scope.line, sizeof t_scope.line, "ffmpeg %s: %s", context_name(avcl), text);

    // Only the threads working for the instance get here, and calls on one
    // instance do not overlap, so its counters need no lock.
    mavo_hw_state *hw = &inst->hw;
    hw->log_lines++;
    int64_t now = mavo_now_ns();
    if (hw->log_shown_ns && now - hw->log_shown_ns < k_shown_every_ns) {
        hw->log_held++;
        hw->log_window_held++;
        return;
    }
    hw->log_shown_ns = now ? now : 1;
    if (hw->log_window_held) {
        size_t len = strlen(t_scope.line);
        snprintf(t_scope.line + len, sizeof t_scope.line - len,
                 " (%u more lines in the second before)", hw->log_window_held);
    }
    snprintf(hw->reason, sizeof hw->reason, "%s", t_scope.line);
    hw->log_window_held = 0;
}

void install(const mavo_instance *inst)
{
    if (!g_codec.loaded || !g_codec.avutil_ours || !g_codec.av_log_set_callback || !g_codec.av_log_default_callback ||
        !inst || !inst->cfg.hw_log)
        return;
    g_codec.av_log_set_callback(route_line);
    g_installed.store(1, std::memory_order_release);
}

} // namespace

mavo_hw_log_scope::mavo_hw_log_scope(mavo_instance *inst) : prev_(t_scope.inst)
{
    if (t_scope.depth++ == 0)
        t_scope.line[0] = '\0';
    t_scope.inst = inst;
}

mavo_hw_log_scope::~mavo_hw_log_scope()
{
    t_scope.inst = prev_;
    t_scope.depth--;
}

// The thread that creates the instance's device. The first instance that
// asks decides for the process; an instance with "hw_log" off that comes
// first leaves the callback alone for good, as a host's own FFmpeg would.
int mavo_hw_log_install(mavo_instance *inst)
{
    mavo_once_run(g_install_once, [inst] { install(inst); });
    return g_installed.load(std::memory_order_acquire);
}

const char *mavo_hw_log_said(const mavo_instance *inst)
{
    if (!inst || t_scope.inst != inst || !t_scope.line[0])
        return nullptr;
    return t_scope.line;
}

int mavo_hw_log_routed(const mavo_instance *inst)
{
    return inst && inst->cfg.hw_log && g_installed.load(std::memory_order_acquire) ? 1 : 0;
}
