#include "measured_distances.h"

#include <optional>
#include <string>

#include "eval_error.h"
#include "number_text.h"
#include "text_lines.h"

namespace ballplate::platewatch {
namespace {

constexpr long kHeaderLines = 2;
constexpr int kDistanceField = 3;

// Field 3 of a line split at ",", or nothing when the line has fewer fields.
// Found without splitting the whole line: only the distance is read.
std::optional<std::string_view> DistanceField(std::string_view line) {
  size_t start = 0;
  for (int field = 1; field < kDistanceField; ++field) {
    size_t comma = line.find(',', start);
    if (comma == std::string_view::npos) return std::nullopt;
    start = comma + 1;
  }
  size_t end = line.find(',', start);
  return line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

}  // namespace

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
  while (measured.MeasDist.size() < pairs) {
    if (!reader.Next(&line)) missing(reader.LineNumber());
    std::optional<std::string_view> field = DistanceField(line);
    if (!field) {
      size_t fields = line.empty() ? 0 : SplitFields(line, ',').size();
      FailAt(name, reader.LineNumber(),
             "has " + std::to_string(fields) + (fields == 1 ? " field" : " fields") +
                 "; field 3 is the distance");
    }
    // The reading rule takes "." or "," as the decimal mark, so the text is
    // converted as written.
    std::optional<double> value = ParseRounded(*field, 5);
    if (!value) {
      FailAtField(name, reader.LineNumber(), kDistanceField, Quoted(*field) + " is not a number");
    }
    measured.MeasDist.push_back(*value);
    if (*value > measured.DistMax) measured.DistMax = *value;
  }
  return measured;
}

}  // namespace ballplate::platewatch
