#include "cli/ras2bmp.h"

#include <filesystem>
#include <optional>
#include <vector>

#include "base/error.h"
#include "base/version.h"
#include "convert/ras_to_bmp.h"

namespace tolvane {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "Usage: ras2bmp FILE.ras...\n"
    "       ras2bmp IN.ras -o OUT.bmp\n"
    "Convert ras pictures to 16-bit BMP files. Each FILE.ras becomes FILE.bmp\n"
    "beside it; an existing file of that name is replaced.\n"
    "\n"
    "  -o, --output OUT  write the picture of the one input to OUT\n"
    "  -h, --help        show this help and exit\n"
    "  -V, --version     show the version and exit\n"
    "\n"
    "Exit status: 0 when every file was converted, 1 when any failed,\n"
    "2 when the command line was wrong.\n";

const std::string kVersion = std::string("ras2bmp (Tolvane) ") + project::kVersion + "\n";

int UsageError(std::ostream& err, const std::string& problem) {
  err << "ras2bmp: " << problem << "\nTry 'ras2bmp --help' for more information.\n";
  return kExitUsage;
}

}  // namespace

std::string BmpNameFor(const std::string& ras_path) {
  return std::filesystem::path(ras_path).replace_extension(".bmp").string();
}

int RunRas2Bmp(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  std::vector<std::string> inputs;
  std::optional<std::string> output;
  bool options_done = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_done || arg.empty() || arg[0] != '-' || arg == "-") {
      inputs.push_back(arg);
    } else if (arg == "--") {
      options_done = true;
    } else if (arg == "-h" || arg == "--help") {
      out << kUsage;
      return kExitOk;
    } else if (arg == "-V" || arg == "--version") {
      out << kVersion;
      return kExitOk;
    } else if (arg == "-o" || arg == "--output") {
      if (i + 1 == args.size()) {
        return UsageError(err, "option '" + arg + "' needs a file name");
      }
      output = args[++i];
    } else if (arg.starts_with("--output=")) {
      output = arg.substr(9);
    } else {
      return UsageError(err, "unknown option '" + arg + "'");
    }
  }
  if (inputs.empty()) {
    return UsageError(err, "no input file");
  }
  if (output && inputs.size() != 1) {
    return UsageError(err, "'-o' names the output of exactly one input");
  }

  int status = kExitOk;
  for (const std::string& input : inputs) {
    const std::string target = output ? *output : BmpNameFor(input);
    try {
      if (std::filesystem::path(target).lexically_normal() ==
          std::filesystem::path(input).lexically_normal()) {
        throw Error("the output would replace the input");
      }
      ConvertRasFileToBmp(input, target);
    } catch (const Error& error) {
      err << "ras2bmp: " << input << ": " << error.what() << '\n';
      status = kExitFailed;
    }
  }
  return status;
}

}  // namespace tolvane
