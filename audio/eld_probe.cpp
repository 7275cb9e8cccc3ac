// SPDX-License-Identifier: MIT
// What compressed formats the connected HDMI/DisplayPort sinks accept, read
// from the ELD files the sound driver publishes under /proc/asound.
#include <dirent.h>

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

// Any thread. Cards and their ELD files are visited in natural name order
// (card2 before card10), which is the order the kernel numbers them in.
const char *mavo_au_eld_codecs(char *buf, int capacity)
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
        char card_dir[4096];
        int len = snprintf(card_dir, sizeof card_dir, "%s/%s", root, cards[i]->d_name);
        if (len > 0 && (size_t)len < sizeof card_dir)
            scan_card(card_dir, buf, capacity);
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
