// SPDX-License-Identifier: MIT
// Embedding the renderer in an SDL2 window: a core thread presents pictures
// in deferred mode, the window's thread draws the latest one with
// mavo_gl_present_pending() into SDL's GL context, which the renderer adopts
// as it is ("current": true): GLX or EGL, desktop OpenGL or GLES, whichever
// SDL made.
//
//   sdl2-player              moving colour bars, 25 pictures a second; space
//                            pauses, R makes the window (and its context) anew
//   sdl2-player --es         the same on an OpenGL ES 3.0 context
//   sdl2-player --egl        EGL instead of GLX on X11
//   sdl2-player --check DIR  presents DIR/0.pic, DIR/1.pic, ... one by one,
//                            reads each back into DIR/N.rgba after drawing it,
//                            makes the window anew halfway through, and quits;
//                            GL errors are counted
//
// The .pic and .rgba files are those of gtk4-player.c.
#include <SDL.h>
#include <SDL_opengl.h>

#include <mavo/backend.h>
#include <mavo/mavo.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { PIX_YUV420P = 0, PIX_NV12 = 23, PIX_RGBA = 26 };

// The GL calls the host makes itself, from SDL's loader: the same names on
// desktop OpenGL and ES.
typedef struct host_gl {
    void(APIENTRY *Viewport)(GLint, GLint, GLsizei, GLsizei);
    void(APIENTRY *ClearColor)(GLfloat, GLfloat, GLfloat, GLfloat);
    void(APIENTRY *Clear)(GLbitfield);
    GLenum(APIENTRY *GetError)(void);
    void(APIENTRY *ReadPixels)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void *);
} host_gl;

typedef struct player {
    mavo_instance *inst;
    lb_backend be;
    SDL_Window *window;
    SDL_GLContext context;
    host_gl gl;
    Uint32 wake; // SDL event the core pushes after each present
    SDL_Thread *core;
    int use_es;

    // Shared with the core thread, under lock.
    SDL_mutex *lock;
    SDL_cond *cond;
    int paused, quit;
    int shown; // pictures drawn and read back (check mode)

    // Check mode.
    const char *dir;
    int count;
    int gl_errors;
    int failed;
} player;

// --- the core thread: what a playback core does --------------------------

typedef struct picture {
    int width, height, pix_fmt, matrix;
    uint8_t *bytes;
} picture;

static size_t layout(const picture *p, lb_video_frame *f)
{
    size_t w = (size_t)p->width, h = (size_t)p->height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    memset(f, 0, sizeof *f);
    f->width = p->width;
    f->height = p->height;
    f->pix_fmt = p->pix_fmt;
    f->data[0] = p->bytes;
    if (p->pix_fmt == PIX_RGBA) {
        f->stride[0] = (int32_t)(w * 4);
        return w * h * 4;
    }
    f->stride[0] = (int32_t)w;
    f->data[1] = p->bytes ? p->bytes + w * h : NULL;
    if (p->pix_fmt == PIX_NV12) {
        f->stride[1] = (int32_t)(cw * 2);
        return w * h + cw * 2 * ch;
    }
    f->stride[1] = f->stride[2] = (int32_t)cw;
    f->data[2] = p->bytes ? p->bytes + w * h + cw * ch : NULL;
    return w * h + 2 * cw * ch;
}

static void make_bars(picture *p, int t)
{
    static const uint8_t yuv[8][3] = {{235, 128, 128}, {210, 16, 146}, {170, 166, 16},
                                      {145, 54, 34},   {106, 202, 222}, {81, 90, 240},
                                      {41, 240, 110},  {16, 128, 128}};
    lb_video_frame f;
    layout(p, &f);
    for (int y = 0; y < p->height; y++)
        for (int x = 0; x < p->width; x++) {
            int bar = ((x + t * 4) * 8 / p->width) % 8;
            p->bytes[(size_t)y * p->width + x] = yuv[bar][0];
            if (!(x & 1) && !(y & 1)) {
                size_t c = (size_t)(y / 2) * f.stride[1] + x / 2;
                ((uint8_t *)f.data[1])[c] = yuv[bar][1];
                ((uint8_t *)f.data[2])[c] = yuv[bar][2];
            }
        }
}

static int read_picture(const char *path, picture *p)
{
    p->bytes = NULL;
    FILE *in = fopen(path, "rb");
    if (!in)
        return 0;
    int ok = fscanf(in, "mavo-pic %d %d %d %d", &p->width, &p->height, &p->pix_fmt,
                    &p->matrix) == 4 &&
             fgetc(in) == '\n' && p->width > 0 && p->height > 0 && p->width <= 4096 &&
             p->height <= 4096;
    lb_video_frame f;
    size_t n = ok ? layout(p, &f) : 0;
    p->bytes = ok ? malloc(n) : NULL;
    ok = p->bytes && fread(p->bytes, 1, n, in) == n;
    fclose(in);
    return ok;
}

static void present(player *pl, const picture *p, int64_t pts)
{
    lb_hdr_metadata hdr;
    memset(&hdr, 0, sizeof hdr);
    hdr.has_color = 1;
    hdr.matrix = p->matrix;
    pl->be.video_set_hdr(pl->be.user, &hdr);
    lb_video_frame f;
    layout(p, &f);
    int rc = pl->be.video_present(pl->be.user, NULL, &f, pts, MAVO_TICKS_PER_SECOND / 25);
    if (rc != 0)
        fprintf(stderr, "sdl2-player: present: %d\n", rc);
    // The GL side draws on the window's thread: wake it.
    SDL_Event e;
    memset(&e, 0, sizeof e);
    e.type = pl->wake;
    SDL_PushEvent(&e);
}

static void check_pictures(player *pl)
{
    for (int i = 0; i < pl->count; i++) {
        char path[4096];
        picture p;
        snprintf(path, sizeof path, "%s/%d.pic", pl->dir, i);
        if (!read_picture(path, &p)) {
            fprintf(stderr, "sdl2-player: cannot read %s\n", path);
            free(p.bytes);
            SDL_LockMutex(pl->lock);
            pl->failed = 1;
            SDL_UnlockMutex(pl->lock);
            break;
        }
        present(pl, &p, (int64_t)i * MAVO_TICKS_PER_SECOND / 25);
        free(p.bytes);
        SDL_LockMutex(pl->lock);
        while (pl->shown <= i && !pl->quit)
            SDL_CondWait(pl->cond, pl->lock);
        int quit = pl->quit;
        SDL_UnlockMutex(pl->lock);
        if (quit)
            return;
    }
    SDL_Event e;
    memset(&e, 0, sizeof e);
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
}

static int core_main(void *data)
{
    player *pl = data;
    if (pl->dir) {
        check_pictures(pl);
        return 0;
    }
    picture p = {320, 240, PIX_YUV420P, 6, NULL};
    lb_video_frame f;
    p.bytes = malloc(layout(&p, &f));
    if (!p.bytes)
        return 1;
    for (int t = 0;; t++) {
        SDL_LockMutex(pl->lock);
        while (pl->paused && !pl->quit)
            SDL_CondWait(pl->cond, pl->lock);
        int quit = pl->quit;
        SDL_UnlockMutex(pl->lock);
        if (quit)
            break;
        make_bars(&p, t);
        present(pl, &p, (int64_t)t * MAVO_TICKS_PER_SECOND / 25);
        SDL_Delay(40);
    }
    free(p.bytes);
    return 0;
}

// --- the GL side: the window's thread -------------------------------------

// The window, its context, and the renderer started on that context.
static int open_window(player *pl)
{
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK,
                        pl->use_es ? SDL_GL_CONTEXT_PROFILE_ES : SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, pl->use_es ? 0 : 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    pl->window = SDL_CreateWindow("mavo in SDL2", SDL_WINDOWPOS_UNDEFINED,
                                  SDL_WINDOWPOS_UNDEFINED, 320, 240,
                                  SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE);
    pl->context = pl->window ? SDL_GL_CreateContext(pl->window) : NULL;
    if (!pl->context || SDL_GL_MakeCurrent(pl->window, pl->context) != 0) {
        fprintf(stderr, "sdl2-player: no GL context: %s\n", SDL_GetError());
        return 0;
    }
    pl->gl.Viewport = SDL_GL_GetProcAddress("glViewport");
    pl->gl.ClearColor = SDL_GL_GetProcAddress("glClearColor");
    pl->gl.Clear = SDL_GL_GetProcAddress("glClear");
    pl->gl.GetError = SDL_GL_GetProcAddress("glGetError");
    pl->gl.ReadPixels = SDL_GL_GetProcAddress("glReadPixels");
    if (!pl->gl.Viewport || !pl->gl.ClearColor || !pl->gl.Clear || !pl->gl.GetError ||
        !pl->gl.ReadPixels)
        return 0;
    // SDL's context is current here: the renderer adopts it.
    int rc = mavo_gl_init(pl->inst, "{\"current\":true}");
    if (rc != 0) {
        fprintf(stderr, "sdl2-player: mavo_gl_init: %d %s\n", rc, mavo_gl_info_json(pl->inst));
        return 0;
    }
    printf("gl %s\n", mavo_gl_info_json(pl->inst));
    fflush(stdout);
    return 1;
}

// The renderer stops while its context is still current; then the context
// and the window go.
static void close_window(player *pl)
{
    if (pl->context) {
        SDL_GL_MakeCurrent(pl->window, pl->context);
        mavo_gl_shutdown(pl->inst);
        SDL_GL_DeleteContext(pl->context);
    }
    if (pl->window)
        SDL_DestroyWindow(pl->window);
    pl->context = NULL;
    pl->window = NULL;
}

static void read_back(player *pl, int index, int width, int height)
{
    size_t n = (size_t)width * height * 4;
    uint8_t *rows = malloc(n);
    char path[4096];
    snprintf(path, sizeof path, "%s/%d.rgba", pl->dir, index);
    FILE *out = rows ? fopen(path, "wb") : NULL;
    if (out) {
        pl->gl.ReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rows);
        fprintf(out, "%d %d\n", width, height);
        if (fwrite(rows, 1, n, out) != n)
            pl->failed = 1;
        fclose(out);
    } else {
        pl->failed = 1;
    }
    free(rows);
}

// One repaint: the viewport is the largest area of the picture's shape in the
// window (the renderer fills the viewport; the host letterboxes).
static void repaint(player *pl)
{
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(pl->window, &w, &h);
    int vw = w, vh = h;
    const char *info = mavo_pending_info_json(pl->inst);
    const char *pw = strstr(info, "\"w\":"), *ph = strstr(info, "\"h\":");
    int pic_w = pw ? atoi(pw + 4) : 0, pic_h = ph ? atoi(ph + 4) : 0;
    if (pic_w > 0 && pic_h > 0) {
        if ((int64_t)w * pic_h > (int64_t)h * pic_w)
            vw = (int)((int64_t)h * pic_w / pic_h);
        else
            vh = (int)((int64_t)w * pic_h / pic_w);
    }
    pl->gl.Viewport(0, 0, w, h);
    pl->gl.ClearColor(0, 0, 0, 1);
    pl->gl.Clear(GL_COLOR_BUFFER_BIT);
    pl->gl.Viewport((w - vw) / 2, (h - vh) / 2, vw, vh);
    int rc = mavo_gl_present_pending(pl->inst);
    if (rc < 0)
        fprintf(stderr, "sdl2-player: present: %d %s\n", rc, mavo_gl_info_json(pl->inst));
    for (GLenum e; (e = pl->gl.GetError()) != GL_NO_ERROR;) {
        pl->gl_errors++;
        fprintf(stderr, "sdl2-player: glGetError 0x%x\n", e);
    }
    // Only a new picture is read back: a repeat shows the one before, even
    // when the core has queued the next meanwhile.
    if (pl->dir && rc == 1) {
        SDL_LockMutex(pl->lock);
        int index = pl->shown;
        SDL_UnlockMutex(pl->lock);
        if (index < pl->count && (uint64_t)index + 1 == mavo_pending_serial(pl->inst)) {
            read_back(pl, index, w, h);
            // Halfway, the window and its context are made anew, as a host
            // does to change its GL set-up.
            if (index + 1 == pl->count / 2) {
                close_window(pl);
                if (!open_window(pl))
                    pl->failed = 1;
            }
            SDL_LockMutex(pl->lock);
            pl->shown++;
            SDL_CondBroadcast(pl->cond);
            SDL_UnlockMutex(pl->lock);
        }
    }
    if (pl->window)
        SDL_GL_SwapWindow(pl->window);
}

static void stop_core(player *pl)
{
    if (!pl->core)
        return;
    SDL_LockMutex(pl->lock);
    pl->quit = 1;
    SDL_CondBroadcast(pl->cond);
    SDL_UnlockMutex(pl->lock);
    SDL_WaitThread(pl->core, NULL);
    pl->core = NULL;
}

int main(int argc, char **argv)
{
    player pl;
    memset(&pl, 0, sizeof pl);
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--es") == 0) {
            pl.use_es = 1;
        } else if (strcmp(argv[i], "--egl") == 0) {
            SDL_SetHint(SDL_HINT_VIDEO_X11_FORCE_EGL, "1");
        } else if (strcmp(argv[i], "--check") == 0 && i + 1 < argc) {
            pl.dir = argv[++i];
        } else {
            fprintf(stderr, "usage: sdl2-player [--es] [--egl] [--check DIR]\n");
            return 2;
        }
    }
    if (pl.dir) {
        char path[4096];
        for (FILE *f; snprintf(path, sizeof path, "%s/%d.pic", pl.dir, pl.count),
                      (f = fopen(path, "rb")) != NULL;
             pl.count++)
            fclose(f);
    }
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "sdl2-player: %s\n", SDL_GetError());
        return 1;
    }
    pl.lock = SDL_CreateMutex();
    pl.cond = SDL_CreateCond();
    pl.wake = SDL_RegisterEvents(1);
    // Deferred: the core presents from its thread, the window draws on its own.
    pl.inst = mavo_create("{\"present\":\"deferred\",\"audio\":\"off\"}");
    if (!pl.inst || mavo_backend(pl.inst, &pl.be) < 0 || !open_window(&pl)) {
        close_window(&pl);
        mavo_destroy(pl.inst);
        SDL_Quit();
        return 1;
    }
    pl.core = SDL_CreateThread(core_main, "core", &pl);
    for (int running = 1; running && !pl.failed;) {
        SDL_Event e;
        if (!SDL_WaitEvent(&e))
            break;
        if (e.type == SDL_QUIT) {
            running = 0;
        } else if (e.type == pl.wake ||
                   (e.type == SDL_WINDOWEVENT && (e.window.event == SDL_WINDOWEVENT_EXPOSED ||
                                                  e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED))) {
            repaint(&pl);
        } else if (e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_SPACE) {
            SDL_LockMutex(pl.lock);
            pl.paused = !pl.paused;
            SDL_CondBroadcast(pl.cond);
            SDL_UnlockMutex(pl.lock);
        } else if (e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_r) {
            close_window(&pl);
            if (!open_window(&pl))
                pl.failed = 1;
        }
    }
    stop_core(&pl);
    close_window(&pl);
    mavo_destroy(pl.inst);
    SDL_DestroyCond(pl.cond);
    SDL_DestroyMutex(pl.lock);
    SDL_Quit();
    if (pl.dir) {
        printf("shown %d of %d, gl errors %d\n", pl.shown, pl.count, pl.gl_errors);
        if (pl.failed || pl.shown != pl.count || pl.gl_errors)
            return 1;
    }
    return 0;
}
