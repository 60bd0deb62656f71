/*
 * Turns a TrendReport into text: status and signal lines for stdout, one CSV row per shown check,
 * and a JSON document of the settings, charts and checks. Rows and points cover only each
 * machine's or chart's shown range, shown_begin to shown_end. Indices such as a signal's check or
 * an entry of a chart's checks still point into the machine's full list of checks. Figures that
 * platewatch holds in single precision are written as the shortest text of their float via
 * ExactSingle, every other figure as a double. The CSV header and every row write their fields in
 * the same fixed order, with one extra column per sphere or pair key found on any machine.
 */
#include "trend_outputs.h"

#include <cmath>
#include <limits>
#include <set>

#include "csv_writer.h"
#include "eval_error.h"
#include "iso_time.h"
#include "json_writer.h"

namespace ballplate::trend {

namespace {

// The charts that are no figure of the check itself: a sphere or a pair.
bool IsSeriesChart(const FigureChart& chart) {
  // Keys are matched by prefix only, so any key starting with "sphere-" or "pair-" counts,
  // whatever follows the prefix.
  return chart.key.starts_with("sphere-") || chart.key.starts_with("pair-");
}

// The keys of the sphere and pair charts of the whole report, in order.
std::vector<std::string> SeriesKeys(const TrendReport& report) {
  // Keys keep the order in which they are first met, machine by machine and chart by chart; a key
  // that several machines chart is listed once, so the CSV gets one column per key.
  std::vector<std::string> keys;
  for (const MachineTrend& m : report.machines) {
    for (const FigureChart& c : m.charts) {
      if (IsSeriesChart(c) && std::find(keys.begin(), keys.end(), c.key) == keys.end()) {
        keys.push_back(c.key);
      }
    }
  }
  return keys;
}

// Writes the key and then either the number or null, so an absent figure still appears as a field.
void OptionalDouble(JsonWriter& json, std::string_view key, const std::optional<double>& v) {
  json.Key(key);
  v ? json.Double(*v) : json.Null();
}

// Whether platewatch holds the figure in single precision: its deviations,
// and so the largest of them and a pair's series. The history keeps them as
// the doubles they convert to.
bool SingleFigure(std::string_view program, std::string_view figure) {
  // Any other program, and any other figure of platewatch, is written at double precision.
  return program == "platewatch" &&
         (figure == "largest-deviation" || figure.starts_with("pair-"));
}

// The float that `value` converts back from exactly, if any: a figure held
// in single precision is written as the shortest text of its float (2.21,
// not 2.2100000381469727); a value that no float gives (a row written by
// hand) keeps its double's text.
std::optional<float> ExactSingle(double value) {
  // The negated comparison also turns away NaN, and the range check keeps the cast to float
  // defined. Example: the float 2.21f, held as the double 2.2100000381469727, converts back
  // unchanged and is returned; the double 2.2 becomes 2.2000000476837158 through a float, so it
  // gives nothing.
  if (!(std::fabs(value) <= std::numeric_limits<float>::max())) return std::nullopt;
  const auto single = static_cast<float>(value);
  if (static_cast<double>(single) != value) return std::nullopt;
  return single;
}

// With single false no conversion is tried, and the double is written as it is.
void FigureNumber(JsonWriter& json, double value, bool single) {
  const std::optional<float> exact = single ? ExactSingle(value) : std::nullopt;
  exact ? json.Single(*exact) : json.Double(value);
}

// An absent value leaves an empty cell, so the later columns of the row stay aligned.
void FigureNumber(CsvWriter& csv, const std::optional<double>& value, bool single) {
  if (!value) {
    csv.Empty();
    return;
  }
  const std::optional<float> exact = single ? ExactSingle(*value) : std::nullopt;
  exact ? csv.Single(*exact) : csv.Double(*value);
}

// An empty text is written as null rather than as an empty string.
void OptionalText(JsonWriter& json, std::string_view key, const std::string& v) {
  json.Key(key);
  v.empty() ? json.Null() : json.String(v);
}

// The fallback after the switch covers a value outside the three enumerators.
std::string_view WorseName(Worse worse) {
  switch (worse) {
    case Worse::kUp: return "up";
    case Worse::kAwayFromZero: return "away-from-zero";
    case Worse::kEither: return "either";
  }
  return "?";
}

// since_check indexes the machine's full list of checks, not the shown range, to get the measured
// time.
void WriteFinding(JsonWriter& json, const MachineTrend& m, const Finding& f) {
  json.StartObject();
  json.StringField("since", m.checks[f.since_check].measured_at);
  json.StringField("figure", f.figure);
  json.StringField("rule", RuleName(f.rule));
  json.EndObject();
}

// Every key is written each time, with null where the status has no finding, improvement, last
// check or due time, so readers always see the same set of fields.
void WriteStatus(JsonWriter& json, const MachineTrend& m) {
  const MachineStatus& st = m.status;
  json.StringField("status", StatusName(st.status));
  json.StringField("sentence", st.sentence);
  json.Key("finding");
  st.finding ? WriteFinding(json, m, *st.finding) : json.Null();
  json.Key("improved");
  st.improved ? WriteFinding(json, m, *st.improved) : json.Null();
  json.Key("last_check");
  st.last_check ? json.String(m.checks[*st.last_check].measured_at) : json.Null();
  json.Key("next_due");
  st.due ? json.String(FormatUtc(*st.due)) : json.Null();
  json.Key("overdue");
  json.Bool(st.overdue);
}

}  // namespace

// Texts from the history are written with their control characters shown:
// a name can neither end the line nor forge one, nor steer a terminal.
std::string StatusLines(const TrendReport& report) {
  std::string out;
  // Machines come in the order WorstFirst gives. In-control machines are left out unless they
  // improved. Sentences pass through Printable, but status names do not.
  for (size_t index : report.WorstFirst()) {
    const MachineTrend& m = report.machines[index];
    if (m.status.status == Status::kInControl && !m.status.improved) continue;
    out += std::string(StatusName(m.status.status)) + "  " + Printable(m.status.sentence) + "\n";
  }
  return out;
}

std::string SignalLines(const TrendReport& report) {
  std::string out;
  // Signals are listed machine by machine, in the order each machine holds them; s.check indexes
  // the machine's checks to get the measured time.
  for (const MachineTrend& m : report.machines) {
    for (const CheckSignal& s : m.signals) {
      out += Printable(m.machine) + "  " + Printable(m.checks[s.check].measured_at) + "  " +
             Printable(s.figure) + "  " + std::string(RuleName(s.rule)) + "  " +
             ValueText(s.value) + (s.improved ? "  improved" : "") + "\n";
    }
  }
  return out;
}

std::vector<std::string> SignalsByCheck(const MachineTrend& m) {
  // There is one text per check of the machine's whole list, not just the shown range, so callers
  // index it with the same index as m.checks; checks without signals keep an empty text.
  std::vector<std::string> texts(m.checks.size());
  for (const CheckSignal& s : m.signals) {
    std::string& t = texts[s.check];
    if (!t.empty()) t += "; ";
    t += s.figure + ":" + std::string(RuleName(s.rule)) + (s.improved ? " (improved)" : "");
  }
  return texts;
}

std::vector<std::optional<double>> ChartValueByCheck(const MachineTrend& m, const FigureChart& c) {
  std::vector<std::optional<double>> values(m.checks.size());
  // Point i of the chart belongs to check c.checks[i]; checks the chart has no point for keep no
  // value. Example: c.checks {0, 2} with values {1.5, 1.7} over three checks gives {1.5, none,
  // 1.7}.
  for (size_t i = 0; i < c.checks.size(); ++i) values[c.checks[i]] = c.chart.values[i];
  return values;
}

void WriteTrendCsv(const TrendReport& report, const ByteSink& sink) {
  CsvWriter csv(sink);
  const std::vector<std::string> series = SeriesKeys(report);
  // This header order must match the order of the writes in each row below; changing one without
  // the other shifts every later column.
  for (const char* name :
       {"machine", "program", "plate", "measured_at", "evaluated_at", "folder", "outcome",
        "exit_status", "failure_message", "failure_cause", "utilisation_percent", "largest_deviation_um",
        "mean_deviation_um", "slope_um_per_m", "slope_offset_um", "slope_standard_error_um_per_m",
        "largest_form_um", "pairs_outside", "pair_count", "scale_x_um_per_m",
        "scale_x_uncertainty_um_per_m", "scale_y_um_per_m", "scale_y_uncertainty_um_per_m",
        "squareness_urad", "squareness_uncertainty_urad"}) {
    csv.Text(name);
  }
  // One column per sphere or pair key of the whole report, named with a _um suffix, comes before
  // the signals column.
  for (const std::string& key : series) csv.Text(key + "_um");
  csv.Text("signals");
  csv.EndRow();
  auto number = [&](const std::optional<double>& v) { FigureNumber(csv, v, false); };
  // Counts are written as integers, and absent ones as empty cells.
  auto count = [&](const std::optional<long>& v) { v ? csv.Int(*v) : csv.Empty(); };
  for (const MachineTrend& m : report.machines) {
    const std::vector<std::string> signals = SignalsByCheck(m);
    std::vector<std::vector<std::optional<double>>> series_values;
    // A machine without a chart for a key gets a vector of empty values, one per check, so the
    // later index by check always finds a cell.
    for (const std::string& key : series) {
      auto chart = std::find_if(m.charts.begin(), m.charts.end(),
                                [&](const FigureChart& c) { return c.key == key; });
      series_values.push_back(chart == m.charts.end()
                                  ? std::vector<std::optional<double>>(m.checks.size())
                                  : ChartValueByCheck(m, *chart));
    }
    // Only the shown range is written, but i stays an index into the machine's full list of
    // checks, which is how signals and series_values are looked up.
    for (size_t i = m.shown_begin; i < m.shown_end; ++i) {
      const history::StoredCheck& c = m.checks[i];
      const history::CheckFigures& f = c.figures;
      // Every text of the history as a spreadsheet's text, never a formula.
      csv.InertText(c.machine);
      csv.InertText(c.program);
      csv.InertText(c.plate.value_or(""));
      csv.InertText(c.measured_at);
      csv.InertText(c.evaluated_at);
      csv.InertText(c.folder);
      csv.InertText(c.outcome);
      csv.Int(c.exit_status);
      csv.InertText(c.failure_message);
      csv.InertText(c.failure_cause);
      number(f.utilisation_percent);
      // Only the largest deviation and the series columns of platewatch rows are written as
      // floats; every other figure uses plain doubles.
      FigureNumber(csv, f.largest_deviation_um, SingleFigure(c.program, "largest-deviation"));
      number(f.mean_deviation_um);
      number(f.slope_um_per_m);
      number(f.slope_offset_um);
      number(f.slope_standard_error_um_per_m);
      number(f.largest_form_um);
      count(f.pairs_outside);
      count(f.pair_count);
      for (const std::optional<double>& v :
           {f.scale_x_um_per_m, f.scale_x_uncertainty_um_per_m, f.scale_y_um_per_m,
            f.scale_y_uncertainty_um_per_m, f.squareness_urad, f.squareness_uncertainty_urad}) {
        number(v);
      }
      for (size_t k = 0; k < series.size(); ++k) {
        FigureNumber(csv, series_values[k][i], SingleFigure(c.program, series[k]));
      }
      // The signal texts come from SignalsByCheck and are indexed by the same check index i.
      csv.Text(signals[i]);
      csv.EndRow();
    }
  }
  csv.Finish();
}

void WriteTrendJson(const TrendReport& report, const TrendContext& context, const ByteSink& sink) {
  JsonWriter json(sink);
  json.StartObject();
  json.StringField("program", "ballplate-trend");
  json.StringField("version", context.version);
  json.StringField("history", context.history);
  json.Key("selection");
  json.StartObject();
  OptionalText(json, "machine", context.machine);
  OptionalText(json, "program", context.program);
  OptionalText(json, "since", context.since);
  OptionalText(json, "until", context.until);
  json.EndObject();
  json.Key("baseline");
  json.StartObject();
  // The baseline is reported either as a count of checks or as its since and until. With both
  // dates empty the count is used; with either date set, an unset one is written as null.
  if (context.baseline_since.empty() && context.baseline_until.empty()) {
    json.Key("checks");
    json.Unsigned(context.baseline_count);
  } else {
    OptionalText(json, "since", context.baseline_since);
    OptionalText(json, "until", context.baseline_until);
  }
  json.EndObject();
  json.Key("ewma");
  json.StartObject();
  json.DoubleField("lambda", context.settings.lambda);
  json.DoubleField("L", context.settings.ewma_l);
  json.EndObject();
  json.Key("cusum");
  json.StartObject();
  json.DoubleField("k", context.settings.cusum_k);
  json.DoubleField("h", context.settings.cusum_h);
  json.EndObject();
  json.Key("check_interval_days");
  // An unset interval is written as null.
  context.interval_days ? json.Int(*context.interval_days) : json.Null();

  json.Key("machines");
  json.StartArray();
  for (const MachineTrend& m : report.machines) {
    json.StartObject();
    json.StringField("machine", m.machine);
    json.StringField("program", m.program);
    WriteStatus(json, m);
    json.Key("charts");
    json.StartArray();
    for (const FigureChart& f : m.charts) {
      const ControlChart& c = f.chart;
      json.StartObject();
      json.StringField("figure", f.key);
      json.StringField("unit", f.unit);
      json.StringField("worse", WorseName(f.worse));
      json.Key("baseline_points");
      // The count of baseline points is the half-open range baseline_begin to baseline_end of the
      // chart's points.
      json.Unsigned(c.baseline_end - c.baseline_begin);
      const BaselineNote note = BaselineOf(m, f);
      json.Key("baseline");
      json.StartObject();
      json.Key("check_ids");
      json.StartArray();
      for (std::int64_t id : note.check_ids) json.Int(id);
      json.EndArray();
      json.Key("short");
      json.Bool(note.short_of_settled);
      json.Key("broken");
      json.StartArray();
      for (const ChartSignal& s : note.broken) {
        json.StartObject();
        // s.index indexes the chart's points, so it goes through f.checks to reach the machine's
        // check and its time.
        json.StringField("measured_at", m.checks[f.checks[s.index]].measured_at);
        json.StringField("rule", RuleName(s.rule));
        json.EndObject();
      }
      json.EndArray();
      json.EndObject();
      // Centre, limits and the per-point EWMA and CUSUM values exist only when the chart has
      // limits; without limits these fields are left out, not written as null.
      if (c.has_limits) {
        for (auto [key, v] : {std::pair{"centre", c.centre}, {"mean_moving_range", c.mean_mr},
                              {"sigma", c.sigma}, {"ucl", c.ucl}, {"lcl", c.lcl},
                              {"moving_range_ucl", c.mr_ucl}, {"cusum_h", c.cusum_h}}) {
          json.Key(key);
          json.Double(v);
        }
      }
      json.Key("points");
      json.StartArray();
      // The iterator only moves forward as the points do, so the loop relies on c.signals being in
      // ascending index order. Signals before the current point are skipped first, then every
      // signal at point i is written.
      auto signal = c.signals.begin();  // by point
      for (size_t i = f.shown_begin; i < f.shown_end; ++i) {
        json.StartObject();
        json.StringField("measured_at", m.checks[f.checks[i]].measured_at);
        json.Key("value");
        FigureNumber(json, c.values[i], SingleFigure(m.program, f.key));
        // Uncertainties are written only for charts that have them, and then for each point,
        // possibly as null.
        if (!f.uncertainties.empty()) OptionalDouble(json, "uncertainty", f.uncertainties[i]);
        OptionalDouble(json, "moving_range", c.moving_ranges[i]);
        if (c.has_limits) {
          json.DoubleField("ewma", c.ewma[i]);
          json.DoubleField("ewma_ucl", c.ewma_ucl[i]);
          json.DoubleField("ewma_lcl", c.ewma_lcl[i]);
          json.DoubleField("cusum_upper", c.cusum_upper[i]);
          json.DoubleField("cusum_lower", c.cusum_lower[i]);
        }
        json.Key("signals");
        json.StartArray();
        while (signal != c.signals.end() && signal->index < i) ++signal;
        for (; signal != c.signals.end() && signal->index == i; ++signal) {
          json.String(RuleName(signal->rule));
        }
        json.EndArray();
        json.EndObject();
      }
      json.EndArray();
      json.EndObject();
    }
    json.EndArray();

    json.Key("checks");
    json.StartArray();
    // Signals are taken in order as the checks advance, and each check's array holds the run of
    // signals whose check equals i.
    auto signal = m.signals.begin();  // by check
    for (size_t i = m.shown_begin; i < m.shown_end; ++i) {
      const history::StoredCheck& c = m.checks[i];
      const history::CheckFigures& f = c.figures;
      json.StartObject();
      json.StringField("measured_at", c.measured_at);
      json.StringField("evaluated_at", c.evaluated_at);
      json.Key("plate");
      c.plate ? json.String(*c.plate) : json.Null();
      json.StringField("folder", c.folder);
      json.StringField("version", c.version);
      json.StringField("outcome", c.outcome);
      json.IntField("exit_status", c.exit_status);
      // Failure fields are written only for checks whose outcome is not "report".
      if (c.outcome != "report") {
        json.StringField("failure_message", c.failure_message);
        json.StringField("failure_cause", c.failure_cause);
      }
      json.Key("figures");
      json.StartObject();
      OptionalDouble(json, "utilisation_percent", f.utilisation_percent);
      json.Key("largest_deviation_um");
      const bool single = SingleFigure(c.program, "largest-deviation");
      f.largest_deviation_um ? FigureNumber(json, *f.largest_deviation_um, single) : json.Null();
      OptionalDouble(json, "mean_deviation_um", f.mean_deviation_um);
      OptionalDouble(json, "slope_um_per_m", f.slope_um_per_m);
      OptionalDouble(json, "slope_offset_um", f.slope_offset_um);
      OptionalDouble(json, "slope_standard_error_um_per_m", f.slope_standard_error_um_per_m);
      OptionalDouble(json, "largest_form_um", f.largest_form_um);
      json.Key("pairs_outside");
      f.pairs_outside ? json.Int(*f.pairs_outside) : json.Null();
      json.Key("pair_count");
      f.pair_count ? json.Int(*f.pair_count) : json.Null();
      // The scale and squareness figures are written only for ballmap checks, while the CSV has
      // their columns for every check.
      if (c.program == "ballmap") {
        OptionalDouble(json, "scale_x_um_per_m", f.scale_x_um_per_m);
        OptionalDouble(json, "scale_x_uncertainty_um_per_m", f.scale_x_uncertainty_um_per_m);
        OptionalDouble(json, "scale_y_um_per_m", f.scale_y_um_per_m);
        OptionalDouble(json, "scale_y_uncertainty_um_per_m", f.scale_y_uncertainty_um_per_m);
        OptionalDouble(json, "squareness_urad", f.squareness_urad);
        OptionalDouble(json, "squareness_uncertainty_urad", f.squareness_uncertainty_urad);
      }
      json.EndObject();
      json.Key("signals");
      json.StartArray();
      for (; signal != m.signals.end() && signal->check == i; ++signal) {
        const CheckSignal& s = *signal;
        json.StartObject();
        json.StringField("figure", s.figure);
        json.StringField("rule", RuleName(s.rule));
        json.DoubleField("value", s.value);
        json.Key("improved");
        json.Bool(s.improved);
        json.EndObject();
      }
      json.EndArray();
      json.EndObject();
    }
    json.EndArray();
    json.EndObject();
  }
  json.EndArray();

  json.Key("signal_count");
  // The total comes from report.SignalCount, after every machine has been written.
  json.Unsigned(report.SignalCount());
  json.EndObject();
  json.Finish();
}

}  // namespace ballplate::trend
