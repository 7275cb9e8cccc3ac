// SPDX-License-Identifier: MIT
// Internal settings of the audio output that only tests change: where
// libpipewire is looked for and where the ALSA procfs tree lives.
#include <atomic>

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
