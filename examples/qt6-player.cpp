// SPDX-License-Identifier: MIT
// Embedding the renderer in a Qt 6 QOpenGLWidget: a core thread presents
// pictures in deferred mode, paintGL() draws the latest one with
// mavo_gl_present_pending() into the widget's framebuffer. The renderer adopts
// the context Qt made current in initializeGL() ("current": true), whatever
// Qt chose (GLX or EGL: QT_XCB_GL_INTEGRATION=xcb_glx or xcb_egl; desktop
// OpenGL or ES: --es), and stops on it when Qt is about to destroy it
// (QOpenGLContext::aboutToBeDestroyed, e.g. when the widget moves to another
// window, after which Qt calls initializeGL() again on a new context).
//
//   qt6-player              moving colour bars, 25 pictures a second; the
//                           button pauses, "Move" puts the video in a new window
//   qt6-player --es         the same on an OpenGL ES 3.0 context
//   qt6-player --check DIR  presents DIR/0.pic, DIR/1.pic, ... one by one, reads
//                           each back into DIR/N.rgba inside paintGL(), moves
//                           the widget to a new window halfway through, and quits
//
// The .pic and .rgba files are those of gtk4-player.c.
#include <QApplication>
#include <QMetaObject>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QPushButton>
#include <QSurfaceFormat>
#include <QVBoxLayout>
#include <QWidget>

#include <mavo/backend.h>
#include <mavo/mavo.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

enum { PIX_YUV420P = 0, PIX_NV12 = 23, PIX_RGBA = 26 };

struct picture {
    int width = 0, height = 0, pix_fmt = PIX_YUV420P, matrix = 6;
    std::vector<uint8_t> bytes;

    // The planes inside bytes (sized when resize is set).
    lb_video_frame frame(bool resize = false)
    {
        size_t w = (size_t)width, h = (size_t)height, cw = (w + 1) / 2, ch = (h + 1) / 2;
        size_t n = pix_fmt == PIX_RGBA ? w * h * 4
                   : pix_fmt == PIX_NV12 ? w * h + cw * 2 * ch
                                         : w * h + 2 * cw * ch;
        if (resize)
            bytes.resize(n);
        lb_video_frame f;
        memset(&f, 0, sizeof f);
        f.width = width;
        f.height = height;
        f.pix_fmt = pix_fmt;
        f.data[0] = bytes.data();
        if (pix_fmt == PIX_RGBA) {
            f.stride[0] = (int32_t)(w * 4);
            return f;
        }
        f.stride[0] = (int32_t)w;
        f.data[1] = bytes.data() + w * h;
        f.stride[1] = (int32_t)(pix_fmt == PIX_NV12 ? cw * 2 : cw);
        if (pix_fmt != PIX_NV12) {
            f.data[2] = bytes.data() + w * h + cw * ch;
            f.stride[2] = (int32_t)cw;
        }
        return f;
    }

    bool read(const std::string &path)
    {
        FILE *in = fopen(path.c_str(), "rb");
        if (!in)
            return false;
        bool ok = fscanf(in, "mavo-pic %d %d %d %d", &width, &height, &pix_fmt, &matrix) == 4 &&
                  fgetc(in) == '\n' && width > 0 && height > 0 && width <= 4096 &&
                  height <= 4096;
        if (ok) {
            frame(true);
            ok = fread(bytes.data(), 1, bytes.size(), in) == bytes.size();
        }
        fclose(in);
        return ok;
    }

    void bars(int t)
    {
        static const uint8_t yuv[8][3] = {{235, 128, 128}, {210, 16, 146}, {170, 166, 16},
                                          {145, 54, 34},   {106, 202, 222}, {81, 90, 240},
                                          {41, 240, 110},  {16, 128, 128}};
        lb_video_frame f = frame(true);
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++) {
                int bar = ((x + t * 4) * 8 / width) % 8;
                bytes[(size_t)y * width + x] = yuv[bar][0];
                if (!(x & 1) && !(y & 1)) {
                    size_t c = (size_t)(y / 2) * f.stride[1] + x / 2;
                    bytes[(size_t)(f.data[1] - f.data[0]) + c] = yuv[bar][1];
                    bytes[(size_t)(f.data[2] - f.data[0]) + c] = yuv[bar][2];
                }
            }
    }
};

struct shared {
    mavo_instance *inst = nullptr;
    lb_backend be{};
    std::string dir; // check mode
    int count = 0;
    std::mutex lock; // guards what follows
    std::condition_variable cond;
    bool paused = false, quit = false;
    int shown = 0;
    bool failed = false;
};

class video_widget : public QOpenGLWidget {
public:
    explicit video_widget(shared *s) : s_(s) {}
    ~video_widget() override
    {
        // QOpenGLWidget destroys the context after this destructor: by then
        // the renderer has stopped, and the signal must not reach this class.
        disconnect(destroying_);
        stop();
    }
    std::function<void()> on_halfway; // check mode: called once halfway

    // Stops the renderer on the widget's context, while it still exists.
    void stop()
    {
        if (!started_)
            return;
        makeCurrent();
        mavo_gl_shutdown(s_->inst);
        doneCurrent();
        started_ = false;
    }

protected:
    void initializeGL() override
    {
        // Qt destroys the context on a move to another window: stop first.
        disconnect(destroying_);
        destroying_ = connect(context(), &QOpenGLContext::aboutToBeDestroyed, this,
                              [this] { stop(); }, Qt::DirectConnection);
        int rc = mavo_gl_init(s_->inst, "{\"current\":true}");
        if (rc != 0) {
            fprintf(stderr, "qt6-player: mavo_gl_init: %d %s\n", rc, mavo_gl_info_json(s_->inst));
            std::lock_guard<std::mutex> g(s_->lock);
            s_->failed = true;
            return;
        }
        started_ = true;
        printf("gl %s\n", mavo_gl_info_json(s_->inst));
        fflush(stdout);
    }

    void paintGL() override
    {
        QOpenGLFunctions *gl = context()->functions();
        const int w = (int)(width() * devicePixelRatioF()), h = (int)(height() * devicePixelRatioF());
        gl->glViewport(0, 0, w, h);
        gl->glClearColor(0, 0, 0, 1);
        gl->glClear(GL_COLOR_BUFFER_BIT);
        // The renderer fills the viewport: letterbox to the picture's shape.
        const char *info = mavo_pending_info_json(s_->inst);
        const char *pw = strstr(info, "\"w\":"), *ph = strstr(info, "\"h\":");
        int pic_w = pw ? atoi(pw + 4) : 0, pic_h = ph ? atoi(ph + 4) : 0;
        int vw = w, vh = h;
        if (pic_w > 0 && pic_h > 0) {
            if ((int64_t)w * pic_h > (int64_t)h * pic_w)
                vw = (int)((int64_t)h * pic_w / pic_h);
            else
                vh = (int)((int64_t)w * pic_h / pic_w);
        }
        gl->glViewport((w - vw) / 2, (h - vh) / 2, vw, vh);
        int rc = mavo_gl_present_pending(s_->inst);
        if (rc < 0)
            fprintf(stderr, "qt6-player: present: %d %s\n", rc, mavo_gl_info_json(s_->inst));
        for (GLenum e; (e = gl->glGetError()) != GL_NO_ERROR;)
            fprintf(stderr, "qt6-player: glGetError 0x%x\n", e);
        // Only a new picture is read back: a repeat shows the one before,
        // even when the core has queued the next meanwhile.
        if (s_->dir.empty() || rc != 1)
            return;
        int index;
        {
            std::lock_guard<std::mutex> g(s_->lock);
            index = s_->shown;
        }
        if (index >= s_->count || (uint64_t)index + 1 != mavo_pending_serial(s_->inst))
            return;
        std::vector<uint8_t> rows((size_t)w * h * 4);
        gl->glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
        std::string path = s_->dir + "/" + std::to_string(index) + ".rgba";
        FILE *out = fopen(path.c_str(), "wb");
        bool ok = out && fprintf(out, "%d %d\n", w, h) > 0 &&
                  fwrite(rows.data(), 1, rows.size(), out) == rows.size();
        if (out)
            fclose(out);
        if (index + 1 == s_->count / 2 && on_halfway)
            QMetaObject::invokeMethod(this, on_halfway, Qt::QueuedConnection);
        std::lock_guard<std::mutex> g(s_->lock);
        s_->failed = s_->failed || !ok;
        s_->shown++;
        s_->cond.notify_all();
    }

private:
    shared *s_;
    bool started_ = false;
    QMetaObject::Connection destroying_;
};

void present(shared *s, picture &p, int64_t pts, QWidget *repaint)
{
    lb_hdr_metadata hdr;
    memset(&hdr, 0, sizeof hdr);
    hdr.has_color = 1;
    hdr.matrix = p.matrix;
    s->be.video_set_hdr(s->be.user, &hdr);
    lb_video_frame f = p.frame();
    int rc = s->be.video_present(s->be.user, nullptr, &f, pts, MAVO_TICKS_PER_SECOND / 25);
    if (rc != 0)
        fprintf(stderr, "qt6-player: present: %d\n", rc);
    // The GL side draws on Qt's thread: ask it for a frame.
    QMetaObject::invokeMethod(repaint, [repaint] { repaint->update(); }, Qt::QueuedConnection);
}

// What a playback core does, on its own thread.
void core_main(shared *s, QWidget *repaint)
{
    if (!s->dir.empty()) {
        for (int i = 0; i < s->count; i++) {
            picture p;
            if (!p.read(s->dir + "/" + std::to_string(i) + ".pic")) {
                fprintf(stderr, "qt6-player: cannot read picture %d\n", i);
                std::lock_guard<std::mutex> g(s->lock);
                s->failed = true;
                break;
            }
            present(s, p, (int64_t)i * MAVO_TICKS_PER_SECOND / 25, repaint);
            std::unique_lock<std::mutex> g(s->lock);
            s->cond.wait(g, [&] { return s->shown > i || s->quit; });
            if (s->quit)
                return;
        }
        QMetaObject::invokeMethod(qApp, [] { QApplication::quit(); }, Qt::QueuedConnection);
        return;
    }
    picture p;
    p.width = 320;
    p.height = 180;
    for (int t = 0;; t++) {
        {
            std::unique_lock<std::mutex> g(s->lock);
            s->cond.wait(g, [&] { return !s->paused || s->quit; });
            if (s->quit)
                return;
        }
        p.bars(t);
        present(s, p, (int64_t)t * MAVO_TICKS_PER_SECOND / 25, repaint);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
}

} // namespace

int main(int argc, char **argv)
{
    shared s;
    bool es = false;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--es") == 0) {
            es = true;
        } else if (strcmp(argv[i], "--check") == 0 && i + 1 < argc) {
            s.dir = argv[++i];
        } else {
            fprintf(stderr, "usage: qt6-player [--es] [--check DIR]\n");
            return 2;
        }
    }
    for (FILE *f; !s.dir.empty() &&
                  (f = fopen((s.dir + "/" + std::to_string(s.count) + ".pic").c_str(), "rb"));
         s.count++)
        fclose(f);
    QSurfaceFormat format;
    if (es) {
        format.setRenderableType(QSurfaceFormat::OpenGLES);
        format.setVersion(3, 0);
    } else {
        format.setRenderableType(QSurfaceFormat::OpenGL);
        format.setVersion(3, 3);
        format.setProfile(QSurfaceFormat::CoreProfile);
    }
    QSurfaceFormat::setDefaultFormat(format);
    QApplication app(argc, argv);
    // Deferred: the core presents from its thread, Qt draws on its own.
    s.inst = mavo_create("{\"present\":\"deferred\",\"audio\":\"off\"}");
    if (!s.inst || mavo_backend(s.inst, &s.be) < 0) {
        fprintf(stderr, "qt6-player: no back end\n");
        return 1;
    }
    int status;
    {
        auto *window = new QWidget;
        auto *layout = new QVBoxLayout(window);
        auto *video = new video_widget(&s);
        video->setMinimumSize(320, 240);
        auto *pause = new QPushButton("Pause");
        auto *move = new QPushButton("Move");
        layout->addWidget(video);
        layout->addWidget(pause);
        layout->addWidget(move);
        QWidget *second = nullptr;
        // Into a window of its own: Qt gives the widget a new context.
        auto move_video = [&] {
            if (!second) {
                second = new QWidget;
                second->setLayout(new QVBoxLayout);
            }
            second->layout()->addWidget(video);
            second->show();
        };
        QObject::connect(move, &QPushButton::clicked, move_video);
        video->on_halfway = move_video;
        QObject::connect(pause, &QPushButton::clicked, [&] {
            std::lock_guard<std::mutex> g(s.lock);
            s.paused = !s.paused;
            pause->setText(s.paused ? "Play" : "Pause");
            s.cond.notify_all();
        });
        window->show();
        std::thread core(core_main, &s, video);
        status = app.exec();
        {
            std::lock_guard<std::mutex> g(s.lock);
            s.quit = true;
            s.cond.notify_all();
        }
        core.join();
        QCoreApplication::removePostedEvents(nullptr); // repaints the core asked for
        video->stop();
        delete second;
        delete window;
    }
    mavo_destroy(s.inst);
    if (!s.dir.empty()) {
        printf("shown %d of %d\n", s.shown, s.count);
        if (s.failed || s.shown != s.count)
            return 1;
    }
    return status;
}
