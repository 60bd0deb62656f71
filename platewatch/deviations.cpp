/*
 * ComputeDeviations walks the pair sequence and takes each pair's nominal distance: the chain
 * values reused cyclically in chain mode, otherwise the parsed NOM.txt text. It turns measured
 * minus nominal, in mm, into a single-precision µm deviation, tracks DevMin and DevMax, and passes
 * each line to ListingWriter. ListingWriter buffers about 64 KiB before writing to its stream.
 * ComputeDev sets the error text, computes, then calls Finish, which turns failed writes into
 * EvalError; the destructor only drains.
 */
#include "deviations.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>

#include "eval_error.h"
#include "evaluation_run.h"
#include "number_text.h"
#include "single_precision.h"

namespace ballplate::platewatch {
namespace {

constexpr size_t kBufferSize = 1 << 16;
constexpr std::string_view kNomName = "NOM.txt";

void AppendWhole(std::string* out, long value) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  out->append(digits, end);
}

}  // namespace

ListingWriter::~ListingWriter() { Drain(); }

void ListingWriter::Line(long i, long j, float dev) {
  if (buffer_.capacity() < kBufferSize) buffer_.reserve(kBufferSize);
  AppendWhole(&buffer_, i);
  buffer_ += " TO ";
  AppendWhole(&buffer_, j);
  buffer_ += " = ";
  buffer_ += FormatSingle(dev, decimal_mark_);
  buffer_ += '\n';
  // Drains once fewer than 64 bytes remain below kBufferSize, keeping the buffer near its reserved
  // size.
  if (buffer_.size() > kBufferSize - 64) Drain();
}

void ListingWriter::Drain() {
  if (buffer_.empty()) return;
  // A short write only sets write_failed_; Finish reports it.
  if (std::fwrite(buffer_.data(), 1, buffer_.size(), out_) != buffer_.size()) write_failed_ = true;
  buffer_.clear();
}

void ListingWriter::Finish() {
  Drain();
  if (std::fflush(out_) != 0 || write_failed_ || std::ferror(out_)) {
    throw EvalError(std::string("the listing could not be written: ") + std::strerror(errno));
  }
}

Deviations ComputeDeviations(const NominalDistances& nominal, const MeasuredDistances& measured,
                             ListingWriter& listing) {
  Deviations out;
  const PairSequence& sequence = nominal.sequence;
  // Chain mode needs a non-empty chain whenever there are pairs, since k % chain.size() below
  // would otherwise divide by zero.
  if (measured.dist.size() != sequence.Size() ||
      (!sequence.ChainMode && nominal.texts.size() != sequence.Size()) ||
      (sequence.ChainMode && sequence.Size() > 0 && nominal.chain.empty())) {
    throw EvalError("the nominal and measured distances do not cover the same pairs");
  }
  out.dev.reserve(sequence.Size());
  size_t k = 0;
  ForEachPair(sequence, [&](long i, long j) {
    double nom = 0;
    if (sequence.ChainMode) {
      // With three chain values, pair k = 4 uses chain[1].
      nom = nominal.chain[k % nominal.chain.size()];
    } else {
      std::optional<double> value = ParseNumber(nominal.texts[k]);
      if (!value) {
        FailAt(kNomName, NominalDistances::LineOf(k),
               Quoted(nominal.texts[k]) + " is not a number");
      }
      nom = *value;
    }
    // For example, measured 100.0012 mm against nominal 100 mm gives 1.2 µm.
    double micrometres = 1000 * (measured.dist[k] - nom);
    // ToSingle gives nothing for a value outside single precision, which is reported with the
    // pair.
    std::optional<float> dev = ToSingle(micrometres);
    if (!dev) {
      throw EvalError("the deviation of " + std::to_string(i) + " TO " + std::to_string(j) + ", " +
                      FormatNumber(micrometres, '.') + " µm, does not fit single precision");
    }
    out.dev.push_back(*dev);
    if (*dev < out.DevMin) out.DevMin = *dev;
    if (*dev > out.DevMax) out.DevMax = *dev;
    listing.Line(i, j, *dev);
    ++k;
  });
  return out;
}

Deviations ComputeDev(Evaluation& evaluation, const NominalDistances& nominal,
                      const MeasuredDistances& measured) {
  evaluation.ErrText = "FEHLER MIT DER ABWEICHUNG";
  ListingWriter listing(evaluation.options.listing, evaluation.separator.DecSep);
  Deviations deviations = ComputeDeviations(nominal, measured, listing);
  // Finish flushes and throws on any failed write; the destructor alone would only drain.
  listing.Finish();
  return deviations;
}

}  // namespace ballplate::platewatch
