// SPDX-License-Identifier: MIT
// The back end's reports, gathered: readable for a person, or one JSON
// document for a program.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "mavo/mavo.h"

// A report text parsed; a text that is not JSON is kept as a string so that
// nothing the back end says is lost.
nlohmann::ordered_json report_parse(const char *text);

// Every report of the instance, by name, in the order `mavo info` prints them.
// `gl` replaces the GL report when it had to be taken on another thread
// (deferred presentation); empty: taken here.
nlohmann::ordered_json reports_all(mavo_instance *inst, const std::string &gl);

// A document as JSON text; bytes that are not UTF-8 (a file name, a text of
// the configuration) are replaced rather than stopping the program.
std::string json_text(const nlohmann::ordered_json &doc, int indent = -1);

// Prints a document of reports as indented "key  value" lines.
void reports_print(FILE *out, const nlohmann::ordered_json &doc);

// One value of a report, or `fallback` when it is absent.
std::string report_string(const nlohmann::ordered_json &report, const char *key,
                          const std::string &fallback);
long long report_int(const nlohmann::ordered_json &report, const char *key, long long fallback);

// `mavo info [--json] [--config JSON]`.
int cmd_info(int argc, char **argv);
