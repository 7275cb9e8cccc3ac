// SPDX-License-Identifier: MIT
// Drives the operation table and the exported functions from the fuzz input:
// software frames in every pixel format number with plane buffers sized from
// their descriptor, hardware frame records and packets, overlay push, clear
// and copy, audio configuration, writes, flushes, pause and clock with odd
// formats and byte counts, reports, resizes and read-back, in direct and in
// deferred presentation. Real software GL (surfaceless), audio virtual.
//
// The two instances live for the whole run (creating a GL context per input
// would leave little time for the operations); every input starts by
// clearing what an earlier one could have left visible. The deferred
// instance's renderer lives on a thread of its own, as a shell's GL thread
// would: the fuzzer's thread is the playback core's and the direct
// renderer's.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "core/ops.h"
#include "fake_codec.h"
#include "hwdec/codec_table.h"
#include "hwdec/seams.h"
#include "mavo/backend.h"
#include "mavo/mavo.h"

namespace {

// FUZZ_OPS_TRACE=1 prints each step, for turning a crash into a test.
bool tracing()
{
    static const bool on = getenv("FUZZ_OPS_TRACE") != nullptr;
    return on;
}
#define TRACE(...)                                                                             \
    do {                                                                                       \
        if (tracing())                                                                         \
            fprintf(stderr, __VA_ARGS__);                                                      \
    } while (0)

struct reader {
    const uint8_t *p;
    size_t n;

    bool empty() const { return n == 0; }
    uint8_t u8()
    {
        if (!n)
            return 0;
        n--;
        return *p++;
    }
    uint16_t u16() { return (uint16_t)(u8() | u8() << 8); }
    uint32_t u32() { return (uint32_t)u16() | (uint32_t)u16() << 16; }
    int64_t i64() { return (int64_t)((uint64_t)u32() | (uint64_t)u32() << 32); }

    // Mostly small values, sometimes the int32 extremes and their neighbours.
    int32_t size_like(int small_max)
    {
        static const int32_t edges[] = {0,         -1,        1,         INT32_MAX, INT32_MIN,
                                        INT32_MAX - 1, 1 << 16, (1 << 16) + 1, 8192, 8193,
                                        16384,     -4096};
        uint8_t sel = u8();
        if (sel < 200)
            return (int32_t)(u16() % (uint32_t)(small_max + 1));
        if (sel < 240)
            return edges[sel % (sizeof edges / sizeof edges[0])];
        return (int32_t)u32();
    }
};

// Runs calls on the shell's GL thread, one at a time, waiting for each.
class gl_thread {
public:
    gl_thread() : t_([this] { loop(); }) {}
    void run(std::function<void()> fn)
    {
        std::unique_lock<std::mutex> hold(m_);
        job_ = std::move(fn);
        cv_.notify_all();
        cv_.wait(hold, [this] { return !job_; });
    }

private:
    void loop()
    {
        std::unique_lock<std::mutex> hold(m_);
        for (;;) {
            cv_.wait(hold, [this] { return bool(job_); });
            job_();
            job_ = nullptr;
            cv_.notify_all();
        }
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::function<void()> job_;
    std::thread t_;
};

struct env {
    gl_thread *shell = nullptr;
    mavo_instance *direct = nullptr;
    mavo_instance *deferred = nullptr;
    lb_backend td{}, tf{};
};

env &instances()
{
    static env e = [] {
        env x;
        static const char *const codec[] = {MAVO_FAKE_CODEC_PATH, nullptr};
        mavo_seam_codec_libs(codec, codec);
        x.direct = mavo_create("{\"audio\":\"virtual\",\"log\":\"quiet\",\"video_w\":64,"
                               "\"video_h\":48,\"spdif\":\"all\"}");
        x.deferred = mavo_create("{\"audio\":\"virtual\",\"log\":\"quiet\","
                                 "\"present\":\"deferred\",\"abi\":1}");
        if (!x.direct || !x.deferred)
            abort();
        mavo_backend(x.direct, &x.td);
        mavo_backend(x.deferred, &x.tf);
        x.shell = new gl_thread; // lives as long as the process
        int r = -1;
        x.shell->run([&] { r = mavo_gl_init(x.deferred, "{\"width\":64,\"height\":48}"); });
        if (r != 0)
            abort();
        return x;
    }();
    return e;
}

// Backing storage for one frame: each plane as large as the descriptor could
// make any reader go (rows x the larger of the stride and 8 bytes a pixel).
struct frame_store {
    std::vector<uint8_t> planes[3];
};

void build_frame(reader &r, lb_video_frame *f, frame_store *st)
{
    memset(f, 0, sizeof *f);
    f->width = r.size_like(96);
    f->height = r.size_like(96);
    uint8_t pick = r.u8();
    f->pix_fmt = pick < 230 ? (int32_t)(pick % 200) : (int32_t)r.u32();
    uint8_t present_mask = r.u8() | 1;
    for (int i = 0; i < 4; i++)
        f->stride[i] = r.size_like(1024);
    // Frames too large to back honestly are given without plane data.
    bool backed = f->width > 0 && f->height > 0 && f->width <= 4096 && f->height <= 4096;
    for (int i = 0; i < 3; i++) {
        if (!(present_mask & (1 << i)))
            continue;
        if (!backed) {
            continue;
        }
        int64_t stride = f->stride[i] > 0 ? f->stride[i] : 0;
        int64_t row = (int64_t)f->width * 8;
        int64_t bytes = (int64_t)f->height * (stride > row ? stride : row) + 64;
        if (bytes > (64 << 20))
            continue;
        st->planes[i].assign((size_t)bytes, (uint8_t)(0x11 * (i + 1)));
        for (size_t k = 0; k < st->planes[i].size() && !r.empty() && k < 64; k++)
            st->planes[i][k] = r.u8();
        f->data[i] = st->planes[i].data();
    }
}


void present(reader &r, const lb_backend &t)
{
    lb_video_frame f;
    frame_store st;
    build_frame(r, &f, &st);
    TRACE("present %dx%d fmt %d strides %d %d %d planes %d%d%d\n", f.width, f.height, f.pix_fmt,
          f.stride[0], f.stride[1], f.stride[2], !!f.data[0], !!f.data[1], !!f.data[2]);
    int res = t.video_present(t.user, nullptr, &f, r.i64(), r.i64());
    TRACE("  -> %d\n", res);
}

void present_hw(reader &r, const lb_backend &t)
{
    // A hardware record the host filled oddly: no AVFrame behind it.
    lb_hw_frame hw{};
    hw.width = r.size_like(4096);
    hw.height = r.size_like(4096);
    hw.format = r.u8() < 128 ? 44 : (int32_t)r.u32();
    hw.pts_ticks = r.i64();
    lb_video_frame f;
    frame_store st;
    build_frame(r, &f, &st);
    TRACE("present_hw %dx%d fmt %d\n", hw.width, hw.height, hw.format);
    (void)t.video_present(t.user, &hw, r.u8() & 1 ? &f : nullptr, hw.pts_ticks, 0);
    t.hw_frame_free(t.user, &hw);
    t.hw_frame_free(t.user, nullptr);
}

// Decode sessions on the codec library double: odd stream records, packets
// the double decodes (its magic and a flags byte), garbage and odd sizes,
// and the frames it gives presented and freed in both modes.
void hw_ops(reader &r, const lb_backend &t)
{
    static const AVCodecID ids[] = {AV_CODEC_ID_H264, AV_CODEC_ID_HEVC, AV_CODEC_ID_VP9,
                                    AV_CODEC_ID_AV1, AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_NONE};
    AVCodecParameters par;
    memset(&par, 0, sizeof par);
    par.codec_type = AVMEDIA_TYPE_VIDEO;
    par.codec_id = ids[r.u8() % 6];
    // Stream sizes stay small: the double hands out frames of this size.
    par.width = r.u16() % 257;
    par.height = r.u16() % 257;
    lb_hw_stream_info info{};
    static const char *names[] = {"h264", "hevc", "", "vp9", "av1", nullptr};
    info.codec_name = names[r.u8() % 6];
    info.time_base_num = r.size_like(1000);
    info.time_base_den = r.size_like(1000);
    info.codec_params = r.u8() < 240 ? &par : nullptr;
    (void)t.hw_probe(t.user, &info);
    lb_hw_decoder *dec = t.hw_open(t.user, &info);
    TRACE("hw_open codec %d -> %p\n", (int)par.codec_id, (void *)dec);
    int packets = 1 + r.u8() % 6;
    for (int k = 0; k < packets && !r.empty(); k++) {
        std::vector<uint8_t> pkt(r.u8() < 200 ? FAKE_PACKET_MIN + r.u8() % 32 : r.u16() % 4096);
        for (auto &b : pkt)
            b = r.u8();
        if (pkt.size() >= FAKE_PACKET_MIN && r.u8() < 200)
            memcpy(pkt.data(), FAKE_MAGIC, 4);
        int size = r.u8() < 200 ? (int)pkt.size() : r.size_like((int)pkt.size());
        if (size > (int)pkt.size() && size < INT32_MAX - 64)
            size = (int)pkt.size(); // the host's buffer holds what it claims
        TRACE("hw_submit %d\n", size);
        (void)t.hw_submit(t.user, dec, r.u8() < 250 ? pkt.data() : nullptr, size, r.i64(), r.i64(),
                          r.u8() & 1);
        lb_hw_frame out{};
        int got = t.hw_receive(t.user, dec, &out);
        if (got == 0) {
            TRACE("hw frame %dx%d fmt %d\n", out.width, out.height, out.format);
            if (r.u8() & 1)
                (void)t.video_present(t.user, &out, nullptr, out.pts_ticks, 0);
            t.hw_frame_free(t.user, &out);
            t.hw_frame_free(t.user, &out); // freeing twice is harmless
        }
    }
    if (r.u8() & 1) {
        (void)t.hw_flush(t.user, dec);
        lb_hw_frame out{};
        for (int k = 0; k < 4 && t.hw_receive(t.user, dec, &out) == 0; k++)
            t.hw_frame_free(t.user, &out);
    }
    t.hw_close(t.user, dec);
}

void overlay(reader &r, const lb_backend &t, mavo_instance *inst)
{
    uint8_t op = r.u8() % 4;
    if (op == 0 || op == 1) {
        int w = r.size_like(256), h = r.size_like(256), stride = r.size_like(2048);
        int x = (int)r.u32(), y = (int)r.u32();
        if (r.u8() < 200) {
            x = r.size_like(128);
            y = r.size_like(128);
        }
        std::vector<uint8_t> px;
        bool backed = w > 0 && h > 0 && w <= 1024 && h <= 1024;
        if (backed) {
            int64_t src_stride = stride > 0 ? stride : (int64_t)w * 4;
            int64_t bytes = (int64_t)(h - 1) * src_stride + (int64_t)w * 4;
            if (bytes > 0 && bytes <= (16 << 20))
                px.assign((size_t)bytes, r.u8());
            else
                backed = false;
        }
        // Unbacked rectangles get a tiny buffer: a push must refuse them
        // before it reads or allocates (or the fuzzer reports the read).
        static const uint8_t tiny[16] = {};
        const uint8_t *src = backed ? px.data() : (w > 0 && h > 0 ? nullptr : tiny);
        if (!src && (int64_t)w * 4 <= INT32_MAX && (int64_t)w * h * 4 <= INT32_MAX)
            return; // a rectangle that may be valid but that we cannot back
        TRACE("overlay %dx%d stride %d at %d,%d\n", w, h, stride, x, y);
        (void)t.subtitle_overlay(t.user, src ? src : tiny, w, h, stride, x, y, r.i64(), r.i64());
    } else if (op == 2) {
        (void)t.subtitle_clear(t.user);
    } else {
        int cap = r.size_like(1 << 16);
        std::vector<uint8_t> dst(cap > 0 && cap <= (1 << 16) ? (size_t)cap : 16);
        int w, h, x, y;
        int claimed = cap > (1 << 16) ? (int)dst.size() : cap;
        (void)mavo_overlay_copy_rgba(inst, dst.data(), claimed, &w, &h, r.u8() & 1 ? &x : nullptr,
                                     &y);
    }
}

void audio(reader &r, const lb_backend &t, mavo_instance *inst)
{
    switch (r.u8() % 8) {
    case 0:
        (void)t.audio_configure(t.user, r.size_like(400000), r.size_like(10), r.size_like(12));
        break;
    case 1: {
        static const char *codecs[] = {"ac3", "eac3", "dts", "dtshd", "truehd", "mp3", "", nullptr};
        if (t.audio_configure_ex)
            (void)t.audio_configure_ex(t.user, r.size_like(400000), r.size_like(10),
                                       r.size_like(4), (intptr_t)r.u32(), codecs[r.u8() % 8]);
        break;
    }
    case 2: {
        // Room for the largest frame (8 channels of float) so that a write
        // without a byte count never reads past the buffer.
        int frames = r.size_like(4096);
        size_t room = frames > 0 && frames <= 4096 ? (size_t)frames * 32 : 64;
        std::vector<uint8_t> pcm(room, r.u8());
        const uint8_t *planes[1] = {r.u8() < 250 ? pcm.data() : nullptr};
        int bytes = r.size_like((int)room);
        if (bytes > (int)room)
            bytes = (int)room;
        bool with_bytes = r.u8() & 1;
        if (!with_bytes && (frames <= 0 || frames > 4096))
            break; // the frames alone would claim more than the buffer holds
        (void)t.audio_write(t.user, planes, with_bytes ? &bytes : nullptr, frames, r.i64());
        break;
    }
    case 3:
        (void)t.audio_flush(t.user);
        break;
    case 4:
        (void)t.audio_clock_now(t.user);
        (void)mavo_audio_clock_ticks(inst);
        break;
    case 5:
        (void)mavo_audio_set_paused(inst, (int)r.u32());
        break;
    case 6:
        if (t.audio_discontinuity)
            (void)t.audio_discontinuity(t.user);
        break;
    default:
        if (r.u8() & 1)
            mavo_audio_shutdown(inst);
        else
            (void)mavo_audio_init(inst, r.u8() & 1 ? "{\"mode\":1,\"rate\":22050,\"channels\":3}"
                                                   : nullptr);
        break;
    }
}

void reports(reader &r, mavo_instance *inst)
{
    const char *s = nullptr;
    switch (r.u8() % 9) {
    case 0: s = mavo_gl_info_json(inst); break;
    case 1: s = mavo_audio_info_json(inst); break;
    case 2: s = mavo_overlay_info_json(inst); break;
    case 3: s = mavo_stats_json(inst); break;
    case 4: s = mavo_hw_info_json(inst); break;
    case 5: s = mavo_frame_json(inst, r.size_like(64)); break;
    case 6: s = mavo_pending_info_json(inst); break;
    case 7: mavo_stats_reset(inst); break;
    default:
        mavo_flog_set(inst, r.u8() & 1);
        (void)mavo_frame_count(inst);
        (void)mavo_gl_last_crc(inst);
        mavo_flog_attach_gl(inst);
        (void)mavo_pending_serial(inst);
        break;
    }
    if (s && (s[0] != '{' || s[strlen(s) - 1] != '}'))
        abort();
}

void gl_ops(reader &r, mavo_instance *inst, bool deferred)
{
    switch (r.u8() % 4) {
    case 0: {
        // Target sizes stay within what the software renderer can back; its
        // own limits are checked elsewhere.
        int w = r.size_like(256), h = r.size_like(256);
        if ((w > 0 && w > 2048) || (h > 0 && h > 2048))
            w = h = 64;
        TRACE("resize %d %d\n", w, h);
        (void)mavo_gl_resize(inst, w, h);
        break;
    }
    case 1: {
        int cap = r.size_like(1 << 20);
        std::vector<uint8_t> dst(cap > 0 && cap <= (1 << 20) ? (size_t)cap : 16);
        int claimed = cap > (1 << 20) ? (int)dst.size() : cap;
        int w, h;
        TRACE("read_rgba %d\n", claimed);
        (void)mavo_gl_read_rgba(inst, dst.data(), claimed, &w, &h);
        break;
    }
    case 2:
        if (deferred) {
            TRACE("present_pending\n");
            (void)mavo_gl_present_pending(inst);
        }
        break;
    default: {
        lb_hdr_metadata hdr;
        for (size_t i = 0; i < sizeof hdr; i++)
            reinterpret_cast<uint8_t *>(&hdr)[i] = r.u8();
        lb_backend t{};
        mavo_backend(inst, &t);
        (void)t.video_set_hdr(t.user, r.u8() & 1 ? &hdr : nullptr);
        break;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    env &e = instances();
    reader r{data, size};
    lb_subtitle_clear(e.direct);
    lb_subtitle_clear(e.deferred);
    for (int steps = 0; steps < 64 && !r.empty(); steps++) {
        bool deferred = r.u8() & 1;
        mavo_instance *inst = deferred ? e.deferred : e.direct;
        TRACE("[%s] ", deferred ? "deferred" : "direct");
        const lb_backend &t = deferred ? e.tf : e.td;
        switch (r.u8() % 7) {
        case 0: present(r, t); break;
        case 1: present_hw(r, t); break;
        case 2: hw_ops(r, t); break;
        case 3: overlay(r, t, inst); break;
        case 4: audio(r, t, inst); break;
        case 5:
            if (deferred)
                e.shell->run([&] { reports(r, inst); });
            else
                reports(r, inst);
            break;
        default:
            if (deferred)
                e.shell->run([&] { gl_ops(r, inst, true); });
            else
                gl_ops(r, inst, false);
            break;
        }
    }
    return 0;
}
