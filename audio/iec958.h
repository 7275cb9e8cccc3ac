// SPDX-License-Identifier: MIT
// Passthrough of IEC 61937 bursts (iec958.cpp).
#pragma once

#include <cstdint>

struct mavo_instance;

int mavo_au_start_iec(mavo_instance *inst, const char *name, int rate, int channels,
                      int codec_rate);
// 1 when data of len bytes begins with the IEC 61937 sync words.
int mavo_au_is_iec_burst(const uint8_t *data, int64_t len);
