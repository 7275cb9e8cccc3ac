// SPDX-License-Identifier: MIT
// `mavo play`: the playback core of the reference player. It drives the back
// end through its operation table as any host would.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <cstdio>

#include "deinterlace.h"
#include "demux.h"
#include "window_sdl.h"

// --speed and the [ ] keys: mpv's range.
constexpr double kSpeedMin = 0.01;
constexpr double kSpeedMax = 100;

// --loop and --loop-playlist without an end.
constexpr int kLoopForever = -1;

struct PlayOptions {
    std::vector<std::string> files; // as given: files, directories, playlists, "-" (stdin)
    std::string file;               // the one playing now
    std::string sub_file;  // --sub FILE: external subtitles
    bool no_subs = false;  // --no-sub
    bool untimed = false;  // --untimed: present as fast as possible
    double start = 0;      // --start T (seconds)
    double start_percent = -1; // --start P%: a share of the file's length (-1: not given)
    double length = 0;     // --length S: stop S seconds after the start (0: play to the end)
    double end = -1;       // --end T (seconds; -1: not given)
    double end_percent = -1;   // --end P%
    std::vector<double> snapshots; // --snapshot T[,T...]
    std::string snapshot_prefix = "snapshot";
    std::string contact_sheet;
    std::string frame_log;
    std::string report; // --report FILE.json
    bool stats = false;
    bool deferred = false; // --present deferred
    bool window = false;
    std::string hwdec;              // --hwdec vaapi
    std::vector<std::string> spdif; // --spdif ac3,eac3,...
    bool spdif_auto = false;        // --spdif auto: the HDMI sink's own list decides
    std::string audio_mode;         // --audio sink|virtual|off
    double volume = -1;             // --volume N (0..100, mpv's scale; -1: not given)
    bool mute = false;              // --mute
    double speed = 1;               // --speed X
    std::string config;             // --config JSON: further configuration keys
    std::vector<std::pair<double, double>> pauses; // --pause AT:SECONDS
    bool quiet = false;
    bool really_quiet = false; // --really-quiet: nothing printed but --stats
    int loop_file = 0;         // --loop=N: each file N more times (kLoopForever)
    int loop_playlist = 1;     // --loop-playlist=N: the whole list N times (kLoopForever)
    WindowPlace place;         // --geometry, --fs
    FILE *stats_out = nullptr; // where --stats prints (standard output when null)
    bool frame_log_append = false; // a later file of the list: its pictures add to the log
    bool no_autorotate = false; // --no-autorotate: pictures as stored
    StreamChoice streams;       // --vid, --aid, --sid, --alang, --slang
    DeinterlaceMode deinterlace; // --deinterlace[=yadif|bwdif][,field]
};

// Plays the files one after the other; the exit status: 0 something played,
// 1 nothing could be played, 3 played but a requested output (snapshot,
// contact sheet, frame log) could not be written.
int play(const PlayOptions &opt);

// The files a list of arguments names, in playing order: a directory gives
// its media files in name order, an .m3u/.m3u8 playlist its entries (relative
// to its folder, '#' lines skipped). A name that is neither is kept as it is
// (its failure to open is told when it plays). Says what cannot be read.
std::vector<std::string> playlist_expand(const std::vector<std::string> &args);

// `mavo play FILE [options]`.
int cmd_play(int argc, char **argv);
