// SPDX-License-Identifier: MIT
// The renderer as a guest on a context the shell also draws with: each GL
// call of the library first checks that its own context is current, saves the
// shell's state it would otherwise change, sets every piece of state its
// uploads and draws depend on, and puts the shell's state back afterwards.
// What is left changed on purpose is listed in include/mavo/mavo.h.
#pragma once

#include <cstdint>

#include "video/gl_entry.h"

struct mavo_gl_state;

// Capabilities that would clip, hide or alter the picture when the shell
// leaves them on; all off for the renderer's draws. The last three exist on
// desktop OpenGL only.
enum { MAVO_GUEST_CAPS = 13 };

// The shell's state around one draw (also a resize or the start's object
// creation): bindings, raster state, unpack state and, on a context without
// a vertex array object of the renderer's, attributes 0 and 1.
struct mavo_guest_state {
    GLint program, active_unit, tex[3], array_buf, unpack_buf;
    GLint fbo;      // the shell's framebuffer binding, put back when the shell keeps it
    GLint vao;     // the shell's binding, put back when the renderer bound its own
    int used_vao;  // the renderer's own vertex array object was bound
    GLint viewport[4];
    GLfloat clear[4];
    GLboolean mask[4];
    GLboolean caps[MAVO_GUEST_CAPS];
    GLint blend[6]; // src rgb, dst rgb, src alpha, dst alpha, equation rgb, equation alpha
    GLint unpack[4]; // alignment, row length, skip rows, skip pixels
    GLint unpack_desk[2]; // desktop: swap bytes, LSB first
    GLint polygon[2];     // desktop: polygon mode of front and back faces
    GLint sampler[3];     // sampler objects bound to units 0 to 2 (ES 3, desktop 3.3)
    struct {
        GLint on, size, type, norm, stride, buf;
        void *ptr;
    } attr[2];
};

// The shell's pack state around a read-back.
struct mavo_guest_pack {
    GLint pack[4]; // alignment, row length, skip rows, skip pixels
    GLint pack_buf;
};

// 0 when the renderer's context (and, when it has one, its surface) is current
// on the calling thread, else -8 with the reason written. Always 0 when EGL
// cannot say what is current.
int mavo_gl_check_current(mavo_gl_state *g);
// The same question without writing a reason (reports).
bool mavo_gl_is_current(const mavo_gl_state *g);

// Saves the shell's state into *s and sets the renderer's: its vertex array
// object on ES 3 contexts, default unpack state, no pixel-unpack buffer, no
// sampler objects on units 0 to 2, every capability of the list off, full
// colour mask, additive blending, and on desktop OpenGL filled polygons.
// A GL error the shell left pending is taken off here, so that the draw's
// own check sees only the renderer's errors.
void mavo_guest_enter(mavo_gl_state *g, mavo_guest_state *s);
// Puts back what mavo_guest_enter saved; the framebuffer binding only where
// the shell keeps it (leave_bound): a toolkit draws on into its own
// framebuffer after the renderer's call.
void mavo_guest_leave(mavo_gl_state *g, const mavo_guest_state *s);

// Read-back: default pack state and no pixel-pack buffer, then the shell's.
void mavo_guest_pack_enter(mavo_gl_state *g, mavo_guest_pack *s);
void mavo_guest_pack_leave(mavo_gl_state *g, const mavo_guest_pack *s);

// Deletes the renderer's vertex array object (the stop, with the renderer's
// context current).
void mavo_guest_release(mavo_gl_state *g);
