/*
 * Reads the lab's uncertainty, judges each deviation against its permitted error with or without a
 * guard band, and counts the decisions. The verdict is then stated for the summary, the page
 * footer, the history and the JSON. Judge gives one Decision per result, DecisionCounts::Add
 * tallies them, and Verdict picks the worst decision whose count is not zero. Each output takes
 * the rule and the counts together, so that what it names as the rule and U are beside the counts.
 */
#include "decision_rule.h"

#include <cmath>

#include "number_text.h"

namespace ballplate {
namespace {

// The largest A, in µm, that ParseLengthUncertainty accepts.
constexpr double kMaxUncertaintyUm = 1000;

// Only blanks and tabs are trimmed, around the whole text and around each part of it.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<LengthUncertainty> ParseLengthUncertainty(std::string_view text,
                                                        std::string* error) {
  const std::string_view whole = Trimmed(text);
  const std::string quoted = "\"" + std::string(whole) + "\"";
  LengthUncertainty out;
  out.text = std::string(whole);
  std::string_view a_text = whole;
  // "A + L/K": the part after the last "+" that is followed by an L.
  if (const size_t plus = whole.rfind('+'); plus != std::string_view::npos && plus > 0) {
    const std::string_view rest = Trimmed(whole.substr(plus + 1));
    // A '+' not followed by L, as in "1e+3", leaves a_text the whole text, so it is read as part
    // of A.
    if (!rest.empty() && (rest.front() == 'L' || rest.front() == 'l')) {
      const std::string_view after_l = Trimmed(rest.substr(1));
      if (after_l.empty() || after_l.front() != '/') {
        *error = quoted + " is not A or A+L/K (e.g. 0.4+L/1000)";
        return std::nullopt;
      }
      const std::optional<double> k = ParseNumber(Trimmed(after_l.substr(1)));
      // K below 1 would make U grow by more than 1 µm per mm.
      if (!k || !std::isfinite(*k) || *k < 1) {
        *error = quoted + ": K must be a number of 1 or more";
        return std::nullopt;
      }
      out.k = *k;
      // A is cut down to the text before the '+' only once the L/K part has parsed.
      a_text = Trimmed(whole.substr(0, plus));
    }
  }
  const std::optional<double> a = ParseNumber(a_text);
  if (!a) {
    *error = quoted + " is not A or A+L/K in µm (e.g. 0.4+L/1000)";
    return std::nullopt;
  }
  // isfinite also turns away NaN, which would pass both range comparisons.
  if (!std::isfinite(*a) || *a < 0 || *a > kMaxUncertaintyUm) {
    *error = quoted + ": A must be a number from 0 to 1000 (µm)";
    return std::nullopt;
  }
  out.a_um = *a;
  return out;
}

bool UsableLimits(double mpe_a, double mpe_k) {
  // A NaN A or K fails every comparison here and so is never usable.
  return mpe_a >= 0 && mpe_a <= 1e6 && mpe_k >= 1e-3 && mpe_k <= 1e12;
}

std::string_view DecisionName(Decision decision) {
  switch (decision) {
    case Decision::kConforms: return "conforms";
    case Decision::kInconclusive: return "inconclusive";
    case Decision::kDoesNotConform: return "does-not-conform";
  }
  // Reached only for a value outside the three enumerators.
  return "";
}

std::string_view DecisionWords(Decision decision) {
  return decision == Decision::kDoesNotConform ? "does not conform" : DecisionName(decision);
}

bool AtMost(float deviation_um, double bound_um) {
  // The bound rounded to the deviation's precision: both then stand for the
  // same decimal value when they show as the same number.
  return std::fabs(deviation_um) <= static_cast<float>(bound_um);
}

Decision DecisionRule::Judge(float deviation_um, double permitted_um, double length_mm) const {
  if (!uncertainty) {
    return AtMost(deviation_um, permitted_um) ? Decision::kConforms : Decision::kDoesNotConform;
  }
  // E.g. U = 0.4+L/1000 at 400 mm is 0.8 µm; with MPE 2 µm, |E| up to 1.2 conforms, up to 2.8 is
  // inconclusive, and above does not conform.
  const double u = uncertainty->At(length_mm);
  // When U exceeds the MPE, this bound is negative and no deviation, not even 0, conforms.
  if (AtMost(deviation_um, permitted_um - u)) return Decision::kConforms;
  if (AtMost(deviation_um, permitted_um + u)) return Decision::kInconclusive;
  return Decision::kDoesNotConform;
}

std::string_view DecisionRule::Name() const {
  return uncertainty ? "guard-band" : "simple-acceptance";
}

std::string DecisionRule::Description() const {
  if (!uncertainty) return "simple acceptance (|E| <= MPE)";
  return "guard band U = " + uncertainty->text + " µm (k = 2)";
}

size_t DecisionCounts::Total() const { return conforms + inconclusive + does_not_conform; }

void DecisionCounts::Add(Decision decision) {
  switch (decision) {
    case Decision::kConforms: ++conforms; break;
    case Decision::kInconclusive: ++inconclusive; break;
    case Decision::kDoesNotConform: ++does_not_conform; break;
  }
}

Decision DecisionCounts::Verdict() const {
  // Checked worst first, so that one result not conforming outweighs any number inconclusive.
  if (does_not_conform > 0) return Decision::kDoesNotConform;
  if (inconclusive > 0) return Decision::kInconclusive;
  return Decision::kConforms;
}

std::string VerdictLine(const DecisionRule& rule, const DecisionCounts& counts) {
  return "verdict: " + std::string(DecisionWords(counts.Verdict())) + " by " + rule.Description() +
         "; " + std::to_string(counts.conforms) + " conform, " +
         std::to_string(counts.inconclusive) + " inconclusive, " +
         std::to_string(counts.does_not_conform) + " do not conform";
}

FooterVerdict PageVerdict(const DecisionRule& rule, const DecisionCounts& counts) {
  static constexpr Color kConformsGreen{0, 128, 0}, kInconclusiveAmber{196, 110, 0},
      kDoesNotConformRed{204, 0, 0};
  // The inconclusive count is shown only with an uncertainty, since Judge without one never gives
  // that decision.
  const std::string text =
      "Verdict: " + std::string(DecisionWords(counts.Verdict())) + " (" +
      (rule.uncertainty ? "U = " + rule.uncertainty->text + " µm, k = 2" : "simple acceptance") +
      "): " + std::to_string(counts.conforms) + " conform, " +
      (rule.uncertainty ? std::to_string(counts.inconclusive) + " inconclusive, " : "") +
      std::to_string(counts.does_not_conform) + " do not conform";
  // The colour follows the same Verdict as the words.
  switch (counts.Verdict()) {
    case Decision::kConforms: return {text, kConformsGreen};
    case Decision::kInconclusive: return {text, kInconclusiveAmber};
    case Decision::kDoesNotConform: break;
  }
  return {text, kDoesNotConformRed};
}

void FillDecision(history::CheckFigures& figures, const DecisionRule& rule,
                  const DecisionCounts& counts) {
  figures.verdict = std::string(DecisionName(counts.Verdict()));
  figures.decision_rule = std::string(rule.Name());
  // Without an uncertainty, figures.uncertainty is left as it was.
  if (rule.uncertainty) figures.uncertainty = rule.uncertainty->text;
  figures.pairs_inconclusive = static_cast<long>(counts.inconclusive);
}

void WriteDecision(JsonWriter& json, const DecisionRule& rule, const DecisionCounts& counts) {
  json.StartObject();
  json.Key("conforms");
  json.Unsigned(counts.conforms);
  json.Key("does_not_conform");
  json.Unsigned(counts.does_not_conform);
  json.Key("inconclusive");
  json.Unsigned(counts.inconclusive);
  // The keys are written in alphabetical order, the order in which the JSON shows them.
  json.StringField("rule", rule.Name());
  json.Key("uncertainty");
  if (rule.uncertainty) {
    json.String(rule.uncertainty->text);
  } else {
    json.Null();
  }
  json.StringField("verdict", DecisionName(counts.Verdict()));
  json.EndObject();
}

}  // namespace ballplate
