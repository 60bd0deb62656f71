/*
 * Reads NOM.txt into NominalDistances according to CountN and the mode from VAR.txt.
 * ParseNominalDistances moves the file's content into a shared string and checks CountN. In pair
 * mode it then takes one line per pair of the pair-mode sequence as text. In chain mode it parses
 * every line as a step length and builds a chain sequence of CountN repetitions. Each failed check
 * ends the run through FailAt or FailIn, naming VAR.txt with its line or NOM.txt.
 */
#include "nominal_distances.h"

#include <cmath>
#include <optional>

#include "eval_error.h"
#include "evaluation_run.h"
#include "number_text.h"
#include "text_lines.h"

namespace ballplate::platewatch {
namespace {

constexpr std::string_view kVarName = "VAR.txt";
constexpr long kCountLine = 2;
constexpr long kMaxChainLines = kMaxPointIndex - 1;  // step p ends at point p + 1
// Kept as a double because it is compared with a product of doubles.
constexpr double kMaxChainSteps = kMaxPointIndex - 1;

// CountN as a whole number of 0 or more.
double ParseCount(std::string_view count_n) {
  std::optional<double> value = ParseNumber(count_n);
  if (!value) FailAt(kVarName, kCountLine, "CountN " + Quoted(count_n) + " is not a number");
  // A fraction such as 4.5 differs from its floor and is rejected.
  if (*value != std::floor(*value)) {
    FailAt(kVarName, kCountLine, "CountN " + Quoted(count_n) + " is not a whole number");
  }
  if (*value < 0) FailAt(kVarName, kCountLine, "CountN " + Quoted(count_n) + " is negative");
  return *value;
}

// Lines(1) gives "1 line", Lines(3) gives "3 lines".
std::string Lines(size_t count) {
  return std::to_string(count) + (count == 1 ? " line" : " lines");
}

void ReadPairMode(std::string_view name, double count, NominalDistances* nominal) {
  if (count > kMaxPointIndex) {
    FailAt(kVarName, kCountLine,
           "CountN " + FormatNumber(count, '.') + " is above " + std::to_string(kMaxPointIndex) +
               ", the most spheres in pair mode");
  }
  nominal->sequence = PairModeSequence(static_cast<long>(count));
  size_t pairs = nominal->sequence.Size();
  nominal->texts.reserve(pairs);
  // The reader walks the content already stored in the result, not the caller's string.
  LineReader reader(*nominal->content);
  std::string_view line;
  // Exactly one line is taken per pair; any lines after those are not read.
  while (nominal->texts.size() < pairs) {
    if (!reader.Next(&line)) {
      FailIn(name, "has " + Lines(nominal->texts.size()) + "; " +
                       FormatNumber(count, '.') + " spheres need " + Lines(pairs));
    }
    nominal->texts.push_back(line);
  }
}

void ReadChainMode(std::string_view name, double count, NominalDistances* nominal) {
  LineReader reader(*nominal->content);
  std::string_view line;
  while (reader.Next(&line)) {
    // Each step length is parsed rounded to 5 decimals.
    std::optional<double> value = ParseRounded(line, 5);
    if (!value) FailAt(name, reader.LineNumber(), Quoted(line) + " is not a number");
    // The count is checked after the parse, so a line that is not a number is reported first, even
    // past the limit.
    if (reader.LineNumber() > kMaxChainLines) {
      FailIn(name, "has more than " + Lines(kMaxChainLines) + ", the most steps of a chain");
    }
    nominal->chain.push_back(*value);
  }
  // CountN 3 with 10 lines gives 30 steps, which is then compared with the limit.
  double steps = count * static_cast<double>(nominal->chain.size());
  if (steps > kMaxChainSteps) {
    FailIn(name, "CountN " + FormatNumber(count, '.') + " repetitions of " +
                     Lines(nominal->chain.size()) + " make " + FormatNumber(steps, '.') +
                     " steps; at most " + FormatNumber(kMaxChainSteps, '.') + " are allowed");
  }
  // The count is whole and the chain size is a count, so the product cast here has no fraction.
  nominal->sequence = ChainModeSequence(static_cast<long>(steps));
}

}  // namespace

NominalDistances ParseNominalDistances(std::string_view name, std::string content,
                                       std::string_view count_n, bool chain_mode) {
  NominalDistances nominal;
  // The content is stored before CountN is checked, so the readers below work on the stored copy.
  nominal.content = std::make_shared<const std::string>(std::move(content));
  double count = ParseCount(count_n);
  if (chain_mode) {
    ReadChainMode(name, count, &nominal);
  } else {
    ReadPairMode(name, count, &nominal);
  }
  return nominal;
}

NominalDistances ReadNom(Evaluation& evaluation) {
  // Set before reading, so a failure in the read or in the parse reports NOM.TXT.
  evaluation.ErrText = "PROBLEM MIT DER NOM.TXT";
  constexpr std::string_view kName = "NOM.txt";
  return ParseNominalDistances(kName, evaluation.folder.Read(kName), evaluation.var.CountN,
                               evaluation.var.ChainMode);
}

}  // namespace ballplate::platewatch
