// SPDX-License-Identifier: MIT
// A real window: SDL2 with an OpenGL ES context on EGL (X11 or Wayland). The
// renderer is attached to the window's context with mavo_gl_init and draws
// deferred pictures on the window's thread into a framebuffer of the window's
// own, which is then scaled into the window keeping the aspect ratio. This is
// the integration a UI shell does.
#pragma once

#include <string>

#include "shell.h"

struct Window; // SDL and GL state, window_sdl.cpp

// Where the window opens and how large (--geometry, --fs): a size of 0 is
// the picture's own, and an unplaced window is centred.
struct WindowPlace {
    int w = 0, h = 0;
    bool placed = false;
    int x = 0, y = 0;
    bool from_right = false, from_bottom = false; // x, y count from that edge of the screen
    bool fullscreen = false;
};

// Opens a window on this thread (the one that then runs window_run) for
// pictures of w x h, sized and placed as `place` says. Null with a reason
// when there is no display or no GLES 3 context.
Window *window_open(int w, int h, const WindowPlace &place, const char *title,
                    std::string &error);

// The window's size as it opened (the screen's when full screen).
void window_size(Window *win, int *w, int *h);

// Attaches the renderer to the window's context. False with a reason.
bool window_attach(Window *win, mavo_instance *inst, int w, int h, std::string &error);

// Draws queued pictures and handles input until the playback side is done:
// q / Escape / closing quit, space / p pause, Left / Right seek 5 s, Down / Up
// 60 s, the wheel 10 s, f and a double click toggle fullscreen, s takes a
// screenshot.
void window_run(Window *win, ShellLink &link, mavo_instance *inst);

void window_close(Window *win, mavo_instance *inst);

// The toolkit's name of the display system the window is on ("x11",
// "wayland", or "offscreen" where there is none).
const char *window_system();
