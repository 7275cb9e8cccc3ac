// SPDX-License-Identifier: MIT
// The probe of the context at each start (gl_caps.cpp): the GL thread, with
// the renderer's context current. For the start and the report in video/.
#pragma once

#include "video/gl_entry.h"

struct mavo_gl_state;

// A GL string of the context current here (glGetString), or null.
const char *gl_text(mavo_gl_state *g, GLenum name);
// Picks the shader generation from the context's version text and the
// "shader_es" option, and learns the texture formats the driver offers
// (g->caps). 0, or -12 for a desktop context older than 3.0.
int choose_generation(mavo_gl_state *g, int shader_es);
// Looks up the uniform locations of both programs (g->obj).
void find_locations(mavo_gl_state *g);
