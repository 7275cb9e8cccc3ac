// SPDX-License-Identifier: MIT
// The overlay store's test seam, in the shape core/seam.h describes.
#pragma once

#include <cstddef>

#include "core/seam.h"

// The function the store grows its bitmap buffer with (realloc built in),
// read at every growth, so that a failed growth can be provoked at any size.
using mavo_overlay_realloc_fn = void *(*)(void *, size_t);
int mavo_seam_overlay_realloc(mavo_overlay_realloc_fn fn);
