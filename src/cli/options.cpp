#include "cli/options.h"

#include <getopt.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>
#include <limits>

#include "bitmap/png_format.h"

namespace tolvane {
namespace {

// What an option sets beyond a flag or a text: those that need their own
// handling.
enum class Special { kNone, kNull, kJobs, kList, kFormat, kPngLevel, kShard };

// Every option once: its short form (0 for none), its long form, the name
// of its value (null for none), what it sets (a flag made true, a text set
// to its value, or a special case) and its lines in --help, where "%J"
// stands for the most jobs a processor and "%L" for the default PNG level. getopt's short and long
// tables and the option lines of --help are made from it.
struct OptionEntry {
  char short_name;
  const char* long_name;
  const char* value_name;
  bool Ras2BmpOptions::*flag = nullptr;
  std::optional<std::string> Ras2BmpOptions::*text = nullptr;
  Special special = Special::kNone;
  const char* help = "";
  bool OutputPolicy::*policy_flag = nullptr;  // a flag of the output policy made true

  bool TakesValue() const { return value_name != nullptr; }
};

constexpr OptionEntry kOptions[] = {
    {'r', "recursive", nullptr, &Ras2BmpOptions::recursive, nullptr, Special::kNone,
     "convert every regular file whose name ends in .ras\n"
     "(in any letter case) in each FOLDER and the folders\n"
     "below it; other files are left alone, and symbolic\n"
     "links to folders are not followed"},
    {'d', "output-dir", "DIR", nullptr, &Ras2BmpOptions::output_dir, Special::kNone,
     "write the outputs into DIR (made when missing),\n"
     "keeping the layout below each FOLDER; a FILE given\n"
     "here goes to DIR/NAME.bmp, a name from a list keeps\n"
     "the folders it names below DIR"},
    {0, "files-from", "LIST", nullptr, nullptr, Special::kList,
     "convert the files named in LIST too, one a line\n"
     "('-': read the names from standard input); each\n"
     "LIST given counts, in the order given"},
    {'0', "null", nullptr, nullptr, nullptr, Special::kNull,
     "the names in LIST end with a NUL byte, not a newline\n"
     "(as find -print0 writes them)"},
    {'o', "output", "OUT", nullptr, &Ras2BmpOptions::output, Special::kNone,
     "write the picture of the one input to OUT\n"
     "('-': standard output, never a terminal)"},
    {'n', "no-clobber", nullptr, nullptr, nullptr, Special::kNone,
     "skip an input whose output exists already", &OutputPolicy::keep_existing},
    {0, "format", "FORMAT", nullptr, nullptr, Special::kFormat,
     "write 'bmp' (the default, whatever -o names) or\n"
     "'png': 8-bit RGB, each channel widened by repeating\n"
     "its top bits, with an sBIT chunk of 5, 6, 5 that\n"
     "says which bits are the picture's; exact, and the\n"
     "same bytes for the same input on every run"},
    {0, "png-level", "N", nullptr, nullptr, Special::kPngLevel,
     "PNG compression from 0 (stored: fastest, largest)\n"
     "to 9 (smallest, slowest); default %L; a large\n"
     "picture is compressed on up to -j processors at\n"
     "once (8 at most), in blocks joined into one stream"},
    {'j', "jobs", "N", nullptr, nullptr, Special::kJobs,
     "convert N files at once (default: one for each\n"
     "processor, or the control group's processor\n"
     "quota; -j 1: one after another; at most %J for\n"
     "each processor, and as many as the limit on open\n"
     "files allows: more would only wait)"},
    {0, "sync", nullptr, nullptr, nullptr, Special::kNone,
     "flush each output and its folder to the disk\n"
     "before it counts as done",
     &OutputPolicy::sync},
    {0, "strict", nullptr, &Ras2BmpOptions::strict, nullptr, Special::kNone,
     "fail a file that ends before its picture does\n"
     "(without it: a warning, the rest of it black)"},
    {0, "shard", "K/N", nullptr, nullptr, Special::kShard,
     "plan the whole run, but convert only share K of N\n"
     "(from 1), balanced by input size: N runs with the\n"
     "same inputs, K = 1 to N, make the tree of one run,\n"
     "each failure reported by one of them"},
    {0, "report", "FILE", nullptr, &Ras2BmpOptions::report, Special::kNone,
     "write FILE, one JSON object a line for each input\n"
     "(of this shard): its input, output, outcome\n"
     "(converted, kept, failed), message and, for a\n"
     "failure, whether its cause is the input or the\n"
     "system; FILE gets its name when the run ends\n"
     "('-': standard output)"},
    {0, "stats", nullptr, &Ras2BmpOptions::stats, nullptr, Special::kNone,
     "print the summary also when standard error is not\n"
     "a terminal"},
    {'q', "quiet", nullptr, &Ras2BmpOptions::quiet, nullptr, Special::kNone,
     "print failures and warnings only, never the\n"
     "progress line"},
    {'h', "help", nullptr, &Ras2BmpOptions::help, nullptr, Special::kNone,
     "show this help and exit"},
    {'V', "version", nullptr, &Ras2BmpOptions::version, nullptr, Special::kNone,
     "show the version and exit"},
};

// The column where the help of each option starts.
constexpr std::size_t kHelpColumn = 26;

// "  -d, --output-dir DIR    write the outputs ...", one line for each of
// the entry's help lines, the later ones indented to the same column.
std::string HelpLinesOf(const OptionEntry& entry, unsigned most_jobs_per_processor) {
  std::string lines =
      entry.short_name != 0 ? std::string("  -") + entry.short_name + ", " : std::string(6, ' ');
  lines += std::string("--") + entry.long_name;
  if (entry.TakesValue()) {
    lines += std::string(" ") + entry.value_name;
  }
  lines.resize(std::max(lines.size() + 1, kHelpColumn), ' ');
  // Each placeholder made into its figure, built anew (GCC 12 warns of a
  // false overlap for a replace in place).
  std::string help;
  for (const char* at = entry.help; *at != '\0'; ++at) {
    if (at[0] == '%' && at[1] == 'J') {
      help += std::to_string(most_jobs_per_processor);
      ++at;
    } else if (at[0] == '%' && at[1] == 'L') {
      help += std::to_string(kDefaultPngLevel);
      ++at;
    } else {
      help += *at;
    }
  }
  for (std::size_t from = 0;;) {
    const std::size_t end = help.find('\n', from);
    lines.append(help, from, end == std::string::npos ? std::string::npos : end - from);
    lines += '\n';
    if (end == std::string::npos) {
      return lines;
    }
    lines.append(kHelpColumn, ' ');
    from = end + 1;
  }
}

// Long options report themselves as this plus their place in kOptions,
// above every character, so that getopt's optopt tells a long option from a
// short one when it reports a mistake.
constexpr int kLongBase = 256;

std::string ShortOptions() {
  std::string text = ":";  // a missing value is reported as ':'
  for (const OptionEntry& entry : kOptions) {
    if (entry.short_name != 0) {
      text += entry.short_name;
      if (entry.TakesValue()) {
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
                     kOptions[i].TakesValue() ? required_argument : no_argument, nullptr,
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
  } else if (entry.policy_flag != nullptr) {
    options.output_policy.*entry.policy_flag = true;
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
  } else if (entry.special == Special::kFormat) {
    if (std::strcmp(value, "bmp") == 0) {
      options.format = Ras2BmpOptions::Format::kBmp;
    } else if (std::strcmp(value, "png") == 0) {
      options.format = Ras2BmpOptions::Format::kPng;
    } else {
      return "the format must be 'bmp' or 'png', not '" + std::string(value) + "'";
    }
  } else if (entry.special == Special::kPngLevel) {
    if (value[0] < '0' || value[0] > '9' || value[1] != '\0') {
      return "the PNG level must be a whole number from 0 to 9, not '" + std::string(value) + "'";
    }
    options.png_level = value[0] - '0';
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
  std::string help =
      "Usage: ras2bmp [OPTION]... FILE.ras...\n"
      "       ras2bmp -r [OPTION]... FOLDER...\n"
      "       ras2bmp [OPTION]... --files-from LIST\n"
      "       ras2bmp [OPTION]... IN.ras -o OUT.bmp\n"
      "Convert ras pictures to 16-bit BMP files (or PNG). Each FILE.ras becomes\n"
      "FILE.bmp (FILE.png) beside it, or in the folder that -d names; an existing\n"
      "file of that name is replaced. Several files are converted at once.\n"
      "\n";
  for (const OptionEntry& entry : kOptions) {
    help += HelpLinesOf(entry, most_jobs_per_processor);
  }
  help +=
      "\n"
      "An input of '-' is standard input; it needs -o. Each failure is one line,\n"
      "'ras2bmp: PATH: MESSAGE', and the other files are still converted; each\n"
      "warning is one line, 'ras2bmp: PATH: warning: ...'. When standard error is\n"
      "a terminal, a progress line and a summary are shown too (the summary\n"
      "always with --stats).\n"
      "\n"
      "Exit status: 0 when every file was converted (or skipped by -n), warnings\n"
      "or not, 1 when any failed, 2 when the command line was wrong.\n";
  return help;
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
  if (options.png_level && options.format != Ras2BmpOptions::Format::kPng) {
    return "'--png-level' is for '--format png'";
  }
  // With -o there is one input and no list, so standard input is read once.
  if (!options.output &&
      std::find(options.inputs.begin(), options.inputs.end(), "-") != options.inputs.end()) {
    return "standard input ('-') needs '-o' to name its output";
  }
  return std::nullopt;
}

}  // namespace tolvane
