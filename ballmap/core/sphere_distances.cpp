/*
 * Compares the nominal and measured centre distance of every pair of spheres and, when A and K
 * give a usable permitted error, judges each pair by the decision rule. JudgeDistances builds the
 * SphereDistances record in one pass over the pairs. WriteDistances and DistancesLine only read
 * that record, as JSON and as one line of text. The permitted errors, decisions, outside list and
 * utilisation are filled only when judged is true, and both writers check judged before using
 * them.
 */
#include "sphere_distances.h"

#include <cmath>

#include "number_text.h"

namespace ballplate::ballmap {

SphereDistances JudgeDistances(const NominalSpheres& nominal, const MeasuredPositions& measured,
                               int spheres, std::optional<double> mpe_a,
                               std::optional<double> mpe_k, const DecisionRule& rule) {
  SphereDistances out;
  out.rule = rule;
  // Judging needs both limits present and usable, and at least two spheres; with one sphere there
  // is no pair to judge.
  out.judged = mpe_a && mpe_k && UsableLimits(*mpe_a, *mpe_k) && spheres >= 2;
  if (out.judged) {
    out.mpe_a_um = mpe_a;
    out.mpe_k = mpe_k;
  }
  // Both start below any possible |deviation| or ratio, so the first pair always becomes the
  // largest. A largest_use still negative afterwards means no pair had a positive permitted error.
  double largest_use = -1, largest_abs = -1;
  // Pairs come out with i < j in row order, n(n-1)/2 of them: 25 spheres give 300.
  for (int i = 1; i <= spheres; ++i) {
    for (int j = i + 1; j <= spheres; ++j) {
      SphereDistance pair;
      pair.i = i;
      pair.j = j;
      pair.nominal_mm = std::hypot(nominal.NomX[j] - nominal.NomX[i], nominal.NomY[j] - nominal.NomY[i]);
      pair.measured_mm =
          std::hypot(measured.MeasX[j] - measured.MeasX[i], measured.MeasY[j] - measured.MeasY[i]);
      // Millimetres to micrometres: 100.0012 mm measured against 100.0000 mm nominal gives 1.2 µm.
      pair.deviation_um = static_cast<float>(1000 * (pair.measured_mm - pair.nominal_mm));
      const double size = std::fabs(pair.deviation_um);
      if (out.judged) {
        // For example, A = 1.5 µm, K = 400 and a nominal 200 mm give 1.5 + 200/400 = 2.0 µm.
        pair.permitted_um = *mpe_a + pair.nominal_mm / *mpe_k;
        pair.decision = rule.Judge(pair.deviation_um, pair.permitted_um, pair.nominal_mm);
        out.decisions.Add(pair.decision);
        // Taken before the push_back below, pairs.size() is the index this pair is about to get.
        if (!AtMost(pair.deviation_um, pair.permitted_um)) out.outside.push_back(out.pairs.size());
        if (pair.permitted_um > 0) largest_use = std::max(largest_use, size / pair.permitted_um);
      }
      // The strict comparison keeps the first pair on a tie.
      if (size > largest_abs) {
        largest_abs = size;
        out.largest = pair;
      }
      out.pairs.push_back(pair);
    }
  }
  if (largest_use >= 0) out.utilisation_percent = 100 * largest_use;
  return out;
}

void WriteDistances(JsonWriter& json, const SphereDistances& d) {
  auto pair_of = [&](const SphereDistance& pair) {
    json.IntField("i", pair.i);
    json.IntField("j", pair.j);
  };
  json.StartObject();
  json.Key("count");
  json.Unsigned(d.pairs.size());
  json.Key("decision");
  if (d.judged) {
    WriteDecision(json, d.rule, d.decisions);
  } else {
    json.Null();
  }
  json.Key("largest_deviation");
  if (d.largest) {
    json.StartObject();
    json.SingleField("deviation_um", d.largest->deviation_um);
    pair_of(*d.largest);
    json.EndObject();
  } else {
    json.Null();
  }
  json.Key("largest_deviation_um");
  // Magnitude only; the signed value is written inside largest_deviation.
  d.largest ? json.Single(std::fabs(d.largest->deviation_um)) : json.Null();
  json.Key("mpe_a_um");
  d.mpe_a_um ? json.Double(*d.mpe_a_um) : json.Null();
  json.Key("mpe_k");
  d.mpe_k ? json.Double(*d.mpe_k) : json.Null();
  json.Key("outside");
  if (d.judged) {
    json.StartArray();
    for (const size_t k : d.outside) {
      json.StartRecord();
      pair_of(d.pairs[k]);
      json.EndRecord();
    }
    json.EndArray();
  } else {
    json.Null();
  }
  json.Key("pairs");
  json.StartArray();
  for (const SphereDistance& pair : d.pairs) {
    json.StartRecord();
    json.Key("decision");
    d.judged ? json.String(DecisionName(pair.decision)) : json.Null();
    json.SingleField("deviation_um", pair.deviation_um);
    pair_of(pair);
    json.DoubleField("measured_mm", pair.measured_mm);
    json.DoubleField("nominal_mm", pair.nominal_mm);
    json.Key("permitted_um");
    d.judged ? json.Double(pair.permitted_um) : json.Null();
    json.EndRecord();
  }
  json.EndArray();
  json.Key("utilisation_percent");
  d.judged && d.largest ? json.Double(d.utilisation_percent) : json.Null();
  json.EndObject();
}

std::string DistancesLine(const SphereDistances& d, char decimal_mark) {
  const size_t count = d.pairs.size();
  std::string line = std::to_string(count) + (count == 1 ? " distance" : " distances") +
                     " between the spheres";
  if (!d.largest) return line;
  line += ": largest deviation " +
          FormatNumber(RoundHalfEven(d.largest->deviation_um, 2), decimal_mark) + " µm at " +
          std::to_string(d.largest->i) + " TO " + std::to_string(d.largest->j);
  // Without a verdict, the line stops after the largest deviation and its pair.
  if (!d.judged) return line + "; no verdict (A, K not usable)";
  line += ", " + FormatNumber(RoundHalfEven(d.utilisation_percent, 0), decimal_mark) +
          " % of A + L/K; " + std::to_string(d.outside.size()) + " outside";
  return line;
}

}  // namespace ballplate::ballmap
