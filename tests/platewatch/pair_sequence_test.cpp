/*
 * PairModeSequence(n) visits every pair i < j of spheres 1 to n in row order, n(n-1)/2 pairs in
 * all, and ChainModeSequence(m) visits (k, k+1) for k from 1 to m. ForEachPair walks either kind,
 * and Size counts its pairs. One or zero spheres give no pairs.
 */
#include "pair_sequence.h"

#include <gtest/gtest.h>

#include <string>

namespace ballplate::platewatch {
namespace {

std::string Walk(const PairSequence& sequence) {
  std::string out;
  ForEachPair(sequence, [&](long i, long j) {
    out += "(" + std::to_string(i) + "," + std::to_string(j) + ")";
  });
  return out;
}

TEST(PairSequence, OrderAndSize) {
  struct Case {
    PairSequence sequence;
    size_t size;
    std::string pairs;
  } cases[] = {
      {PairModeSequence(4), 6, "(1,2)(1,3)(1,4)(2,3)(2,4)(3,4)"},
      {PairModeSequence(2), 1, "(1,2)"},
      {PairModeSequence(1), 0, ""},
      {PairModeSequence(0), 0, ""},
      {ChainModeSequence(3), 3, "(1,2)(2,3)(3,4)"},
      {ChainModeSequence(0), 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pairs);
    EXPECT_EQ(c.sequence.Size(), c.size);
    EXPECT_EQ(Walk(c.sequence), c.pairs);
  }
  // 1000 spheres give 1000 × 999 / 2 = 499500 pairs.
  EXPECT_EQ(PairModeSequence(1000).Size(), 499500u);
}

}  // namespace
}  // namespace ballplate::platewatch
