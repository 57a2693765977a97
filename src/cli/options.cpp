#include "cli/options.h"

#include <getopt.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

namespace tolvane {
namespace {

constexpr const char* kHelp =
    "Usage: ras2bmp [OPTION]... FILE.ras...\n"
    "       ras2bmp -r [OPTION]... FOLDER...\n"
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
    "                          ('-': read the names from standard input)\n"
    "  -0, --null              the names in LIST end with a NUL byte, not a newline\n"
    "                          (as find -print0 writes them)\n"
    "  -o, --output OUT        write the picture of the one input to OUT\n"
    "                          ('-': standard output)\n"
    "  -n, --no-clobber        skip an input whose output exists already\n"
    "  -j, --jobs N            convert N files at once (default: one for each\n"
    "                          processor; -j 1: one after another)\n"
    "  -q, --quiet             print failures only, never the progress line\n"
    "  -h, --help              show this help and exit\n"
    "  -V, --version           show the version and exit\n"
    "\n"
    "An input of '-' is standard input; it needs -o. Each failure is one line,\n"
    "'ras2bmp: PATH: MESSAGE', and the other files are still converted. When\n"
    "standard error is a terminal, a progress line and a summary are shown too.\n"
    "\n"
    "Exit status: 0 when every file was converted (or skipped by -n), 1 when\n"
    "any failed, 2 when the command line was wrong.\n";

// Long options without a short form, and the long forms' own codes, sit
// above every character, so that getopt's optopt tells a long option from a
// short one when it reports a mistake.
enum LongCode : int {
  kFilesFrom = 256,
  kLongRecursive,
  kLongOutputDir,
  kLongNull,
  kLongOutput,
  kLongNoClobber,
  kLongJobs,
  kLongQuiet,
  kLongHelp,
  kLongVersion,
};

constexpr const char* kShortOptions = ":rd:0o:nj:qhV";

const option kLongOptions[] = {
    {"recursive", no_argument, nullptr, kLongRecursive},
    {"output-dir", required_argument, nullptr, kLongOutputDir},
    {"files-from", required_argument, nullptr, kFilesFrom},
    {"null", no_argument, nullptr, kLongNull},
    {"output", required_argument, nullptr, kLongOutput},
    {"no-clobber", no_argument, nullptr, kLongNoClobber},
    {"jobs", required_argument, nullptr, kLongJobs},
    {"quiet", no_argument, nullptr, kLongQuiet},
    {"help", no_argument, nullptr, kLongHelp},
    {"version", no_argument, nullptr, kLongVersion},
    {nullptr, 0, nullptr, 0},
};

// The short option that a long option's code stands for.
int ShortFor(int code) {
  switch (code) {
    case kLongRecursive:
      return 'r';
    case kLongOutputDir:
      return 'd';
    case kLongNull:
      return '0';
    case kLongOutput:
      return 'o';
    case kLongNoClobber:
      return 'n';
    case kLongJobs:
      return 'j';
    case kLongQuiet:
      return 'q';
    case kLongHelp:
      return 'h';
    case kLongVersion:
      return 'V';
    default:
      return code;
  }
}

std::string LongNameOf(int code) {
  for (const option& entry : kLongOptions) {
    if (entry.name != nullptr && entry.val == code) {
      return std::string("--") + entry.name;
    }
  }
  return {};
}

std::string OptionNameOf(int code) {
  return code >= kFilesFrom ? LongNameOf(code) : std::string("-") + static_cast<char>(code);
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

}  // namespace

const char* Ras2BmpHelp() {
  return kHelp;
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

  ParsedOptions parsed;
  Ras2BmpOptions& options = parsed.options;
  auto fail = [&](std::string problem) {
    parsed.problem = std::move(problem);
    return parsed;
  };
  optind = 0;
  opterr = 0;
  for (;;) {
    const int code = getopt_long(argc, argv.data(), kShortOptions, kLongOptions, nullptr);
    if (code == -1) {
      break;
    }
    switch (ShortFor(code)) {
      case 'r':
        options.recursive = true;
        break;
      case 'd':
        options.output_dir = optarg;
        break;
      case kFilesFrom:
        options.files_from = optarg;
        break;
      case '0':
        options.list_separator = '\0';
        break;
      case 'o':
        options.output = optarg;
        break;
      case 'n':
        options.no_clobber = true;
        break;
      case 'q':
        options.quiet = true;
        break;
      case 'h':
        options.help = true;
        break;
      case 'V':
        options.version = true;
        break;
      case 'j': {
        const std::optional<unsigned> jobs = JobCount(optarg);
        if (!jobs) {
          return fail("the number of jobs must be a whole number from 1 to " +
                      std::to_string(std::numeric_limits<unsigned>::max()) + ", not '" +
                      std::string(optarg) + "'");
        }
        options.jobs = *jobs;
        break;
      }
      case ':':
        return fail("option '" + OptionNameOf(optopt) + "' needs a value");
      default:  // '?'
        if (optopt == 0) {
          const std::string word = argv[optind - 1];
          return fail("unknown or ambiguous option '" + word.substr(0, word.find('=')) + "'");
        }
        if (optopt >= kFilesFrom) {
          return fail("option '" + LongNameOf(optopt) + "' takes no value");
        }
        return fail(std::string("unknown option '-") + static_cast<char>(optopt) + "'");
    }
  }
  // getopt_long has moved the operands, in their order, to the end of argv.
  options.inputs.assign(argv.begin() + optind, argv.end() - 1);
  if (options.help || options.version) {
    return parsed;
  }

  if (options.inputs.empty() && !options.files_from) {
    return fail("no input file");
  }
  if (std::find(options.inputs.begin(), options.inputs.end(), "") != options.inputs.end()) {
    return fail("an input name is empty");
  }
  if (options.output && options.output->empty()) {
    return fail("the output name given to '-o' is empty");
  }
  if (options.output_dir && options.output_dir->empty()) {
    return fail("the folder name given to '-d' is empty");
  }
  if (options.files_from && options.files_from->empty()) {
    return fail("the list name given to '--files-from' is empty");
  }
  if (options.output && options.output_dir) {
    return fail("'-o' and '-d' cannot be used together");
  }
  if (options.output && (options.inputs.size() != 1 || options.files_from || options.recursive)) {
    return fail("'-o' names the output of exactly one input file");
  }
  bool reads_stdin = options.files_from == "-";
  for (const std::string& input : options.inputs) {
    if (input != "-") {
      continue;
    }
    if (!options.output) {
      return fail("standard input ('-') needs '-o' to name its output");
    }
    if (reads_stdin) {
      return fail("standard input ('-') can be read only once");
    }
    reads_stdin = true;
  }
  return parsed;
}

}  // namespace tolvane
