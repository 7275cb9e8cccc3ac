// SPDX-License-Identifier: MIT
// Process-wide settings of the audio output (settings.cpp).
#pragma once

// Settings that only tests change. A null list restores the default
// PipeWire candidates and forgets the outcome of an earlier load, so call it
// only while no instance has a stream. A null root restores "/proc/asound".
void mavo_au_test_set_pw_candidates(const char *const *names);
void mavo_au_test_set_asound_root(const char *root);
const char *const *mavo_au_pw_candidates(void);
const char *mavo_au_asound_root(void);
