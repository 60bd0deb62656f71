// NOM.txt: the nominal distances, and with them the pair sequence.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pair_sequence.h"
#include "warning.h"

namespace ballplate::platewatch {

inline constexpr std::string_view kNominalDistancesFile = "NOM.txt";

struct NominalDistances {
  PairSequence sequence;
  // The file as loaded; `texts` point into it.
  std::shared_ptr<const std::string> content;
  // Pair mode: the line of each pair of the sequence, unconverted. A line
  // that is not a number is found when the deviations are computed.
  std::vector<std::string_view> texts;
  // Chain mode: the p step lengths of the file, rounded to 5 decimals. Step k
  // of the sequence (from 0) has the length chain[k % p].
  std::vector<double> chain;

  // Line of NOM.txt that holds the k-th pair (from 0) in pair mode.
  static long LineOf(size_t k) { return static_cast<long>(k) + 1; }
};

// Reads `content` (the file `name`) as the nominal distances for the count
// `count_n` (line 2 of VAR.txt, named in causes as `count_source`).
//
// Pair mode: N = CountN spheres, at most 1000; the first N(N - 1)/2 lines are
// taken, later lines ignored. Chain mode: every line is a step length; at most
// 999 lines, and CountN x p at most 999. CountN must be a whole number of 0
// or more: a fractional or negative count has no meaning for either mode.
// Raises EvalError on every failure.
// A warning ("no-pairs") when the sequence has no pair: the chart shows no
// mark and the listing is empty.
std::optional<Warning> NoPairsWarning(const PairSequence& sequence, std::string_view count_n);

NominalDistances ParseNominalDistances(std::string_view name, std::string content,
                                       std::string_view count_n, bool chain_mode);

}  // namespace ballplate::platewatch
