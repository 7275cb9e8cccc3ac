// SPDX-License-Identifier: MIT
// The HDMI ELD probe on directory trees laid out like /proc/asound, built in
// a temp dir per case with ELD files in the kernel's text format.
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>

#include "audio_env.h"

namespace {

// Callback for nftw. With FTW_DEPTH a directory is visited after its contents, so remove() finds
// it empty; a nonzero return stops the walk.
int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
    return remove(path);
}

// A fake /proc/asound: files given by their path below the root.
class asound_tree {
public:
    // A key ending in '/' makes an empty directory, any other key a file holding the mapped text.
    // The probe's root is switched only once the whole tree is on disk. The setter takes no
    // instance, so keep one tree alive at a time: a second would replace the first, and destroying
    // either resets the root for both.
    explicit asound_tree(const std::map<std::string, std::string> &files)
    {
        root_ = make_temp_dir("mavo-asound");
        EXPECT_FALSE(root_.empty());
        // A constructor can't use ASSERT_*, so it returns here; otherwise the paths below would
        // start at "/". The empty root_ also tells the destructor to delete nothing.
        if (root_.empty())
            return;
        for (const auto &[path, text] : files) {
            std::string full = root_ + "/" + path;
            // Makes each parent in turn, starting past the root and its slash: "card0/eld#0.0"
            // gives card0. Siblings share parents, so mkdir often finds the directory there
            // already, and its result is ignored.
            for (size_t i = root_.size() + 1; i < full.size(); i++) {
                if (full[i] == '/')
                    mkdir(full.substr(0, i).c_str(), 0755);
            }
            if (!path.empty() && path.back() == '/') {
                mkdir(full.c_str(), 0755);
                continue;
            }
            FILE *f = fopen(full.c_str(), "w");
            if (f) {
                fputs(text.c_str(), f);
                fclose(f);
            }
        }
        mavo_au_test_set_asound_root(root_.c_str());
    }
    ~asound_tree()
    {
        // Reset before the delete, so that the probe is never left pointing at a removed
        // directory.
        mavo_au_test_set_asound_root(nullptr);
        if (!root_.empty())
            nftw(root_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    }
    const std::string &root() const { return root_; }

private:
    std::string root_;
};

// An ELD file as the kernel prints it, with the given descriptor lines.
std::string eld(int valid, const std::vector<std::string> &sads)
{
    std::string s = "monitor_present\t\t1\n"
                    "eld_valid\t\t" + std::to_string(valid) + "\n"
                    "monitor_name\t\tTEST TV\n"
                    "connection_type\t\tHDMI\n"
                    "eld_version\t\t[0x2] CEA-861D or below\n"
                    "speakers\t\t[0x1] FL/FR\n"
                    "sad_count\t\t" + std::to_string(sads.size()) + "\n";
    // Each entry of sads is the text after the tab, code and name together, such as "[0x2] AC-3";
    // its index becomes the number in sad0, sad1 and so on.
    for (size_t i = 0; i < sads.size(); i++) {
        std::string n = "sad" + std::to_string(i);
        s += n + "_coding_type\t" + sads[i] + "\n";
        s += n + "_channels\t\t2\n";
        s += n + "_rates\t\t[0xe0] 32000 44100 48000\n";
    }
    return s;
}

std::string probe(int capacity = 128)
{
    // The 'X' fill makes a missing terminator show up in the compared text, and the minimum of one
    // byte keeps data() usable for a capacity of 0. The result is copied into the returned string
    // before buf goes away.
    std::vector<char> buf((size_t)std::max(capacity, 1), 'X');
    return mavo_au_eld_codecs(buf.data(), capacity);
}

} // namespace

TEST(EldProbe, ListsWhatValidMonitorsAccept)
{
    struct row {
        const char *what;
        std::map<std::string, std::string> files;
        const char *want;
    };
    const row rows[] = {
        {"no cards at all", {{"version", "Advanced Linux Sound Architecture\n"}}, ""},
        {"two outputs, in card order",
         {{"card0/eld#0.0", eld(1, {"[0xa] E-AC-3"})},
          {"card0/eld#0.1", eld(1, {"[0x2] AC-3", "[0xb] DTS-HD", "[0x7] DTS"})}},
         "eac3,ac3,dtshd,dts"},
        {"no monitor: the descriptors after eld_valid 0 count for nothing",
         {{"card0/eld#0.0", eld(0, {"[0x2] AC-3", "[0x7] DTS"})}}, ""},
        {"LPCM and unknown codes are left out, each name once",
         {{"card0/eld#0.0",
           eld(1, {"[0x1] LPCM", "[0xe] WMA Pro", "[0x9] ATRAC", "[0x2] AC-3", "[0x2] AC-3",
                   "[0xc] MLP"})},
          {"card1/eld#1.0", eld(1, {"[0x2] AC-3", "[0xa] E-AC-3"})}},
         "ac3,truehd,eac3"},
        {"cards in number order, not name order",
         {{"card10/eld#10.0", eld(1, {"[0x7] DTS"})},
          {"card2/eld#2.0", eld(1, {"[0x2] AC-3"})}},
         "ac3,dts"},
        {"only card directories and eld files are read",
         {{"cards", "0 [PCH ]: HDA-Intel\n"},
          {"cardX/eld#0.0", eld(1, {"[0x7] DTS"})},
          {"PCH/eld#0.0", eld(1, {"[0x7] DTS"})},
          {"card0/codec#0", "sad0_coding_type\t[0x7] DTS\n"},
          {"card0/eld#9.9/", ""},
          {"card0/eld#0.0", eld(1, {"[0xa] E-AC-3"})}},
         "eac3"},
        {"validity belongs to its own file",
         {{"card0/eld#0.0", eld(1, {"[0x2] AC-3"})},
          {"card0/eld#0.1", "sad0_coding_type\t[0x7] DTS\n"}},
         "ac3"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        // Built inside the loop, so each row's tree is gone before the next one is made.
        asound_tree tree(r.files);
        EXPECT_EQ(probe(), r.want);
    }
}

// Only the last two descriptors count. The "yes" line leaves the earlier eld_valid 1 in force, so
// sad6 still gives dts; sad7 shows that spaces may replace the tab and the name may be absent. No
// eac3 in the result means the tail of the overlong line was not taken for a line of its own.
TEST(EldProbe, MalformedLinesAreSkipped)
{
    std::string long_line(300, 'x');
    std::string text = "eld_valid\t\t1\n"
                       "sad0_coding_type\tAC-3 without a code\n"
                       "sad1_coding_type\t[0x] empty\n"
                       "sad2_coding_type\t[zz] not hex\n"
                       "sad3_coding_type\t[0x7fffffff] huge\n"
                       "sad4_coding_type\t[0x-2] negative\n"
                       "[0x2] before_coding_type\n" +
                       long_line + " sad5_coding_type\t[0xa] E-AC-3 in the tail of a long line\n" +
                       "eld_valid\t\tyes\n"
                       "sad6_coding_type\t[0x7] DTS\n"
                       "sad7_coding_type   [0xb]\n";
    asound_tree tree({{"card0/eld#0.0", text}});
    EXPECT_EQ(probe(), "dts,dtshd");
}

// The capacity includes the terminator: the full list has 12 characters, so 13 bytes hold it and
// 12 lose the final "s". The cut falls at a byte, not at a comma, so the last name may be partial.
TEST(EldProbe, CapacityCutsTheList)
{
    asound_tree tree({{"card0/eld#0.0", eld(1, {"[0xa] E-AC-3", "[0x2] AC-3", "[0x7] DTS"})}});
    struct row {
        int capacity;
        const char *want;
    };
    const row rows[] = {{128, "eac3,ac3,dts"}, {13, "eac3,ac3,dts"}, {12, "eac3,ac3,dt"},
                        {8, "eac3,ac"},       {5, "eac3"},          {2, "e"},
                        {1, ""}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.capacity);
        EXPECT_EQ(probe(r.capacity), r.want);
    }
    // With no room even for a terminator the result is still an empty string, not null, which
    // EXPECT_STREQ tells apart.
    EXPECT_STREQ(mavo_au_eld_codecs(nullptr, 128), "");
    char c = 'X';
    EXPECT_STREQ(mavo_au_eld_codecs(&c, 0), "");
    EXPECT_EQ(c, 'X'); // nothing written
}

TEST(EldProbe, NoTreeGivesNothing)
{
    mavo_au_test_set_asound_root("/nonexistent/mavo/asound");
    EXPECT_EQ(probe(), "");
    // Back to the default root, since no asound_tree does it here.
    mavo_au_test_set_asound_root(nullptr);
}

TEST(EldProbe, ExportedReportIsPlainText)
{
    EXPECT_STREQ(mavo_audio_hdmi_codecs(nullptr), "");
    asound_tree tree({{"card1/eld#1.0", eld(1, {"[0x7] DTS", "[0xc] MLP"})}});
    // Audio is off in this instance, yet the codecs are still listed: the report doesn't depend on
    // a running output.
    mavo_instance *inst = make_inst("\"audio\":\"off\"");
    EXPECT_STREQ(mavo_audio_hdmi_codecs(inst), "dts,truehd");
    mavo_destroy(inst);
}
