// SPDX-License-Identifier: MIT
// The instance's VAAPI device and the hardware-decoding reason text
// (vaapi_device.cpp).
#pragma once

struct mavo_instance;

// 1 when the instance's VAAPI device exists, creating it (and loading the
// codec libraries) on first need; 0 when hardware decoding is unavailable on
// this instance, with the cause in hw.reason.
int mavo_hw_device_get(mavo_instance *inst);

// Writes hw.reason (cut to its size).
void mavo_hw_set_reason(mavo_instance *inst, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));

// Releases the instance's VAAPI device (mavo_destroy). Open decoders keep
// their own references.
void mavo_hw_shutdown(mavo_instance *inst);
