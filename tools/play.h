// SPDX-License-Identifier: MIT
// `mavo play`: the playback core of the reference player. It drives the back
// end through its operation table as any host would.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "deinterlace.h"
#include "demux.h"

struct PlayOptions {
    std::string file;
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
    std::string config;             // --config JSON: further configuration keys
    std::vector<std::pair<double, double>> pauses; // --pause AT:SECONDS
    bool quiet = false;
    bool no_autorotate = false; // --no-autorotate: pictures as stored
    StreamChoice streams;       // --vid, --aid, --sid, --alang, --slang
    DeinterlaceMode deinterlace; // --deinterlace[=yadif|bwdif][,field]
};

// Plays the file; the exit status: 0 played, 1 nothing could be played,
// 3 played but a requested output (snapshot, contact sheet, frame log) could
// not be written.
int play(const PlayOptions &opt);

// `mavo play FILE [options]`.
int cmd_play(int argc, char **argv);
