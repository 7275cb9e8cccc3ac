// SPDX-License-Identifier: MIT
// Process-wide settings of the audio output, which only its test seams
// change: where libpipewire is looked for, where the ALSA procfs tree lives
// and how the cards' control devices are reached.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

#include "audio/pw_table.h"
#include "audio/seams.h"
#include "audio/settings.h"
#include "audio/stream.h"

static const char *const DEFAULT_PW_CANDIDATES[] = {
    "libpipewire-0.3.so.0",
    "libpipewire-0.3.so",
    "libpipewire.so.0",
    nullptr,
};

static constinit mavo_seam<const char *const *> g_candidates{DEFAULT_PW_CANDIDATES};
static constinit mavo_seam<const char *> g_asound_root{"/proc/asound"};

const char *const *mavo_au_pw_candidates(void)
{
    return g_candidates.get();
}

const char *mavo_au_asound_root(void)
{
    return g_asound_root.get();
}

// The table is forgotten so that the next start loads from the new list;
// a loop still running would call through it, so meanwhile the list stays.
static void swap_candidates(void *names)
{
    g_candidates.set(static_cast<const char *const *>(names));
    mavo_pw_forget();
}

int mavo_seam_pw_libs(const char *const *names)
{
    void *arg = const_cast<char **>(names);
    return mavo_au_run_without_loops(swap_candidates, arg) ? MAVO_OK : MAVO_ETOOLATE;
}

int mavo_seam_asound_root(const char *root)
{
    g_asound_root.set(root);
    return MAVO_OK;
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
static constinit mavo_seam<const mavo_au_ctl_ops *> g_ctl_ops{&DEFAULT_CTL_OPS};

const mavo_au_ctl_ops *mavo_au_ctl(void)
{
    return g_ctl_ops.get();
}

int mavo_seam_alsa_ctl(const mavo_au_ctl_ops *ops)
{
    g_ctl_ops.set(ops);
    return MAVO_OK;
}
