// SPDX-License-Identifier: MIT
// Test seams: switches that make the library open other run-time libraries,
// reach a device another way or grow a buffer through another function, so
// that tests can provoke what the machine cannot show (a missing or broken
// library, a failed growth, a GPU that imports DMA-BUFs, an HDMI sink).
//
// Every seam has one shape. Each subsystem declares its own in
// <subsystem>/seams.h (so that it sees only its own platform headers) and
// defines them beside what they feed; none is exported.
//   int mavo_seam_<what>(value)
// - A null value restores the built-in one.
// - The seam keeps the pointer, not a copy: what it points to must stay valid
//   until the seam is set again (static storage, or restore before it ends).
// - Any thread, any time. The value is read whole at the next load, start or
//   probe that uses it (each seam names which), never halfway through one.
// - A load done once for the process (the EGL library once it succeeded, the
//   codec libraries and libva after their first attempt) is never done again:
//   once it has happened its seam changes nothing and returns MAVO_ETOOLATE.
//   So does a seam whose load is in use and would be redone (libpipewire's
//   table while an instance holds a PipeWire loop). Every other seam returns
//   MAVO_OK and takes effect at its next use.
#pragma once

#include <atomic>

#include "core/status.h"

// A seam set after the load it feeds had happened (internal: seams are not
// part of the C interface).
#define MAVO_ETOOLATE (-100)

// The current value of one seam: a pointer (object or function) with the
// built-in value it falls back to. Define each constinit: initialised before
// any code runs, so a seam set from another translation unit's static
// initialiser is never overwritten.
template <typename P> class mavo_seam {
public:
    constexpr explicit mavo_seam(P builtin) : builtin_(builtin), value_(builtin) {}
    P get() const { return value_.load(std::memory_order_acquire); }
    void set(P value) { value_.store(value ? value : builtin_, std::memory_order_release); }

private:
    const P builtin_;
    std::atomic<P> value_;
};
