// SPDX-License-Identifier: MIT
// Loading the codec libraries: once per process, a failure shared by every
// later instance, the first missing entry point named, and a copy that the
// host already loaded shared instead of opened again. Each case runs in a
// fresh process, where the process-wide table starts empty.
#include <dlfcn.h>

#include "hw_fixture.h"
#include "hwdec/codec_table.h"
#include "hwdec/seams.h"

namespace {

const char k_fake_soname[] = "libmavo_fake_codec.so";

std::string reason_of(mavo_instance *inst)
{
    return inst->hw.reason;
}

void missing_library_is_final_for_the_process()
{
    static const char *const missing[] = {"libmavo-no-such-codec.so.1", nullptr};
    ASSERT_EQ(mavo_seam_codec_libs(missing, missing), MAVO_OK);
    stream s(AV_CODEC_ID_H264, "h264");

    instance_ptr first(hw_instance(R"("hwdec":"vaapi")"));
    EXPECT_EQ(lb_hw_probe(first.get(), &s.info), 0);
    std::string text = reason_of(first.get());
    EXPECT_EQ(text.rfind("libavcodec/libavutil not loadable: ", 0), 0u) << text;
    EXPECT_NE(text.find("libmavo-no-such-codec.so.1"), std::string::npos) << text;
    EXPECT_EQ(hw_value(first.get(), "reason"), text);
    EXPECT_EQ(hw_value(first.get(), "device"), "0");
    EXPECT_EQ(lb_hw_open(first.get(), &s.info), nullptr);

    // Loadable candidates now are refused, and a second instance still
    // reports the first attempt's text, with nothing opened for it.
    static const char *const loadable[] = {MAVO_FAKE_CODEC_PATH, nullptr};
    EXPECT_EQ(mavo_seam_codec_libs(loadable, loadable), MAVO_ETOOLATE);
    EXPECT_EQ(mavo_seam_codec_libs(nullptr, nullptr), MAVO_ETOOLATE);
    instance_ptr second(hw_instance(R"("hwdec":"vaapi")"));
    EXPECT_EQ(lb_hw_probe(second.get(), &s.info), 0);
    EXPECT_EQ(reason_of(second.get()), text);
    EXPECT_EQ(dlopen(MAVO_FAKE_CODEC_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr);
    EXPECT_EQ(hw_value(second.get(), "probes"), "1");
    EXPECT_EQ(g_codec.attempted, 1);
    EXPECT_EQ(g_codec.loaded, 0);
}

TEST(CodecLoad, MissingLibraryIsFinalForTheProcess)
{
    IN_FRESH_PROCESS(missing_library_is_final_for_the_process());
}

void first_missing_entry_point_is_named()
{
    static const char *const partial[] = {MAVO_FAKE_CODEC_PARTIAL_PATH, nullptr};
    mavo_seam_codec_libs(partial, partial);
    stream s(AV_CODEC_ID_H264, "h264");
    instance_ptr inst(hw_instance(R"("hwdec":"vaapi")"));
    EXPECT_EQ(lb_hw_probe(inst.get(), &s.info), 0);
    EXPECT_EQ(reason_of(inst.get()), "missing av_hwframe_map");
    EXPECT_EQ(g_codec.loaded, 0);
    // The instance does not retry: the next probe answers from device_failed.
    EXPECT_EQ(lb_hw_probe(inst.get(), &s.info), 0);
    EXPECT_EQ(inst->hw.device_failed, 1);
    EXPECT_EQ(hw_value(inst.get(), "probes"), "2");
    // A frame free with a table that never loaded ignores the record.
    lb_hw_frame rec{};
    int dummy;
    rec.frame = &dummy;
    lb_hw_frame_free(inst.get(), &rec);
    EXPECT_EQ(rec.frame, &dummy);
}

TEST(CodecLoad, FirstMissingEntryPointIsNamed)
{
    IN_FRESH_PROCESS(first_missing_entry_point_is_named());
}

// The bare file name is not on the loader's search path, so it only resolves
// when the process already holds that library.
void share_copy_loaded_by_host(bool host_loaded_it)
{
    void *host = host_loaded_it ? dlopen(MAVO_FAKE_CODEC_PATH, RTLD_NOW | RTLD_LOCAL) : nullptr;
    static const char *const names[] = {"libmavo-no-such-codec.so.1", k_fake_soname, nullptr};
    mavo_seam_codec_libs(names, names);
    EXPECT_EQ(mavo_codec_load(), host_loaded_it ? 1 : 0) << g_codec.error_text;
    if (host_loaded_it) {
        EXPECT_EQ(reinterpret_cast<void *>(g_codec.av_hwdevice_ctx_create),
                  dlsym(host, "av_hwdevice_ctx_create"));
        EXPECT_STREQ(g_codec.error_text, "");
    } else {
        EXPECT_NE(std::string(g_codec.error_text).find(k_fake_soname), std::string::npos)
            << g_codec.error_text;
    }
}

TEST(CodecLoad, SharesTheCopyTheHostLoaded)
{
    IN_FRESH_PROCESS(share_copy_loaded_by_host(true));
    IN_FRESH_PROCESS(share_copy_loaded_by_host(false));
}

void other_major_is_passed_over(bool good_one_follows)
{
    static const char *const wrong_then_right[] = {MAVO_FAKE_CODEC_OTHER_MAJOR_PATH,
                                                   MAVO_FAKE_CODEC_PATH, nullptr};
    static const char *const wrong_only[] = {MAVO_FAKE_CODEC_OTHER_MAJOR_PATH, nullptr};
    const char *const *names = good_one_follows ? wrong_then_right : wrong_only;
    mavo_seam_codec_libs(names, names);
    EXPECT_EQ(mavo_codec_load(), good_one_follows ? 1 : 0) << g_codec.error_text;
    if (good_one_follows) {
        void *good = dlopen(MAVO_FAKE_CODEC_PATH, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(good, nullptr);
        EXPECT_EQ(reinterpret_cast<void *>(g_codec.av_frame_alloc), dlsym(good, "av_frame_alloc"));
        return;
    }
    char want[512];
    snprintf(want, sizeof want,
             "libavcodec/libavutil not loadable: %s is libavcodec %d, this build needs %d",
             MAVO_FAKE_CODEC_OTHER_MAJOR_PATH, LIBAVCODEC_VERSION_MAJOR + 1,
             LIBAVCODEC_VERSION_MAJOR);
    EXPECT_STREQ(g_codec.error_text, want);
}

// The record layouts compiled in belong to one major: another is never bound.
TEST(CodecLoad, OtherMajorIsPassedOver)
{
    IN_FRESH_PROCESS(other_major_is_passed_over(true));
    IN_FRESH_PROCESS(other_major_is_passed_over(false));
}

} // namespace
