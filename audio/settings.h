// SPDX-License-Identifier: MIT
// Process-wide settings of the audio output (settings.cpp): built in, and
// replaced only by the test seams of audio/seams.h.
#pragma once

// The ALSA control devices of the cards (/dev/snd/controlC<N>), as the ELD
// probe reaches them: open a card's device (a handle, or -1), one ioctl of
// <sound/asound.h> on it (0, or -1), close it. The defaults are the kernel's.
struct mavo_au_ctl_ops {
    int (*open)(int card);
    int (*ioctl)(int handle, unsigned long request, void *arg);
    void (*close)(int handle);
};
const mavo_au_ctl_ops *mavo_au_ctl(void);
// The root of the ALSA procfs tree.
const char *mavo_au_asound_root(void);
