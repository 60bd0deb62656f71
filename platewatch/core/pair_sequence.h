// The pair sequence: which sphere pairs a run handles, and in which order.
// The readers, the deviations and the chart all walk it the same way, so the
// data of a run are stored along it: entry k belongs to the k-th pair.
#pragma once

#include <cstddef>
#include <string>

namespace ballplate::platewatch {

// The largest point index of a run; every pair's indices lie within 1 to it.
inline constexpr long kMaxPointIndex = 1000;

struct PairSequence {
  bool ChainMode = false;
  // Last first index of the sequence: N - 1 in pair mode, CountN x p in
  // chain mode; 0 or less means no pairs.
  long RowCount = 0;
  // Pair mode: N, the last second index of every row. Chain mode: unused
  // (row i ends at i + 1).
  long ColLast = 0;

  // Number of pairs: N(N - 1)/2 in pair mode, RowCount in chain mode.
  size_t Size() const {
    if (RowCount <= 0) return 0;
    auto rows = static_cast<size_t>(RowCount);
    return ChainMode ? rows : rows * (rows + 1) / 2;
  }
};

// Pair mode with N spheres: (1, 2), (1, 3), ..., (1, N), (2, 3), ..., (N - 1, N).
inline PairSequence PairModeSequence(long n) { return {false, n - 1, n}; }
// Chain mode with `steps` consecutive pairs: (1, 2), (2, 3), ..., (steps, steps + 1).
inline PairSequence ChainModeSequence(long steps) { return {true, steps, 0}; }

// "i TO j", as the listing and the messages name a pair.
inline std::string PairName(long i, long j) {
  return std::to_string(i) + " TO " + std::to_string(j);
}

// Calls visit(i, j) for every pair of the sequence, in its order.
template <typename Visit>
void ForEachPair(const PairSequence& sequence, Visit&& visit) {
  for (long i = 1; i <= sequence.RowCount; ++i) {
    long last = sequence.ChainMode ? i + 1 : sequence.ColLast;
    for (long j = i + 1; j <= last; ++j) visit(i, j);
  }
}

}  // namespace ballplate::platewatch
