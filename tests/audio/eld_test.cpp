// SPDX-License-Identifier: MIT
// The HDMI ELD probe on directory trees laid out like /proc/asound, built in
// a temp dir per case with ELD files in the kernel's text format.
#include <ftw.h>
#include <sys/ioctl.h>
#include <sound/asound.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>

#include "audio/eld_probe.h"
#include "audio/seams.h"
#include "audio/settings.h"
#include "audio/sink_card.h"
#include "audio_env.h"

namespace {

// The cards' control devices as the kernel answers the three ioctls the probe
// uses: the element list a page at a time, an element's info and its value,
// each element found by its number (1-based, in list order).
struct fake_control {
    snd_ctl_elem_iface_t iface;
    std::string name;
    snd_ctl_elem_type_t type;
    unsigned access;
    // The value an element read returns; its size is also the count that the info request reports.
    std::vector<uint8_t> bytes;
};

// Keyed by card number, which doubles as the handle fake_open returns.
std::map<int, std::vector<fake_control>> g_cards;
// Opens minus closes; it has to be back at zero when a controls scope ends.
int g_open_handles = 0;

// A card without an entry fails to open and is not counted, like a card with no control device.
int fake_open(int card)
{
    if (!g_cards.count(card))
        return -1;
    g_open_handles++;
    return card;
}

// Numbers start at 1, so numid 1 is list[0]; 0 and anything past the end give null.
const fake_control *control_of(int card, unsigned numid)
{
    const std::vector<fake_control> &list = g_cards[card];
    return numid >= 1 && numid <= list.size() ? &list[numid - 1] : nullptr;
}

int fake_ioctl(int card, unsigned long request, void *arg)
{
    const std::vector<fake_control> &list = g_cards[card];
    if (request == SNDRV_CTL_IOCTL_ELEM_LIST) {
        auto *l = static_cast<snd_ctl_elem_list *>(arg);
        // The total is reported whatever room the caller offers, so a first call without a buffer
        // can learn the size. With 41 controls and space for 32, offset 0 yields 32 entries and
        // offset 32 the remaining 9.
        l->count = (unsigned)list.size();
        l->used = 0;
        for (unsigned i = l->offset; i < list.size() && l->used < l->space && l->pids; i++) {
            snd_ctl_elem_id &id = l->pids[l->used++];
            // The caller's memory may hold anything, so the fields not set below are cleared
            // first.
            memset(&id, 0, sizeof id);
            id.numid = i + 1;
            id.iface = list[i].iface;
            id.device = i;
            snprintf((char *)id.name, sizeof id.name, "%s", list[i].name.c_str());
        }
        return 0;
    }
    if (request == SNDRV_CTL_IOCTL_ELEM_INFO) {
        auto *info = static_cast<snd_ctl_elem_info *>(arg);
        // Only the number selects the element; the other id fields the caller sends are ignored.
        const fake_control *c = control_of(card, info->id.numid);
        if (!c)
            return -1;
        info->type = c->type;
        info->access = c->access;
        info->count = (unsigned)c->bytes.size();
        return 0;
    }
    if (request == SNDRV_CTL_IOCTL_ELEM_READ) {
        auto *v = static_cast<snd_ctl_elem_value *>(arg);
        const fake_control *c = control_of(card, v->id.numid);
        // A value that does not fit the ioctl's byte array fails instead of being cut.
        if (!c || c->bytes.size() > sizeof v->value.bytes.data)
            return -1;
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!c->bytes.empty())
            memcpy(v->value.bytes.data, c->bytes.data(), c->bytes.size());
        return 0;
    }
    return -1;
}

void fake_close(int)
{
    g_open_handles--;
}

const mavo_au_ctl_ops k_fake_ctl = {fake_open, fake_ioctl, fake_close};

// A short audio descriptor: format code, channels, rate bits (bit 2 is 48 kHz)
// and the format's third byte (bit rate / 8 kHz for the compressed ones).
struct sad {
    unsigned code, channels, rates, byte2;
};

// An ELD as a sink's EDID gives it to the driver (CEA-861-D version): the
// header, the baseline block with the monitor name and the descriptors,
// padded to the driver's buffer size.
std::vector<uint8_t> eld_bytes(const std::string &monitor, const std::vector<sad> &sads,
                               size_t padded = 128)
{
    std::vector<uint8_t> e(20, 0);
    e[0] = 2 << 3;                                             // ELD_Ver 2
    e[4] = (uint8_t)((3 << 5) | monitor.size());               // CEA-861-D, name length
    e[5] = (uint8_t)((sads.size() << 4) | (1 << 2));           // SAD count, DisplayPort=0/HDMI
    e[7] = 0x0b;                                               // FL/FR, LFE, FC
    e[16] = 0x4d, e[17] = 0xd9, e[18] = 0x01, e[19] = 0xc0;    // maker and product codes
    for (char c : monitor)
        e.push_back((uint8_t)c);
    for (const sad &d : sads) {
        // Format code in bits 3 to 6 and channels less one in the low three bits: AC-3 (2) with 6
        // channels gives 0x15.
        e.push_back((uint8_t)((d.code << 3) | (d.channels - 1)));
        e.push_back((uint8_t)d.rates);
        e.push_back((uint8_t)d.byte2);
    }
    // The baseline length leaves out the 4-byte header and counts in 4-byte units, rounded up: 30
    // bytes leave 26, stored as 7.
    size_t baseline = e.size() - 4;
    e[2] = (uint8_t)((baseline + 3) / 4);
    // Padding only ever lengthens. Passing 0 keeps the exact size, which a case needs to cut into
    // the last descriptor.
    e.resize(std::max(padded, e.size()), 0);
    return e;
}

// A TV that takes two-channel PCM only, and an AVR with the surround codecs.
const std::vector<sad> k_tv = {{1, 2, 0x07, 0x07}};
// Code 1 is LPCM and adds no name; 2, 10, 7 and 12 are expected as ac3, eac3, dts and truehd, in
// this order.
const std::vector<sad> k_avr = {{1, 8, 0x7f, 0x07}, {2, 6, 0x07, 640 / 8},
                                {10, 8, 0x06, 0x01}, {7, 6, 0x06, 1536 / 8},
                                {12, 8, 0x14, 0x00}};

// The one combination the tests expect to be read: PCM interface, the name "ELD", byte type and
// readable. The cases of controls that are no ELD each change one of these.
fake_control eld_control(std::vector<uint8_t> bytes)
{
    return {SNDRV_CTL_ELEM_IFACE_PCM, "ELD", SNDRV_CTL_ELEM_TYPE_BYTES,
            SNDRV_CTL_ELEM_ACCESS_READ | SNDRV_CTL_ELEM_ACCESS_VOLATILE, std::move(bytes)};
}

// Filler that the probe has to pass over on its way to an ELD.
fake_control mixer_control(const std::string &name)
{
    return {SNDRV_CTL_ELEM_IFACE_MIXER, name, SNDRV_CTL_ELEM_TYPE_BOOLEAN,
            SNDRV_CTL_ELEM_ACCESS_READWRITE, {1}};
}

// Puts the control table in place for the scope (none: no card has a device).
struct controls {
    explicit controls(std::map<int, std::vector<fake_control>> cards)
    {
        g_cards = std::move(cards);
        mavo_seam_alsa_ctl(&k_fake_ctl);
    }
    ~controls()
    {
        // Runs at the end of each scope, so a handle left open is reported under the row that
        // leaked it.
        EXPECT_EQ(g_open_handles, 0) << "control devices left open";
        g_cards.clear();
        mavo_seam_alsa_ctl(nullptr);
    }
};

// remove() deletes files as well as empty directories, so one callback serves the whole walk; a
// failure is returned and stops it.
int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
    return remove(path);
}

// A fake /proc/asound: files given by their path below the root.
class asound_tree {
public:
    // Keys are paths and values the file texts. A key ending in '/' makes a directory and its text
    // is ignored.
    explicit asound_tree(const std::map<std::string, std::string> &files)
    {
        root_ = make_temp_dir("mavo-asound");
        EXPECT_FALSE(root_.empty());
        if (root_.empty())
            return;
        for (const auto &[path, text] : files) {
            std::string full = root_ + "/" + path;
            // Makes each parent in turn: "card0/eld#0.0" first creates card0 below the root. For a
            // directory that an earlier entry made, mkdir just fails and the result is not looked
            // at.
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
        mavo_seam_asound_root(root_.c_str());
        // Cards without a control device unless a test gives them controls,
        // so that this machine's own devices never answer.
        mavo_seam_alsa_ctl(&k_fake_ctl);
    }
    // The probe is pointed away from the tree before it is deleted. FTW_DEPTH visits a directory
    // after its contents, without which remove() would fail on it, and FTW_PHYS does not follow
    // symbolic links.
    ~asound_tree()
    {
        mavo_seam_asound_root(nullptr);
        mavo_seam_alsa_ctl(nullptr);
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
    for (size_t i = 0; i < sads.size(); i++) {
        std::string n = "sad" + std::to_string(i);
        s += n + "_coding_type\t" + sads[i] + "\n";
        s += n + "_channels\t\t2\n";
        s += n + "_rates\t\t[0xe0] 32000 44100 48000\n";
    }
    return s;
}

// A negative card asks about all cards, any other about that card alone. The buffer has at least
// one byte, so a capacity of 0 still passes a real pointer, and the 'X' fill would expose a
// missing terminator. The result is copied into the string before the buffer goes.
std::string probe(int capacity = 128, int card = -1)
{
    std::vector<char> buf((size_t)std::max(capacity, 1), 'X');
    return card < 0 ? mavo_au_eld_codecs(buf.data(), capacity)
                    : mavo_au_eld_codecs_of(buf.data(), capacity, card);
}

} // namespace

TEST(EldProbe, ListsWhatValidMonitorsAccept)
{
    struct row {
        const char *what;
        std::map<std::string, std::string> files;
        const char *want;
    };
    // The expected strings fix the order as well as the set: cards by number, then files, then
    // descriptors, with a name kept where it first appears. In the duplicates row AC-3 occurs
    // three times and is listed once, ahead of truehd and eac3.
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
        // A new tree for each row, removed at the end of the iteration, so no row sees another's
        // files.
        asound_tree tree(r.files);
        EXPECT_EQ(probe(), r.want);
    }
}

TEST(EldProbe, MalformedLinesAreSkipped)
{
    std::string long_line(300, 'x');
    // Only the last two descriptors are well formed, hence "dts,dtshd". The E-AC-3 text sits some
    // 300 characters into its line and must not be taken for a line of its own. The "eld_valid
    // yes" line must not undo the valid 1 above it, or the two after it would be lost. Spaces in
    // place of tabs are accepted.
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

TEST(EldProbe, CapacityCutsTheList)
{
    asound_tree tree({{"card0/eld#0.0", eld(1, {"[0xa] E-AC-3", "[0x2] AC-3", "[0x7] DTS"})}});
    struct row {
        int capacity;
        const char *want;
    };
    // The capacity includes the terminator. The full list has 12 characters, so 13 is the smallest
    // that holds it; 12 loses the last letter and 8 leaves "eac3,ac". The cut falls at the byte,
    // even within a name.
    const row rows[] = {{128, "eac3,ac3,dts"}, {13, "eac3,ac3,dts"}, {12, "eac3,ac3,dt"},
                        {8, "eac3,ac"},       {5, "eac3"},          {2, "e"},
                        {1, ""}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.capacity);
        EXPECT_EQ(probe(r.capacity), r.want);
    }
    // A null buffer and a capacity of 0 both still return an empty string rather than null.
    EXPECT_STREQ(mavo_au_eld_codecs(nullptr, 128), "");
    char c = 'X';
    EXPECT_STREQ(mavo_au_eld_codecs(&c, 0), "");
    EXPECT_EQ(c, 'X'); // nothing written
}

TEST(EldProbe, NoTreeGivesNothing)
{
    mavo_seam_asound_root("/nonexistent/mavo/asound");
    EXPECT_EQ(probe(), "");
    // No asound_tree is involved here to restore the root, so the test does it itself.
    mavo_seam_asound_root(nullptr);
}

TEST(EldProbe, ExportedReportIsPlainText)
{
    // A null instance gives an empty string too.
    EXPECT_STREQ(mavo_audio_hdmi_codecs(nullptr), "");
    asound_tree tree({{"card1/eld#1.0", eld(1, {"[0x7] DTS", "[0xc] MLP"})}});
    // The report does not depend on the audio output: the instance has it switched off and still
    // lists the codecs.
    mavo_instance *inst = make_inst("\"audio\":\"off\"");
    EXPECT_STREQ(mavo_audio_hdmi_codecs(inst), "dts,truehd");
    mavo_destroy(inst);
}

// HDMI audio of ARM boards: no ELD files, an "ELD" control per output.
TEST(EldProbe, ControlsOfTheCardsAreRead)
{
    std::vector<fake_control> many;
    // With 40 mixer controls ahead of it, the ELD is element 41, reached only if the listing goes
    // on past its first page.
    for (int i = 0; i < 40; i++) // more than one page of the list
        many.push_back(mixer_control("Playback Switch " + std::to_string(i)));
    many.push_back(eld_control(eld_bytes("AVR-X2700H", k_avr)));

    // All zeros, so its version field is 0 as well; it has to be passed over without hiding the
    // ELD after it.
    std::vector<uint8_t> no_monitor(128, 0);
    std::vector<uint8_t> partial = eld_bytes("PART", k_avr);
    partial[0] = 31 << 3; // ELD_Ver "partial": nothing to read
    // 20 fixed bytes, 6 of name and 6 of descriptors make 32; one less leaves the AC-3 entry whole
    // and the DTS entry a byte short, so only ac3 may be reported.
    std::vector<uint8_t> cut = eld_bytes("CUT TV", {{2, 6, 0x07, 80}, {7, 6, 0x06, 192}}, 0);
    cut.resize(cut.size() - 1); // the second descriptor is incomplete
    std::vector<uint8_t> long_name = eld_bytes("NAME", k_avr);
    // Overwrites just the length field, with 17 where the limit is 16. The name bytes stay as they
    // were.
    long_name[4] = (uint8_t)((3 << 5) | 17); // longer than a monitor name can be

    struct row {
        const char *what;
        std::map<int, std::vector<fake_control>> cards;
        // What is expected when all cards are asked, and when only card 1 is.
        const char *all, *card1;
    };
    const std::vector<row> rows = {
        {"an LPCM-only TV announces nothing to pass through",
         {{0, {eld_control(eld_bytes("SONY TV", k_tv))}}}, "", ""},
        {"an AVR after a page of other controls",
         {{1, many}}, "ac3,eac3,dts,truehd", "ac3,eac3,dts,truehd"},
        {"a card per output, each with its own sink",
         {{0, {mixer_control("HDMI Playback"), eld_control(eld_bytes("SONY TV", k_tv))}},
          {1, {eld_control(no_monitor), eld_control(eld_bytes("AVR", {{2, 6, 0x07, 80}}))}}},
         "ac3", "ac3"},
        {"controls that are no ELD: another interface, type, or not readable",
         {{1,
           {{SNDRV_CTL_ELEM_IFACE_MIXER, "ELD", SNDRV_CTL_ELEM_TYPE_BYTES,
             SNDRV_CTL_ELEM_ACCESS_READ, eld_bytes("MIX", {{7, 6, 6, 192}})},
            {SNDRV_CTL_ELEM_IFACE_PCM, "ELD", SNDRV_CTL_ELEM_TYPE_INTEGER,
             SNDRV_CTL_ELEM_ACCESS_READ, eld_bytes("INT", {{7, 6, 6, 192}})},
            {SNDRV_CTL_ELEM_IFACE_PCM, "ELD", SNDRV_CTL_ELEM_TYPE_BYTES, 0,
             eld_bytes("WO", {{7, 6, 6, 192}})},
            {SNDRV_CTL_ELEM_IFACE_PCM, "ELD Info", SNDRV_CTL_ELEM_TYPE_BYTES,
             SNDRV_CTL_ELEM_ACCESS_READ, eld_bytes("XX", {{7, 6, 6, 192}})}}}},
         "", ""},
        {"ELDs that are not whole: partial version, cut, an impossible name",
         {{1, {eld_control(partial), eld_control(cut), eld_control(long_name)}}}, "ac3", "ac3"},
        {"an empty control (no monitor on some drivers)", {{1, {eld_control({})}}}, "", ""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        // Each card gets an empty directory without ELD files, so the codecs found can only come
        // from the controls.
        std::map<std::string, std::string> dirs;
        for (const auto &[card, list] : r.cards)
            dirs["card" + std::to_string(card) + "/"] = "";
        asound_tree tree(dirs);
        controls ctl(r.cards);
        EXPECT_EQ(probe(), r.all);
        EXPECT_EQ(probe(128, 1), r.card1);
    }
}

// The sink is on one card: only that card's ELDs count, from either source.
TEST(EldProbe, OnlyTheSinksCardCounts)
{
    // Card 0 has only a file, cards 1 and 3 only a control, card 2 both. Their codec lists differ,
    // so an answer taken from the wrong card shows.
    asound_tree tree({{"card0/eld#0.0", eld(1, {"[0x7] DTS"})},
                      {"card1/", ""},
                      {"card2/eld#2.0", eld(1, {"[0xa] E-AC-3"})},
                      {"card3/", ""}});
    controls ctl({{1, {eld_control(eld_bytes("AVR", k_avr))}},
                  {2, {eld_control(eld_bytes("TV", {{2, 6, 0x07, 80}}))}},
                  {3, {eld_control(eld_bytes("SONY TV", k_tv))}}});
    EXPECT_EQ(probe(128, 0), "dts");
    EXPECT_EQ(probe(128, 1), "ac3,eac3,dts,truehd");
    EXPECT_EQ(probe(128, 2), "eac3,ac3"); // the file first, then the control
    EXPECT_EQ(probe(128, 3), "");
    EXPECT_EQ(probe(128, 7), "") << "a card that does not exist";
    // Card 0 gives dts; card 1 adds ac3, eac3 and truehd, its dts being a repeat; card 2 repeats
    // known names and card 3 has only LPCM.
    EXPECT_EQ(probe(), "dts,ac3,eac3,truehd");
}

// A passthrough request asks the ELDs of the card the stream's sink is on,
// which the sink's properties name; a sink on no card leaves every card's.
TEST(EldProbe, PassthroughAsksTheSinksCard)
{
    if (!need_daemon())
        GTEST_SKIP();
    // DTS is on card 0 alone and AC-3 on card 1 alone, so the two answers together tell which
    // cards were asked.
    asound_tree tree({{"card0/eld#0.0", eld(1, {"[0x7] DTS"})}, {"card1/", ""}});
    controls ctl({{1, {eld_control(eld_bytes("AVR", {{2, 6, 0x07, 80}}))}}});
    struct row {
        const char *node;
        int card;
        int ac3, dts;
    };
    // The first sink names card 1, so dts is refused although card 0 has it. The second is on no
    // card (-1), and both codecs count.
    const row rows[] = {{"mavo-test-sink-51", 1, 1, 0}, {"mavo-test-sink", -1, 1, 1}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.node);
        mavo_instance *inst =
            make_inst(std::string("\"spdif\":\"auto\",\"audio_node\":\"") + r.node + "\"");
        EXPECT_TRUE(wait_report(inst, 5000, stream_ready)) << audio_report(inst).dump();
        // The card may become known some time after the stream is ready, so it is polled for up to
        // 5 s. The row expecting -1 skips the wait, having no card number to wait for.
        int64_t until = mono_ns_now() + 5000000000LL;
        while (r.card >= 0 && mavo_au_sink_card(inst) != r.card && mono_ns_now() < until)
            sleep_ms(10);
        EXPECT_EQ(mavo_au_sink_card(inst), r.card);
        EXPECT_EQ(mavo_au_spdif_capable(inst, "ac3"), r.ac3);
        EXPECT_EQ(mavo_au_spdif_capable(inst, "dts"), r.dts);
        mavo_destroy(inst);
    }
}
