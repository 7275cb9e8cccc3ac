// SPDX-License-Identifier: MIT
// The SDL2 window (see window_sdl.h).
#include "window_sdl.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include <SDL.h>

#include "common.h"

namespace {
// The few GL and EGL entry points the window itself needs, resolved through
// SDL so that the tool links no GL library of its own.
using GLuint = unsigned int;
using GLenum = unsigned int;
using GLint = int;
using GLsizei = int;
using GLbitfield = unsigned int;
using GLfloat = float;

// The values are fixed by the OpenGL specification, so they can stand here without a GL header.
constexpr GLenum GL_FRAMEBUFFER = 0x8D40, GL_READ_FRAMEBUFFER = 0x8CA8,
                 GL_DRAW_FRAMEBUFFER = 0x8CA9, GL_TEXTURE_2D = 0x0DE1,
                 GL_COLOR_ATTACHMENT0 = 0x8CE0, GL_RGBA = 0x1908, GL_UNSIGNED_BYTE = 0x1401,
                 GL_TEXTURE_MIN_FILTER = 0x2801, GL_TEXTURE_MAG_FILTER = 0x2800,
                 GL_LINEAR = 0x2601, GL_COLOR_BUFFER_BIT = 0x4000;

// Every slot is null until resolve_all has filled it. A new entry point needs both a member here
// and a row in resolve_all, otherwise the first call through it jumps to a null pointer.
struct Gl {
    void (*GenFramebuffers)(GLsizei, GLuint *);
    void (*DeleteFramebuffers)(GLsizei, const GLuint *);
    void (*BindFramebuffer)(GLenum, GLuint);
    void (*FramebufferTexture2D)(GLenum, GLenum, GLenum, GLuint, GLint);
    void (*GenTextures)(GLsizei, GLuint *);
    void (*DeleteTextures)(GLsizei, const GLuint *);
    void (*BindTexture)(GLenum, GLuint);
    void (*TexImage2D)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum,
                       const void *);
    void (*TexParameteri)(GLenum, GLenum, GLint);
    void (*BlitFramebuffer)(GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLbitfield,
                            GLenum);
    void (*Viewport)(GLint, GLint, GLsizei, GLsizei);
    void (*ClearColor)(GLfloat, GLfloat, GLfloat, GLfloat);
    void (*Clear)(GLbitfield);
    void *(*GetCurrentDisplay)();
    void *(*GetCurrentContext)();
};

// The function type is deduced from the slot, so the cast always matches the member being filled.
// Returns false when SDL finds no such function.
template <typename F> bool resolve(F &slot, const char *name)
{
    slot = (F)SDL_GL_GetProcAddress(name);
    return slot != nullptr;
}

// Needs a loaded GL library, so window_open calls it only after the context exists. Building the
// array already looks up every function; the loop then reports the first one, in table order, that
// was not found.
bool resolve_all(Gl &gl, std::string &missing)
{
    struct Entry {
        bool ok;
        const char *name;
    } entries[] = {
        {resolve(gl.GenFramebuffers, "glGenFramebuffers"), "glGenFramebuffers"},
        {resolve(gl.DeleteFramebuffers, "glDeleteFramebuffers"), "glDeleteFramebuffers"},
        {resolve(gl.BindFramebuffer, "glBindFramebuffer"), "glBindFramebuffer"},
        {resolve(gl.FramebufferTexture2D, "glFramebufferTexture2D"), "glFramebufferTexture2D"},
        {resolve(gl.GenTextures, "glGenTextures"), "glGenTextures"},
        {resolve(gl.DeleteTextures, "glDeleteTextures"), "glDeleteTextures"},
        {resolve(gl.BindTexture, "glBindTexture"), "glBindTexture"},
        {resolve(gl.TexImage2D, "glTexImage2D"), "glTexImage2D"},
        {resolve(gl.TexParameteri, "glTexParameteri"), "glTexParameteri"},
        {resolve(gl.BlitFramebuffer, "glBlitFramebuffer"), "glBlitFramebuffer"},
        {resolve(gl.Viewport, "glViewport"), "glViewport"},
        {resolve(gl.ClearColor, "glClearColor"), "glClearColor"},
        {resolve(gl.Clear, "glClear"), "glClear"},
        {resolve(gl.GetCurrentDisplay, "eglGetCurrentDisplay"), "eglGetCurrentDisplay"},
        {resolve(gl.GetCurrentContext, "eglGetCurrentContext"), "eglGetCurrentContext"},
    };
    for (const Entry &e : entries)
        if (!e.ok) {
            missing = e.name;
            return false;
        }
    return true;
}
} // namespace

struct Window {
    SDL_Window *win = nullptr;
    SDL_GLContext ctx = nullptr;
    Gl gl{};
    // The framebuffer the renderer draws into, at the picture's size, so that
    // read-back and subtitle placement are in picture pixels whatever the
    // window's size.
    GLuint fbo = 0, tex = 0;
    int fbo_w = 0, fbo_h = 0;
    // The shape the picture is shown at (the stored size stretched by its
    // pixel aspect), and whether the window's size follows it.
    int show_w = 0, show_h = 0;
    bool sized_by_user = false;
    // The size and place to go back to from full screen.
    int windowed_x = 0, windowed_y = 0, windowed_w = 0, windowed_h = 0;
};

namespace {
// Handed to shell_draw as a callback, with the Window as its argument. New storage is allocated
// only when the size changes, so a run of equal pictures reuses the texture; a zero or negative
// size keeps the old one.
void bind_picture_target(void *arg, int w, int h)
{
    Window *win = (Window *)arg;
    Gl &gl = win->gl;
    if (w > 0 && h > 0 && (w != win->fbo_w || h != win->fbo_h)) {
        gl.BindTexture(GL_TEXTURE_2D, win->tex);
        // Redefining the storage keeps the same texture name, so its attachment to fbo made in
        // window_open still holds. The old contents are lost.
        gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        win->fbo_w = w, win->fbo_h = h;
    }
    gl.BindFramebuffer(GL_FRAMEBUFFER, win->fbo);
    gl.Viewport(0, 0, win->fbo_w, win->fbo_h);
}

// Scales the last picture into the window, centred, with black bars.
void show_picture(Window *win)
{
    Gl &gl = win->gl;
    int ww = 0, wh = 0;
    SDL_GL_GetDrawableSize(win->win, &ww, &wh);
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.Viewport(0, 0, ww, wh);
    gl.ClearColor(0, 0, 0, 1);
    gl.Clear(GL_COLOR_BUFFER_BIT);
    int sw = win->show_w > 0 ? win->show_w : win->fbo_w;
    int sh = win->show_h > 0 ? win->show_h : win->fbo_h;
    if (win->fbo_w > 0 && win->fbo_h > 0 && sw > 0 && sh > 0 && ww > 0 && wh > 0) {
        int dw = ww, dh = (int)((long long)ww * sh / sw);
        if (dh > wh)
            dh = wh, dw = (int)((long long)wh * sw / sh);
        int dx = (ww - dw) / 2, dy = (wh - dh) / 2;
        gl.BindFramebuffer(GL_READ_FRAMEBUFFER, win->fbo);
        gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        gl.BlitFramebuffer(0, 0, win->fbo_w, win->fbo_h, dx, dy, dx + dw, dy + dh,
                           GL_COLOR_BUFFER_BIT, GL_LINEAR);
        gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    SDL_GL_SwapWindow(win->win);
}
} // namespace

namespace {
// The window's size and its top-left corner on the screen.
void place_window(const WindowPlace &place, int w, int h, int &ww, int &wh, int &x, int &y)
{
    ww = place.w > 0 ? place.w : w;
    wh = place.h > 0 ? place.h : h;
    x = y = SDL_WINDOWPOS_CENTERED;
    SDL_DisplayMode screen{};
    bool known = SDL_GetDesktopDisplayMode(0, &screen) == 0;
    // Full screen is asked of the window manager; without one (a bare X
    // server) the window is made the screen's size at its corner as well.
    if (place.fullscreen && known) {
        ww = screen.w, wh = screen.h;
        x = y = 0;
        return;
    }
    if (!place.placed)
        return;
    x = place.x, y = place.y;
    if (place.from_right)
        x = known ? screen.w - ww - place.x : 0;
    if (place.from_bottom)
        y = known ? screen.h - wh - place.y : 0;
}
} // namespace

Window *window_open(int w, int h, const WindowPlace &place, const char *title,
                    std::string &error)
{
    // The renderer takes EGL handles, so the context must come from EGL also
    // where GLX would be the default.
    SDL_SetHint(SDL_HINT_VIDEO_X11_FORCE_EGL, "1");
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        error = std::string("cannot open a window: ") + SDL_GetError();
        return nullptr;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    Window *win = new Window;
    int ww, wh, x, y;
    place_window(place, w, h, ww, wh, x, y);
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_SHOWN;
    if (place.fullscreen)
        flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    win->win = SDL_CreateWindow(title, x, y, ww, wh, flags);
    if (win->win)
        win->ctx = SDL_GL_CreateContext(win->win);
    std::string missing;
    if (!win->ctx) {
        error = std::string("cannot open a window with an OpenGL ES 3 context: ") +
                SDL_GetError();
    } else if (!resolve_all(win->gl, missing)) {
        error = "the window's GL has no " + missing;
    } else {
        SDL_GL_SetSwapInterval(1); // follow the display's refresh where it has one
        SDL_StartTextInput();      // the keys known by what they type ('#')
        win->gl.GenFramebuffers(1, &win->fbo);
        win->gl.GenTextures(1, &win->tex);
        win->gl.BindTexture(GL_TEXTURE_2D, win->tex);
        win->gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        win->gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        win->gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                           nullptr);
        win->fbo_w = w, win->fbo_h = h;
        win->show_w = w, win->show_h = h;
        win->sized_by_user = place.w > 0 || place.fullscreen;
        // Leaving a full screen it started in, the window takes the size
        // and place it would have had.
        int pw, ph, px, py;
        WindowPlace windowed = place;
        windowed.fullscreen = false;
        place_window(windowed, w, h, pw, ph, px, py);
        win->windowed_w = pw, win->windowed_h = ph;
        win->windowed_x = px, win->windowed_y = py;
        win->gl.BindFramebuffer(GL_FRAMEBUFFER, win->fbo);
        win->gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                                     win->tex, 0);
        win->gl.ClearColor(0, 0, 0, 1);
        win->gl.Clear(GL_COLOR_BUFFER_BIT);
        win->gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
        return win;
    }
    window_close(win, nullptr);
    return nullptr;
}

// Call it on the thread where window_open made the context current, since EGL answers for the
// calling thread. The framebuffer name passed here stays valid when the picture size changes,
// because only the texture's storage is replaced.
bool window_attach(Window *win, mavo_instance *inst, int w, int h, std::string &error)
{
    // The shell's display and context, and the framebuffer the draws go to:
    // the renderer makes nothing current and leaves the binding to us.
    char options[256];
    snprintf(options, sizeof options,
             "{\"display\":%lld,\"context\":%lld,\"framebuffer\":%u,\"width\":%d,\"height\":%d}",
             (long long)(intptr_t)win->gl.GetCurrentDisplay(),
             (long long)(intptr_t)win->gl.GetCurrentContext(), win->fbo, w, h);
    int r = mavo_gl_init(inst, options);
    if (r != MAVO_OK) {
        error = "the renderer did not attach to the window (" + std::to_string(r) +
                "): " + mavo_gl_info_json(inst);
        return false;
    }
    return true;
}

namespace {
// The window's keys, as players have them: what each asks of the playback
// side. Quitting, pausing and fullscreen are handled apart.
struct KeySeek {
    SDL_Keycode key;
    double seconds;
};
constexpr KeySeek kSeekKeys[] = {
    {SDLK_LEFT, -5}, {SDLK_RIGHT, 5}, {SDLK_DOWN, -60}, {SDLK_UP, 60},
};
// The speed keys, as mpv has them: the factor the speed is multiplied by (0:
// back to 1).
struct KeySpeed {
    SDL_Keycode key;
    double factor;
};
constexpr KeySpeed kSpeedKeys[] = {
    {SDLK_LEFTBRACKET, 1 / 1.1}, {SDLK_RIGHTBRACKET, 1.1}, {SDLK_BACKSPACE, 0},
};
// A wheel notch seeks this far (up: ahead).
constexpr double kWheelSeek = 10;

void push_action(ShellLink &link, KeyAction::Kind kind, double seconds = 0)
{
    std::lock_guard<std::mutex> lock(link.m);
    link.actions.push_back({kind, seconds});
    link.cv.notify_all();
}

bool screen_size(int &w, int &h)
{
    SDL_DisplayMode screen{};
    if (SDL_GetDesktopDisplayMode(0, &screen) != 0)
        return false;
    w = screen.w, h = screen.h;
    return true;
}

void toggle_fullscreen(Window *win)
{
    // Full screen is asked of the window manager: without one (a bare X
    // server) the request goes unanswered and the window stays as it is.
    bool full = (SDL_GetWindowFlags(win->win) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    if (full) {
        SDL_SetWindowFullscreen(win->win, 0);
        // Back to the size and place it had (a window that started full
        // has the screen's as its own: the picture's instead).
        int sw = 0, sh = 0, w = 0, h = 0;
        SDL_GetWindowSize(win->win, &w, &h);
        bool screen = screen_size(sw, sh) && w == sw && h == sh;
        if (screen && win->windowed_w > 0) {
            SDL_SetWindowSize(win->win, win->windowed_w, win->windowed_h);
            SDL_SetWindowPosition(win->win, win->windowed_x, win->windowed_y);
        }
    } else {
        SDL_GetWindowPosition(win->win, &win->windowed_x, &win->windowed_y);
        SDL_GetWindowSize(win->win, &win->windowed_w, &win->windowed_h);
        SDL_SetWindowFullscreen(win->win, SDL_WINDOW_FULLSCREEN_DESKTOP);
    }
    printf("fullscreen %s\n", full ? "off" : "on");
    fflush(stdout);
}

// One key press; true when it asks to quit.
bool on_key(Window *win, ShellLink &link, SDL_Keycode k)
{
    if (k == SDLK_q || k == SDLK_ESCAPE)
        return true;
    if (k == SDLK_SPACE || k == SDLK_p) {
        std::lock_guard<std::mutex> lock(link.m);
        link.pause_requests++;
        link.cv.notify_all();
        return false;
    }
    if (k == SDLK_f) {
        toggle_fullscreen(win);
        push_action(link, KeyAction::shown);
        return false;
    }
    if (k == SDLK_s) {
        push_action(link, KeyAction::screenshot);
        return false;
    }
    for (const KeySeek &s : kSeekKeys)
        if (s.key == k) {
            push_action(link, KeyAction::seek, s.seconds);
            return false;
        }
    if (k == SDLK_9 || k == SDLK_0) {
        push_action(link, KeyAction::volume, k == SDLK_9 ? -2 : 2);
        return false;
    }
    if (k == SDLK_m) {
        push_action(link, KeyAction::mute);
        return false;
    }
    for (const KeySpeed &s : kSpeedKeys)
        if (s.key == k) {
            push_action(link, KeyAction::speed, s.factor);
            return false;
        }
    if (k == SDLK_j) {
        push_action(link, KeyAction::sub_track);
        return false;
    }
    return false;
}
} // namespace

namespace {

// The picture's shape changed (streams of other pixel aspects joined): shown
// at the new one, the window resized to it as it was opened, unless its size
// was given or it fills the screen. True when it changed.
bool follow_display_size(Window *win, ShellLink &link)
{
    int w, h;
    {
        std::lock_guard<std::mutex> lock(link.m);
        w = link.display_w, h = link.display_h;
    }
    if (w <= 0 || h <= 0 || (w == win->show_w && h == win->show_h))
        return false;
    win->show_w = w, win->show_h = h;
    Uint32 full = SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_MAXIMIZED;
    if (!win->sized_by_user && !(SDL_GetWindowFlags(win->win) & full)) {
        SDL_SetWindowSize(win->win, w, h);
        printf("window: %dx%d (the picture's shape changed)\n", w, h);
        fflush(stdout);
    }
    return true;
}
} // namespace

void window_run(Window *win, ShellLink &link, mavo_instance *inst)
{
    bool dirty = true;
    for (;;) {
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            bool quit = e.type == SDL_QUIT;
            if (e.type == SDL_KEYDOWN)
                quit = on_key(win, link, e.key.keysym.sym);
            // '#' is a shifted key on most layouts: known by the text it types.
            if (e.type == SDL_TEXTINPUT && !strcmp(e.text.text, "#"))
                push_action(link, KeyAction::audio_track);
            if (e.type == SDL_MOUSEBUTTONDOWN && e.button.button == SDL_BUTTON_LEFT &&
                e.button.clicks == 2)
                toggle_fullscreen(win);
            if (e.type == SDL_MOUSEWHEEL && e.wheel.y != 0) {
                int up = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
                push_action(link, KeyAction::seek, up > 0 ? kWheelSeek : -kWheelSeek);
            }
            if (e.type == SDL_WINDOWEVENT)
                dirty = true;
            if (quit) {
                std::lock_guard<std::mutex> lock(link.m);
                link.quit = true;
                link.cv.notify_all();
            }
        }
        if (link.ready ? shell_draw(link, inst, false, bind_picture_target, win)
                       : (shell_drop(link), false))
            dirty = true;
        if (follow_display_size(win, link))
            dirty = true;
        if (dirty) {
            show_picture(win);
            dirty = false;
        }
        std::unique_lock<std::mutex> lock(link.m);
        if (link.player_done && link.queued == link.drawn)
            break;
        link.cv.wait_for(lock, std::chrono::milliseconds(5), [&] {
            return link.queued > link.drawn || link.player_done;
        });
    }
    std::string report = mavo_gl_info_json(inst);
    std::lock_guard<std::mutex> lock(link.m);
    link.gl_report = report;
}

void window_size(Window *win, int *w, int *h)
{
    SDL_GetWindowSize(win->win, w, h);
}

const char *window_system()
{
    // SDL returns null while its video part is not running, so this gives "none" before
    // window_open and after window_close.
    const char *driver = SDL_GetCurrentVideoDriver();
    return driver ? driver : "none";
}

// Accepts a null window and a partly opened one. The order matters: renderer, GL objects, context,
// window, then SDL itself.
void window_close(Window *win, mavo_instance *inst)
{
    if (!win)
        return;
    if (inst)
        mavo_gl_shutdown(inst); // its GL objects live in this context
    if (win->ctx) {
        // A nonzero name also proves that resolve_all succeeded, so the delete functions are never
        // called through null slots.
        if (win->fbo)
            win->gl.DeleteFramebuffers(1, &win->fbo);
        if (win->tex)
            win->gl.DeleteTextures(1, &win->tex);
        SDL_GL_DeleteContext(win->ctx);
    }
    if (win->win)
        SDL_DestroyWindow(win->win);
    SDL_Quit();
    delete win;
}
