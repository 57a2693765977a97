#include "cli/shard.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <numeric>
#include <queue>
#include <utility>

#include "cli/batch_plan.h"

namespace tolvane {
namespace {

// What opening an input and making and naming an output cost, in bytes
// read: small next to a picture, but what keeps a share of many empty or
// tiny files from looking free.
constexpr std::uint64_t kFileCost = 4096;

std::optional<unsigned> WholeNumber(std::string_view text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty() ||
      text.front() == '+' || text.front() == '-') {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<Shard> ParseShard(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) {
    return std::nullopt;
  }
  const auto index = WholeNumber(text.substr(0, slash));
  const auto count = WholeNumber(text.substr(slash + 1));
  if (!index || !count || *index == 0 || *index > *count) {
    return std::nullopt;
  }
  return Shard{*index, *count};
}

std::vector<std::uint32_t> ShareOut(std::span<const std::uint64_t> weights, unsigned count) {
  std::vector<std::uint32_t> share(weights.size(), 0);
  if (count <= 1 || weights.empty()) {
    return share;
  }
  std::vector<std::uint32_t> order(weights.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return weights[a] > weights[b]; });
  // Only as many shares as weights can get one: with more shares, the
  // others stay empty whatever the weights.
  using Load = std::pair<std::uint64_t, std::uint32_t>;  // what a share holds, and its number
  std::priority_queue<Load, std::vector<Load>, std::greater<>> lightest;
  const auto used = static_cast<std::uint32_t>(std::min<std::size_t>(count, weights.size()));
  for (std::uint32_t i = 0; i < used; ++i) {
    lightest.push({0, i});
  }
  for (const std::uint32_t at : order) {
    auto [load, number] = lightest.top();
    lightest.pop();
    share[at] = number;
    lightest.push({load + weights[at], number});
  }
  return share;
}

std::uint64_t ShareWeight(std::uint64_t input_bytes) {
  return input_bytes + kFileCost;
}

void KeepShare(BatchPlan& plan, Shard shard) {
  std::vector<std::uint32_t> jobs;
  std::vector<std::uint64_t> weights;
  for (std::uint32_t i = 0; i < plan.files.size(); ++i) {
    if (plan.files[i].state == PlannedFile::State::kJob) {
      jobs.push_back(i);
      weights.push_back(ShareWeight(plan.files[i].bytes));
    }
  }
  const std::vector<std::uint32_t> share = ShareOut(weights, shard.count);
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (share[i] != shard.index - 1) {
      plan.files[jobs[i]].state = PlannedFile::State::kElsewhere;
    }
  }
}

bool OwnsRefusal(std::size_t number, Shard shard) {
  return number % shard.count == shard.index - 1;
}

}  // namespace tolvane
