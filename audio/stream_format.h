// SPDX-License-Identifier: MIT
// The stream's format parameter (stream_format.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

struct spa_pod;

// The single EnumFormat parameter of a stream, built into buf.
const spa_pod *mavo_au_build_format(uint8_t *buf, size_t size, int iec_codec, int rate,
                                    int channels, int codec_rate, int iec_rate_from_codec);
