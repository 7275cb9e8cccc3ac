// SPDX-License-Identifier: MIT
// What the back end asks libva itself, opened at run time (libva.cpp): the
// wait for a surface's decode before its memory is exported, and the
// profiles the driver decodes.
#pragma once

struct mavo_instance;
struct AVFrame;

// Waits until the decode into the surface of a VAAPI frame has finished, on
// the display of the frame's own device. 0 done; -12 when libva cannot be
// opened, the frame carries no device or surface, or the wait fails (the
// cause in hw.reason). The presenting thread.
int mavo_hw_sync_surface(mavo_instance *inst, const AVFrame *surface);

// Whether the driver of the instance's VAAPI device decodes the stream's
// profile: 1 yes, or nothing to tell (libva or its query unavailable, a codec
// or profile the table below does not map); 0 no, with the reason written
// (naming the codec and profile). Needs the device. The decoding thread.
int mavo_hw_profile_supported(mavo_instance *inst, const char *codec, int codec_id, int profile);
