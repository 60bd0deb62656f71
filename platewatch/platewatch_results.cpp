#include "platewatch_results.h"

#include <cmath>
#include <optional>

#include "chart_scales.h"
#include "eval_error.h"
#include "evaluation_run.h"
#include "monitoring_plot.h"
#include "number_text.h"

namespace ballplate::platewatch {
namespace {

std::optional<double> NumberOrNothing(std::string_view text) { return ParseNumber(text); }

nlohmann::json Nullable(std::optional<double> value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// The chart's scales and axis values, as the page uses them; null when the
// chart cannot be scaled with these values.
nlohmann::json ChartJson(const Evaluation& evaluation, const MeasuredDistances& measured,
                         const Deviations& deviations, std::optional<double> mpe_a,
                         std::optional<double> mpe_k) {
  if (!mpe_a || !mpe_k) return nullptr;
  const char mark = evaluation.separator.DecSep;
  try {
    ChartScales s = ComputeChartScales(measured.DistMax, deviations.DevMin, deviations.DevMax,
                                       *mpe_a, *mpe_k, evaluation.SheetFactor);
    nlohmann::json chart = {
        {"dist_max_mm", measured.DistMax},
        {"dist_scale_canvas_mm_per_mm", s.DistScale},
        {"limit_span_um", s.LimitSpan},
        {"dev_top_um", s.DevTop},
        {"dev_bottom_um", s.DevBottom},
        {"dev_top_text", FormatNumber(RoundHalfEven(s.DevTop, 2), mark)},
        {"dev_bottom_text", FormatNumber(RoundHalfEven(s.DevBottom, 2), mark)},
        {"dev_scale_canvas_mm_per_um", s.DevScale},
        {"chart_zero_y_mm", s.ChartZeroY},
        {"dev_min_um", deviations.DevMin},
        {"dev_max_um", deviations.DevMax},
    };
    return chart;
  } catch (const EvalError&) {
    return nullptr;
  }
}

}  // namespace

double PermittedError(double mpe_a, double mpe_k, double distance) {
  return mpe_a + distance / mpe_k;
}

bool WithinLimit(double deviation_um, double permitted_um) {
  return std::fabs(deviation_um) <= permitted_um;
}

nlohmann::json PlatewatchResults(const Evaluation& evaluation, const NominalDistances& nominal,
                                 const MeasuredDistances& measured, const Deviations& deviations) {
  const VarFile& var = evaluation.var;
  const char mark = evaluation.separator.DecSep;
  std::optional<double> mpe_a = NumberOrNothing(var.MpeA);
  std::optional<double> mpe_k = NumberOrNothing(var.MpeK);
  const bool limits = mpe_a && mpe_k && *mpe_k != 0;
  const PairSequence& sequence = nominal.sequence;

  nlohmann::json pairs = nlohmann::json::array();
  nlohmann::json outside = nlohmann::json::array();
  size_t within_count = 0;
  nlohmann::json largest = nullptr;
  double largest_abs = -1;
  size_t k = 0;
  ForEachPair(sequence, [&](long i, long j) {
    double nom = sequence.ChainMode ? nominal.chain[k % nominal.chain.size()]
                                    : ParseNumber(nominal.texts[k]).value_or(NAN);
    double meas = measured.dist[k];
    float dev = deviations.dev[k];
    nlohmann::json pair = {
        {"i", i},
        {"j", j},
        {"nominal_mm", nom},
        {"measured_mm", meas},
        {"deviation_um", dev},
        {"deviation_text", FormatSingle(dev, mark)},
        {"permitted_um", nullptr},
        {"within", nullptr},
    };
    if (limits) {
      double permitted = PermittedError(*mpe_a, *mpe_k, meas);
      bool within = WithinLimit(dev, permitted);
      pair["permitted_um"] = permitted;
      pair["within"] = within;
      if (within) {
        ++within_count;
      } else {
        outside.push_back({{"i", i}, {"j", j}});
      }
    }
    if (std::fabs(dev) > largest_abs) {
      largest_abs = std::fabs(dev);
      largest = {{"i", i}, {"j", j}, {"deviation_um", dev}};
    }
    pairs.push_back(std::move(pair));
    ++k;
  });

  std::optional<double> factor = NumberOrNothing(var.MonFactor);
  nlohmann::json results = {
      {"mode", sequence.ChainMode ? "chain" : "pair"},
      {"count_n", var.CountN},
      {"mpe_a_um", Nullable(mpe_a)},
      {"mpe_k", Nullable(mpe_k)},
      {"pair_count", k},
      {"pairs", pairs},
      {"pairs_within", limits ? nlohmann::json(within_count) : nlohmann::json(nullptr)},
      {"pairs_outside", limits ? nlohmann::json(k - within_count) : nlohmann::json(nullptr)},
      {"outside", limits ? outside : nlohmann::json(nullptr)},
      {"largest_deviation", largest},
      {"monitoring_factor", Nullable(factor)},
      {"title", (!sequence.ChainMode && factor) ? nlohmann::json(FactorTitle(*factor, mark))
                                                : nlohmann::json(nullptr)},
      {"chart", ChartJson(evaluation, measured, deviations, mpe_a, mpe_k)},
  };
  return results;
}

std::vector<std::string> PlatewatchSummary(const nlohmann::json& results, char decimal_mark) {
  std::vector<std::string> lines;
  const size_t count = results["pair_count"].get<size_t>();
  std::string verdict = std::to_string(count) + " pairs";
  if (results["pairs_outside"].is_null()) {
    verdict += "; no verdict: A or K is not usable";
  } else {
    verdict += ": " + std::to_string(results["pairs_within"].get<size_t>()) +
               " within +-(A + L/K), " + std::to_string(results["pairs_outside"].get<size_t>()) +
               " outside";
    const nlohmann::json& outside = results["outside"];
    constexpr size_t kShown = 10;
    for (size_t n = 0; n < outside.size() && n < kShown; ++n) {
      verdict += (n == 0 ? ": " : ", ") + std::to_string(outside[n]["i"].get<long>()) + " TO " +
                 std::to_string(outside[n]["j"].get<long>());
    }
    if (outside.size() > kShown) verdict += ", ...";
  }
  lines.push_back(verdict);
  const nlohmann::json& largest = results["largest_deviation"];
  if (!largest.is_null()) {
    lines.push_back("largest deviation " +
                    FormatSingle(largest["deviation_um"].get<float>(), decimal_mark) +
                    " µm at " + std::to_string(largest["i"].get<long>()) + " TO " +
                    std::to_string(largest["j"].get<long>()));
  }
  return lines;
}

}  // namespace ballplate::platewatch
