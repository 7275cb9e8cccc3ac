// SPDX-License-Identifier: MIT
// Gathering and printing the back end's reports (see reports.h).
#include "reports.h"

#include <getopt.h>

#include <cstring>

#include "common.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

using json = nlohmann::ordered_json;

std::string json_text(const json &doc, int indent)
{
    // The replace handler matters because dump's default one throws on bytes that are not valid
    // UTF-8. The false keeps non-ASCII characters as they are instead of escaping them, and a
    // negative indent puts the whole document on one line.
    return doc.dump(indent, ' ', false, json::error_handler_t::replace);
}

json report_parse(const char *text)
{
    // No text becomes JSON null, which stays distinct from an empty text: that one fails to parse
    // and is kept as an empty string.
    if (!text)
        return json();
    json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded())
        return json(text);
    return doc;
}

json reports_all(mavo_instance *inst, const std::string &gl)
{
    // Zeroed first, so that the name is null, and stored as an empty string, if the call does not
    // fill the table.
    lb_backend table{};
    int version = mavo_backend(inst, &table);
    json doc = json::object();
    doc["version"] = mavo_version();
    doc["table"] = {{"name", table.name ? table.name : ""}, {"version", version}};
    // Present only when the code is not zero, and read before the report calls below, so it shows
    // the state they started from.
    if (mavo_last_error_code(inst))
        doc["last_error"] = {{"code", mavo_last_error_code(inst)},
                             {"text", mavo_last_error(inst)}};
    // Each report lives in the instance's one buffer until the next report
    // call: parse it before asking for the next.
    doc["gl"] = gl.empty() ? report_parse(mavo_gl_info_json(inst)) : report_parse(gl.c_str());
    doc["audio"] = report_parse(mavo_audio_info_json(inst));
    doc["hdmi_codecs"] = mavo_audio_hdmi_codecs(inst);
    doc["hwdec"] = report_parse(mavo_hw_info_json(inst));
    doc["overlay"] = report_parse(mavo_overlay_info_json(inst));
    doc["pending"] = report_parse(mavo_pending_info_json(inst));
    doc["stats"] = report_parse(mavo_stats_json(inst));
    return doc;
}

// Turns one value into text for a single line: strings lose their quotes, and arrays are joined by
// recursion, so [1, ["a", "b"]] becomes 1, a, b.
static std::string plain(const json &v)
{
    if (v.is_string())
        return v.get<std::string>().empty() ? "(none)" : v.get<std::string>();
    if (v.is_array()) {
        std::string out;
        for (const json &item : v)
            out += (out.empty() ? "" : ", ") + plain(item);
        return out.empty() ? "(none)" : out;
    }
    return json_text(v);
}

// Walks objects by recursion, two spaces deeper per level, so the value column moves right with
// the depth. A name longer than 18 characters pushes its value further, and an empty object prints
// just its name.
static void print_section(FILE *out, const std::string &name, const json &v, int depth)
{
    std::string pad(depth * 2, ' ');
    if (!v.is_object()) {
        fprintf(out, "%s%-18s %s\n", pad.c_str(), name.c_str(), plain(v).c_str());
        return;
    }
    fprintf(out, "%s%s\n", pad.c_str(), name.c_str());
    for (const auto &[key, value] : v.items())
        print_section(out, key, value, depth + 1);
}

void reports_print(FILE *out, const json &doc)
{
    for (const auto &[key, value] : doc.items())
        print_section(out, key, value, 0);
}

std::string report_string(const json &report, const char *key, const std::string &fallback)
{
    // The contains test has to come first, since [] on a const object needs a key that exists. A
    // value that is there but not a string comes back as JSON text: 640 gives "640" and null gives
    // "null", not the fallback.
    if (report.is_object() && report.contains(key)) {
        const json &v = report[key];
        return v.is_string() ? v.get<std::string>() : json_text(v);
    }
    return fallback;
}

long long report_int(const json &report, const char *key, long long fallback)
{
    // Text is not converted, so "640" yields the fallback; a fraction is cut, so 59.94 gives 59.
    if (report.is_object() && report.contains(key) && report[key].is_number())
        return report[key].get<long long>();
    return fallback;
}

namespace {
// Each stream of a file, as --vid, --aid and --sid take them.
int file_info(const char *path, bool as_json)
{
    AVFormatContext *fmt = nullptr;
    int r = avformat_open_input(&fmt, path, nullptr, nullptr);
    // avformat_open_input frees the context itself when it fails, so closing is needed here only
    // when the second step fails.
    if (r >= 0 && (r = avformat_find_stream_info(fmt, nullptr)) < 0)
        avformat_close_input(&fmt);
    if (r < 0) {
        say("%s: %s", path, av_error_text(r).c_str());
        return 1;
    }
    json streams = json::array();
    for (unsigned i = 0; i < fmt->nb_streams; i++) {
        const AVStream *st = fmt->streams[i];
        const AVDictionaryEntry *lang = av_dict_get(st->metadata, "language", nullptr, 0);
        const char *type = av_get_media_type_string(st->codecpar->codec_type);
        streams.push_back({{"index", i},
                           {"type", type ? type : "unknown"},
                           {"codec", avcodec_get_name(st->codecpar->codec_id)},
                           {"language", lang ? lang->value : "und"},
                           {"default", (st->disposition & AV_DISPOSITION_DEFAULT) != 0},
                           {"cover_art", (st->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0}});
    }
    // The JSON array holds copies of the strings, so the context can be closed before anything is
    // printed.
    avformat_close_input(&fmt);
    if (as_json) {
        json doc = {{"file", path}, {"streams", streams}};
        printf("%s\n", json_text(doc, 2).c_str());
        return 0;
    }
    for (const json &s : streams)
        printf("stream %d: %s %s, language %s%s%s\n", s["index"].get<int>(),
               s["type"].get<std::string>().c_str(), s["codec"].get<std::string>().c_str(),
               s["language"].get<std::string>().c_str(), s["default"].get<bool>() ? ", default" : "",
               s["cover_art"].get<bool>() ? ", cover art" : "");
    return 0;
}
} // namespace

// argv[0] is the command's name.
int cmd_info(int argc, char **argv)
{
    static const char kInfoUsage[] =
        "usage: mavo info [--json] [--config JSON]\n"
        "  every report of a fresh back end instance: what this machine supports\n"
        "       mavo info [--json] FILE\n"
        "  the file's streams: index, type, codec, language, default flag\n";
    static const option kInfoOptions[] = {
        {"json", no_argument, nullptr, 'j'},
        {"config", required_argument, nullptr, 'c'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    const char *config = "{}";
    bool as_json = false;
    // Zero makes glibc's getopt start over, including its internal state, and scan from argv[1].
    optind = 0;
    opterr = 0;
    int c;
    // The leading colon makes a missing value come back as ':' rather than '?', and opterr at zero
    // leaves the messages to say().
    while ((c = getopt_long(argc, argv, ":h", kInfoOptions, nullptr)) != -1) {
        switch (c) {
        case 'j': as_json = true; break;
        case 'c': config = optarg; break;
        case 'h': fputs(kInfoUsage, stdout); return 0;
        case 'V': printf("mavo %s\n", mavo_version()); return 0;
        case ':':
            say("info: %s needs a value", argv[optind - 1]);
            return 2;
        default:
            say("info: unknown option %s", argv[optind - 1]);
            fputs(kInfoUsage, stderr);
            return 2;
        }
    }
    // getopt_long moves operands behind the options, so `info FILE --json` works and optind is at
    // the first operand here.
    if (optind + 1 < argc) {
        say("info: takes one file (%s)", argv[optind + 1]);
        return 2;
    }
    if (optind < argc)
        return file_info(argv[optind], as_json);
    // Refused as `play --config` refuses it, rather than reporting defaults.
    json parsed = json::parse(config, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        say("info: --config is not a JSON object");
        return 2;
    }
    mavo_instance *inst = mavo_create(config);
    if (!inst) {
        say("cannot create an instance");
        return 1;
    }
    json doc = reports_all(inst, "");
    // The document owns its data, so the instance can go before printing.
    mavo_destroy(inst);
    if (as_json)
        printf("%s\n", json_text(doc, 2).c_str());
    else
        reports_print(stdout, doc);
    return 0;
}
