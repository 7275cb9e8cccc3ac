// SPDX-License-Identifier: MIT
// The note a stream connection writes names its node as PipeWire assigned it:
// a node id that is not assigned yet is said in words, never as the number
// that stands for "any node".
#include <regex>

#include "audio_env.h"

TEST(StreamNote, NodeIsANumberOrSaidToBeUnassigned)
{
    if (!need_daemon())
        return;
    testing::internal::CaptureStderr();
    mavo_instance *inst = make_inst("", false);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(inst, nullptr);
    mavo_destroy(inst);
    // The note is written once the stream's connection was accepted.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(err, m, std::regex("audio: PipeWire [^\n]* stream, [^\n]*node ([^\n]*)\n")))
        << err;
    const std::string node = m[1];
    EXPECT_TRUE(node == "not assigned yet" || std::regex_match(node, std::regex("[0-9]{1,9}")))
        << node;
}
