// SPDX-License-Identifier: MIT
// Fuzzes the HDMI ELD probe: the input becomes up to four ELD files spread
// over two card directories of a private tree laid out like the sound
// driver's, and the bytes of the "ELD" control of the second card; the probe must answer a comma list of distinct known
// format names that fits the caller's buffer (the last one cut short when the
// buffer is full), whatever the files hold.
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sound/asound.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "audio/eld_probe.h"
#include "audio/seams.h"
#include "audio/settings.h"

namespace {

// The control device of card 10: one "ELD" control holding the input.
const uint8_t *g_eld;
size_t g_eld_size;

int ctl_open(int card)
{
    return card == 10 ? 10 : -1;
}

int ctl_ioctl(int, unsigned long request, void *arg)
{
    if (request == SNDRV_CTL_IOCTL_ELEM_LIST) {
        auto *l = static_cast<snd_ctl_elem_list *>(arg);
        l->count = 1;
        l->used = 0;
        if (l->offset == 0 && l->space > 0 && l->pids) {
            memset(l->pids, 0, sizeof *l->pids);
            l->pids->numid = 1;
            l->pids->iface = SNDRV_CTL_ELEM_IFACE_PCM;
            snprintf((char *)l->pids->name, sizeof l->pids->name, "ELD");
            l->used = 1;
        }
        return 0;
    }
    snd_ctl_elem_value probe_value;
    size_t n = g_eld_size < sizeof probe_value.value.bytes.data ? g_eld_size
                                                                : sizeof probe_value.value.bytes.data;
    if (request == SNDRV_CTL_IOCTL_ELEM_INFO) {
        auto *info = static_cast<snd_ctl_elem_info *>(arg);
        info->type = SNDRV_CTL_ELEM_TYPE_BYTES;
        info->access = SNDRV_CTL_ELEM_ACCESS_READ;
        info->count = (unsigned)n;
        return 0;
    }
    if (request == SNDRV_CTL_IOCTL_ELEM_READ) {
        if (n)
            memcpy(static_cast<snd_ctl_elem_value *>(arg)->value.bytes.data, g_eld, n);
        return 0;
    }
    return -1;
}

void ctl_close(int) {}

const mavo_au_ctl_ops k_ctl = {ctl_open, ctl_ioctl, ctl_close};

const std::string &tree()
{
    static const std::string root = [] {
        const char *tmp = getenv("TMPDIR");
        std::string t = std::string(tmp && *tmp ? tmp : P_tmpdir) + "/mavo-fuzz-eld-XXXXXX";
        if (!mkdtemp(t.data()))
            abort();
        for (const char *card : {"/card0", "/card10"})
            mkdir((t + card).c_str(), 0700);
        return t;
    }();
    // The seam keeps the pointer: give it the static's own text.
    static const bool seamed = [] {
        mavo_seam_asound_root(root.c_str());
        mavo_seam_alsa_ctl(&k_ctl);
        return true;
    }();
    (void)seamed;
    return root;
}

// A known name, or (for the last entry of a full buffer, which the probe
// cuts) a prefix of one.
bool known(const std::string &name, bool may_be_cut)
{
    for (const char *k : {"ac3", "dts", "eac3", "dtshd", "truehd"})
        if (name == k || (may_be_cut && std::string(k).compare(0, name.size(), name) == 0))
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string &root = tree();
    g_eld = data;
    g_eld_size = size;
    static const char *files[] = {"/card0/eld#0.0", "/card0/eld#1.0", "/card10/eld#0.0",
                                  "/card10/eld#10.1"};
    uint8_t layout = size ? data[0] : 0;
    int capacity = size > 1 ? data[1] % 130 : 128; // 0 and 1 included
    size_t off = size > 2 ? 2 : size;
    int nfiles = 1 + layout % 4;
    size_t chunk = (size - off) / (size_t)nfiles;
    for (int i = 0; i < 4; i++) {
        std::string path = root + files[i];
        if (i >= nfiles) {
            unlink(path.c_str());
            continue;
        }
        FILE *f = fopen(path.c_str(), "wb");
        if (!f)
            abort();
        size_t len = i == nfiles - 1 ? size - off : chunk;
        fwrite(data + off, 1, len, f);
        off += len;
        fclose(f);
    }

    char buf[130];
    memset(buf, 0x7E, sizeof buf);
    const char *out = mavo_au_eld_codecs(capacity ? buf : nullptr, capacity);
    if (capacity == 0) {
        if (strcmp(out, "") != 0)
            abort();
        return 0;
    }
    if (out != buf || strnlen(buf, (size_t)capacity) >= (size_t)capacity)
        abort();
    for (size_t i = (size_t)capacity; i < sizeof buf; i++)
        if (buf[i] != 0x7E)
            abort(); // written past the capacity
    std::string list = buf, seen = ",";
    size_t start = 0;
    while (!list.empty() && start <= list.size()) {
        size_t comma = list.find(',', start);
        std::string name = list.substr(start, comma == std::string::npos ? std::string::npos
                                                                         : comma - start);
        bool last = comma == std::string::npos;
        bool full = list.size() == (size_t)capacity - 1;
        if (!known(name, last && full) ||
            (!(last && full) && seen.find("," + name + ",") != std::string::npos))
            abort();
        seen += name + ",";
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return 0;
}
