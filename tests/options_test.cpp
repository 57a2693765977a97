// The option lines of --help, made from the option table: each names an
// option the parser takes, in the form it takes it, with its text at one
// column.
#include "cli/options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace tolvane {
namespace {

constexpr std::size_t kColumn = 26;

struct HelpOption {
  std::string short_name;  // "-r", or empty
  std::string long_name;   // "--recursive"
  bool takes_value = false;
};

// The options that the option lines of `help` list, and whether the text
// of every option line, and of each line that goes on with it, starts at
// kColumn.
std::vector<HelpOption> OptionsListed(const std::string& help, bool& aligned) {
  std::vector<HelpOption> listed;
  aligned = true;
  std::istringstream lines(help);
  bool in_options = false;
  for (std::string line; std::getline(lines, line);) {
    const bool option_line = line.starts_with("  -") || line.starts_with("      --");
    if (option_line) {
      in_options = true;
      const std::string head = line.substr(0, kColumn);
      aligned = aligned && line.size() > kColumn && head.back() == ' ' && line[kColumn] != ' ';
      std::istringstream words(head);
      HelpOption option;
      std::string word;
      words >> word;
      if (word.ends_with(",")) {
        option.short_name = word.substr(0, word.size() - 1);
        words >> word;
      }
      option.long_name = word;
      option.takes_value = static_cast<bool>(words >> word);
      listed.push_back(option);
    } else if (in_options && !line.empty()) {
      aligned = aligned && line.find_first_not_of(' ') == kColumn;
    } else if (in_options) {
      break;  // the options end at the first empty line after them
    }
  }
  return listed;
}

TEST(OptionsTest, EveryOptionLineOfHelpNamesAnOptionThatParsesAsItIsShown) {
  bool aligned = false;
  const std::vector<HelpOption> listed = OptionsListed(Ras2BmpHelp(4), aligned);
  EXPECT_TRUE(aligned);
  ASSERT_FALSE(listed.empty());
  for (const HelpOption& option : listed) {
    std::vector<std::string> forms = {option.long_name};
    if (!option.short_name.empty()) {
      forms.push_back(option.short_name);
    }
    for (const std::string& form : forms) {
      std::vector<std::string> args = {form};
      if (option.takes_value) {
        args.push_back("2");
      }
      args.push_back("a.ras");
      const ParsedOptions parsed = ParseRas2BmpOptions(args);
      const std::string problem = parsed.problem.value_or("");
      EXPECT_EQ(problem.find("unknown"), std::string::npos) << form << ": " << problem;
      EXPECT_EQ(problem.find("needs a value"), std::string::npos) << form << ": " << problem;
      if (!option.takes_value) {
        const std::vector<std::string> with_value = {form + "=2", "a.ras"};
        if (form.starts_with("--")) {
          EXPECT_EQ(ParseRas2BmpOptions(with_value).problem, "option '" + form + "' takes no value")
              << form;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tolvane
