// Zero-copy DMA-BUF import state, part of the renderer's record.
#pragma once

#include <cstdint>

struct mavo_zc_state {
    int32_t probed;   // the import capability has been checked
    int32_t usable;   // the import entry points and extensions are present
    int32_t disabled; // switched off after repeated failures
    int32_t failures; // failures before the first success
    int64_t successes;
};
