// SPDX-License-Identifier: MIT
// What compressed formats the connected HDMI/DisplayPort sinks accept, read
// from the ELD files the sound driver publishes under /proc/asound (HDA) and
// from the cards' "ELD" controls (HDMI audio of ARM boards has only those).
#include <dirent.h>
#include <sys/ioctl.h>
#include <sound/asound.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio/eld_probe.h"
#include "audio/settings.h"
#include "core/instance.h"
#include "core/name_list.h"

// CEA-861 audio format codes of the short audio descriptors we can pass on.
static const char *coding_name(unsigned code)
{
    switch (code) {
    case 2: return "ac3";
    case 7: return "dts";
    case 10: return "eac3";
    case 11: return "dtshd";
    case 12: return "truehd";
    default: return nullptr;
    }
}

// Appends ",name" (or "name" to an empty list), cut to the buffer.
static void list_append(char *buf, int capacity, const char *name)
{
    size_t len = strlen(buf);
    if (len + 1 >= (size_t)capacity)
        return;
    snprintf(buf + len, (size_t)capacity - len, "%s%s", len ? "," : "", name);
}

// One line of up to 255 bytes; the rest of a longer line is discarded so
// that its tail is never read as a line of its own.
static bool read_line(FILE *f, char *line, size_t size)
{
    if (!fgets(line, (int)size, f))
        return false;
    if (!strchr(line, '\n')) {
        int c;
        while ((c = fgetc(f)) != EOF && c != '\n') {
        }
    }
    return true;
}

static void scan_eld(const char *path, char *buf, int capacity)
{
    FILE *f = fopen(path, "r");
    if (!f)
        return;
    static const char KEY[] = "_coding_type";
    char line[256];
    int valid = 0;
    while (read_line(f, line, sizeof line)) {
        int v;
        if (sscanf(line, "eld_valid %d", &v) == 1) {
            valid = v;
            continue;
        }
        const char *key = strstr(line, KEY);
        if (!key || !valid)
            continue;
        const char *bracket = strchr(key + sizeof KEY - 1, '[');
        unsigned code;
        if (!bracket || sscanf(bracket, "[0x%x]", &code) != 1 || code > 12)
            continue;
        const char *name = coding_name(code);
        if (!name || mavo_list_has(buf, name, ","))
            continue;
        list_append(buf, capacity, name);
    }
    fclose(f);
}

// The ELD as the control hands it out: a 4-byte header (ELD_Ver in the top
// five bits of byte 0) and the baseline block: byte 4 holds the monitor
// name's length (low five bits), byte 5 the count of short audio descriptors
// (top four bits); the name starts at byte 20 and the 3-byte descriptors
// follow it, each with its audio format code in bits 6..3 of its first byte.
// Only the CEA-861-D version (2) has that layout; an ELD of no monitor is all
// zeros, or empty.
static void scan_eld_bytes(const uint8_t *eld, size_t size, char *buf, int capacity)
{
    static const size_t FIXED = 20;
    if (size < FIXED || (eld[0] >> 3) != 2)
        return;
    size_t name_len = eld[4] & 0x1f;
    size_t sads = eld[5] >> 4;
    if (name_len > 16)
        return;
    size_t baseline_end = 4 + (size_t)eld[2] * 4;
    size_t end = baseline_end < size ? baseline_end : size;
    for (size_t i = 0; i < sads; i++) {
        size_t at = FIXED + name_len + 3 * i;
        if (at + 3 > end)
            return;
        const char *name = coding_name((eld[at] >> 3) & 0x0f);
        if (name && !mavo_list_has(buf, name, ","))
            list_append(buf, capacity, name);
    }
}

static bool is_eld_control(const snd_ctl_elem_id &id)
{
    return id.iface == SNDRV_CTL_ELEM_IFACE_PCM && !strcmp((const char *)id.name, "ELD");
}

// One "ELD" control: a readable byte array, read whole.
static void read_eld_control(const mavo_au_ctl_ops *ops, int h, const snd_ctl_elem_id &id,
                             char *buf, int capacity)
{
    snd_ctl_elem_info info;
    memset(&info, 0, sizeof info);
    info.id.numid = id.numid;
    if (ops->ioctl(h, SNDRV_CTL_IOCTL_ELEM_INFO, &info) < 0)
        return;
    if (info.type != SNDRV_CTL_ELEM_TYPE_BYTES || !(info.access & SNDRV_CTL_ELEM_ACCESS_READ))
        return;
    snd_ctl_elem_value value;
    memset(&value, 0, sizeof value);
    value.id.numid = id.numid;
    if (ops->ioctl(h, SNDRV_CTL_IOCTL_ELEM_READ, &value) < 0)
        return;
    size_t size = info.count < sizeof value.value.bytes.data ? info.count
                                                             : sizeof value.value.bytes.data;
    scan_eld_bytes(value.value.bytes.data, size, buf, capacity);
}

// The "ELD" controls of one card's control device, listed a page at a time.
static void scan_controls(int card, char *buf, int capacity)
{
    const mavo_au_ctl_ops *ops = mavo_au_ctl();
    int h = ops->open(card);
    if (h < 0)
        return;
    snd_ctl_elem_list list;
    memset(&list, 0, sizeof list);
    if (ops->ioctl(h, SNDRV_CTL_IOCTL_ELEM_LIST, &list) == 0) {
        unsigned total = list.count;
        snd_ctl_elem_id ids[32];
        for (unsigned offset = 0; offset < total;) {
            memset(&list, 0, sizeof list);
            list.offset = offset;
            list.space = sizeof ids / sizeof ids[0];
            list.pids = ids;
            if (ops->ioctl(h, SNDRV_CTL_IOCTL_ELEM_LIST, &list) < 0 || list.used == 0)
                break;
            unsigned used = list.used < list.space ? list.used : list.space;
            for (unsigned i = 0; i < used; i++)
                if (is_eld_control(ids[i]))
                    read_eld_control(ops, h, ids[i], buf, capacity);
            offset += used;
        }
    }
    ops->close(h);
}

static int is_card(const dirent *e)
{
    return !strncmp(e->d_name, "card", 4) && e->d_name[4] >= '0' && e->d_name[4] <= '9';
}

static int is_eld(const dirent *e)
{
    return !strncmp(e->d_name, "eld#", 4);
}

static void free_list(dirent **list, int n)
{
    for (int i = 0; i < n; i++)
        free(list[i]);
    free(list);
}

static void scan_card(const char *card_dir, char *buf, int capacity)
{
    dirent **elds = nullptr;
    int n = scandir(card_dir, &elds, is_eld, versionsort);
    if (n < 0)
        return;
    for (int i = 0; i < n; i++) {
        char path[4096];
        int len = snprintf(path, sizeof path, "%s/%s", card_dir, elds[i]->d_name);
        if (len > 0 && (size_t)len < sizeof path)
            scan_eld(path, buf, capacity);
    }
    free_list(elds, n);
}

// Any thread. Cards are visited in natural name order (card2 before card10),
// which is the order the kernel numbers them in; a card's ELD files first,
// then its controls.
const char *mavo_au_eld_codecs(char *buf, int capacity)
{
    return mavo_au_eld_codecs_of(buf, capacity, -1);
}

const char *mavo_au_eld_codecs_of(char *buf, int capacity, int only_card)
{
    if (!buf || capacity <= 0)
        return "";
    buf[0] = '\0';
    const char *root = mavo_au_asound_root();
    dirent **cards = nullptr;
    int n = scandir(root, &cards, is_card, versionsort);
    if (n < 0)
        return buf;
    for (int i = 0; i < n; i++) {
        char *end = nullptr;
        long card = strtol(cards[i]->d_name + 4, &end, 10);
        bool numbered = end && *end == '\0' && card >= 0 && card < 1024;
        if (only_card >= 0 && (!numbered || card != only_card))
            continue;
        char card_dir[4096];
        int len = snprintf(card_dir, sizeof card_dir, "%s/%s", root, cards[i]->d_name);
        if (len > 0 && (size_t)len < sizeof card_dir)
            scan_card(card_dir, buf, capacity);
        if (numbered)
            scan_controls((int)card, buf, capacity);
    }
    free_list(cards, n);
    return buf;
}

// Shell's thread; not concurrently with other reports of the instance.
extern "C" MAVO_API const char *mavo_audio_hdmi_codecs(mavo_instance *inst)
{
    if (!inst)
        return "";
    char buf[128];
    mavo_au_eld_codecs(buf, sizeof buf);
    return mavo_json_out(inst, "%s", buf);
}
