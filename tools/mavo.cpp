// SPDX-License-Identifier: MIT
// mavo: the reference player of the back end. `mavo play` plays a media file
// through the back end's operation table, `mavo info` prints what a fresh
// instance reports about this machine, and `mavo make-sample` writes the
// project's own test media.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <algorithm>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "common.h"
#include "mavo/mavo.h"
#include "play.h"
#include "reports.h"
#include "sample_gen.h"

// Turns the command line into a call of one command and that command's result into the exit status
// of the process. main picks the command by its first argument. For play, parse_play scans the
// options with getopt_long and fills a PlayOptions through the small parse functions, and cmd_play
// hands it to play() only when the scan returns 0. The parse functions just return false on bad
// text; a single check after the switch prints the message. getopt's globals (optarg, optind,
// optopt) are shared state, so option_text must be called before the scan goes on.
static const char kUsage[] =
    "usage: mavo play FILE... [options] play media files through the back end, one after\n"
    "                                   the other: files, directories, .m3u playlists, - (stdin)\n"
    "       mavo info [--json] [--config JSON]\n"
    "       mavo info [--json] FILE        list the streams of a file\n"
    "                                   every report of a fresh instance: what this machine supports\n"
    "       mavo make-sample OUT.mkv [--seconds S] [--size WxH] [--fps N] [--video CODEC|none]\n"
    "                         [--audio CODEC|none] [--subs ass|srt|dvdsub|none] [--tone HZ]\n"
    "                                   a test pattern with a tone and subtitles\n"
    "\n"
    "play options:\n"
    "  --untimed               present every picture as fast as possible\n"
    "  --start T               start at T: seconds, [[H:]M:]S[.s] or a percentage (50%)\n"
    "  --end T                 stop at T (the same forms)\n"
    "  --length S              stop S seconds after the start\n"
    "  --snapshot T[,T...]     PNG files of the pictures shown at these times\n"
    "  --snapshot-prefix P     their names: P-1.png, P-2.png, ... (default: snapshot)\n"
    "  --contact-sheet F.png   twelve evenly spaced pictures on one sheet\n"
    "  --frame-log F.jsonl     the back end's log entry of every presented picture\n"
    "  --stats                 print the final statistics and every report\n"
    "  --report F.json         write them as one JSON document\n"
    "  --present direct|deferred\n"
    "                          deferred: a shell thread owns the GL context and draws\n"
    "  --window                show the video in a window (space/p: pause, arrows and\n"
    "                          wheel: seek, f: fullscreen, s: screenshot, 9/0: volume,\n"
    "                          m: mute, [/]: slower/faster, backspace: speed 1,\n"
    "                          #: next audio track, j: next subtitles (and off), q: quit)\n"
    "  --fs                    the window fills the screen (implies --window)\n"
    "  --geometry WxH[+X+Y]    the window's size and place (implies --window)\n"
    "  --loop[=N|inf]          play each file N more times (no value: until quit)\n"
    "  --loop-playlist[=N|inf] play the whole list N times (no value: until quit)\n"
    "  --hwdec vaapi           decode video through the back end's hardware decoding\n"
    "  --spdif LIST|auto       pass ac3,eac3,dts,truehd through to an HDMI receiver\n"
    "  --audio sink|virtual|off\n"
    "  --volume N              sound at N of 100 (mpv's scale: the gain is (N/100)^3)\n"
    "  --mute[=yes|no]         start muted\n"
    "  --speed X               play X times as fast (0.01 to 100), the sound at its pitch\n"
    "  --sub FILE              subtitles from a file (SRT, ASS)\n"
    "  --no-sub                no subtitles\n"
    "  --no-autorotate         show pictures as stored, not turned as the file says\n"
    "  --vid N|no, --aid N|no, --sid N|no\n"
    "                          the video, audio, subtitle stream (an index `mavo info FILE` lists)\n"
    "  --alang L[,L...], --slang L[,L...]\n"
    "                          audio, subtitles in the first of these languages the file has\n"
    "  --deinterlace[=yadif|bwdif][,field]\n"
    "                          deinterlace pictures flagged interlaced (yadif by default),\n"
    "                          a picture per frame, or per field with ,field\n"
    "  --pause AT:SECONDS      pause at AT for SECONDS (may be repeated)\n"
    "  --config JSON           further configuration keys of the back end\n"
    "  --quiet                 no progress line and no notes from the back end\n"
    "  --really-quiet          print nothing at all but what was asked for (--stats)\n"
    "  --verbose               the codec libraries' warnings too\n"
    "\n"
    "  --help, --version\n"
    "\n"
    "Options take their value as the next argument or after '=' (--start=2);\n"
    "\"--\" ends the options, for a file whose name begins with '-'.\n"
    "\n"
    "exit status: 0 played (any of the files); 1 nothing could be played; 2 bad usage;\n"
    "             3 played, but a requested output could not be written\n";

// The stream decides the exit status: help that was asked for goes to stdout and counts as
// success, help shown because of a mistake goes to stderr and gives 2, the "bad usage" status the
// text itself promises.
static int usage(FILE *out)
{
    // Written with fputs because the text holds percent signs ("50%"), which printf would read as
    // conversions.
    fputs(kUsage, out);
    return out == stdout ? 0 : 2;
}

// A time as people type it: seconds ("90", "1.5") or [[H:]M:]S[.s] ("1:30",
// "1:02:03.5"); minutes and seconds after a colon are below 60.
static bool parse_seconds(const char *text, double *out)
{
    double total = 0;
    int fields = 0;
    const char *c = text;
    // Each turn reads one field and the separator after it; the loop is left at the end of the
    // text or with false at the first thing that does not fit.
    for (;;) {
        // strtod alone would skip blanks and take a sign, "inf" or "nan", so the first character
        // of every field must be a digit. This also refuses an empty text, "1::2" and a colon at
        // the end.
        if (*c < '0' || *c > '9')
            return false; // no sign, no blank, no empty field
        char *end = nullptr;
        double v = strtod(c, &end);
        if (end == c || !(v >= 0))
            return false;
        // The first field has no such limit, so "90:00" is accepted and gives 5400 s, while "1:75"
        // is refused.
        if (fields > 0 && v >= 60)
            return false;
        // The fields read so far move up by a factor of 60 before the new one is added.
        // "1:02:03.5" goes 1, then 1 * 60 + 2 = 62, then 62 * 60 + 3.5 = 3723.5 s.
        total = total * 60 + v;
        fields++;
        if (*end == '\0')
            break;
        // Only the last field may have a fraction.
        if (*end != ':' || fields == 3 || memchr(c, '.', (size_t)(end - c)))
            return false;
        c = end + 1;
    }
    // The limit also catches the infinity strtod returns for a number too large for a double. The
    // result is stored only after this last check, so a caller's value is unchanged when the text
    // is refused.
    if (total > 1e7)
        return false;
    *out = total;
    return true;
}

// A time or a share of the file's length ("50%"), which the player resolves
// once it knows the length.
static bool parse_position(const char *text, double *seconds, double *percent)
{
    // Exactly one of the two forms is recorded. A percentage sets the seconds to 0, and a time
    // sets the percentage to -1, so a caller must look at the percentage first: it is negative
    // when the seconds count. A lone "%" is too short for the first form and fails as a time.
    size_t n = strlen(text);
    if (n > 1 && text[n - 1] == '%') {
        std::string number(text, n - 1);
        char *end = nullptr;
        double v = strtod(number.c_str(), &end);
        // The digit test comes after strtod but is still needed, as strtod accepts signs, blanks,
        // "inf" and "nan". *end is not zero when something stands between the number and the
        // percent sign, as in "50x%".
        if (number[0] < '0' || number[0] > '9' || *end || !(v >= 0) || v > 100)
            return false;
        *percent = v;
        *seconds = 0;
        return true;
    }
    *percent = -1;
    return parse_seconds(text, seconds);
}

static bool parse_list(const char *text, std::vector<std::string> &out)
{
    // Items end at a comma or a blank, and empty ones are dropped, so "en,,de" gives "en" and
    // "de". The items are appended to what `out` already holds: an option given twice adds to its
    // list instead of replacing it.
    std::string item;
    for (const char *c = text;; c++) {
        // The terminating zero is treated as a separator too, so the last item is stored by the
        // same code before the loop ends.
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

// The long options of `mavo play`; those with a value take it as the next
// argument or after '=' (getopt_long), and "--" ends the options.
enum PlayOpt {
    // The values start at 256, above every character, so they cannot collide with what getopt_long
    // returns for 'h', ':' or '?'. option_text relies on the same border to tell a short option's
    // letter from a long option.
    kUntimed = 256, kStats, kWindow, kNoSub, kNoAutorotate, kQuiet, kVerbose, kHelp, kVersion, kStart, kLength, kEnd,
    kSnapshot, kSnapshotPrefix, kContactSheet, kFrameLog, kReport, kPresent, kHwdec, kSpdif,
    kAudio, kSub, kPause, kConfig, kVid, kAid, kSid, kAlang, kSlang, kDeinterlace,
    kLoop, kLoopPlaylist, kFs, kGeometry, kReallyQuiet,
    kVolume, kMute, kSpeed,
};

// An option marked optional_argument gets a value only when it is joined with '='. In "--loop 3"
// the option has no value and 3 is taken as a file name, so the cases for these options must cope
// with a null value. The entry of zeros ends the table for getopt_long.
static const option kPlayOptions[] = {
    {"untimed", no_argument, nullptr, kUntimed},
    {"stats", no_argument, nullptr, kStats},
    {"window", no_argument, nullptr, kWindow},
    {"no-sub", no_argument, nullptr, kNoSub},
    {"no-autorotate", no_argument, nullptr, kNoAutorotate},
    {"quiet", no_argument, nullptr, kQuiet},
    {"verbose", no_argument, nullptr, kVerbose},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {"start", required_argument, nullptr, kStart},
    {"length", required_argument, nullptr, kLength},
    {"end", required_argument, nullptr, kEnd},
    {"snapshot", required_argument, nullptr, kSnapshot},
    {"snapshot-prefix", required_argument, nullptr, kSnapshotPrefix},
    {"contact-sheet", required_argument, nullptr, kContactSheet},
    {"frame-log", required_argument, nullptr, kFrameLog},
    {"report", required_argument, nullptr, kReport},
    {"present", required_argument, nullptr, kPresent},
    {"hwdec", required_argument, nullptr, kHwdec},
    {"spdif", required_argument, nullptr, kSpdif},
    {"audio", required_argument, nullptr, kAudio},
    {"sub", required_argument, nullptr, kSub},
    {"pause", required_argument, nullptr, kPause},
    {"config", required_argument, nullptr, kConfig},
    {"vid", required_argument, nullptr, kVid},
    {"aid", required_argument, nullptr, kAid},
    {"sid", required_argument, nullptr, kSid},
    {"alang", required_argument, nullptr, kAlang},
    {"slang", required_argument, nullptr, kSlang},
    {"deinterlace", optional_argument, nullptr, kDeinterlace},
    {"loop", optional_argument, nullptr, kLoop},
    {"loop-playlist", optional_argument, nullptr, kLoopPlaylist},
    {"fs", no_argument, nullptr, kFs},
    {"geometry", required_argument, nullptr, kGeometry},
    {"really-quiet", no_argument, nullptr, kReallyQuiet},
    {"volume", required_argument, nullptr, kVolume},
    {"mute", optional_argument, nullptr, kMute},
    {"speed", required_argument, nullptr, kSpeed},
    {nullptr, 0, nullptr, 0},
};

// A stream index as `mavo info FILE` lists it, or "no".
static bool parse_stream(const char *v, int *out)
{
    if (!strcmp(v, "no")) {
        *out = kNoStream;
        return true;
    }
    char *end = nullptr;
    long n = strtol(v, &end, 10);
    // The test of *v is for an empty text, where strtol stops at once and *end is zero as well.
    // Negative numbers are refused so that kNoStream (-1) and kAutoStream (-2) cannot be typed as
    // indices. Whether the file has such a stream is only known once it is open; demux_open checks
    // that.
    if (!*v || *end || n < 0 || n > 65535)
        return false;
    *out = (int)n;
    return true;
}

// A repeat count: N, "inf" (kLoopForever), or none given (also forever, as
// --loop alone means); "no" is 0.
static bool parse_count(const char *v, int *out)
{
    // The null test must come first: v is null when the option stands without a value, and strcmp
    // may not be given null.
    if (!v || !strcmp(v, "inf") || !strcmp(v, "yes")) {
        *out = kLoopForever;
        return true;
    }
    if (!strcmp(v, "no")) {
        *out = 0;
        return true;
    }
    char *end = nullptr;
    long n = strtol(v, &end, 10);
    // strtol returns the largest long when the digits overflow, so the upper limit refuses those
    // as well. The digit test keeps out signs, blanks and the empty text.
    if (*v < '0' || *v > '9' || *end || n > 1000000)
        return false;
    *out = (int)n;
    return true;
}

// One number of --geometry: digits, as many as an int holds.
static bool parse_int(const char *&c, int *out)
{
    // `c` is moved past the number only on success, so parse_geometry can go on reading at the
    // character that follows. An overflowing number comes back from strtol as the largest long and
    // fails the limit below.
    if (*c < '0' || *c > '9')
        return false;
    char *end = nullptr;
    long n = strtol(c, &end, 10);
    if (n > 100000)
        return false;
    *out = (int)n;
    c = end;
    return true;
}

// WxH, +X+Y or both (WxH+X+Y); an offset after '-' counts from the right or
// bottom edge of the screen.
static bool parse_geometry(const char *v, WindowPlace &g)
{
    // "640x480-10+20" gives w 640 and h 480, then from_right with x 10, then y 20 from the top,
    // and sets placed. Fields of `g` may already be filled when false is returned; parse_play then
    // gives up, so they are not used.
    const char *c = v;
    if (*c >= '0' && *c <= '9') {
        // The tests run from left to right and each moves `c` on, so their order is the grammar:
        // width, 'x', height. The sizes are compared last, once both have been read.
        if (!parse_int(c, &g.w) || *c++ != 'x' || !parse_int(c, &g.h) || g.w < 1 || g.h < 1)
            return false;
    }
    if (*c == '+' || *c == '-') {
        // The sign is kept apart from the number because "-0" (flush with the right edge) and "+0"
        // (flush with the left) have the same value.
        g.from_right = *c++ == '-';
        if (!parse_int(c, &g.x) || (*c != '+' && *c != '-'))
            return false;
        g.from_bottom = *c++ == '-';
        if (!parse_int(c, &g.y))
            return false;
        g.placed = true;
    }
    // Anything left over makes the text invalid, as in "640x480z". The second test refuses an
    // empty text, which would otherwise pass with nothing read.
    return *c == '\0' && c != v;
}

static int version()
{
    printf("mavo %s\n", mavo_version());
    return 0;
}

// The argument getopt_long stopped at, as the person wrote it. A long option
// has been stepped over; an unknown letter inside a group ("-ss") has not
// (optind still names its argument), and the file names getopt has stepped
// over meanwhile stand before optind, so optind - 1 may be one of them.
static std::string option_text(int argc, char **argv)
{
    // Only a short option's letter lies between 0 and 256 in optopt. The argument at optind is
    // taken when it is a group of short options that contains this letter; otherwise the one
    // before it was the last to be scanned.
    if (optopt > 0 && optopt < 256 && optind < argc && argv[optind][0] == '-' &&
        argv[optind][1] != '-' && strchr(argv[optind] + 1, optopt))
        return argv[optind];
    const char *a = optind > 0 ? argv[optind - 1] : nullptr;
    return a ? a : "?";
}

static const char *option_name(int id)
{
    // Looks the name up from the value, so a message shows the full name even when the option was
    // typed as an abbreviation, which getopt_long accepts. The name test skips the closing entry
    // of the table.
    for (const option &o : kPlayOptions)
        if (o.name && o.val == id)
            return o.name;
    return "?";
}

// Reads the options of `mavo play` into `o`: 0 to play, or the exit status
// (0 after --help or --version, 2 for bad usage).
static int parse_play(int argc, char **argv, PlayOptions &o)
{
    optind = 0; // a fresh scan
    opterr = 0; // the messages below say it in the player's words
    int c;
    // The colon at the start of ":h" makes getopt_long return ':' for a missing value instead of
    // '?', which is how the two messages at the end of the switch are told apart.
    while ((c = getopt_long(argc, argv, ":h", kPlayOptions, nullptr)) != -1) {
        const char *v = optarg;
        // A case clears `ok` to refuse its value. Whatever it has stored in `o` by then does not
        // matter, because the scan ends with status 2 below.
        bool ok = true;
        switch (c) {
        case kUntimed: o.untimed = true; break;
        case kStats: o.stats = true; break;
        case kWindow: o.window = true; break;
        case kNoSub: o.no_subs = true; break;
        case kNoAutorotate: o.no_autorotate = true; break;
        case kVid: ok = parse_stream(v, &o.streams.vid); break;
        case kAid: ok = parse_stream(v, &o.streams.aid); break;
        case kSid: ok = parse_stream(v, &o.streams.sid); break;
        case kAlang: ok = parse_list(v, o.streams.alang); break;
        case kSlang: ok = parse_list(v, o.streams.slang); break;
        case kDeinterlace: ok = deinterlace_parse(v, o.deinterlace); break;
        case kQuiet: o.quiet = true; break;
        case kReallyQuiet: o.quiet = o.really_quiet = true; break;
        case kLoop: ok = parse_count(v, &o.loop_file); break;
        case kLoopPlaylist: ok = parse_count(v, &o.loop_playlist); break;
        case kFs: o.window = o.place.fullscreen = true; break;
        case kGeometry: o.window = true; ok = parse_geometry(v, o.place); break;
        case kVerbose: av_log_set_level(AV_LOG_WARNING); break;
        case 'h':
        // -1 tells cmd_play that the answer has been printed and there is nothing to play. The
        // scan stops here, so options after --help are not looked at, while a bad one before it
        // has already ended with 2.
        case kHelp: usage(stdout); return -1;
        case kVersion: version(); return -1;
        case kStart: ok = parse_position(v, &o.start, &o.start_percent); break;
        case kLength: ok = parse_seconds(v, &o.length); break;
        case kEnd: ok = parse_position(v, &o.end, &o.end_percent); break;
        case kSnapshot: {
            std::vector<std::string> times;
            ok = parse_list(v, times);
            // After the first bad time `ok` stays false and the remaining ones are no longer
            // parsed. Times are added in the order given, and a second --snapshot adds to the
            // first.
            for (const std::string &t : times) {
                double s = 0;
                ok = ok && parse_seconds(t.c_str(), &s);
                o.snapshots.push_back(s);
            }
            break;
        }
        case kSnapshotPrefix: o.snapshot_prefix = v; break;
        case kContactSheet: o.contact_sheet = v; break;
        case kFrameLog: o.frame_log = v; break;
        case kReport: o.report = v; break;
        case kPresent:
            // Both lines are needed: the second alone would quietly take a misspelt value for
            // "direct".
            ok = !strcmp(v, "direct") || !strcmp(v, "deferred");
            o.deferred = !strcmp(v, "deferred");
            break;
        case kHwdec:
            ok = !strcmp(v, "vaapi") || !strcmp(v, "no");
            o.hwdec = strcmp(v, "no") ? v : "";
            break;
        case kSpdif:
            o.spdif_auto = !strcmp(v, "auto");
            // "auto" is not an item of the list, so parse_list is left out for it. The names in a
            // list are not compared with the known codecs here.
            if (!o.spdif_auto)
                ok = parse_list(v, o.spdif);
            break;
        case kAudio:
            ok = !strcmp(v, "sink") || !strcmp(v, "virtual") || !strcmp(v, "off");
            o.audio_mode = v;
            break;
        case kVolume: {
            char *end = nullptr;
            o.volume = v ? strtod(v, &end) : -1;
            // `end != v` refuses a text with no number and `!*end` one with something after it. A
            // "nan" gets through strtod but fails both comparisons, so it is refused too.
            ok = v && end != v && !*end && o.volume >= 0 && o.volume <= 100;
            break;
        }
        case kSpeed: {
            char *end = nullptr;
            o.speed = strtod(v, &end);
            // The same checks as for the volume, with the limits the player itself defines.
            ok = end != v && !*end && o.speed >= kSpeedMin && o.speed <= kSpeedMax;
            break;
        }
        case kMute:
            // Without a value the option means yes; v is null then, so each strcmp stands behind a
            // null test.
            ok = !v || !strcmp(v, "yes") || !strcmp(v, "no");
            o.mute = !v || !strcmp(v, "yes");
            break;
        case kSub: o.sub_file = v; break;
        case kPause: {
            double at, seconds;
            // The first colon ends AT, so AT is given in plain seconds: "90:5" pauses at 90 s for
            // 5 s. The length after it may itself hold colons.
            const char *colon = strchr(v, ':');
            ok = colon && parse_seconds(std::string(v, colon).c_str(), &at) &&
                 parse_seconds(colon + 1, &seconds);
            // `at` and `seconds` have no value until both parses have succeeded, so they may be
            // read only under this test.
            if (ok)
                o.pauses.push_back({at, seconds});
            break;
        }
        case kConfig: o.config = v; break;
        case ':':
            say("play: %s needs a value", option_text(argc, argv).c_str());
            return 2;
        default:
            say("play: unknown option %s", option_text(argc, argv).c_str());
            return 2;
        }
        // `c` is still the option's value from the table here, which option_name needs. `v` can be
        // null for options whose value is optional, and "%s" must not be given null.
        if (!ok) {
            say("play: bad value for --%s: %s", option_name(c), v ? v : "");
            return 2;
        }
    }
    // The files, wherever they stood among the options (or after "--").
    for (int i = optind; i < argc; i++)
        o.files.push_back(argv[i]);
    // A lone "-" is not an option to getopt, so standard input arrives among the files like any
    // other name.
    if (o.files.empty()) {
        say("play: which file?");
        return 2;
    }
    // --pause may be repeated in any order on the command line; the list is handed on sorted.
    std::sort(o.pauses.begin(), o.pauses.end());
    // Compared only when both ends are times, as a percentage needs the file's length. The
    // percentage tests matter because parse_position stores 0 seconds with a percentage: "--end
    // 50%" would otherwise look like an end at 0 s. Equal times are refused too, so "--start 10
    // --end 10" ends with 2.
    if (o.end_percent < 0 && o.end >= 0 && o.start_percent < 0 && o.end <= o.start) {
        say("play: --end %.3f s is not after --start %.3f s", o.end, o.start);
        return 2;
    }
    return 0;
}

// argv[0] is the command's name.
int cmd_play(int argc, char **argv)
{
    PlayOptions o;
    int r = parse_play(argc, argv, o);
    // A negative result means that help or the version was printed, which is a success for the
    // shell.
    if (r < 0)
        return 0;
    if (r != 0) {
        // parse_play has already said what is wrong; this adds where to look and goes to stderr
        // with it.
        fputs("(mavo play --help lists the options)\n", stderr);
        return r;
    }
    return play(o);
}

// Dispatches on argv[1] and returns the command's result as the exit status. The log level is set
// before any command runs because --verbose raises it later, during parse_play; set afterwards, it
// would undo that option.
int main(int argc, char **argv)
{
    // The codec libraries' own messages are for debugging them; the player
    // says in one line what went wrong (--verbose shows them).
    av_log_set_level(AV_LOG_QUIET);
    if (argc < 2)
        return usage(stderr);
    std::string cmd = argv[1];
    // The arguments are shifted by one so that "play" takes the place of the program's name, which
    // getopt_long skips.
    if (cmd == "play")
        return cmd_play(argc - 1, argv + 1);
    if (cmd == "info")
        return cmd_info(argc - 1, argv + 1);
    // Unlike the other two, this command gets only its own arguments, without its name in front,
    // hence the shift by two.
    if (cmd == "make-sample")
        return cmd_make_sample(argc - 2, argv + 2);
    if (cmd == "--help" || cmd == "-h" || cmd == "help")
        return usage(stdout);
    if (cmd == "--version")
        return version();
    say("unknown command %s", cmd.c_str());
    return usage(stderr);
}
