/*
 * Judges each pair against the permitted error A + L/K and turns a run into JSON results and
 * summary lines. PermittedLimitsOf decides whether a verdict is possible. JudgePairs walks the
 * sequence once to count the pairs within, list those outside and find the largest deviation.
 * PlatewatchResults combines those verdicts with per-pair entries from PairEntries, and
 * ChartResults describes the scales. Every walk indexes the distances and deviations by the pair's
 * position k in the sequence.
 */
#include "platewatch_results.h"

#include <cmath>

#include "number_text.h"

namespace ballplate::platewatch {
namespace {

// An absent value becomes JSON null rather than a number.
nlohmann::json Nullable(std::optional<double> value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// One entry per pair, in the order of the sequence.
nlohmann::json PairEntries(const PairSequence& sequence, const MeasuredDistances& measured,
                           const Deviations& deviations, std::optional<PermittedLimits> limits,
                           char decimal_mark) {
  nlohmann::json pairs = nlohmann::json::array();
  size_t k = 0;
  ForEachPair(sequence, [&](long i, long j) {
    // The k-th pair of the sequence reads the k-th distance and deviation, so the lists must cover
    // the whole sequence.
    const double meas = measured.MeasDist[k];
    const float dev = deviations.Dev[k];
    nlohmann::json pair = {
        {"i", i},
        {"j", j},
        {"nominal_mm", deviations.NomDist[k]},
        {"measured_mm", meas},
        {"deviation_um", dev},
        {"deviation_text", FormatSingle(dev, decimal_mark)},
        {"permitted_um", nullptr},
        {"within", nullptr},
    };
    // Without limits, permitted_um and within stay null.
    if (limits) {
      const double permitted = PermittedError(limits->mpe_a, limits->mpe_k, meas);
      pair["permitted_um"] = permitted;
      pair["within"] = WithinLimit(dev, permitted);
    }
    pairs.push_back(std::move(pair));
    ++k;
  });
  return pairs;
}

}  // namespace

double PermittedError(double mpe_a, double mpe_k, double distance) {
  // With A = 1 µm, K = 250 and L = 500 mm this gives 1 + 2 = 3 µm.
  return mpe_a + distance / mpe_k;
}

bool WithinLimit(double deviation_um, double permitted_um) {
  // A deviation of -3 against a permitted 3 is within.
  return std::fabs(deviation_um) <= permitted_um;
}

std::optional<PermittedLimits> PermittedLimitsOf(const VarFile& var) {
  std::optional<double> mpe_a = var.MpeAIfNumber();
  std::optional<double> mpe_k = var.MpeKIfNumber();
  // A zero K gives no limits, so PermittedError never divides by zero.
  if (!mpe_a || !mpe_k || *mpe_k == 0) return std::nullopt;
  return PermittedLimits{*mpe_a, *mpe_k};
}

PairVerdicts JudgePairs(const PairSequence& sequence, const MeasuredDistances& measured,
                        const Deviations& deviations, std::optional<PermittedLimits> limits) {
  PairVerdicts out;
  out.judged = limits.has_value();
  // Starting at -1 lets the first pair's absolute deviation, at least 0, always set the largest;
  // the strict comparison keeps the first of equal values.
  double largest_abs = -1;
  size_t k = 0;
  ForEachPair(sequence, [&](long i, long j) {
    const float dev = deviations.Dev[k];
    // Without limits the pairs are neither counted within nor listed outside.
    if (limits) {
      if (WithinLimit(dev, PermittedError(limits->mpe_a, limits->mpe_k, measured.MeasDist[k]))) {
        ++out.within;
      } else {
        out.outside.emplace_back(i, j);
      }
    }
    if (std::fabs(dev) > largest_abs) {
      largest_abs = std::fabs(dev);
      out.largest = PairVerdicts::Largest{i, j, dev};
    }
    ++k;
  });
  // The pair count is the number of pairs the walk visited.
  out.pair_count = k;
  return out;
}

nlohmann::json PlatewatchResults(const VarFile& var, const PairSequence& sequence,
                                 const MeasuredDistances& measured, const Deviations& deviations,
                                 const PairVerdicts& verdicts, char decimal_mark) {
  // The limits are derived again from var for the per-pair entries, while the counts follow
  // verdicts.judged.
  const std::optional<PermittedLimits> limits = PermittedLimitsOf(var);
  nlohmann::json outside = nullptr;
  if (verdicts.judged) {
    outside = nlohmann::json::array();
    for (const auto& [i, j] : verdicts.outside) outside.push_back({{"i", i}, {"j", j}});
  }
  nlohmann::json largest = nullptr;
  if (verdicts.largest) {
    largest = {{"i", verdicts.largest->i},
               {"j", verdicts.largest->j},
               {"deviation_um", verdicts.largest->deviation_um}};
  }
  // The counts are null when there was no verdict.
  auto count_or_null = [&](size_t count) {
    return verdicts.judged ? nlohmann::json(count) : nlohmann::json(nullptr);
  };
  const std::optional<double> factor = var.MonFactorIfNumber();
  return {
      {"mode", sequence.ChainMode ? "chain" : "pair"},
      {"count_n", var.CountN},
      {"mpe_a_um", Nullable(var.MpeAIfNumber())},
      {"mpe_k", Nullable(var.MpeKIfNumber())},
      {"pair_count", verdicts.pair_count},
      {"pairs", PairEntries(sequence, measured, deviations, limits, decimal_mark)},
      {"pairs_within", count_or_null(verdicts.within)},
      {"pairs_outside", count_or_null(verdicts.pair_count - verdicts.within)},
      {"outside", outside},
      {"largest_deviation", largest},
      {"monitoring_factor", Nullable(factor)},
      {"title", (!sequence.ChainMode && factor) ? nlohmann::json(FactorTitle(*factor, decimal_mark))
                                                : nlohmann::json(nullptr)},
      {"chart", nullptr},
  };
}

nlohmann::json ChartResults(const ChartScales& s, const MeasuredDistances& measured,
                            const Deviations& deviations, char decimal_mark) {
  return {
      {"dist_max_mm", measured.DistMax},
      {"dist_scale_canvas_mm_per_mm", s.DistScale},
      {"limit_span_um", s.LimitSpan},
      {"dev_top_um", s.DevTop},
      {"dev_bottom_um", s.DevBottom},
      {"dev_top_text", FormatNumber(RoundHalfEven(s.DevTop, 2), decimal_mark)},
      {"dev_bottom_text", FormatNumber(RoundHalfEven(s.DevBottom, 2), decimal_mark)},
      {"dev_scale_canvas_mm_per_um", s.DevScale},
      {"chart_zero_y_mm", s.ChartZeroY},
      {"dev_min_um", deviations.DevMin},
      {"dev_max_um", deviations.DevMax},
  };
}

std::vector<std::string> PlatewatchSummary(const PairVerdicts& verdicts, char decimal_mark) {
  std::vector<std::string> lines;
  std::string verdict = std::to_string(verdicts.pair_count) + " pairs";
  // Without a verdict only the pair count is given.
  if (!verdicts.judged) {
    verdict += "; no verdict: A or K is not usable";
  } else {
    verdict += ": " + std::to_string(verdicts.within) + " within +-(A + L/K), " +
               std::to_string(verdicts.pair_count - verdicts.within) + " outside";
    constexpr size_t kShown = 10;
    const auto& outside = verdicts.outside;
    // At most the first 10 pairs outside are named; ", ..." marks the rest.
    for (size_t n = 0; n < outside.size() && n < kShown; ++n) {
      verdict += (n == 0 ? ": " : ", ") + PairName(outside[n].first, outside[n].second);
    }
    if (outside.size() > kShown) verdict += ", ...";
  }
  lines.push_back(verdict);
  if (verdicts.largest) {
    lines.push_back("largest deviation " + FormatSingle(verdicts.largest->deviation_um, decimal_mark) +
                    " µm at " + PairName(verdicts.largest->i, verdicts.largest->j));
  }
  return lines;
}

}  // namespace ballplate::platewatch
