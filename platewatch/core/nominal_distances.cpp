/*
 * Loads NOM.txt into NominalDistances and builds the pair sequence from CountN. Pair mode keeps
 * the first N(N - 1)/2 lines unconverted, as views into the loaded content. Chain mode parses
 * every line as a step length, and the sequence repeats the list CountN times. Failures go through
 * FailIn, FailInVar and FailNotANumber.
 */
#include "nominal_distances.h"

#include <cmath>
#include <optional>

#include "eval_error.h"
#include "number_text.h"
#include "text_lines.h"
#include "var_file.h"

namespace ballplate::platewatch {
namespace {

// With kMaxPointIndex 1000 this allows 999 lines, so the last step ends at point 1000.
constexpr long kMaxChainLines = kMaxPointIndex - 1;  // step p ends at point p + 1
constexpr double kMaxChainSteps = kMaxPointIndex - 1;

void ReadPairMode(std::string_view name, double count, NominalDistances* nominal) {
  // The count stays a double until it has passed this bound, so the cast below cannot overflow.
  if (count > kMaxPointIndex) {
    FailInVar(var_line::kCountN,
              "CountN " + FormatNumber(count, '.') + " is above " + std::to_string(kMaxPointIndex) +
               ", the most spheres in pair mode");
  }
  nominal->sequence = PairModeSequence(static_cast<long>(count));
  size_t pairs = nominal->sequence.Size();
  nominal->texts.reserve(pairs);
  // At most `pairs` lines are read. Example: 4 spheres need 6 lines, and a file of 5 lines fails
  // with "has 5 lines; 4 spheres need 6 lines".
  ForEachLine(*nominal->content, static_cast<long>(pairs),
              [&](long, std::string_view line) { nominal->texts.push_back(line); });
  if (nominal->texts.size() < pairs) {
    FailIn(name, "has " + LineCount(nominal->texts.size()) + "; " + FormatNumber(count, '.') +
                     " spheres need " + LineCount(pairs));
  }
}

void ReadChainMode(std::string_view name, double count, NominalDistances* nominal) {
  ForEachLine(*nominal->content, [&](long number, std::string_view line) {
    std::optional<double> value = ParseRounded(line, 5);
    if (!value) FailNotANumber(name, number, 0, line);
    // After the number: a line beyond the last that is no number is reported as such.
    if (number > kMaxChainLines) {
      FailIn(name, "has more than " + LineCount(kMaxChainLines) + ", the most steps of a chain");
    }
    nominal->chain.push_back(*value);
  });
  // Example: CountN 3 with 4 lines gives 12 steps, pairs (1, 2) to (12, 13).
  double steps = count * static_cast<double>(nominal->chain.size());
  if (steps > kMaxChainSteps) {
    FailIn(name, "CountN " + FormatNumber(count, '.') + " repetitions of " +
                     LineCount(nominal->chain.size()) + " make " + FormatNumber(steps, '.') +
                     " steps; at most " + FormatNumber(kMaxChainSteps, '.') + " are allowed");
  }
  nominal->sequence = ChainModeSequence(static_cast<long>(steps));
}

}  // namespace

std::optional<Warning> NoPairsWarning(const PairSequence& sequence, std::string_view count_n) {
  // Only an empty sequence warns; its text depends on the mode.
  if (sequence.Size() > 0) return std::nullopt;
  if (sequence.ChainMode) {
    return Warning{"no-pairs", std::string(kVarFileName), var_line::kCountN,
                   "CountN " + Quoted(count_n) + " with the steps of NOM.txt gives no step of a "
                   "chain: the listing is empty and the chart shows no mark"};
  }
  return Warning{"no-pairs", std::string(kVarFileName), var_line::kCountN,
                 "CountN " + Quoted(count_n) + " spheres give no pair: the listing is empty and "
                 "the chart shows no mark"};
}

NominalDistances ParseNominalDistances(std::string_view name, std::string content,
                                       std::string_view count_n, bool chain_mode) {
  NominalDistances nominal;
  // The content is moved into shared ownership before any view is taken, so the views in `texts`
  // stay valid when the struct is copied or moved.
  nominal.content = std::make_shared<const std::string>(std::move(content));
  double count = ParseCountN(count_n);
  if (chain_mode) {
    ReadChainMode(name, count, &nominal);
  } else {
    ReadPairMode(name, count, &nominal);
  }
  return nominal;
}

}  // namespace ballplate::platewatch
