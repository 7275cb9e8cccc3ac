// SPDX-License-Identifier: MIT
// The hardware decoder's test seams, in the shape core/seam.h describes.
#pragma once

#include "core/seam.h"

// The candidates (null-terminated names) of libavcodec and of libavutil, read
// by the process's one codec load (the first instance that needs it).
// MAVO_ETOOLATE once that load was attempted, whatever its outcome.
int mavo_seam_codec_libs(const char *const *avcodec, const char *const *avutil);

// libva's candidates, read by the process's one libva load (the first
// surface wait or profile query). MAVO_ETOOLATE once that load was attempted.
int mavo_seam_va_libs(const char *const *names);
