// SPDX-License-Identifier: MIT
// Fuzzes the HDMI ELD probe: the input becomes up to four ELD files spread
// over two card directories of a private tree laid out like the sound
// driver's, and the probe must answer a comma list of distinct known
// format names that fits the caller's buffer (the last one cut short when the
// buffer is full), whatever the files hold.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "audio/eld_probe.h"
#include "audio/settings.h"

namespace {

const std::string &tree()
{
    static const std::string root = [] {
        const char *tmp = getenv("TMPDIR");
        std::string t = std::string(tmp && *tmp ? tmp : P_tmpdir) + "/mavo-fuzz-eld-XXXXXX";
        if (!mkdtemp(t.data()))
            abort();
        for (const char *card : {"/card0", "/card10"})
            mkdir((t + card).c_str(), 0700);
        mavo_au_test_set_asound_root(t.c_str());
        return t;
    }();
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
