// SPDX-License-Identifier: MIT
// Embedding the renderer in a GTK 4 application: a GtkGLArea beside a
// play/pause button, a core thread presenting pictures in deferred mode, and
// the area's "render" signal drawing the latest one with
// mavo_gl_present_pending(). The renderer adopts whatever GL context GTK made
// current ("current": true in mavo_gl_init): GLX or EGL, desktop OpenGL or
// GLES, whichever GTK chose (GDK_DEBUG=gl-egl, gl-gles steer that choice).
//
//   gtk4-player              moving colour bars, 25 pictures a second
//   gtk4-player --es         the same on an OpenGL ES context
//   gtk4-player --check DIR  presents the pictures DIR/0.pic, DIR/1.pic, ...
//                            one by one, reads each back inside "render" into
//                            DIR/N.rgba and quits; GL errors are counted
//
// A .pic file is one text line "mavo-pic WIDTH HEIGHT PIX_FMT MATRIX" followed
// by the planes, rows packed: pix_fmt 0 (yuv420p), 23 (nv12) or 26 (rgba),
// matrix 1 (BT.709) or 6 (BT.601), limited range for YUV. An .rgba file is the
// line "WIDTH HEIGHT" followed by the area's RGBA rows, bottom row first.
//
// Built against the installed library (libmavo-dev, libgtk-4-dev):
//   cc gtk4-player.c $(pkg-config --cflags --libs mavo gtk4 epoxy) -o gtk4-player
#include <epoxy/gl.h>
#include <gtk/gtk.h>

#include <mavo/backend.h>
#include <mavo/mavo.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { PIX_YUV420P = 0, PIX_NV12 = 23, PIX_RGBA = 26 };

typedef struct player {
    mavo_instance *inst;
    lb_backend be;
    GtkWidget *area, *button;
    GThread *core;
    int width, height; // the area's framebuffer in pixels

    // Shared with the core thread, under lock.
    GMutex lock;
    GCond cond;
    int paused, quit;
    int shown;    // pictures the render signal has drawn (check mode)

    // Check mode.
    const char *dir;
    int count;     // pictures in dir
    int gl_errors; // KHR_debug errors and glGetError results seen
    int failed;    // no GL context, or a file could not be read or written
    int use_es;    // ask GTK for an OpenGL ES context
} player;

// --- the core thread: what a playback core does --------------------------

typedef struct picture {
    int width, height, pix_fmt, matrix;
    uint8_t *bytes;
} picture;

// The picture's planes inside its bytes; returns the number of bytes.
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

// Moving colour bars as yuv420p (BT.601 limited-range codes of white, yellow,
// cyan, green, magenta, red, blue, black).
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
    FILE *in = fopen(path, "rb");
    if (!in)
        return 0;
    int ok = fscanf(in, "mavo-pic %d %d %d %d", &p->width, &p->height, &p->pix_fmt,
                    &p->matrix) == 4 &&
             fgetc(in) == '\n' && p->width > 0 && p->height > 0 && p->width <= 4096 &&
             p->height <= 4096;
    lb_video_frame f;
    p->bytes = NULL;
    size_t n = ok ? layout(p, &f) : 0;
    p->bytes = ok ? malloc(n) : NULL;
    ok = p->bytes && fread(p->bytes, 1, n, in) == n;
    fclose(in);
    return ok;
}

static gboolean queue_render(gpointer data)
{
    player *pl = data;
    gtk_gl_area_queue_render(GTK_GL_AREA(pl->area));
    return G_SOURCE_REMOVE;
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
        fprintf(stderr, "gtk4-player: present: %d %s\n", rc, mavo_last_error(pl->inst));
    // The GL side draws on GTK's thread: ask it for a frame.
    g_idle_add(queue_render, pl);
}

// Closing the window unrealizes the area: the renderer stops on GTK's
// context there.
static gboolean quit_app(gpointer data)
{
    (void)data;
    GtkApplication *app = GTK_APPLICATION(g_application_get_default());
    GList *windows = gtk_application_get_windows(app);
    if (windows)
        gtk_window_destroy(GTK_WINDOW(windows->data));
    return G_SOURCE_REMOVE;
}

// Check mode: each picture once, the next after "render" has read it back.
static void check_pictures(player *pl)
{
    for (int i = 0; i < pl->count; i++) {
        char path[4096];
        picture p;
        snprintf(path, sizeof path, "%s/%d.pic", pl->dir, i);
        if (!read_picture(path, &p)) {
            fprintf(stderr, "gtk4-player: cannot read %s\n", path);
            free(p.bytes);
            g_mutex_lock(&pl->lock);
            pl->failed = 1;
            g_mutex_unlock(&pl->lock);
            break;
        }
        present(pl, &p, (int64_t)i * MAVO_TICKS_PER_SECOND / 25);
        free(p.bytes);
        g_mutex_lock(&pl->lock);
        while (pl->shown <= i && !pl->quit)
            g_cond_wait(&pl->cond, &pl->lock);
        int quit = pl->quit;
        g_mutex_unlock(&pl->lock);
        if (quit)
            return;
    }
    g_idle_add(quit_app, NULL);
}

static gpointer core_main(gpointer data)
{
    player *pl = data;
    if (pl->dir) {
        check_pictures(pl);
        return NULL;
    }
    picture p = {320, 180, PIX_YUV420P, 6, NULL};
    lb_video_frame f;
    p.bytes = malloc(layout(&p, &f));
    if (!p.bytes)
        return NULL;
    for (int t = 0;; t++) {
        g_mutex_lock(&pl->lock);
        while (pl->paused && !pl->quit)
            g_cond_wait(&pl->cond, &pl->lock);
        int quit = pl->quit;
        g_mutex_unlock(&pl->lock);
        if (quit)
            break;
        make_bars(&p, t);
        present(pl, &p, (int64_t)t * MAVO_TICKS_PER_SECOND / 25);
        g_usleep(G_USEC_PER_SEC / 25);
    }
    free(p.bytes);
    return NULL;
}

// --- the GL side: GTK's thread --------------------------------------------

static void GLAPIENTRY on_debug(GLenum source, GLenum type, GLuint id, GLenum severity,
                                GLsizei length, const GLchar *message, const void *data)
{
    (void)source, (void)id, (void)severity, (void)length;
    if (type != GL_DEBUG_TYPE_ERROR)
        return;
    player *pl = (player *)data;
    pl->gl_errors++;
    fprintf(stderr, "gtk4-player: GL error: %s\n", message);
}

static void on_realize(GtkGLArea *area, gpointer data)
{
    player *pl = data;
    gtk_gl_area_make_current(area);
    GError *error = gtk_gl_area_get_error(area);
    if (error) {
        fprintf(stderr, "gtk4-player: no GL context: %s\n", error->message);
        pl->failed = 1;
        if (pl->dir)
            g_idle_add(quit_app, NULL);
        return;
    }
    // Errors GL reports for GTK's context, ours included.
    if (epoxy_gl_version() >= (epoxy_is_desktop_gl() ? 43 : 32) ||
        epoxy_has_gl_extension("GL_KHR_debug")) {
        glEnable(GL_DEBUG_OUTPUT);
        glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
        glDebugMessageCallback(on_debug, pl);
    }
    // GTK's context is current here: the renderer adopts it. Its entry
    // points come from the platform GTK uses (EGL or GLX).
    int rc = mavo_gl_init(pl->inst, "{\"current\":true}");
    if (rc != 0)
        fprintf(stderr, "gtk4-player: mavo_gl_init: %d %s\n", rc, mavo_gl_info_json(pl->inst));
    else
        printf("gl %s\n", mavo_gl_info_json(pl->inst));
    fflush(stdout);
    pl->core = g_thread_new("core", core_main, pl);
}

static void stop_core(player *pl)
{
    if (!pl->core)
        return;
    g_mutex_lock(&pl->lock);
    pl->quit = 1;
    g_cond_broadcast(&pl->cond);
    g_mutex_unlock(&pl->lock);
    g_thread_join(pl->core);
    pl->core = NULL;
}

static void on_unrealize(GtkGLArea *area, gpointer data)
{
    player *pl = data;
    stop_core(pl);
    gtk_gl_area_make_current(area);
    mavo_gl_shutdown(pl->inst);
}

static void on_resize(GtkGLArea *area, int width, int height, gpointer data)
{
    (void)area;
    player *pl = data;
    pl->width = width;
    pl->height = height;
}

static void read_back(player *pl, int index)
{
    size_t n = (size_t)pl->width * pl->height * 4;
    uint8_t *rows = malloc(n);
    char path[4096];
    snprintf(path, sizeof path, "%s/%d.rgba", pl->dir, index);
    FILE *out = rows ? fopen(path, "wb") : NULL;
    if (out) {
        GLint align = 4;
        glGetIntegerv(GL_PACK_ALIGNMENT, &align);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, pl->width, pl->height, GL_RGBA, GL_UNSIGNED_BYTE, rows);
        glPixelStorei(GL_PACK_ALIGNMENT, align);
        fprintf(out, "%d %d\n", pl->width, pl->height);
        if (fwrite(rows, 1, n, out) != n)
            pl->failed = 1;
        fclose(out);
    } else {
        pl->failed = 1;
    }
    free(rows);
}

static gboolean on_render(GtkGLArea *area, GdkGLContext *context, gpointer data)
{
    (void)area, (void)context;
    player *pl = data;
    // GTK has bound the area's framebuffer; the picture fills the viewport.
    glViewport(0, 0, pl->width, pl->height);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    int rc = mavo_gl_present_pending(pl->inst);
    if (rc < 0)
        fprintf(stderr, "gtk4-player: present: %d %s\n", rc, mavo_gl_info_json(pl->inst));
    for (GLenum e; (e = glGetError()) != GL_NO_ERROR;) {
        pl->gl_errors++;
        fprintf(stderr, "gtk4-player: glGetError 0x%x\n", e);
    }
    // Only a new picture is read back: a repeat shows the one before, even
    // when the core has queued the next meanwhile.
    if (pl->dir && rc == 1) {
        g_mutex_lock(&pl->lock);
        int index = pl->shown;
        g_mutex_unlock(&pl->lock);
        if (index < pl->count && (uint64_t)index + 1 == mavo_pending_serial(pl->inst)) {
            read_back(pl, index);
            g_mutex_lock(&pl->lock);
            pl->shown++;
            g_cond_broadcast(&pl->cond);
            g_mutex_unlock(&pl->lock);
        }
    }
    return TRUE;
}

static void on_play_pause(GtkButton *button, gpointer data)
{
    player *pl = data;
    g_mutex_lock(&pl->lock);
    pl->paused = !pl->paused;
    g_cond_broadcast(&pl->cond);
    g_mutex_unlock(&pl->lock);
    gtk_button_set_label(button, pl->paused ? "Play" : "Pause");
}

static void on_activate(GtkApplication *app, gpointer data)
{
    player *pl = data;
    GtkWidget *window = gtk_application_window_new(app);
    gtk_window_set_title(GTK_WINDOW(window), "mavo in GTK 4");
    gtk_window_set_default_size(GTK_WINDOW(window), 480, 320);
    GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    pl->area = gtk_gl_area_new();
    gtk_gl_area_set_use_es(GTK_GL_AREA(pl->area), pl->use_es);
    gtk_widget_set_hexpand(pl->area, TRUE);
    gtk_widget_set_vexpand(pl->area, TRUE);
    g_signal_connect(pl->area, "realize", G_CALLBACK(on_realize), pl);
    g_signal_connect(pl->area, "unrealize", G_CALLBACK(on_unrealize), pl);
    g_signal_connect(pl->area, "resize", G_CALLBACK(on_resize), pl);
    g_signal_connect(pl->area, "render", G_CALLBACK(on_render), pl);
    pl->button = gtk_button_new_with_label("Pause");
    g_signal_connect(pl->button, "clicked", G_CALLBACK(on_play_pause), pl);
    gtk_box_append(GTK_BOX(box), pl->area);
    gtk_box_append(GTK_BOX(box), pl->button);
    gtk_window_set_child(GTK_WINDOW(window), box);
    gtk_window_present(GTK_WINDOW(window));
}

int main(int argc, char **argv)
{
    player pl;
    memset(&pl, 0, sizeof pl);
    g_mutex_init(&pl.lock);
    g_cond_init(&pl.cond);
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--es") == 0) {
            pl.use_es = 1;
        } else if (strcmp(argv[i], "--check") == 0 && i + 1 < argc) {
            pl.dir = argv[++i];
        } else {
            fprintf(stderr, "usage: gtk4-player [--es] [--check DIR]\n");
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
    // Deferred: the core presents from its thread, GTK draws on its own.
    pl.inst = mavo_create("{\"present\":\"deferred\",\"audio\":\"off\"}");
    if (!pl.inst || mavo_backend(pl.inst, &pl.be) < 0) {
        fprintf(stderr, "gtk4-player: no back end\n");
        return 1;
    }
    GtkApplication *app = gtk_application_new(NULL, G_APPLICATION_NON_UNIQUE);
    g_signal_connect(app, "activate", G_CALLBACK(on_activate), &pl);
    int status = g_application_run(G_APPLICATION(app), 1, argv);
    stop_core(&pl);
    g_object_unref(app);
    mavo_destroy(pl.inst);
    if (pl.dir) {
        printf("shown %d of %d, gl errors %d\n", pl.shown, pl.count, pl.gl_errors);
        if (pl.failed || pl.shown != pl.count || pl.gl_errors)
            return 1;
    }
    return status;
}
