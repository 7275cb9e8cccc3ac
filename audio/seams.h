// SPDX-License-Identifier: MIT
// The audio output's test seams, in the shape core/seam.h describes.
#pragma once

#include "audio/settings.h"
#include "core/seam.h"

// libpipewire's candidates (null-terminated names), read by the next sink
// start's load. A load that succeeded is otherwise kept for the process, so
// setting the list also makes the next start load afresh; while an instance
// holds a PipeWire loop (which calls through the loaded table) the list
// cannot change and MAVO_ETOOLATE is returned.
int mavo_seam_pw_libs(const char *const *names);

// The ALSA procfs tree ("/proc/asound" built in), read by every ELD probe.
int mavo_seam_asound_root(const char *root);

// How the cards' control devices are reached (the kernel's devices built in),
// read by every ELD probe.
int mavo_seam_alsa_ctl(const mavo_au_ctl_ops *ops);
