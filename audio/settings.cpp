// SPDX-License-Identifier: MIT
// Internal settings of the audio output that only tests change: where
// libpipewire is looked for, where the ALSA procfs tree lives and how the
// cards' control devices are reached.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "audio/pw_table.h"
#include "audio/settings.h"

static const char *const DEFAULT_PW_CANDIDATES[] = {
    "libpipewire-0.3.so.0",
    "libpipewire-0.3.so",
    "libpipewire.so.0",
    nullptr,
};

static std::atomic<const char *const *> g_candidates{DEFAULT_PW_CANDIDATES};
static std::atomic<const char *> g_asound_root{"/proc/asound"};

const char *const *mavo_au_pw_candidates(void)
{
    return g_candidates.load(std::memory_order_acquire);
}

const char *mavo_au_asound_root(void)
{
    return g_asound_root.load(std::memory_order_acquire);
}

// The list must stay valid while it is in use. Swapping it also makes the
// next sink start load the library again.
void mavo_au_test_set_pw_candidates(const char *const *names)
{
    g_candidates.store(names ? names : DEFAULT_PW_CANDIDATES, std::memory_order_release);
    mavo_pw_forget();
}

void mavo_au_test_set_asound_root(const char *root)
{
    g_asound_root.store(root ? root : "/proc/asound", std::memory_order_release);
}

static int ctl_open(int card)
{
    char path[64];
    snprintf(path, sizeof path, "/dev/snd/controlC%d", card);
    return open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

static int ctl_ioctl(int fd, unsigned long request, void *arg)
{
    return ioctl(fd, request, arg) < 0 ? -1 : 0;
}

static void ctl_close(int fd)
{
    close(fd);
}

static const mavo_au_ctl_ops DEFAULT_CTL_OPS = {ctl_open, ctl_ioctl, ctl_close};
static std::atomic<const mavo_au_ctl_ops *> g_ctl_ops{&DEFAULT_CTL_OPS};

const mavo_au_ctl_ops *mavo_au_ctl(void)
{
    return g_ctl_ops.load(std::memory_order_acquire);
}

// The table must stay valid while it is in use.
void mavo_au_test_set_ctl_ops(const mavo_au_ctl_ops *ops)
{
    g_ctl_ops.store(ops ? ops : &DEFAULT_CTL_OPS, std::memory_order_release);
}
