// SPDX-License-Identifier: MIT
// Hardware-frame presentation fixture and the DMA-BUF import stand-in (see
// gl_hw_fixture.h).
#include "gl_hw_fixture.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>

#include "video/dmabuf_import.h"
#include "video/seams.h"
#include "video/gl_state.h"

namespace {

// Simulates the EGL and GL calls behind a DMA-BUF import, and builds the instances, frames and
// read-back that hardware-present tests use. install_import_double puts four callbacks into the
// probe seam: creation records and vets a request, binding copies the plane's bytes into the bound
// texture, and destruction frees the handle. The callbacks and the tests share g_import, which
// SetUp resets and import_state exposes. TearDown releases frames first, then instances, and then
// expects no image to be left.
import_double g_import;

struct image {
    int fd, offset, pitch, width, height;
    uint32_t fourcc;
};

const uint32_t k_gr88 = 0x38385247; // 'GR88'

EGLint attrib(const EGLint *list, EGLint key)
{
    // Steps over key/value pairs, so a value that happens to equal a key is not mistaken for it.
    // The list must have EGL_NONE in a key position.
    for (const EGLint *p = list; *p != EGL_NONE; p += 2)
        if (p[0] == key)
            return p[1];
    // An absent key reads as -1, which create_image relies on to spot a request without a
    // modifier.
    return -1;
}

// Planes a driver needs for an image of this fourcc and modifier: the
// format's own planes, doubled by a compression modifier (a compression
// plane for each main plane), as the modifiers are defined.
int planes_needed(uint32_t fourcc, uint64_t mod)
{
    const uint32_t nv12 = 0x3231564e, p010 = 0x30313050;
    // NV12 under k_mod_rc_ccs needs 4 planes and a lone GR88 plane needs 2; under another modifier
    // they need 2 and 1.
    int main = fourcc == nv12 || fourcc == p010 ? 2 : 1;
    return mod == k_mod_rc_ccs ? 2 * main : main;
}

bool has_attrib(const EGLint *list, EGLint key)
{
    for (const EGLint *p = list; *p != EGL_NONE; p += 2)
        if (p[0] == key)
            return true;
    return false;
}

EGLImageKHR EGLAPIENTRY create_image(EGLDisplay, EGLContext ctx, EGLenum target, EGLClientBuffer,
                                     const EGLint *list)
{
    std::vector<EGLint> seen;
    for (const EGLint *p = list; *p != EGL_NONE; p++)
        seen.push_back(*p);
    // Stored ahead of the refusals below, so tests can inspect refused requests too.
    g_import.attribs.push_back(seen);
    int layer = (uint32_t)attrib(list, EGL_LINUX_DRM_FOURCC_EXT) == k_gr88 ? 1 : 0;
    // A negative fail_layer matches both layers. Otherwise the other layer passes through without
    // using up the countdown: with fail_creates 1 and fail_layer 1, the next GR88 image is refused
    // however many others come before it.
    if (g_import.fail_creates > 0 && (g_import.fail_layer < 0 || g_import.fail_layer == layer)) {
        g_import.fail_creates--;
        return EGL_NO_IMAGE_KHR;
    }
    if (ctx != EGL_NO_CONTEXT || target != EGL_LINUX_DMA_BUF_EXT)
        return EGL_NO_IMAGE_KHR;
    // A driver takes an image only with every plane its modifier has; with
    // no modifier given it assumes the linear layout.
    const EGLint fds[4] = {EGL_DMA_BUF_PLANE0_FD_EXT, EGL_DMA_BUF_PLANE1_FD_EXT,
                           EGL_DMA_BUF_PLANE2_FD_EXT, EGL_DMA_BUF_PLANE3_FD_EXT};
    int planes = 0;
    // Counts from plane 0 and stops at the first gap.
    while (planes < 4 && has_attrib(list, fds[planes]))
        planes++;
    EGLint lo = attrib(list, EGL_DMA_BUF_PLANE0_MODIFIER_LO_EXT);
    EGLint hi = attrib(list, EGL_DMA_BUF_PLANE0_MODIFIER_HI_EXT);
    // The uint32_t casts keep a negative half from sign-extending into the other one. For example,
    // hi 0x01000000 and lo 2 give 0x0100000000000002.
    uint64_t mod = lo == -1 && hi == -1 ? 0 : ((uint64_t)(uint32_t)hi << 32) | (uint32_t)lo;
    if (planes != planes_needed((uint32_t)attrib(list, EGL_LINUX_DRM_FOURCC_EXT), mod)) {
        g_import.wrong_planes++;
        return EGL_NO_IMAGE_KHR;
    }
    // The handle is this heap object, which lives until destroy_image deletes it. The fd is stored
    // without being duplicated, so it must stay open until bind_image has mapped it.
    image *img = new image{attrib(list, EGL_DMA_BUF_PLANE0_FD_EXT),
                           attrib(list, EGL_DMA_BUF_PLANE0_OFFSET_EXT),
                           attrib(list, EGL_DMA_BUF_PLANE0_PITCH_EXT), attrib(list, EGL_WIDTH),
                           attrib(list, EGL_HEIGHT),
                           (uint32_t)attrib(list, EGL_LINUX_DRM_FOURCC_EXT)};
    g_import.live_images++;
    return img;
}

EGLBoolean EGLAPIENTRY query_modifiers(EGLDisplay, EGLint, EGLint max, EGLuint64KHR *mods,
                                       EGLBoolean *external_only, EGLint *count)
{
    g_import.modifier_queries++;
    const std::vector<uint64_t> &m = g_import.modifiers;
    *count = (EGLint)m.size();
    // With max 0 only the total is reported and mods is not touched. With three modifiers and max
    // 2, the count comes back as 2 and two entries are written.
    if (max == 0)
        return EGL_TRUE;
    *count = std::min<EGLint>(max, (EGLint)m.size());
    for (EGLint i = 0; i < *count; i++) {
        mods[i] = m[i];
        if (external_only)
            external_only[i] = std::find(g_import.external_only.begin(),
                                         g_import.external_only.end(),
                                         m[i]) != g_import.external_only.end();
    }
    return EGL_TRUE;
}

EGLBoolean EGLAPIENTRY destroy_image(EGLDisplay, EGLImageKHR img)
{
    delete static_cast<image *>(img);
    g_import.live_images--;
    return EGL_TRUE;
}

// Plays the driver: the plane's rows go into the bound texture, R8 as one
// channel and GR88 as two (red, green), as an imported image samples.
void GL_APIENTRY bind_image(GLenum target, GLeglImageOES handle)
{
    const egl_api *gl = egl_load(nullptr);
    if (g_import.gl_error) {
        // Cleared first, so one request spoils one binding. The invalid target raises the error
        // without changing the current binding, and the texture gets no upload.
        g_import.gl_error = 0;
        gl->glBindTexture(0xFFFF, 0); // GL_INVALID_ENUM
        return;
    }
    const image *img = static_cast<const image *>(handle);
    int bpp = img->fourcc == k_gr88 ? 2 : 1;
    // mmap accepts only page-aligned file offsets, so the mapping starts at 0 and must also span
    // the bytes before the plane. Offset 3072, pitch 64 and height 24 give 4608 bytes.
    size_t size = (size_t)img->offset + (size_t)img->pitch * img->height;
    void *map = mmap(nullptr, size, PROT_READ, MAP_SHARED, img->fd, 0);
    if (map == MAP_FAILED)
        return;
    // Packs the rows tightly, dropping the padding between width * bpp and the pitch, so the
    // upload needs no row length.
    std::vector<uint8_t> rows((size_t)img->width * bpp * img->height);
    for (int r = 0; r < img->height; r++)
        memcpy(rows.data() + (size_t)r * img->width * bpp,
               static_cast<const uint8_t *>(map) + img->offset + (size_t)r * img->pitch,
               (size_t)img->width * bpp);
    munmap(map, size);
    GLint ifmt;
    GLenum fmt;
    if (g_import.es3) {
        ifmt = bpp == 2 ? GL_RG8 : GL_R8;
        fmt = bpp == 2 ? GL_RG : GL_RED;
    } else {
        // ES 2 requires the internal format to equal the format. The second chroma channel then
        // samples from alpha instead of green.
        ifmt = bpp == 2 ? GL_LUMINANCE_ALPHA : GL_LUMINANCE;
        fmt = (GLenum)ifmt;
    }
    // Packed rows may have a length that is not a multiple of four; the default alignment of 4
    // would make GL skip bytes between them.
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl->glTexImage2D(target, 0, ifmt, img->width, img->height, 0, fmt, GL_UNSIGNED_BYTE,
                     rows.data());
}

// Mesa unloads its driver when the last display goes; the memory the driver
// still points to from its own data then looks leaked to LeakSanitizer at
// exit. Keeping the driver mapped lets the leak check see through it.
void pin_gl_driver()
{
    dl_iterate_phdr(
        [](struct dl_phdr_info *info, size_t, void *) {
            const char *path = info->dlpi_name;
            // RTLD_NOLOAD matches only a library that is already mapped, and RTLD_NODELETE then
            // keeps it resident. The handle is deliberately dropped, and returning 0 continues the
            // walk.
            if (path && (strstr(path, "/dri/") || strstr(path, "libgallium")))
                (void)dlopen(path, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}

} // namespace

import_double &import_state()
{
    return g_import;
}

void install_import_double(const char *extensions)
{
    static mavo_zc_overrides o; // the seam keeps the pointer
    o = {};
    // Only the pointer is stored, so the caller's string must outlive the use of these overrides.
    o.extensions = extensions;
    o.eglCreateImageKHR = create_image;
    o.eglDestroyImageKHR = destroy_image;
    o.glEGLImageTargetTexture2DOES = bind_image;
    o.eglQueryDmaBufModifiersEXT = query_modifiers;
    mavo_seam_zc_probe(&o);
}

void HwPresent::SetUp()
{
    FakeCodec::SetUp();
    // Assigned in place, so a reference from import_state stays valid but sees default values
    // again.
    g_import = import_double{};
    mavo_seam_zc_probe(nullptr);
    std::string why;
    bool missing = false;
    if (!egl_available(&why, &missing)) {
        // A machine without EGL skips the test, while an EGL that is there but does not work fails
        // it.
        if (missing)
            GTEST_SKIP() << "no EGL library on this machine: " << why;
        FAIL() << "EGL present but unusable: " << why;
    }
    pin_gl_driver();
}

void HwPresent::TearDown()
{
    // Freeing a frame takes its instance, so this loop must come before instances_ is cleared.
    // Both must precede the base TearDown, which compares the counts of live fake objects.
    for (auto &[inst, f] : frames_) {
        lb_hw_frame_free(inst, f);
        delete f;
    }
    frames_.clear();
    instances_.clear();
    mavo_seam_zc_probe(nullptr);
    EXPECT_EQ(g_import.live_images, 0) << "an EGL image survived its draw";
    FakeCodec::TearDown();
}

mavo_instance *HwPresent::gl_instance(const std::string &extra)
{
    std::string cfg = R"({"audio":"off","log":"quiet","hwdec":"vaapi","video_w":64,"video_h":48)";
    if (!extra.empty())
        cfg += "," + extra;
    cfg += "}";
    instances_.emplace_back(mavo_create(cfg.c_str()));
    mavo_instance *inst = instances_.back().get();
    // Checked only in direct mode with GL on; a deferred instance gets its renderer later, from
    // mavo_gl_init.
    if (inst->cfg.gl && !inst->cfg.present)
        EXPECT_TRUE(inst->gl.ready) << inst->gl.reason;
    return inst;
}

std::vector<lb_hw_frame *> HwPresent::decode(mavo_instance *inst, int n, int w, int h)
{
    std::vector<lb_hw_frame *> out;
    stream s(AV_CODEC_ID_H264, "h264", 1, 1000, w, h);
    lb_hw_decoder *dec = lb_hw_open(inst, &s.info);
    EXPECT_NE(dec, nullptr);
    if (!dec)
        return out;
    std::vector<uint8_t> p = fake_packet();
    for (int i = 0; i < n; i++) {
        // Timestamps step by 40 in the stream's 1/1000 time base, so the third frame is at 80 ms.
        EXPECT_EQ(lb_hw_submit(inst, dec, p.data(), (int)p.size(), i * 40, i * 40, 1), 0);
        lb_hw_frame *f = new lb_hw_frame{};
        EXPECT_EQ(lb_hw_receive(inst, dec, f), 0);
        // Recorded even when the receive failed, so TearDown frees the record either way.
        frames_.emplace_back(inst, f);
        out.push_back(f);
    }
    // The decoder closes before the frames are presented, so callers depend on frames outliving
    // it.
    lb_hw_close(inst, dec);
    return out;
}

int HwPresent::present(mavo_instance *inst, const lb_hw_frame *f, int64_t pts)
{
    lb_backend *t = mavo_backend_ptr(inst);
    // The duration 400000 reappears as dur_ticks in the frame-log entries that tests compare
    // literally.
    return t->video_present(t->user, f, nullptr, pts, 400000);
}

std::vector<uint8_t> HwPresent::read_back(mavo_instance *inst, int *w, int *h)
{
    // Sized from the current target, which may have followed the surface: 64 x 48 needs 12288
    // bytes, 160 x 90 needs 57600.
    std::vector<uint8_t> px((size_t)inst->gl.target.width * inst->gl.target.height * 4);
    int n = mavo_gl_read_rgba(inst, px.data(), (int)px.size(), w, h);
    EXPECT_EQ(n, (int)px.size());
    return px;
}
