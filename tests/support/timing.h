// SPDX-License-Identifier: MIT
// Whether wall-clock bounds mean anything in this build: under a sanitizer
// every thread runs several times slower, so tests keep their functional
// checks there and leave out bounds on lateness and offsets.
#pragma once

inline bool timing_reliable()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return false;
#else
    return true;
#endif
}
