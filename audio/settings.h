// SPDX-License-Identifier: MIT
// Process-wide settings of the audio output (settings.cpp).
#pragma once

// Settings that only tests change. A null list restores the default
// PipeWire candidates and forgets the outcome of an earlier load, so call it
// only while no instance has a stream. A null root restores "/proc/asound".
void mavo_au_test_set_pw_candidates(const char *const *names);
void mavo_au_test_set_asound_root(const char *root);
const char *const *mavo_au_pw_candidates(void);

// The ALSA control devices of the cards (/dev/snd/controlC<N>), as the ELD
// probe reaches them: open a card's device (a handle, or -1), one ioctl of
// <sound/asound.h> on it (0, or -1), close it. The defaults are the kernel's;
// tests put a table of controls in their place (null restores the defaults).
struct mavo_au_ctl_ops {
    int (*open)(int card);
    int (*ioctl)(int handle, unsigned long request, void *arg);
    void (*close)(int handle);
};
void mavo_au_test_set_ctl_ops(const mavo_au_ctl_ops *ops);
const mavo_au_ctl_ops *mavo_au_ctl(void);
const char *mavo_au_asound_root(void);
