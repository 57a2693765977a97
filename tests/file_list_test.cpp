#include "cli/file_list.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "temp_dir.h"

namespace tolvane {
namespace {

// What a list gives, in order: a name, or the message for one too long.
struct Given {
  std::vector<std::string> names;
  std::vector<std::string> too_long;
};

Given Read(const std::string& path, char separator) {
  Given given;
  ReadFileList(
      path, separator, [&](std::string_view name) { given.names.emplace_back(name); },
      [&](const std::string& message) { given.too_long.push_back(message); });
  return given;
}

// The rule, said plainly: split at each separator, drop empty names, and
// refuse one longer than a path by its number and its first 64 bytes, and
// one that holds a NUL byte (a list of lines) by its number.
Given Expected(const std::string& list, char separator) {
  Given given;
  std::size_t number = 1;
  std::size_t from = 0;
  while (from <= list.size()) {
    std::size_t end = list.find(separator, from);
    if (end == std::string::npos) {
      end = list.size();
    }
    const std::string name = list.substr(from, end - from);
    if (name.size() > kLongestListedName) {
      given.too_long.push_back(std::string(separator == '\0' ? "name " : "line ") +
                               std::to_string(number) + " is longer than 4095 bytes: it begins " +
                               name.substr(0, 64) + "... (cut)");
    } else if (name.find('\0') != std::string::npos) {
      given.too_long.push_back("line " + std::to_string(number) +
                               " holds a NUL byte, which no file name can");
    } else if (!name.empty()) {
      given.names.push_back(name);
    }
    ++number;
    from = end + 1;
  }
  return given;
}

// Lists far longer than one read, so that names of every length lie across
// the places where one read ends and the next begins.
TEST(FileListTest, NamesAcrossTheReadsOfALongListAreWhole) {
  const test::TempDir dir;
  for (const char separator : {'\n', '\0'}) {
    std::string list;
    std::size_t length = 1;
    while (list.size() < 300'000) {
      list.append(length, static_cast<char>('a' + length % 26));
      list += separator;
      length = length * 7 % 997 + 1;
      if (list.size() % 5 == 0) {
        list += separator;  // an empty name
      }
    }
    // Names of a path's length and one byte more, across the end of the
    // second read, and a list that ends without a separator.
    const auto insert = [&](std::size_t near, const std::string& name) {
      list.insert(list.rfind(separator, near) + 1, name + separator);
    };
    insert(2 * 65536 - 100, std::string(4095, 'p'));
    insert(3 * 65536 - 2000, std::string(4096, 'q'));
    insert(4 * 65536 - 1, std::string(9000, 'r'));
    list += "last";
    const std::string path = dir.File("list");
    test::WriteFile(path, test::Bytes(list.begin(), list.end()));
    const Given given = Read(path, separator);
    const Given expected = Expected(list, separator);
    EXPECT_EQ(given.names, expected.names);
    EXPECT_EQ(given.too_long, expected.too_long);
    EXPECT_EQ(given.too_long.size(), 2u);
  }
}

// The system ends a name at a NUL byte: "a.ras\0x" would be read as a.ras.
// Such lines anywhere, one across the end of the first read, one too long
// as well (refused for its length once).
TEST(FileListTest, ALineHoldingANulByteIsRefused) {
  const test::TempDir dir;
  std::string list;
  while (list.size() < 65536 - 3) {
    list += "scan.ras\n";
  }
  list.resize(65536 - 3);
  list += '\n';
  using namespace std::string_literals;
  for (const std::string& name :
       {"ab\0cd.ras"s, "\0"s, "x.ras\0"s, "\0y.ras"s, "kept.ras"s, "\0\0"s,
        std::string(10, 'n') + '\0' + std::string(5000, 'n'), "also kept.ras"s}) {
    list += name + '\n';
  }
  list += "last\0"s;
  const std::string path = dir.File("list");
  test::WriteFile(path, test::Bytes(list.begin(), list.end()));
  const Given given = Read(path, '\n');
  const Given expected = Expected(list, '\n');
  EXPECT_EQ(given.names, expected.names);
  EXPECT_EQ(given.too_long, expected.too_long);
  ASSERT_GE(given.names.size(), 2u);
  EXPECT_EQ(given.names[given.names.size() - 2], "kept.ras");
  EXPECT_EQ(given.names.back(), "also kept.ras");
  EXPECT_EQ(given.too_long.size(), 7u);
}

}  // namespace
}  // namespace tolvane
