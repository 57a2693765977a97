#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/shard.h"
#include "io/output_policy.h"

namespace tolvane {

// What the ras2bmp command line asks for.
struct Ras2BmpOptions {
  std::vector<std::string> inputs;        // files and folders as given; "-" is standard input
  std::optional<std::string> output;      // -o: the output of the one input; "-" is stdout
  std::optional<std::string> output_dir;  // -d
  std::vector<std::string> files_from;    // --files-from, each: a list of inputs; "-" is stdin
  char list_separator = '\n';             // -0 makes it NUL, for every list
  bool recursive = false;                 // -r
  OutputPolicy output_policy;             // -n (keep_existing), --sync
  bool quiet = false;                     // -q
  bool strict = false;                    // --strict
  unsigned jobs = 0;                      // -j; 0 until set: as many as there are processors
  enum class Format { kBmp, kPng };
  Format format = Format::kBmp;       // --format
  std::optional<int> png_level;       // --png-level 0-9; the format's default until set
  std::optional<Shard> shard;         // --shard K/N
  std::optional<std::string> report;  // --report FILE
  bool stats = false;                 // --stats
  bool help = false;
  bool version = false;
};

struct ParsedOptions {
  Ras2BmpOptions options;
  // Set when the command line is wrong: what is wrong, for the usage message.
  std::optional<std::string> problem;
};

// Parses the words after the program name with getopt_long, so options and
// files may mix, short options bundle (-rj4), and long ones take =VALUE and
// unambiguous abbreviations; then checks what they ask for together
// (CheckRas2BmpOptions), unless it is --help or --version.
ParsedOptions ParseRas2BmpOptions(std::span<const std::string> args);

// What is wrong with options that parsed: a missing input, empty names,
// -o with -d, standard input without -o or read twice, ...
std::optional<std::string> CheckRas2BmpOptions(const Ras2BmpOptions& options);

// The --help text; -j is capped at `most_jobs_per_processor` a processor.
std::string Ras2BmpHelp(unsigned most_jobs_per_processor);

}  // namespace tolvane
