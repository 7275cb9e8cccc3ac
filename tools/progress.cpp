// SPDX-License-Identifier: MIT
// The progress line (see progress.h).
#include "progress.h"

#include <cmath>
#include <cstdio>
#include <unistd.h>

#include "common.h"

namespace {
// Redraws one status line in place on standard error. Initialisation decides whether the display
// is on and starts the rate window; each tick may then redraw, and the final call erases what was
// drawn. All state lives in the caller's Progress.
constexpr int64_t kRefreshNs = 250000000; // four updates a second are enough to read

void clock_text(char *out, size_t size, double s)
{
    if (!(s >= 0))
        s = 0;
    int minutes = (int)(s / 60);
    snprintf(out, size, "%02d:%05.2f", minutes, s - minutes * 60);
}

// Whether the line is on and due for an update (then it counts as updated
// now, which goes to *now).
bool due(Progress &p, int64_t *now)
{
    if (!p.on)
        return false;
    int64_t t = mono_ns();
    if (t - p.last_ns < kRefreshNs)
        return false;
    p.last_ns = t;
    if (now)
        *now = t;
    return true;
}

// The line anew: "position / length" and `rest`.
void draw(Progress &p, double position, const char *rest)
{
    char pos[16], dur[16];
    clock_text(pos, sizeof pos, position);
    clock_text(dur, sizeof dur, p.duration);
    fprintf(stderr, "\r%s / %s%s\x1b[K", pos, dur, rest);
    fflush(stderr);
    p.drawn = true;
}
} // namespace

void progress_init(Progress &p, bool wanted, double duration)
{
    p.on = wanted && isatty(STDERR_FILENO);
    p.duration = duration;
    p.fps_ns = mono_ns();
}

void progress_tick(Progress &p, double position, int64_t presented, int64_t dropped, double av)
{
    int64_t now = 0;
    if (!due(p, &now))
        return;
    if (now - p.fps_ns >= 1000000000LL) {
        p.fps = (double)(presented - p.fps_frames) * 1e9 / (double)(now - p.fps_ns);
        p.fps_ns = now, p.fps_frames = presented;
    }
    char offset[32];
    if (std::isnan(av))
        snprintf(offset, sizeof offset, "A-V   --   ");
    else
        snprintf(offset, sizeof offset, "A-V %+7.3f", av);
    char rest[96];
    snprintf(rest, sizeof rest, "  %5.1f fps  %s  dropped %lld", p.fps, offset,
             (long long)dropped);
    draw(p, position, rest);
}

void progress_tick_audio(Progress &p, double position)
{
    if (due(p, nullptr))
        draw(p, position, "");
}

void progress_done(Progress &p)
{
    // Without a drawn line, no escape codes reach redirected output.
    if (p.drawn)
        fprintf(stderr, "\r\x1b[K");
    p.drawn = false;
}
