#include "measured_distances.h"

#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "eval_error.h"
#include "number_text.h"
#include "text_lines.h"

namespace ballplate::platewatch {
namespace {

constexpr long kHeaderLines = 2;
constexpr int kDistanceField = 3;

// The first four fields of a line split at ",", found in one walk over it:
// field 3 is the distance, fields 1, 2 and 4 are read for the warnings.
struct LeadingFields {
  std::string_view field[4];
  int count = 0;  // how many of the four the line has; none when it is empty
};

LeadingFields SplitLeading(std::string_view line) {
  LeadingFields out;
  if (line.empty()) return out;
  size_t start = 0;
  while (out.count < 4) {
    const size_t comma = line.find(',', start);
    out.field[out.count++] =
        line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

// The whole number that a field holds, or nothing.
std::optional<long> WholeField(std::string_view field) {
  while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
  while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
  long value = 0;
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (ec != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return value;
}

// What the lines say beside the distances, gathered for the warnings: the
// first line whose sphere numbers are not the pair of the sequence there,
// and the first whose field 4 is a number; with how many there are.
class LineChecks {
 public:
  // `fields` of line `number`, which holds pair i-j of the sequence.
  void Check(const LeadingFields& fields, long number, long i, long j) {
    const std::optional<long> a = WholeField(fields.field[0]);
    const std::optional<long> b = WholeField(fields.field[1]);
    if (a && b && (*a != i || *b != j)) {
      if (mismatches_++ == 0) {
        mismatch_ = {number, PairName(*a, *b), PairName(i, j)};
      }
    }
    if (fields.count < 4) return;
    const std::string_view fourth = fields.field[3];
    if (!fourth.empty() && ParseNumber(fourth)) {
      if (splits_++ == 0) {
        split_ = {number, std::string(fields.field[2]) + "," + std::string(fourth), ""};
      }
    }
  }

  std::vector<Warning> Warnings(std::string_view name) const {
    std::vector<Warning> out;
    auto more = [](size_t count, const char* what) {
      return count > 1 ? " (" + std::to_string(count) + " " + what + " in all)" : std::string();
    };
    if (mismatches_ > 0) {
      out.push_back({"pair-mismatch", std::string(name), mismatch_.line,
                     "names " + mismatch_.seen + " where the pair sequence has " +
                         mismatch_.expected + more(mismatches_, "such lines") +
                         ": CountN of VAR.txt or the order of the file does not match the data"});
    }
    if (splits_ > 0) {
      out.push_back({"split-decimal", std::string(name), split_.line,
                     "field 4 is a number: a decimal comma may have split the distance " +
                         Quoted(split_.seen) + ", of which only the part before the comma is read" +
                         more(splits_, "such lines")});
    }
    return out;
  }

 private:
  struct Seen {
    long line = 0;
    std::string seen, expected;
  };
  size_t mismatches_ = 0, splits_ = 0;
  Seen mismatch_, split_;
};

}  // namespace

void ToTwentyDegrees(MeasuredDistances& measured, const PlateTemperature& temperature) {
  const double factor = temperature.Factor();
  measured.DistMax = -1;
  for (double& distance : measured.MeasDist) {
    distance = RoundHalfEven(distance * factor, 5);
    if (distance > measured.DistMax) measured.DistMax = distance;
  }
}

MeasuredDistances ParseMeasuredDistances(std::string_view name, std::string_view text,
                                         const PairSequence& sequence) {
  MeasuredDistances measured;
  size_t pairs = sequence.Size();
  auto missing = [&](long lines_read) {
    FailIn(name, "ends after " + LineCount(static_cast<size_t>(lines_read)) + "; " +
                     std::to_string(kHeaderLines) + " header lines and " + LineCount(pairs) +
                     " of pairs are needed");
  };
  LineReader reader(text);
  std::string_view line;
  for (long header = 0; header < kHeaderLines; ++header) {
    if (!reader.Next(&line)) missing(reader.LineNumber());
  }
  measured.MeasDist.reserve(pairs);
  LineChecks checks;
  ForEachPair(sequence, [&](long i, long j) {
    if (!reader.Next(&line)) missing(reader.LineNumber());
    const LeadingFields fields = SplitLeading(line);
    if (fields.count < kDistanceField) {
      FailAt(name, reader.LineNumber(),
             "has " + std::to_string(fields.count) + (fields.count == 1 ? " field" : " fields") +
                 "; field 3 is the distance");
    }
    // The reading rule takes "." or "," as the decimal mark, so the text is
    // converted as written.
    const std::string_view distance = fields.field[kDistanceField - 1];
    std::optional<double> value = ParseRounded(distance, 5);
    if (!value) {
      FailNotANumber(name, reader.LineNumber(), kDistanceField, distance);
    }
    measured.MeasDist.push_back(*value);
    if (*value > measured.DistMax) measured.DistMax = *value;
    checks.Check(fields, reader.LineNumber(), i, j);
  });
  measured.warnings = checks.Warnings(name);
  return measured;
}

}  // namespace ballplate::platewatch
