/*
 * Turns each pair's measured and nominal distance into a single-precision deviation in µm and
 * writes its listing line at once through ListingWriter. ListingWriter fills a 64 KiB buffer and
 * drains it when the room left could not hold a longest line. A failed write stops all later
 * writes, and Finish reports the cause. A counter k, advanced by each ForEachPair callback,
 * indexes the parallel vectors.
 */
#include "deviations.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>

#include "checked_arithmetic.h"
#include "eval_error.h"
#include "number_text.h"

namespace ballplate::platewatch {
namespace {

constexpr size_t kBufferSize = 1 << 16;

// The longest line: two indices and a number.
constexpr size_t kMaxLineSize = 2 * 20 + 7 + kMaxSingleText + 1;

char* WriteWhole(char* out, long value) {
  return std::to_chars(out, out + 20, value).ptr;
}

}  // namespace

std::optional<Warning> LargeDeviationWarning(const PairSequence& sequence,
                                             const Deviations& deviations, char decimal_mark) {
  constexpr float kLargeUm = 1000;
  if (!(deviations.DevMax > kLargeUm || deviations.DevMin < -kLargeUm)) return std::nullopt;
  std::optional<Warning> warning;
  // Starting at -1 lets the first pair win even at 0; the strict test keeps the earlier pair on a
  // tie.
  float largest = -1;
  size_t k = 0;
  ForEachPair(sequence, [&](long i, long j) {
    const float magnitude = std::fabs(deviations.Dev[k]);
    if (magnitude > largest) {
      largest = magnitude;
      char text[kMaxSingleText];
      const std::string shown(text, FormatSingleTo(text, deviations.Dev[k], decimal_mark));
      // MESSDATA.txt's two header lines come before the pairs.
      warning = Warning{"large-deviation", std::string(kMeasuredDistancesFile),
                        static_cast<long>(k) + 3,
                        PairName(i, j) + " deviates by " + shown +
                            " µm, more than 1000 µm: a unit or number-format fault is likely"};
    }
    ++k;
  });
  return warning;
}

ListingWriter::~ListingWriter() { Drain(); }

void ListingWriter::Line(long i, long j, float dev) {
  // The buffer is sized on the first line, so a writer that lists nothing allocates nothing.
  if (buffer_.size() < kBufferSize) buffer_.resize(kBufferSize);
  if (buffer_.size() - used_ < kMaxLineSize) Drain();
  char* out = buffer_.data() + used_;
  char* const start = out;
  out = WriteWhole(out, i);
  std::memcpy(out, " TO ", 4);
  out = WriteWhole(out + 4, j);
  std::memcpy(out, " = ", 3);
  out = FormatSingleTo(out + 3, dev, decimal_mark_);
  *out++ = '\n';
  used_ += static_cast<size_t>(out - start);
}

void ListingWriter::Drain() {
  if (used_ == 0) return;
  // After the first failure nothing more is written, but used_ is still reset, so later lines are
  // accepted and dropped.
  if (!write_failed_ && std::fwrite(buffer_.data(), 1, used_, out_) != used_) {
    write_failed_ = true;
    write_error_ = errno;
  }
  used_ = 0;
}

std::string ListingWriter::Finish() {
  Drain();
  if (!write_failed_ && (std::fflush(out_) != 0 || std::ferror(out_))) {
    write_failed_ = true;
    write_error_ = errno;
  }
  if (!write_failed_) return "";
  // errno may be 0 when the stream failed without setting it; a generic cause is given then.
  return write_error_ != 0 ? std::strerror(write_error_) : "the stream reports an error";
}

Deviations ComputeDeviations(const NominalDistances& nominal, const MeasuredDistances& measured,
                             ListingWriter& listing, bool keep_nominal) {
  Deviations out;
  const PairSequence& sequence = nominal.sequence;
  if (measured.MeasDist.size() != sequence.Size() ||
      (!sequence.ChainMode && nominal.texts.size() != sequence.Size()) ||
      (sequence.ChainMode && sequence.Size() > 0 && nominal.chain.empty())) {
    throw EvalError("the nominal and measured distances do not cover the same pairs");
  }
  out.Dev.reserve(sequence.Size());
  if (keep_nominal) out.NomDist.reserve(sequence.Size());
  size_t k = 0;
  ForEachPair(sequence, [&](long i, long j) {
    double nom = 0;
    if (sequence.ChainMode) {
      // A chain of 3 nominals is reused cyclically: the fourth pair (k = 3) takes the first value
      // again.
      nom = nominal.chain[k % nominal.chain.size()];
    } else {
      // Texts are parsed per pair, so a bad one fails only after the earlier pairs' lines were
      // written.
      std::optional<double> value = ParseNumber(nominal.texts[k]);
      if (!value) {
        FailNotANumber(kNominalDistancesFile, NominalDistances::LineOf(k), 0, nominal.texts[k]);
      }
      nom = *value;
    }
    // Millimetres to µm: measured 100.0012 against nominal 100 gives 1.2.
    double micrometres = 1000 * (measured.MeasDist[k] - nom);
    // Checked before narrowing, since converting an out-of-range double to float is undefined.
    if (!FitsSingle(micrometres)) {
      throw EvalError("the deviation of " + PairName(i, j) + ", " +
                      FormatNumber(micrometres, '.') + " µm, does not fit single precision");
    }
    const auto dev = static_cast<float>(micrometres);
    out.Dev.push_back(dev);
    if (keep_nominal) out.NomDist.push_back(nom);
    if (dev < out.DevMin) out.DevMin = dev;
    if (dev > out.DevMax) out.DevMax = dev;
    listing.Line(i, j, dev);
    ++k;
  });
  return out;
}

}  // namespace ballplate::platewatch
