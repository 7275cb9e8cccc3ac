// SPDX-License-Identifier: MIT
// Waiting for a VAAPI surface's decode before its memory is exported: libva's
// vaSyncSurface, with libva opened at run time (va_sync.cpp).
#pragma once

struct mavo_instance;
struct AVFrame;

// Waits until the decode into the surface of a VAAPI frame has finished, on
// the display of the frame's own device. 0 done; -12 when libva cannot be
// opened, the frame carries no device or surface, or the wait fails (the
// cause in hw.reason). The presenting thread.
int mavo_hw_sync_surface(mavo_instance *inst, const AVFrame *surface);

// Replaces the libva candidate list (null-terminated; null restores the
// built-in one). For tests only, before the first sync of the process.
void mavo_hw_set_va_candidates(const char *const *names);
