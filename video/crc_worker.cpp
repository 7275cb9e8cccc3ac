// SPDX-License-Identifier: MIT
// The frame-log helper thread: logs a directly presented frame, its plane
// checksum included, while the presenting thread uploads and draws it, so the
// checksum costs no time of its own on the present path.
#include "video/crc_worker.h"

#include <csignal>

#include "core/instance.h"
#include "video/gl_state.h"

static void *worker_main(void *arg)
{
    mavo_crc_worker *w = static_cast<mavo_crc_worker *>(arg);
    pthread_mutex_lock(&w->lock);
    for (;;) {
        while (!w->busy && !w->quit)
            pthread_cond_wait(&w->wake, &w->lock);
        if (!w->busy)
            break;
        mavo_instance *inst = w->inst;
        const lb_video_frame *frame = w->frame;
        int64_t pts = w->pts, duration = w->duration;
        pthread_mutex_unlock(&w->lock);
        mavo_flog_frame(inst, frame, pts, duration, true);
        pthread_mutex_lock(&w->lock);
        w->busy = 0;
        pthread_cond_signal(&w->done);
    }
    pthread_mutex_unlock(&w->lock);
    return nullptr;
}

static bool worker_start(mavo_crc_worker *w)
{
    if (pthread_mutex_init(&w->lock, nullptr))
        return false;
    if (pthread_cond_init(&w->wake, nullptr)) {
        pthread_mutex_destroy(&w->lock);
        return false;
    }
    if (pthread_cond_init(&w->done, nullptr)) {
        pthread_cond_destroy(&w->wake);
        pthread_mutex_destroy(&w->lock);
        return false;
    }
    w->busy = w->quit = 0;
    // The helper takes no signals meant for the host's threads.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    int r = pthread_create(&w->thread, nullptr, worker_main, w);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (r) {
        pthread_cond_destroy(&w->done);
        pthread_cond_destroy(&w->wake);
        pthread_mutex_destroy(&w->lock);
        return false;
    }
    w->running = 1;
    return true;
}

// The presenting thread.
int mavo_crc_begin(mavo_instance *inst, const lb_video_frame *frame, int64_t pts,
                   int64_t duration)
{
    mavo_crc_worker *w = &inst->gl.crc;
    if (!w->running && !worker_start(w))
        return 0;
    pthread_mutex_lock(&w->lock);
    w->inst = inst;
    w->frame = frame;
    w->pts = pts;
    w->duration = duration;
    w->busy = 1;
    pthread_cond_signal(&w->wake);
    pthread_mutex_unlock(&w->lock);
    return 1;
}

// The presenting thread.
void mavo_crc_wait(mavo_instance *inst)
{
    mavo_crc_worker *w = &inst->gl.crc;
    if (!w->running)
        return;
    pthread_mutex_lock(&w->lock);
    while (w->busy)
        pthread_cond_wait(&w->done, &w->lock);
    pthread_mutex_unlock(&w->lock);
}

// The thread that stops the renderer; waits for a job still running.
void mavo_crc_stop(mavo_instance *inst)
{
    mavo_crc_worker *w = &inst->gl.crc;
    if (!w->running)
        return;
    pthread_mutex_lock(&w->lock);
    while (w->busy)
        pthread_cond_wait(&w->done, &w->lock);
    w->quit = 1;
    pthread_cond_signal(&w->wake);
    pthread_mutex_unlock(&w->lock);
    pthread_join(w->thread, nullptr);
    pthread_cond_destroy(&w->done);
    pthread_cond_destroy(&w->wake);
    pthread_mutex_destroy(&w->lock);
    w->running = 0;
    w->quit = 0;
}
