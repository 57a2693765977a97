// How --shard K/N is read, and how the jobs are dealt out to the shares.
#include "cli/shard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

namespace tolvane {
namespace {

// The text must match as a whole: a sign, a blank, a second slash or a number too large for
// unsigned makes ParseShard return nothing.
TEST(ShardTest, KOfNIsTwoWholeNumbersFromOneWithKNoMoreThanN) {
  struct Case {
    const char* text;
    std::optional<std::pair<unsigned, unsigned>> shard;
  };
  const Case cases[] = {
      {"1/1", std::pair{1u, 1u}},
      {"3/4", std::pair{3u, 4u}},
      {"4/4", std::pair{4u, 4u}},
      {"12/100", std::pair{12u, 100u}},
      {"0/4", std::nullopt},
      {"5/4", std::nullopt},
      {"1/0", std::nullopt},
      {"0/0", std::nullopt},
      {"4", std::nullopt},
      {"/4", std::nullopt},
      {"1/", std::nullopt},
      {"1/2/3", std::nullopt},
      {"a/4", std::nullopt},
      {"1/4x", std::nullopt},
      {" 1/4", std::nullopt},
      {"+1/4", std::nullopt},
      {"-1/4", std::nullopt},
      {"1.5/4", std::nullopt},
      {"1/99999999999", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<Shard> shard = ParseShard(c.text);
    // Past this check both sides hold a value or neither does, so c.shard can be dereferenced
    // below.
    ASSERT_EQ(shard.has_value(), c.shard.has_value()) << c.text;
    if (shard) {
      EXPECT_EQ(shard->index, c.shard->first) << c.text;
      EXPECT_EQ(shard->count, c.shard->second) << c.text;
    }
  }
}

// Sizes of ras files from 1 x 1 to 4096 x 4096, mostly small, as an archive
// of scans and thumbnails holds them.
std::vector<std::uint64_t> MixedArchive(std::size_t files, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint64_t> sizes;
  for (std::size_t i = 0; i < files; ++i) {
    // Drawing the exponent evenly makes small sides as likely as large ones: an exponent of 3
    // gives a side of 8, and the other side is then 1 to 8.
    const unsigned side = 1u << std::uniform_int_distribution<unsigned>(0, 12)(random);
    const unsigned other = std::uniform_int_distribution<unsigned>(1, side)(random);
    // A 14-byte header and two bytes for each pixel, so a 1 x 1 picture takes 16 bytes.
    sizes.push_back(14 + 2ull * side * other);
  }
  return sizes;
}

TEST(ShardTest, NoShareHoldsMoreThanATenthAboveTheMeanOrTheMeanAndTheLargestFile) {
  struct Case {
    const char* what;
    std::vector<std::uint64_t> sizes;
    unsigned count;
  };
  std::vector<Case> cases = {
      {"mixed, 4 shares", MixedArchive(5000, 1), 4},
      {"mixed, 6 shares", MixedArchive(5000, 2), 6},
      {"mixed, 64 shares", MixedArchive(3000, 3), 64},
      {"few mixed files, many shares", MixedArchive(20, 4), 16},
      {"one 4096 x 4096 among 1 x 1", {}, 3},
      {"all alike", std::vector<std::uint64_t>(1001, 16), 7},
      {"empty files", std::vector<std::uint64_t>(100, 0), 3},
      {"more shares than files", {16, 2 * 4096ull * 4096 + 14, 100}, 8},
  };
  // Index 4 is the row left empty above, so it must move along with that row. The large file goes
  // in after 700 small ones, away from either end of the list.
  cases[4].sizes.assign(2000, 16);
  cases[4].sizes.insert(cases[4].sizes.begin() + 700, 2 * 4096ull * 4096 + 14);
  for (const Case& c : cases) {
    std::vector<std::uint64_t> weights;
    for (const std::uint64_t size : c.sizes) {
      weights.push_back(ShareWeight(size));
    }
    const std::vector<std::uint32_t> share = ShareOut(weights, c.count);
    ASSERT_EQ(share.size(), c.sizes.size()) << c.what;
    std::vector<std::uint64_t> bytes(c.count, 0);
    std::vector<std::uint64_t> loads(c.count, 0);
    for (std::size_t i = 0; i < share.size(); ++i) {
      // Must stop the test, as the share is used as an index right below.
      ASSERT_LT(share[i], c.count) << c.what;
      bytes[share[i]] += c.sizes[i];
      loads[share[i]] += weights[i];
    }
    // In input bytes, as the shards read them, and in what the shares weigh.
    for (const auto& [what, held, files] :
         {std::tuple{"bytes", bytes, c.sizes}, std::tuple{"weights", loads, weights}}) {
      // Divided as a double, so that the mean is not rounded down. With empty files the byte mean
      // and the largest share are both 0, which still passes.
      const double mean =
          static_cast<double>(std::accumulate(held.begin(), held.end(), std::uint64_t{0})) /
          c.count;
      const double largest = static_cast<double>(*std::max_element(held.begin(), held.end()));
      const double largest_file =
          static_cast<double>(*std::max_element(files.begin(), files.end()));
      // The second bound is there because a file cannot be split. One file of 33554446 bytes among
      // 2000 of 16 makes a mean of about 11.2 million over 3 shares; the share holding it is far
      // above 1.1 times that, yet within the mean plus the largest file.
      EXPECT_TRUE(largest <= 1.1 * mean || largest <= mean + largest_file)
          << c.what << " (" << what << "): largest share " << largest << ", mean " << mean
          << ", largest file " << largest_file;
    }
  }
}

TEST(ShardTest, TheSameWeightsAlwaysGetTheSameSharesAndEveryJobOne) {
  // The sizes are used as weights as they are, since this test looks at repeatability and not at
  // balance.
  const std::vector<std::uint64_t> weights = [] {
    std::vector<std::uint64_t> sizes = MixedArchive(4000, 9);
    // Many ties, which only the order of the jobs may break.
    sizes.insert(sizes.end(), 500, ShareWeight(16));
    return sizes;
  }();
  const std::vector<std::uint32_t> first = ShareOut(weights, 5);
  EXPECT_EQ(ShareOut(weights, 5), first);
  // Every share gets some, and a single share takes all.
  for (std::uint32_t k = 0; k < 5; ++k) {
    EXPECT_NE(std::find(first.begin(), first.end(), k), first.end()) << k;
  }
  const std::vector<std::uint32_t> one = ShareOut(weights, 1);
  EXPECT_TRUE(std::all_of(one.begin(), one.end(), [](std::uint32_t s) { return s == 0; }));
}

TEST(ShardTest, EachRefusalBelongsToExactlyOneShard) {
  for (const unsigned count : {1u, 2u, 3u, 7u}) {
    for (std::size_t number = 0; number < 20; ++number) {
      unsigned owners = 0;
      // Shards count from 1, as in K/N, while refusals count from 0.
      for (unsigned k = 1; k <= count; ++k) {
        owners += OwnsRefusal(number, {k, count}) ? 1 : 0;
      }
      // A sum of 0 would mean a refusal that no shard reports, and 2 or more one that is reported
      // repeatedly.
      EXPECT_EQ(owners, 1u) << number << " of " << count;
    }
  }
}

}  // namespace
}  // namespace tolvane
