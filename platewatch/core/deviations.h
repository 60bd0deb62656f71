// The deviation of every measured distance from its nominal one, and the
// distance listing "i TO j = dev".
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "measured_distances.h"
#include "nominal_distances.h"
#include "warning.h"

namespace ballplate::platewatch {

struct Deviations {
  // 1000 x (measured - nominal) of each pair of the sequence, in µm.
  std::vector<float> Dev;
  // The nominal distance of each pair, mm, as it was converted; kept only
  // when asked for (the results need it, the chart does not).
  std::vector<double> NomDist;
  // Smallest and largest deviation; they start from these seeds and change
  // only on strictly smaller or greater values, so with no pairs they keep
  // them.
  float DevMin = 10000;
  float DevMax = -10000;
};

// A warning ("large-deviation") when a deviation is beyond 1000 µm, naming
// the largest and its line of MESSDATA.txt: a unit or number-format fault is
// likely.
std::optional<Warning> LargeDeviationWarning(const PairSequence& sequence,
                                             const Deviations& deviations, char decimal_mark);

// Writes the listing lines to a stream through a buffer of its own, so that
// a long listing costs one write per buffer, not one per line.
class ListingWriter {
 public:
  ListingWriter(std::FILE* out, char decimal_mark) : out_(out), decimal_mark_(decimal_mark) {}
  // Hands what is buffered to the stream; errors are then ignored.
  ~ListingWriter();
  ListingWriter(const ListingWriter&) = delete;
  ListingWriter& operator=(const ListingWriter&) = delete;

  // "i TO j = dev" and a line feed; dev in the short form of a
  // single-precision value (7 significant digits).
  void Line(long i, long j, float dev);
  // Writes everything out. Returns the cause when the stream failed (a full
  // disk, a closed descriptor, a pipe whose reader left): the lines from the
  // failure on were dropped, and nothing more was tried. Empty when all went
  // out.
  std::string Finish();

 private:
  void Drain();

  std::FILE* out_;
  char decimal_mark_;
  std::string buffer_;  // room for the lines; the first used_ bytes hold them
  size_t used_ = 0;
  bool write_failed_ = false;
  int write_error_ = 0;
};

// Computes the deviations along the sequence and writes each pair's listing
// line as soon as it is known; keeps the converted nominal distances when
// `keep_nominal` is set. Raises EvalError when a nominal text (pair mode) is
// not a number or a deviation does not fit single precision; the lines of
// the pairs before it have then been written.
Deviations ComputeDeviations(const NominalDistances& nominal, const MeasuredDistances& measured,
                             ListingWriter& listing, bool keep_nominal = false);

}  // namespace ballplate::platewatch
