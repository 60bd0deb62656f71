// Whether a measured length conforms to its permitted error: the simple
// acceptance rule, or with the lab's expanded uncertainty a guard band on
// either side of the limit, so that a result within the uncertainty of the
// limit is neither accepted nor rejected.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "history_store.h"
#include "page_bands.h"
#include "json_writer.h"

namespace ballplate {

// The expanded uncertainty (k = 2) of a measured length: A + L/K µm with L
// in mm, or A alone for one value at every length.
struct LengthUncertainty {
  double a_um = 0;
  std::optional<double> k;  // none: the same at every length
  std::string text;         // as the lab wrote it, "0.4+L/1000"
  double At(double length_mm) const { return k ? a_um + length_mm / *k : a_um; }
};

// Reads "0.4", "0.4+L/1000" or "0,4 + L / 1000" (blanks anywhere, "." or ","
// as the decimal mark). A must be from 0 to 1000 and K 1 or more;
// otherwise nothing, with `error` saying what is wrong.
std::optional<LengthUncertainty> ParseLengthUncertainty(std::string_view text,
                                                        std::string* error);

// Whether A (µm) and K of VAR.txt make a permitted error A + L/K: A from 0
// to 1000000, K from 0.001 to 1E12. A negative A or K, K = 0, or values that
// make it infinite are no limit to judge against.
bool UsableLimits(double mpe_a, double mpe_k);

enum class Decision { kConforms, kInconclusive, kDoesNotConform };

// "conforms", "inconclusive", "does-not-conform": in the JSON, CSV and history.
std::string_view DecisionName(Decision decision);
// "conforms", "inconclusive", "does not conform": for a person.
std::string_view DecisionWords(Decision decision);

// |deviation| <= bound, decided at the deviation's own precision: a bound
// that shows as the same number as the deviation ("1.7" against 1.2 + 200/400)
// is met, whatever the last binary digits of either say.
bool AtMost(float deviation_um, double bound_um);

struct DecisionRule {
  std::optional<LengthUncertainty> uncertainty;

  // A deviation against its permitted error at a length: without an
  // uncertainty it conforms when |E| <= MPE and does not otherwise; with one,
  // it conforms when |E| <= MPE - U, does not when |E| > MPE + U, and is
  // inconclusive between. A value on a boundary goes to the better side.
  Decision Judge(float deviation_um, double permitted_um, double length_mm) const;

  // "simple-acceptance" or "guard-band".
  std::string_view Name() const;
  // "simple acceptance (|E| <= MPE)" or "guard band U = 0.4+L/1000 µm (k = 2)".
  std::string Description() const;
};

// How many results fell on each side, and the check's verdict from them.
struct DecisionCounts {
  size_t conforms = 0, inconclusive = 0, does_not_conform = 0;
  void Add(Decision decision);
  size_t Total() const;
  // Does not conform when any result does not; else inconclusive when any
  // is; else conforms.
  Decision Verdict() const;
};

// {"conforms", "does_not_conform", "inconclusive", "rule", "uncertainty",
// "verdict"}: the counts, the rule's name, U as written (null without one).
void WriteDecision(JsonWriter& json, const DecisionRule& rule, const DecisionCounts& counts);

// "verdict: does not conform by guard band U = 0.4+L/1000 µm (k = 2); 40
// conform, 3 inconclusive, 2 do not conform": the summary's line; `what`
std::string VerdictLine(const DecisionRule& rule, const DecisionCounts& counts);

// The verdict as the annotated page's footer shows it: VerdictLine in green,
// amber or red.
FooterVerdict PageVerdict(const DecisionRule& rule, const DecisionCounts& counts);

// The verdict, the rule, U and the inconclusive count as the history keeps
// them.
void FillDecision(history::CheckFigures& figures, const DecisionRule& rule,
                  const DecisionCounts& counts);

}  // namespace ballplate
