/*
 * JudgePairs walks the pair sequence once and judges each pair's deviation against A + L/K at its
 * measured length. It stores the counts, the pairs outside, the rule's decisions and the largest
 * |deviation| in a PairVerdicts. The JSON, CSV and summary writers only read that verdict. The
 * JSON and CSV writers walk the sequence again with their own index k, so MeasDist, Dev and
 * NomDist must hold one entry per pair in the order ForEachPair visits them. Everything that needs
 * usable A and K is written as null or left empty when the run is not judged.
 */
#include "platewatch_results.h"

#include <cmath>

#include "number_text.h"

namespace ballplate::platewatch {
namespace {

void WriteNumberOrNull(JsonWriter& json, std::optional<double> value) {
  if (value) {
    json.Double(*value);
  } else {
    json.Null();
  }
}

void WritePair(JsonWriter& json, long i, long j) {
  json.IntField("i", i);
  json.IntField("j", j);
}

// The text fields round DevBottom and DevTop half-even to two decimals before formatting, while
// the _um fields carry the unrounded values. Keys are written in alphabetical order, so new fields
// must keep it.
void WriteChart(JsonWriter& json, const ChartScales& s, const PlatewatchData& data,
                char decimal_mark) {
  json.StartObject();
  json.DoubleField("chart_zero_y_mm", s.ChartZeroY);
  json.StringField("dev_bottom_text", FormatNumber(RoundHalfEven(s.DevBottom, 2), decimal_mark));
  json.DoubleField("dev_bottom_um", s.DevBottom);
  json.SingleField("dev_max_um", data.deviations.DevMax);
  json.SingleField("dev_min_um", data.deviations.DevMin);
  json.SingleField("dev_scale_canvas_mm_per_um", s.DevScale);
  json.StringField("dev_top_text", FormatNumber(RoundHalfEven(s.DevTop, 2), decimal_mark));
  json.DoubleField("dev_top_um", s.DevTop);
  json.DoubleField("dist_max_mm", data.measured.DistMax);
  json.DoubleField("dist_scale_canvas_mm_per_mm", s.DistScale);
  json.DoubleField("limit_span_um", s.LimitSpan);
  json.EndObject();
}

// One entry per pair, in the order of the sequence.
void WritePairs(JsonWriter& json, const PlatewatchData& data, char decimal_mark) {
  // Only reached from WritePlatewatchResults after it has returned early for unset verdicts, so
  // this dereference needs that check.
  const PairVerdicts& verdicts = *data.verdicts;
  json.StartArray();
  // One buffer serves every pair: FormatSingleTo returns the end of the text it wrote, and the
  // view spans the buffer up to there.
  char text[kMaxSingleText];
  size_t k = 0;
  // k counts pairs in visiting order, the same index JudgePairs stored in outside and
  // not_conforming.
  ForEachPair(data.sequence, [&](long i, long j) {
    const double meas = data.measured.MeasDist[k];
    const float dev = data.deviations.Dev[k];
    json.StartRecord();
    json.Key("decision");
    if (verdicts.judged) {
      json.String(DecisionName(verdicts.DecisionAt(k)));
    } else {
      json.Null();
    }
    json.StringField("deviation_text",
                     std::string_view(text, FormatSingleTo(text, dev, decimal_mark) - text));
    json.SingleField("deviation_um", dev);
    WritePair(json, i, j);
    json.DoubleField("measured_mm", meas);
    json.DoubleField("nominal_mm", data.deviations.NomDist[k]);
    json.Key("permitted_um");
    // Unjudged, "within" is still written, as null, so every record has the same keys in the same
    // order.
    if (verdicts.judged) {
      json.Double(verdicts.PermittedAt(meas));
      json.BoolField("within", verdicts.Within(k));
    } else {
      json.Null();
      json.Key("within");
      json.Null();
    }
    json.EndRecord();
    ++k;
  });
  json.EndArray();
}

}  // namespace

// For example, A = 1.5 µm, K = 300 and L = 600 mm give 1.5 + 600 / 300 = 3.5 µm.
double PermittedError(double mpe_a, double mpe_k, double distance) {
  return mpe_a + distance / mpe_k;
}

std::optional<PermittedLimits> PermittedLimitsOf(const VarFile& var) {
  std::optional<double> mpe_a = var.MpeAIfNumber();
  std::optional<double> mpe_k = var.MpeKIfNumber();
  // Both must be numbers and pass UsableLimits; otherwise there are no limits and JudgePairs
  // leaves the run unjudged.
  if (!mpe_a || !mpe_k || !UsableLimits(*mpe_a, *mpe_k)) return std::nullopt;
  return PermittedLimits{*mpe_a, *mpe_k};
}

bool PairVerdicts::Within(size_t k) const {
  // outside is filled in increasing k, so it is sorted by k and can be binary-searched on k alone.
  // With outside at k = 4 and 9, Within(9) is false and Within(5) is true.
  return !std::binary_search(outside.begin(), outside.end(), Outside{k},
                             [](const Outside& a, const Outside& b) { return a.k < b.k; });
}

Decision PairVerdicts::DecisionAt(size_t k) const {
  // not_conforming is likewise sorted by k; a k missing from it is a pair that conforms.
  const auto found = std::lower_bound(
      not_conforming.begin(), not_conforming.end(), k,
      [](const Undecided& pair, size_t index) { return pair.k < index; });
  return found != not_conforming.end() && found->k == k ? found->decision : Decision::kConforms;
}

PairVerdicts JudgePairs(const PairSequence& sequence, const MeasuredDistances& measured,
                        const Deviations& deviations, std::optional<PermittedLimits> limits,
                        const DecisionRule& rule) {
  PairVerdicts out;
  out.limits = limits;
  out.judged = limits.has_value();
  out.rule = rule;
  // Starting at -1 makes the first pair the largest even with a deviation of 0. The strict > below
  // keeps the earlier pair on ties, so deviations -2 then 2 keep the first pair.
  double largest_abs = -1;
  size_t k = 0;
  ForEachPair(sequence, [&](long i, long j) {
    const float dev = deviations.Dev[k];
    // Without limits no counts, outside pairs or decisions are made; only the largest deviation
    // and pair_count are kept.
    if (limits) {
      const double meas = measured.MeasDist[k];
      const double permitted = PermittedError(limits->mpe_a, limits->mpe_k, meas);
      if (AtMost(dev, permitted)) {
        ++out.within;
      } else {
        out.outside.push_back({k, i, j});
      }
      // The rule's decision is separate from within/outside. Only decisions other than kConforms
      // are stored, which lets DecisionAt default to kConforms.
      const Decision decision = rule.Judge(dev, permitted, meas);
      out.decisions.Add(decision);
      if (decision != Decision::kConforms) out.not_conforming.push_back({k, decision});
    }
    if (std::fabs(dev) > largest_abs) {
      largest_abs = std::fabs(dev);
      out.largest = PairVerdicts::Largest{i, j, dev};
    }
    ++k;
  });
  out.pair_count = k;
  return out;
}

void WritePlatewatchResults(JsonWriter& json, const PlatewatchData& data, char decimal_mark) {
  json.StartObject();
  // Before the deviations are computed, the results are an empty object.
  if (!data.verdicts) {
    json.EndObject();
    return;
  }
  const PairVerdicts& verdicts = *data.verdicts;
  const VarFile& var = data.var;
  auto count_or_null = [&](size_t count) {
    if (verdicts.judged) {
      json.Unsigned(count);
    } else {
      json.Null();
    }
  };
  json.Key("chart");
  if (data.chart) {
    WriteChart(json, *data.chart, data, decimal_mark);
  } else {
    json.Null();
  }
  json.StringField("count_n", var.CountN);
  json.Key("decision");
  // HasVerdict also needs at least one decision, so a judged run without pairs writes null here.
  if (verdicts.HasVerdict()) {
    WriteDecision(json, verdicts.rule, verdicts.decisions);
  } else {
    json.Null();
  }
  json.Key("largest_deviation");
  if (verdicts.largest) {
    json.StartObject();
    json.SingleField("deviation_um", verdicts.largest->deviation_um);
    WritePair(json, verdicts.largest->i, verdicts.largest->j);
    json.EndObject();
  } else {
    json.Null();
  }
  json.StringField("mode", data.sequence.ChainMode ? "chain" : "pair");
  // Read once because it serves both "monitoring_factor" and the title below.
  const std::optional<double> factor = var.MonFactorIfNumber();
  json.Key("monitoring_factor");
  WriteNumberOrNull(json, factor);
  json.Key("mpe_a_um");
  WriteNumberOrNull(json, var.MpeAIfNumber());
  json.Key("mpe_k");
  WriteNumberOrNull(json, var.MpeKIfNumber());
  json.Key("outside");
  if (verdicts.judged) {
    json.StartArray();
    for (const PairVerdicts::Outside& pair : verdicts.outside) {
      json.StartRecord();
      WritePair(json, pair.i, pair.j);
      json.EndRecord();
    }
    json.EndArray();
  } else {
    json.Null();
  }
  json.Key("pair_count");
  json.Unsigned(verdicts.pair_count);
  json.Key("pairs");
  WritePairs(json, data, decimal_mark);
  json.Key("pairs_outside");
  // When judged, each pair adds to either within or outside, so this difference equals
  // outside.size().
  count_or_null(verdicts.pair_count - verdicts.within);
  json.Key("pairs_within");
  count_or_null(verdicts.within);
  json.Key("temperature");
  WriteTemperature(json, data.temperature);
  json.Key("title");
  // A title only in pair mode and only with a numeric monitoring factor.
  if (!data.sequence.ChainMode && factor) {
    json.String(FactorTitle(*factor, decimal_mark));
  } else {
    json.Null();
  }
  json.EndObject();
}

// The header row is written even when there are no verdicts yet, so the CSV always has its
// columns.
void WritePlatewatchCsv(CsvWriter& csv, const PlatewatchData& data) {
  for (const char* column :
       {"i", "j", "nominal_mm", "measured_mm", "deviation_um", "permitted_um", "within",
        "decision"}) {
    csv.Text(column);
  }
  csv.EndRow();
  if (!data.verdicts) return;
  const PairVerdicts& verdicts = *data.verdicts;
  size_t k = 0;
  ForEachPair(data.sequence, [&](long i, long j) {
    const double meas = data.measured.MeasDist[k];
    const float dev = data.deviations.Dev[k];
    csv.Int(i);
    csv.Int(j);
    csv.Double(data.deviations.NomDist[k]);
    csv.Double(meas);
    csv.Single(dev);
    if (verdicts.judged) {
      csv.Double(verdicts.PermittedAt(meas));
      csv.Bool(verdicts.Within(k));
      csv.Text(DecisionName(verdicts.DecisionAt(k)));
    } else {
      // Three empty cells keep every row at the header's eight columns.
      csv.Empty();
      csv.Empty();
      csv.Empty();
    }
    csv.EndRow();
    ++k;
  });
}

std::vector<std::string> PlatewatchSummary(const PairVerdicts& verdicts, char decimal_mark) {
  std::vector<std::string> lines;
  std::string verdict =
      std::to_string(verdicts.pair_count) + (verdicts.pair_count == 1 ? " pair" : " pairs");
  if (!verdicts.judged) {
    verdict += "; no verdict: A or K is not usable";
  } else {
    verdict += ": " + std::to_string(verdicts.within) + " within ±(A + L/K), " +
               std::to_string(verdicts.pair_count - verdicts.within) + " outside";
    constexpr size_t kShown = 10;
    const auto& outside = verdicts.outside;
    // At most ten outside pairs are named. With 12 outside, the first ten are listed and then ",
    // ...".
    for (size_t n = 0; n < outside.size() && n < kShown; ++n) {
      verdict += (n == 0 ? ": " : ", ") + PairName(outside[n].i, outside[n].j);
    }
    if (outside.size() > kShown) verdict += ", ...";
  }
  lines.push_back(verdict);
  if (verdicts.HasVerdict()) lines.push_back(VerdictLine(verdicts.rule, verdicts.decisions));
  // largest is unset only when the sequence had no pairs.
  if (verdicts.largest) {
    lines.push_back("largest deviation " + FormatSingle(verdicts.largest->deviation_um, decimal_mark) +
                    " µm at " + PairName(verdicts.largest->i, verdicts.largest->j));
  }
  return lines;
}

}  // namespace ballplate::platewatch
