// SPDX-License-Identifier: MIT
// The overlay's blend pass over the drawn picture (overlay_draw.cpp): draws
// the overlay store (overlay/overlay.h) with the renderer's GL.
#pragma once

struct mavo_instance;

// Blends the visible overlay over the current render target; called by the
// draw path on the GL thread, with the store's lock already held when
// presentation is deferred. 1 drawn, 0 nothing to draw, -1 renderer not ready
// or no overlay program or a GL entry point it needs, -2 no memory for a
// repacked upload.
int mavo_gl_overlay(mavo_instance *inst);
