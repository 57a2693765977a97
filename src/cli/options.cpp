#include "cli/options.h"

#include <getopt.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>
#include <limits>

namespace tolvane {
namespace {

// What an option sets beyond a flag or a text: those that need their own
// handling.
enum class Special { kNone, kNull, kJobs, kList, kShard };

// Every option once: its short form (0 for none), its long form, whether it
// takes a value, and what it sets: a flag made true, a text set to its value,
// or a special case. getopt's short and long tables are made from it.
struct OptionEntry {
  char short_name;
  const char* long_name;
  bool takes_value;
  bool Ras2BmpOptions::*flag = nullptr;
  std::optional<std::string> Ras2BmpOptions::*text = nullptr;
  Special special = Special::kNone;
};

constexpr OptionEntry kOptions[] = {
    {'r', "recursive", false, &Ras2BmpOptions::recursive},
    {'d', "output-dir", true, nullptr, &Ras2BmpOptions::output_dir},
    {0, "files-from", true, nullptr, nullptr, Special::kList},
    {'0', "null", false, nullptr, nullptr, Special::kNull},
    {'o', "output", true, nullptr, &Ras2BmpOptions::output},
    {'n', "no-clobber", false, &Ras2BmpOptions::no_clobber},
    {'j', "jobs", true, nullptr, nullptr, Special::kJobs},
    {'q', "quiet", false, &Ras2BmpOptions::quiet},
    {0, "sync", false, &Ras2BmpOptions::sync},
    {0, "strict", false, &Ras2BmpOptions::strict},
    {0, "shard", true, nullptr, nullptr, Special::kShard},
    {0, "report", true, nullptr, &Ras2BmpOptions::report},
    {0, "stats", false, &Ras2BmpOptions::stats},
    {'h', "help", false, &Ras2BmpOptions::help},
    {'V', "version", false, &Ras2BmpOptions::version},
};

// Long options report themselves as this plus their place in kOptions,
// above every character, so that getopt's optopt tells a long option from a
// short one when it reports a mistake.
constexpr int kLongBase = 256;

std::string ShortOptions() {
  std::string text = ":";  // a missing value is reported as ':'
  for (const OptionEntry& entry : kOptions) {
    if (entry.short_name != 0) {
      text += entry.short_name;
      if (entry.takes_value) {
        text += ':';
      }
    }
  }
  return text;
}

std::vector<option> LongOptions() {
  std::vector<option> table;
  for (std::size_t i = 0; i < std::size(kOptions); ++i) {
    table.push_back({kOptions[i].long_name,
                     kOptions[i].takes_value ? required_argument : no_argument, nullptr,
                     kLongBase + static_cast<int>(i)});
  }
  table.push_back({nullptr, 0, nullptr, 0});
  return table;
}

// The option that getopt's code (a short option, or a long one's) stands for.
const OptionEntry* EntryFor(int code) {
  if (code >= kLongBase && code < kLongBase + static_cast<int>(std::size(kOptions))) {
    return &kOptions[code - kLongBase];
  }
  for (const OptionEntry& entry : kOptions) {
    if (entry.short_name != 0 && entry.short_name == code) {
      return &entry;
    }
  }
  return nullptr;
}

std::string NameOf(int code) {
  const OptionEntry* entry = EntryFor(code);
  if (code >= kLongBase && entry != nullptr) {
    return std::string("--") + entry->long_name;
  }
  return std::string("-") + static_cast<char>(code);
}

std::optional<unsigned> JobCount(const char* text) {
  unsigned value = 0;
  const char* end = text + std::strlen(text);
  const auto [stop, error] = std::from_chars(text, end, value);
  if (error != std::errc() || stop != end || value == 0) {
    return std::nullopt;
  }
  return value;
}

// Sets what one option asks for; a problem with its value is returned.
std::optional<std::string> Apply(const OptionEntry& entry, const char* value,
                                 Ras2BmpOptions& options) {
  if (entry.flag != nullptr) {
    options.*entry.flag = true;
  } else if (entry.text != nullptr) {
    options.*entry.text = value;
  } else if (entry.special == Special::kList) {
    options.files_from.emplace_back(value);  // every list counts, in order
  } else if (entry.special == Special::kNull) {
    options.list_separator = '\0';
  } else if (entry.special == Special::kJobs) {
    const std::optional<unsigned> jobs = JobCount(value);
    if (!jobs) {
      return "the number of jobs must be a whole number from 1 to " +
             std::to_string(std::numeric_limits<unsigned>::max()) + ", not '" + std::string(value) +
             "'";
    }
    options.jobs = *jobs;
  } else if (entry.special == Special::kShard) {
    options.shard = ParseShard(value);
    if (!options.shard) {
      return "'--shard' takes K/N, two whole numbers with 1 <= K <= N, not '" + std::string(value) +
             "'";
    }
  }
  return std::nullopt;
}

}  // namespace

std::string Ras2BmpHelp(unsigned most_jobs_per_processor) {
  return "Usage: ras2bmp [OPTION]... FILE.ras...\n"
         "       ras2bmp -r [OPTION]... FOLDER...\n"
         "       ras2bmp [OPTION]... --files-from LIST\n"
         "       ras2bmp [OPTION]... IN.ras -o OUT.bmp\n"
         "Convert ras pictures to 16-bit BMP files. Each FILE.ras becomes FILE.bmp\n"
         "beside it, or in the folder that -d names; an existing file of that name\n"
         "is replaced. Several files are converted at once.\n"
         "\n"
         "  -r, --recursive         convert every regular file whose name ends in .ras\n"
         "                          (in any letter case) in each FOLDER and the folders\n"
         "                          below it; other files are left alone, and symbolic\n"
         "                          links to folders are not followed\n"
         "  -d, --output-dir DIR    write the outputs into DIR (made when missing),\n"
         "                          keeping the layout below each FOLDER; a FILE given\n"
         "                          here goes to DIR/NAME.bmp, a name from a list keeps\n"
         "                          the folders it names below DIR\n"
         "      --files-from LIST   convert the files named in LIST too, one a line\n"
         "                          ('-': read the names from standard input); each\n"
         "                          LIST given counts, in the order given\n"
         "  -0, --null              the names in LIST end with a NUL byte, not a newline\n"
         "                          (as find -print0 writes them)\n"
         "  -o, --output OUT        write the picture of the one input to OUT\n"
         "                          ('-': standard output, never a terminal)\n"
         "  -n, --no-clobber        skip an input whose output exists already\n"
         "  -j, --jobs N            convert N files at once (default: one for each\n"
         "                          processor, or the control group's processor quota;\n"
         "                          -j 1: one after another; at most " +
         std::to_string(most_jobs_per_processor) +
         "\n"
         "                          for each processor, and as many as the limit on\n"
         "                          open files allows: more would only wait)\n"
         "      --sync              flush each output and its folder to the disk\n"
         "                          before it counts as done\n"
         "      --strict            fail a file that ends before its picture does\n"
         "                          (without it: a warning, the rest of it black)\n"
         "      --shard K/N         plan the whole run, but convert only share K of N\n"
         "                          (from 1), balanced by input size: N runs with the\n"
         "                          same inputs, K = 1 to N, make the tree of one run,\n"
         "                          each failure reported by one of them\n"
         "      --report FILE       write FILE, one JSON object a line for each input\n"
         "                          (of this shard): its input, output, outcome\n"
         "                          (converted, kept, failed), message and, for a\n"
         "                          failure, whether its cause is the input or the\n"
         "                          system; FILE gets its name when the run ends\n"
         "                          ('-': standard output)\n"
         "      --stats             print the summary also when standard error is not\n"
         "                          a terminal\n"
         "  -q, --quiet             print failures and warnings only, never the\n"
         "                          progress line\n"
         "  -h, --help              show this help and exit\n"
         "  -V, --version           show the version and exit\n"
         "\n"
         "An input of '-' is standard input; it needs -o. Each failure is one line,\n"
         "'ras2bmp: PATH: MESSAGE', and the other files are still converted; each\n"
         "warning is one line, 'ras2bmp: PATH: warning: ...'. When standard error is\n"
         "a terminal, a progress line and a summary are shown too (the summary\n"
         "always with --stats).\n"
         "\n"
         "Exit status: 0 when every file was converted (or skipped by -n), warnings\n"
         "or not, 1 when any failed, 2 when the command line was wrong.\n";
}

ParsedOptions ParseRas2BmpOptions(std::span<const std::string> args) {
  // getopt_long permutes argv and keeps its place in globals: it gets a
  // private copy of the words and starts afresh (optind 0) on every call.
  std::vector<std::string> words;
  words.reserve(args.size() + 1);
  words.emplace_back("ras2bmp");
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());
  const std::string short_options = ShortOptions();
  const std::vector<option> long_options = LongOptions();

  ParsedOptions parsed;
  Ras2BmpOptions& options = parsed.options;
  optind = 0;
  opterr = 0;
  for (;;) {
    const int code =
        getopt_long(argc, argv.data(), short_options.c_str(), long_options.data(), nullptr);
    if (code == -1) {
      break;
    }
    if (code == ':') {
      parsed.problem = "option '" + NameOf(optopt) + "' needs a value";
      return parsed;
    }
    if (code == '?') {
      if (optopt == 0) {
        const std::string word = argv[optind - 1];
        parsed.problem = "unknown or ambiguous option '" + word.substr(0, word.find('=')) + "'";
      } else if (optopt >= kLongBase) {
        parsed.problem = "option '" + NameOf(optopt) + "' takes no value";
      } else {
        parsed.problem = std::string("unknown option '-") + static_cast<char>(optopt) + "'";
      }
      return parsed;
    }
    if (const auto problem = Apply(*EntryFor(code), optarg, options)) {
      parsed.problem = problem;
      return parsed;
    }
  }
  // getopt_long has moved the operands, in their order, to the end of argv.
  options.inputs.assign(argv.begin() + optind, argv.end() - 1);
  if (!options.help && !options.version) {
    parsed.problem = CheckRas2BmpOptions(options);
  }
  return parsed;
}

std::optional<std::string> CheckRas2BmpOptions(const Ras2BmpOptions& options) {
  if (options.inputs.empty() && options.files_from.empty()) {
    return "no input file";
  }
  if (std::find(options.inputs.begin(), options.inputs.end(), "") != options.inputs.end()) {
    return "an input name is empty";
  }
  if (options.output && options.output->empty()) {
    return "the output name given to '-o' is empty";
  }
  if (options.output_dir && options.output_dir->empty()) {
    return "the folder name given to '-d' is empty";
  }
  if (std::find(options.files_from.begin(), options.files_from.end(), "") !=
      options.files_from.end()) {
    return "the list name given to '--files-from' is empty";
  }
  if (options.output && options.output_dir) {
    return "'-o' and '-d' cannot be used together";
  }
  if (options.report && options.report->empty()) {
    return "the file name given to '--report' is empty";
  }
  if (options.report && *options.report == "-" && options.output && *options.output == "-") {
    return "standard output ('-') cannot take both the picture and the report";
  }
  if (options.shard && options.output) {
    return "'--shard' shares the outputs of a run between runs: it cannot be used with '-o'";
  }
  if (options.output &&
      (options.inputs.size() != 1 || !options.files_from.empty() || options.recursive)) {
    return "'-o' names the output of exactly one input file";
  }
  // Standard input can be read only once: by one list or by one input.
  if (std::count(options.files_from.begin(), options.files_from.end(), "-") +
          std::count(options.inputs.begin(), options.inputs.end(), "-") >
      1) {
    return "standard input ('-') can be read only once: as one list or as one input";
  }
  // With -o there is one input and no list, so standard input is read once.
  if (!options.output &&
      std::find(options.inputs.begin(), options.inputs.end(), "-") != options.inputs.end()) {
    return "standard input ('-') needs '-o' to name its output";
  }
  return std::nullopt;
}

}  // namespace tolvane
