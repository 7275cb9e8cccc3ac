// mavo: the reference player of the back end. `mavo play` plays a media file
// through the back end's operation table, `mavo info` prints what a fresh
// instance reports about this machine, and `mavo make-sample` writes the
// project's own test media.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "common.h"
#include "play.h"
#include "reports.h"
#include "sample_gen.h"

static const char kUsage[] =
    "usage: mavo play FILE [options]    play a media file through the back end\n"
    "       mavo info [--json] [--config JSON]\n"
    "                                   every report of a fresh instance: what this machine supports\n"
    "       mavo make-sample OUT.mkv [--seconds S] [--size WxH] [--fps N] [--video CODEC|none]\n"
    "                         [--audio CODEC|none] [--subs ass|srt|dvdsub|none] [--tone HZ]\n"
    "                                   a test pattern with a tone and subtitles\n"
    "\n"
    "play options:\n"
    "  --untimed               present every picture as fast as possible\n"
    "  --start T               start at T seconds\n"
    "  --length S              stop S seconds after the start\n"
    "  --snapshot T[,T...]     PNG files of the pictures shown at these times\n"
    "  --snapshot-prefix P     their names: P-1.png, P-2.png, ... (default: snapshot)\n"
    "  --contact-sheet F.png   twelve evenly spaced pictures on one sheet\n"
    "  --frame-log F.jsonl     the back end's log entry of every presented picture\n"
    "  --stats                 print the final statistics and every report\n"
    "  --report F.json         write them as one JSON document\n"
    "  --present direct|deferred\n"
    "                          deferred: a shell thread owns the GL context and draws\n"
    "  --window                show the video in a window (q: quit, space: pause)\n"
    "  --hwdec vaapi           decode video through the back end's hardware decoding\n"
    "  --spdif LIST|auto       pass ac3,eac3,dts,truehd through to an HDMI receiver\n"
    "  --audio sink|virtual|off\n"
    "  --sub FILE              subtitles from a file (SRT, ASS)\n"
    "  --no-sub                no subtitles\n"
    "  --pause AT:SECONDS      pause at AT for SECONDS (may be repeated)\n"
    "  --config JSON           further configuration keys of the back end\n"
    "  --quiet                 no progress line and no notes from the back end\n"
    "  --verbose               the codec libraries' warnings too\n"
    "\n"
    "exit status: 0 played; 1 nothing could be played; 2 bad usage;\n"
    "             3 played, but a requested output could not be written\n";

static int usage(FILE *out)
{
    fputs(kUsage, out);
    return out == stdout ? 0 : 2;
}

static bool parse_seconds(const char *text, double *out)
{
    char *end = nullptr;
    double v = strtod(text, &end);
    if (end == text || *end || !(v >= 0) || v > 1e7)
        return false;
    *out = v;
    return true;
}

static bool parse_list(const char *text, std::vector<std::string> &out)
{
    std::string item;
    for (const char *c = text;; c++) {
        if (*c == ',' || *c == ' ' || !*c) {
            if (!item.empty())
                out.push_back(item);
            item.clear();
            if (!*c)
                break;
        } else {
            item += *c;
        }
    }
    return !out.empty();
}

static bool parse_play(int argc, char **argv, PlayOptions &o)
{
    for (int i = 0; i < argc; i++) {
        std::string a = argv[i];
        if (a[0] != '-') {
            if (!o.file.empty()) {
                say("play: one file at a time (%s)", argv[i]);
                return false;
            }
            o.file = a;
            continue;
        }
        // Options without a value.
        if (a == "--untimed")
            o.untimed = true;
        else if (a == "--stats")
            o.stats = true;
        else if (a == "--window")
            o.window = true;
        else if (a == "--no-sub")
            o.no_subs = true;
        else if (a == "--quiet")
            o.quiet = true;
        else if (a == "--verbose")
            av_log_set_level(AV_LOG_WARNING);
        else {
            if (i + 1 >= argc) {
                say("play: %s needs a value", a.c_str());
                return false;
            }
            const char *v = argv[++i];
            bool ok = true;
            if (a == "--start")
                ok = parse_seconds(v, &o.start);
            else if (a == "--length")
                ok = parse_seconds(v, &o.length);
            else if (a == "--snapshot") {
                std::vector<std::string> times;
                ok = parse_list(v, times);
                for (const std::string &t : times) {
                    double s = 0;
                    ok = ok && parse_seconds(t.c_str(), &s);
                    o.snapshots.push_back(s);
                }
            } else if (a == "--snapshot-prefix")
                o.snapshot_prefix = v;
            else if (a == "--contact-sheet")
                o.contact_sheet = v;
            else if (a == "--frame-log")
                o.frame_log = v;
            else if (a == "--report")
                o.report = v;
            else if (a == "--present") {
                ok = !strcmp(v, "direct") || !strcmp(v, "deferred");
                o.deferred = !strcmp(v, "deferred");
            } else if (a == "--hwdec") {
                ok = !strcmp(v, "vaapi") || !strcmp(v, "no");
                o.hwdec = strcmp(v, "no") ? v : "";
            } else if (a == "--spdif") {
                o.spdif_auto = !strcmp(v, "auto");
                if (!o.spdif_auto)
                    ok = parse_list(v, o.spdif);
            } else if (a == "--audio") {
                ok = !strcmp(v, "sink") || !strcmp(v, "virtual") || !strcmp(v, "off");
                o.audio_mode = v;
            } else if (a == "--sub")
                o.sub_file = v;
            else if (a == "--pause") {
                double at, seconds;
                const char *colon = strchr(v, ':');
                ok = colon && parse_seconds(std::string(v, colon).c_str(), &at) &&
                     parse_seconds(colon + 1, &seconds);
                if (ok)
                    o.pauses.push_back({at, seconds});
            } else if (a == "--config")
                o.config = v;
            else {
                say("play: unknown option %s", a.c_str());
                return false;
            }
            if (!ok) {
                say("play: bad value for %s: %s", a.c_str(), v);
                return false;
            }
        }
    }
    if (o.file.empty()) {
        say("play: which file?");
        return false;
    }
    std::sort(o.pauses.begin(), o.pauses.end());
    return true;
}

int cmd_play(int argc, char **argv)
{
    PlayOptions o;
    if (!parse_play(argc, argv, o)) {
        fputs("(mavo --help lists the options)\n", stderr);
        return 2;
    }
    return play(o);
}

int main(int argc, char **argv)
{
    // The codec libraries' own messages are for debugging them; the player
    // says in one line what went wrong (--verbose shows them).
    av_log_set_level(AV_LOG_QUIET);
    if (argc < 2)
        return usage(stderr);
    std::string cmd = argv[1];
    if (cmd == "play")
        return cmd_play(argc - 2, argv + 2);
    if (cmd == "info")
        return cmd_info(argc - 2, argv + 2);
    if (cmd == "make-sample")
        return cmd_make_sample(argc - 2, argv + 2);
    if (cmd == "--help" || cmd == "-h" || cmd == "help")
        return usage(stdout);
    say("unknown command %s", cmd.c_str());
    return usage(stderr);
}
