// The hardware-decoding record inside the instance; only hwdec/ writes it.
#pragma once

#include <cstdint>

struct mavo_instance;

struct mavo_hw_state {
    int32_t probes;
    char reason[256];
    char zc_reason[256];
};

// Releases the instance's VAAPI device.
void mavo_hw_shutdown(mavo_instance *inst);
