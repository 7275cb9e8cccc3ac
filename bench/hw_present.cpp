// SPDX-License-Identifier: MIT
// Per-frame cost of presenting decoded hardware frames, on Mesa's software GL
// with the fake codec library (tests/fakes) standing in for a VAAPI driver:
//  - copy-back (transfer to system memory + present) against presenting the
//    same NV12 picture as a software frame, per frame size;
//  - zero copy (map + import + draw) with a do-nothing import, whose CPU time
//    must stay flat as the frame grows, since no pixel passes through the CPU.
// The render target is fixed (the pbuffer, left bound) so that the drawing
// itself costs the same at every frame size. CPU time is the presenting
// thread's: Mesa rasterises on threads of its own, which stand in for the GPU.
// Prints medians and ratios.
//
// usage: hw_present [path of libmavo_fake_codec.so]
// (default: ../tests/fakes/ next to this program, as the build lays it out)
#include <dlfcn.h>
#include <limits.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/instance.h"
#include "core/ops.h"
#include "hwdec/codec_table.h"
#include "hwdec/seams.h"
#include "hwdec/frame_access.h"
#include "tests/fakes/fake_codec.h"
#include "video/dmabuf_import.h"
#include "video/seams.h"
#include "video/gl_state.h"

extern "C" {
#include <libavcodec/codec_par.h>
}

namespace {

const int k_batches = 15;

double cpu_ms()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double wall_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

struct timing {
    double cpu, wall; // medians of per-frame milliseconds over the batches
};

template <typename Fn> timing measure(int per_batch, Fn &&one_frame)
{
    for (int i = 0; i < 3; i++)
        one_frame(); // warm the textures, buffers and the driver
    std::vector<double> cpu, wall;
    for (int b = 0; b < k_batches; b++) {
        double c0 = cpu_ms(), w0 = wall_ms();
        for (int i = 0; i < per_batch; i++)
            one_frame();
        cpu.push_back((cpu_ms() - c0) / per_batch);
        wall.push_back((wall_ms() - w0) / per_batch);
    }
    std::sort(cpu.begin(), cpu.end());
    std::sort(wall.begin(), wall.end());
    return {cpu[cpu.size() / 2], wall[wall.size() / 2]};
}

// The import double: images that are never backed by anything and a binding
// that attaches nothing, so the import costs what the library's own code does.
int g_image;
EGLImageKHR EGLAPIENTRY create_image(EGLDisplay, EGLContext, EGLenum, EGLClientBuffer,
                                     const EGLint *)
{
    return &g_image;
}
EGLBoolean EGLAPIENTRY destroy_image(EGLDisplay, EGLImageKHR)
{
    return EGL_TRUE;
}
void GL_APIENTRY bind_image(GLenum, GLeglImageOES) {}

std::string default_fake_path()
{
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return "libmavo_fake_codec.so";
    exe[n] = '\0';
    std::string dir(exe);
    dir = dir.substr(0, dir.rfind('/'));
    return dir + "/../tests/fakes/libmavo_fake_codec.so";
}

struct size_case {
    int w, h;
    const char *name;
};

} // namespace

int main(int argc, char **argv)
{
    std::string fake = argc > 1 ? argv[1] : default_fake_path();
    static const char *names[2];
    names[0] = fake.c_str();
    mavo_seam_codec_libs(names, names);
    mavo_seam_va_libs(names); // the fake is libva too
    if (!mavo_codec_load()) {
        fprintf(stderr, "hw_present: fake codec library not loadable (%s): %s\n", fake.c_str(),
                g_codec.error_text);
        return 1;
    }
    void *h = dlopen(fake.c_str(), RTLD_NOW | RTLD_NOLOAD);
    auto fake_set = reinterpret_cast<void (*)(int, long long)>(h ? dlsym(h, "fake_codec_set") : nullptr);
    if (!fake_set) {
        fprintf(stderr, "hw_present: %s is not the fake codec library\n", fake.c_str());
        return 1;
    }

    mavo_instance *inst = mavo_create(R"({"audio":"off","log":"quiet","hwdec":"vaapi"})");
    mavo_gl_shutdown(inst);
    if (mavo_gl_init(inst, R"({"width":320,"height":180,"framebuffer":0})") != 0) {
        fprintf(stderr, "hw_present: no renderer: %s\n", inst->gl.reason);
        return 1;
    }
    mavo_zc_overrides o{};
    o.extensions = "EGL_EXT_image_dma_buf_import EGL_EXT_image_dma_buf_import_modifiers";
    o.eglCreateImageKHR = create_image;
    o.eglDestroyImageKHR = destroy_image;
    o.glEGLImageTargetTexture2DOES = bind_image;
    mavo_seam_zc_probe(&o);

    const size_case sizes[] = {
        {320, 180, "320x180"}, {1280, 720, "1280x720"}, {1920, 1080, "1920x1080"}, {3840, 2160, "3840x2160"}};
    printf("hardware-frame present, per frame: medians of %d batches, presenting thread CPU ms (wall ms)\n",
           k_batches);
    printf("render target fixed at %dx%d; renderer: GLES %d\n\n", inst->gl.target.width,
           inst->gl.target.height, inst->gl.caps.es_version);
    printf("%-10s %18s %18s %8s %18s %9s\n", "frame", "software NV12", "copy-back", "ratio",
           "zero copy", "vs 320");

    double zc_floor = 0;
    bool flat = true;
    for (const size_case &s : sizes) {
        AVCodecParameters *par = static_cast<AVCodecParameters *>(calloc(1, sizeof(AVCodecParameters)));
        par->codec_type = AVMEDIA_TYPE_VIDEO;
        par->codec_id = AV_CODEC_ID_H264;
        par->width = s.w;
        par->height = s.h;
        lb_hw_stream_info info{};
        info.codec_name = "h264";
        info.time_base_num = 1;
        info.time_base_den = 1000;
        info.codec_params = par;
        lb_hw_decoder *dec = lb_hw_open(inst, &info);
        uint8_t pkt[16] = {'F', 'A', 'K', 'E'};
        lb_hw_frame surface{};
        if (!dec || lb_hw_submit(inst, dec, pkt, sizeof pkt, 0, 0, 1) != 0 ||
            lb_hw_receive(inst, dec, &surface) != 0) {
            fprintf(stderr, "hw_present: fake decode failed: %s\n", inst->hw.reason);
            return 1;
        }
        lb_hw_close(inst, dec);

        // The same picture in system memory, as the software baseline.
        lb_video_frame sw;
        AVFrame *copy = nullptr;
        mavo_hw_frame_to_sw(inst, &surface, &sw, &copy);
        int per_batch = s.w * s.h >= 1920 * 1080 ? 8 : 30;

        inst->cfg.hw_zero_copy = 0;
        timing t_sw = measure(per_batch, [&] { lb_video_present(inst, nullptr, &sw, 0, 0); });
        timing t_cb = measure(per_batch, [&] { lb_video_present(inst, &surface, nullptr, 0, 0); });
        inst->cfg.hw_zero_copy = 1;
        uint64_t zc0 = inst->hw.zc_frames;
        timing t_zc = measure(per_batch * 4, [&] { lb_video_present(inst, &surface, nullptr, 0, 0); });
        if (inst->hw.zc_frames == zc0) {
            fprintf(stderr, "hw_present: zero copy did not run: %s\n", inst->hw.zc_reason);
            return 1;
        }
        if (zc_floor == 0)
            zc_floor = t_zc.cpu;
        double grow = t_zc.cpu / zc_floor;
        if (grow > 1.5)
            flat = false;
        printf("%-10s %8.3f (%7.3f) %8.3f (%7.3f) %7.2fx %8.3f (%7.3f) %8.2fx\n", s.name, t_sw.cpu,
               t_sw.wall, t_cb.cpu, t_cb.wall, t_cb.cpu / t_sw.cpu, t_zc.cpu, t_zc.wall, grow);

        mavo_hw_tmp_free(copy);
        lb_hw_frame_free(inst, &surface);
        free(par);
    }
    printf("\nratio: copy-back over software present of the same picture (the transfer's cost)\n");
    printf("vs 320: zero-copy CPU time over its own at 320x180 (flat means no CPU copies): %s\n",
           flat ? "flat" : "GROWS");
    mavo_seam_zc_probe(nullptr);
    mavo_destroy(inst);
    return 0;
}
