#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tolvane {

class BatchPlan;

// One of `count` runs that share one run's work (--shard K/N): `index`
// from 1 to `count`, as split -n K/N counts.
struct Shard {
  unsigned index = 1;
  unsigned count = 1;
};

// "K/N" with 1 <= K <= N, both whole decimal numbers; none otherwise.
std::optional<Shard> ParseShard(std::string_view text);

// Deals `weights` out to `count` shares: the heaviest first, each to the
// share that holds least so far (the lower number on a tie), so that no
// share holds more than the mean plus the heaviest one. Returns each
// weight's share, from 0; the same weights in the same order always get
// the same shares.
std::vector<std::uint32_t> ShareOut(std::span<const std::uint64_t> weights, unsigned count);

// What one file weighs in a share: its bytes, and a little for opening,
// making and naming its output, which is all an empty file costs.
std::uint64_t ShareWeight(std::uint64_t input_bytes);

// Leaves the plan's jobs of `shard` as they are and marks every other job
// as another shard's (PlannedFile::State::kElsewhere). Every shard that
// plans the same inputs marks the same ones.
void KeepShare(BatchPlan& plan, Shard shard);

// Whether the plan's refusal numbered `number` (from 0, in the order the
// plan reports them) is this shard's to report: each is one shard's.
bool OwnsRefusal(std::size_t number, Shard shard);

}  // namespace tolvane
