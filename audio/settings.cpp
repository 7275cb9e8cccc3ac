// SPDX-License-Identifier: MIT
// Process-wide settings of the audio output, which only its test seams
// change: where the ALSA procfs tree lives and how the cards' control
// devices are reached (where libpipewire is looked for is the table's own,
// audio/pw_table.cpp).
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

#include "audio/seams.h"
#include "audio/settings.h"

static constinit mavo_seam<const char *> g_asound_root{"/proc/asound"};

const char *mavo_au_asound_root(void)
{
    return g_asound_root.get();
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
