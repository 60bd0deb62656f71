/*
 * Draws the control charts onto a Canvas in millimetres: either a whole trend page with a heading,
 * a fleet overview, a header per machine and four panels per charted figure, or a single panel on
 * its own canvas. SeriesOf picks from a FigureChart the points, rings, level lines and bars that
 * one panel shows. DrawSeries then scales them into a box with grid, ticks, labels and points.
 * TrendPageHeight must add up the same heights that TrendPage then draws in turn, since the canvas
 * is sized before anything is drawn. The tick, label-spreading, wrapping and fitting helpers serve
 * that layout.
 */
#include "trend_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "iso_time.h"
#include "text_metrics.h"

namespace ballplate::trend {

namespace {

// Seconds per day; times and ticks are counted in seconds.
constexpr std::int64_t kDay = 86400;

// Page layout, mm.
constexpr double kPageWidth = 260;
constexpr double kMargin = 12;
constexpr double kLeftLabels = 16;   // the value axis' numbers
constexpr double kRightLabels = 24;  // "UCL 12.3"
constexpr double kHeadingLine = 5.5;
constexpr double kMachineHeader = 12;
constexpr double kFigureTitle = 7;
constexpr double kCaption = 4.5;
constexpr double kIndividualsHeight = 40;
constexpr double kSmallHeight = 26;
constexpr double kDateLabels = 8;
constexpr double kFigureGap = 6;
constexpr double kPanelGap = 10;
constexpr double kLabelGap = 2.6;
constexpr double kOverviewRow = 5;  // between the tops of two labels of 6.5 points

constexpr double kFigureHeight = kFigureTitle + kCaption + kIndividualsHeight + kDateLabels +
                                 kCaption + kSmallHeight + kDateLabels + kFigureGap;


std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  // Rounds towards minus infinity, where / rounds towards zero. Example: FloorDiv(-1, 86400) is 0
  // - 1 = -1, the day before the epoch, where -1 / 86400 gives 0.
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// The width of a label in the charts' Arial of `points`.
double TextWidth(std::string_view text, double points, bool bold = false) {
  return TextWidthMm(text, Font{"Arial", points, bold});
}

std::string Number(double value, double step) {
  // As many decimals as the step needs.
  int decimals = 0;
  // Counts decimals until the step times that power of ten lies within 1e-6 of an integer, at most
  // six. Example: a step of 0.25 gives 2.5 at one decimal and 25 at two, so two decimals.
  while (decimals < 6 && std::fabs(step * std::pow(10, decimals) -
                                   std::round(step * std::pow(10, decimals))) > 1e-6) {
    ++decimals;
  }
  char text[40];
  if (std::fabs(value) >= 1e9) {
    // Beyond any real figure (a permitted error of next to nothing): the
    // power of ten, not three hundred digits.
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
  }
  // A value within a billionth of a step of zero is written as 0, so rounding noise prints 0.00
  // rather than -0.00.
  std::snprintf(text, sizeof text, "%.*f", decimals, std::fabs(value) < step * 1e-9 ? 0.0 : value);
  return text;
}

// A rectangle in millimetres with y growing downwards, which is why Y in DrawSeries maps larger
// values to smaller y.
struct Box {
  double x, y, w, h;
};

// What one panel draws. times, values and signalled run in parallel, as do second with
// second_signalled; upper and lower, and bars, are filled only by the panels that have them.
struct Series {
  std::string unit;
  std::vector<std::int64_t> times;
  std::vector<double> values;
  std::vector<bool> signalled;
  // The CUSUM's lower sum, drawn below zero, with its signalled points.
  std::vector<double> second;
  std::vector<bool> second_signalled;
  // Horizontal lines (centre, limits) or, for the EWMA, limits per point.
  std::vector<std::pair<std::string, double>> levels;
  std::vector<double> upper, lower;  // per point, EWMA only
  // Per point, the individuals of a figure with uncertainties: ± u as a bar.
  std::vector<std::optional<double>> bars;
  std::optional<std::int64_t> baseline_end;  // between the last baseline point and the next
};

Series SeriesOf(const MachineTrend& m, const FigureChart& f, Panel panel) {
  Series s;
  s.unit = f.unit;
  const ControlChart& c = f.chart;
  // The points this panel rings: its own rule's, the individuals all others.
  std::vector<bool> rings(c.values.size()), lower_rings(c.values.size());
  for (const ChartSignal& sig : c.signals) {
    const bool mr = sig.rule == Rule::kMovingRange, ewma = sig.rule == Rule::kEwma,
               cusum = sig.rule == Rule::kCusum;
    if (panel == Panel::kCusum) {
      // A CUSUM signal with a positive side rings the upper sum, and any other side the lower one.
      if (cusum) (sig.side > 0 ? rings : lower_rings)[sig.index] = true;
    } else if (panel == Panel::kMovingRange ? mr : panel == Panel::kEwma ? ewma : !mr && !ewma && !cusum) {
      rings[sig.index] = true;
    }
  }
  for (size_t i = f.shown_begin; i < f.shown_end; ++i) {
    const bool ring = rings[i];
    double value = c.values[i];
    if (panel == Panel::kMovingRange) {
      // A point without a moving range is left out of this panel.
      if (!c.moving_ranges[i]) continue;
      value = *c.moving_ranges[i];
    } else if (panel == Panel::kEwma) {
      // Without limits the EWMA and CUSUM panels get no points at all and show the "no usable
      // checks" text.
      if (!c.has_limits) continue;
      value = c.ewma[i];
      s.upper.push_back(c.ewma_ucl[i]);
      s.lower.push_back(c.ewma_lcl[i]);
    } else if (panel == Panel::kCusum) {
      if (!c.has_limits) continue;
      value = c.cusum_upper[i];
      // The lower sum is negated so that it plots below the zero line, against the -H level.
      s.second.push_back(-c.cusum_lower[i]);
      s.second_signalled.push_back(lower_rings[i]);
    }
    // Point i belongs to check f.checks[i], so its time comes from the machine's times through
    // that index.
    s.times.push_back(m.times[f.checks[i]]);
    s.values.push_back(value);
    s.signalled.push_back(ring);
    if (panel == Panel::kIndividuals && !f.uncertainties.empty()) s.bars.push_back(f.uncertainties[i]);
  }
  // Where the baseline ends, when a point after it is shown.
  if (c.has_limits && c.baseline_end > f.shown_begin && c.baseline_end < f.shown_end &&
      panel == Panel::kIndividuals) {
    // The first condition keeps baseline_end - 1 at or after shown_begin. The mark sits halfway in
    // time between the last baseline point and the first one after it.
    s.baseline_end = (m.times[f.checks[c.baseline_end - 1]] + m.times[f.checks[c.baseline_end]]) / 2;
  }
  if (c.has_limits) {
    if (panel == Panel::kIndividuals) {
      s.levels = {{"UCL", c.ucl}, {"CL", c.centre}, {"LCL", c.lcl}};
    } else if (panel == Panel::kMovingRange) {
      s.levels = {{"UCL", c.mr_ucl}, {"MR", c.mean_mr}};
    } else if (panel == Panel::kEwma) {
      s.levels = {{"CL", c.centre}};
    } else {
      s.levels = {{"H", c.cusum_h}, {"0", 0}, {"-H", -c.cusum_h}};
    }
  }
  // The permitted error's bound: how far the machine is from failing.
  if (panel == Panel::kIndividuals && f.key == "utilisation") s.levels.push_back({"permitted", 100});
  return s;
}

void DrawSeries(Canvas& canvas, const Box& box, const Series& s, std::int64_t t0, std::int64_t t1,
                const std::string& caption) {
  canvas.SetFont(Font{"Arial", 7.5, false});
  canvas.SetForeColor(kTextColor);
  canvas.PrintAt(box.x, box.y - kCaption, caption);

  // The value range: the points, the lines, a little room around them.
  // Values are held within ±1e300, so that no span overflows: a check whose
  // permitted error was next to nothing has a utilisation near that.
  static constexpr double kLargest = 1e300;
  // NaN counts as 0, both for the range and where Y places it.
  auto held = [](double v) { return std::isnan(v) ? 0.0 : std::clamp(v, -kLargest, kLargest); };
  double low = INFINITY, high = -INFINITY;
  auto take = [&](double v) {
    low = std::min(low, held(v));
    high = std::max(high, held(v));
  };
  for (double v : s.values) take(v);
  for (size_t i = 0; i < s.bars.size(); ++i) {
    if (!s.bars[i]) continue;
    take(s.values[i] - *s.bars[i]);
    take(s.values[i] + *s.bars[i]);
  }
  for (double v : s.second) take(v);
  for (double v : s.upper) take(v);
  for (double v : s.lower) take(v);
  for (const auto& level : s.levels) take(level.second);
  // With nothing taken, low is still infinite and the range falls back to 0 to 1.
  if (!(low <= high)) low = 0, high = 1;
  // A span of (next to) nothing is widened by a part of the values' size:
  // ±1 would be lost in the rounding of values as large as 1e20, and the
  // span would stay zero.
  const double size = std::max(std::fabs(low), std::fabs(high));
  // Example: points all at 5 give size 5 and widen max(1, 0.005) = 1, so 4 to 6; the 8% pad of
  // 0.16 then makes 3.84 to 6.16.
  if (high - low < 1e-9 || high - low < size * 1e-9) {
    const double widen = std::max(1.0, size * 1e-3);
    low -= widen;
    high += widen;
  }
  const double pad = (high - low) * 0.08;
  low -= pad;
  high += pad;
  // A span of zero seconds is taken as one, so X never divides by zero.
  const double span_t = static_cast<double>(std::max<std::int64_t>(t1 - t0, 1));
  // X keeps 2 mm clear at either side, so points at the first and last time do not sit on the
  // frame.
  auto X = [&](std::int64_t t) {
    return box.x + 2 + (box.w - 4) * static_cast<double>(t - t0) / span_t;
  };
  // Y puts low at the bottom edge of the box and high at the top.
  auto Y = [&](double v) { return box.y + box.h - box.h * (held(v) - low) / (high - low); };

  // Grid, value axis numbers, time axis dates.
  canvas.SetLineWidth(1);
  canvas.SetFont(Font{"Arial", 6.5, false});
  const std::vector<double> ticks = ValueTicks(low, high);
  // The tick step decides the decimals of every axis number; with one tick or none a step of 1 is
  // assumed.
  const double step = ticks.size() > 1 ? ticks[1] - ticks[0] : 1;
  for (double v : ticks) {
    const double y = Y(v);
    canvas.Line(box.x, y, box.x + box.w, y, kGridColor);
    const std::string text = Number(v, step);
    canvas.PrintAt(box.x - 1.5 - TextWidth(text, 6.5), y - 1.3, text);
  }
  // About one date label per 16 mm of width, and never fewer than three.
  const int max_labels = std::max(3, static_cast<int>(box.w / 16));
  for (std::int64_t t : DateTicks(t0, t1, max_labels)) {
    const double x = X(t);
    canvas.Line(x, box.y, x, box.y + box.h, kGridColor);
    canvas.Line(x, box.y + box.h, x, box.y + box.h + 1, kAxisColor);
    // Only the date, the first ten characters of FormatUtc, is printed.
    const std::string text = FormatUtc(t).substr(0, 10);
    canvas.PrintAt(x - TextWidth(text, 6.5) / 2, box.y + box.h + 1.5, text);
  }
  canvas.Line(box.x, box.y, box.x + box.w, box.y, kAxisColor);
  canvas.Line(box.x, box.y + box.h, box.x + box.w, box.y + box.h, kAxisColor);
  canvas.Line(box.x, box.y, box.x, box.y + box.h, kAxisColor);
  canvas.Line(box.x + box.w, box.y, box.x + box.w, box.y + box.h, kAxisColor);

  if (s.baseline_end) {
    const double x = X(*s.baseline_end);
    // The baseline mark is dashed: 1 mm strokes every 2 mm, with the last one cut at the bottom
    // edge.
    for (double y = box.y; y < box.y + box.h; y += 2) {
      canvas.Line(x, y, x, std::min(y + 1, box.y + box.h), kAxisColor);
    }
    // In the top margin of the values, clear of a limit at the top.
    canvas.SetForeColor(kAxisColor);
    canvas.SetFont(Font{"Arial", 6, false});
    canvas.PrintAt(x - 1 - TextWidth("baseline", 6), box.y + 0.3, "baseline");
  }

  // Centre line and limits, labelled on the right: three significant
  // digits and the unit, the labels moved apart where lines lie close.
  struct Label {
    double y;
    std::string text;
    Color color;
  };
  std::vector<Label> labels;
  auto color_of = [](const std::string& name) {
    // Centre lines (CL, MR, 0) take the centre colour, the permitted bound the signal colour, and
    // every other level the limit colour.
    return name == "CL" || name == "MR" || name == "0" ? kCentreColor
           : name == "permitted"                       ? kSignalColor
                                                       : kLimitColor;
  };
  for (const auto& [name, v] : s.levels) {
    const Color color = color_of(name);
    canvas.Line(box.x, Y(v), box.x + box.w, Y(v), color);
    // The CUSUM's zero line needs no label: the value axis says it.
    if (name != "0") labels.push_back({Y(v) - 1.3, name + " " + ShortText(v) + " " + s.unit, color});
  }
  // The EWMA's limits widen towards a constant: a corner where they have
  // moved by a twentieth of a millimetre, a straight line after that.
  for (const std::vector<double>* limit : {&s.upper, &s.lower}) {
    // from is the last corner drawn. A point is skipped while its Y lies within 0.05 mm of that
    // corner, but the last point always ends a segment, so the line reaches the final limit.
    size_t from = 0;
    for (size_t i = 1; i < limit->size(); ++i) {
      if (i + 1 < limit->size() && std::fabs(Y((*limit)[i]) - Y((*limit)[from])) < 0.05) continue;
      canvas.Line(X(s.times[from]), Y((*limit)[from]), X(s.times[i]), Y((*limit)[i]), kLimitColor);
      from = i;
    }
  }
  // The EWMA's limits are labelled with their last value, where they are closest to their
  // constant.
  if (!s.upper.empty()) {
    labels.push_back({Y(s.upper.back()) - 1.3, "UCL " + ShortText(s.upper.back()) + " " + s.unit, kLimitColor});
    labels.push_back({Y(s.lower.back()) - 1.3, "LCL " + ShortText(s.lower.back()) + " " + s.unit, kLimitColor});
  }
  std::vector<double> wanted;
  for (const Label& l : labels) wanted.push_back(l.y);
  // Labels are spread at least kLabelGap apart, between just above the box and just above its
  // bottom edge.
  const std::vector<double> placed = SpreadLabels(wanted, kLabelGap, box.y - 2, box.y + box.h - 1);
  canvas.SetFont(Font{"Arial", 6.5, false});
  for (size_t i = 0; i < labels.size(); ++i) {
    canvas.SetForeColor(labels[i].color);
    // placed keeps the order of labels, so each label keeps its own colour.
    canvas.PrintAt(box.x + box.w + 1.5, placed[i], labels[i].text);
  }

  // The standard uncertainties: a bar of ± u with short caps.
  for (size_t i = 0; i < s.bars.size(); ++i) {
    if (!s.bars[i]) continue;
    const double x = X(s.times[i]), top = Y(s.values[i] + *s.bars[i]),
                 bottom = Y(s.values[i] - *s.bars[i]);
    canvas.Line(x, top, x, bottom, kBarColor);
    canvas.Line(x - 0.5, top, x + 0.5, top, kBarColor);
    canvas.Line(x - 0.5, bottom, x + 0.5, bottom, kBarColor);
  }

  // The points, joined; signalled ones ringed.
  for (const auto& [values, signalled] : {std::pair{&s.values, &s.signalled}, {&s.second, &s.second_signalled}}) {
    for (size_t i = 1; i < values->size(); ++i) {
      canvas.Line(X(s.times[i - 1]), Y((*values)[i - 1]), X(s.times[i]), Y((*values)[i]), kPointColor);
    }
    for (size_t i = 0; i < values->size(); ++i) {
      canvas.Circle(X(s.times[i]), Y((*values)[i]), 0.6, kPointColor);
    }
    // Rings are drawn after all lines and points, so they lie on top.
    canvas.SetLineWidth(2);
    for (size_t i = 0; i < values->size(); ++i) {
      if ((*signalled)[i]) canvas.Circle(X(s.times[i]), Y((*values)[i]), 1.6, kSignalColor);
    }
    canvas.SetLineWidth(1);
  }
  // An empty panel still gets its caption, grid and levels, plus this note.
  if (s.values.empty()) {
    canvas.SetForeColor(kAxisColor);
    canvas.PrintAt(box.x + 4, box.y + box.h / 2 - 1.5, "no usable checks");
  }
}

// The time span of the figure's points in the window.
std::pair<std::int64_t, std::int64_t> TimeSpan(const MachineTrend& m, const FigureChart& f) {
  // With no shown points the first day from the epoch is used, so the axes still have a span.
  if (f.shown_begin >= f.shown_end) return {0, kDay};
  std::int64_t t0 = m.times[f.checks[f.shown_begin]], t1 = m.times[f.checks[f.shown_end - 1]];
  // Example: a single point at time t gives t - 43200 to t + 43200, which puts it in the middle of
  // the panel.
  if (t1 - t0 < kDay) {
    t0 -= kDay / 2;
    t1 += kDay / 2;
  }
  return {t0, t1};
}

void DrawPanel(Canvas& canvas, const Box& box, const MachineTrend& m, const FigureChart& f,
               Panel panel, const ChartSettings& settings) {
  const auto [t0, t1] = TimeSpan(m, f);
  // Each panel's time axis spans only the figure's own shown points, so the four panels of one
  // figure share it.
  DrawSeries(canvas, box, SeriesOf(m, f, panel), t0, t1, PanelCaption(panel, f, settings));
}

}  // namespace

std::vector<std::int64_t> DateTicks(std::int64_t t0, std::int64_t t1, int max_labels) {
  std::vector<std::int64_t> ticks;
  // A reversed span, or no room for labels, gives no ticks.
  if (t1 < t0 || max_labels < 1) return ticks;
  const double span_days = static_cast<double>(t1 - t0) / kDay;
  // Steps in days, then in months.
  for (int days : {1, 2, 7, 14}) {
    // The first step whose label count, span / step + 1, fits is taken. Example: 20 days and eight
    // labels fail at 1 and 2 days (21 and 11) and take 7 (about 3.9).
    if (span_days / days + 1 <= max_labels) {
      std::int64_t d = FloorDiv(t0, kDay);
      if (days >= 7) d += ((4 - d) % 7 + 7) % 7;  // day 4, 1970-01-05, was a Monday
      // d starts at the day of t0, which may begin before t0, so only ticks at or after t0 are
      // kept.
      for (; d * kDay <= t1; d += days) {
        if (d * kDay >= t0) ticks.push_back(d * kDay);
      }
      return ticks;
    }
  }
  for (int months : {1, 2, 3, 6, 12, 24, 60, 120, 600}) {
    // Months are taken as 30.4 days for this fit only; the ticks themselves fall on the first of
    // real months.
    if (span_days / (30.4 * months) + 1 > max_labels) continue;
    std::int64_t y;
    unsigned m;
    CivilFromDays(FloorDiv(t0, kDay), &y, &m, nullptr);
    // Months are counted as y * 12 + month - 1, so adding the step crosses years with no special
    // case.
    std::int64_t index = y * 12 + (m - 1);
    index = (index + months - 1) / months * months;  // the first multiple of the step
    // Example: index 5 with a step of 3 becomes (5 + 2) / 3 * 3 = 6.
    for (;; index += months) {
      const std::int64_t t = DaysFromCivil(index / 12, static_cast<unsigned>(index % 12 + 1), 1) * kDay;
      if (t > t1) break;
      if (t >= t0) ticks.push_back(t);
    }
    return ticks;
  }
  // Only a span too long even for steps of 600 months reaches here, and it gets no ticks.
  return ticks;
}

std::vector<double> ValueTicks(double low, double high) {
  std::vector<double> ticks;
  // An empty, reversed, NaN or overflowing range gives no ticks.
  if (!(high > low) || !std::isfinite(high - low)) return ticks;
  // The step is the first of 1, 2, 5 or 10 times a power of ten that reaches a fifth of the range.
  // Example: 0 to 7 gives rough 1.4, power 1, step 2, and ticks 0, 2, 4, 6.
  const double rough = (high - low) / 5;
  const double power = std::pow(10, std::floor(std::log10(rough)));
  double step = power;
  for (double f : {1.0, 2.0, 5.0, 10.0}) {
    step = f * power;
    if (step >= rough) break;
  }
  // A step lost in the rounding of k would never end the loop: at most 100.
  for (double k = std::ceil(low / step); k * step <= high + step * 1e-9 && ticks.size() < 100; k += 1) {
    ticks.push_back(k * step);
  }
  return ticks;
}

std::vector<double> SpreadLabels(const std::vector<double>& ys, double gap, double top, double bottom) {
  // Returns one placed y for each wanted y, in input order; only the work order is sorted, and
  // stable_sort keeps equal ys in input order.
  std::vector<size_t> order(ys.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return ys[a] < ys[b]; });
  std::vector<double> placed(ys.size());
  // Downwards from the top, then back up from the bottom where the last
  // ones passed it, then down again from the top where there is no room.
  double previous = -INFINITY;
  // Each label goes at its wanted y, at least a gap below the previous one, and never above top.
  for (size_t k : order) previous = placed[k] = std::max({ys[k], previous + gap, top});
  double next = INFINITY;
  // Back from the bottom, each label is pulled up to stay a gap above the next one and not below
  // bottom.
  for (auto k = order.rbegin(); k != order.rend(); ++k) next = placed[*k] = std::min(placed[*k], std::min(next - gap, bottom));
  previous = -INFINITY;
  // The last pass restores the gap where the two bounds leave too little room, which may push
  // labels past bottom. Example: ys 10 and 10.5 with a gap of 2.6 end at 10 and 12.6.
  for (size_t k : order) previous = placed[k] = std::max(placed[k], previous + gap);
  return placed;
}

std::string PanelCaption(Panel panel, const FigureChart& chart, const ChartSettings& settings) {
  const std::string unit = " (" + chart.unit + ")";
  switch (panel) {
    case Panel::kIndividuals: return "Individuals" + unit;
    case Panel::kMovingRange: return "Moving range" + unit;
    case Panel::kEwma:
      // The settings are printed with ValueText, and the unit follows in brackets.
      return "EWMA, λ " + ValueText(settings.lambda) + ", L " + ValueText(settings.ewma_l) + unit;
    case Panel::kCusum:
      return "CUSUM, k " + ValueText(settings.cusum_k) + ", h " + ValueText(settings.cusum_h) + unit;
  }
  return "";
}

Color StatusColor(Status status) {
  switch (status) {
    case Status::kOutsidePermitted: return {170, 0, 0};
    case Status::kOutOfControl: return {200, 80, 0};
    case Status::kOverdue: return {150, 110, 0};
    case Status::kNoData: return {100, 100, 100};
    // In control shares the centre line's colour; the fallback after the switch covers values
    // outside the enumerators.
    case Status::kInControl: return kCentreColor;
  }
  return kTextColor;
}

// Words are split on single spaces and added while the line fits width at the given points. A word
// wider than width still gets a line of its own and is never broken. Empty text yields one empty
// line.
std::vector<std::string> WrapText(const std::string& text, double width, double points) {
  std::vector<std::string> lines;
  std::string line;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    const std::string tried = line.empty() ? word : line + " " + word;
    if (!line.empty() && TextWidth(tried, points) > width) {
      lines.push_back(line);
      line = word;
    } else {
      line = tried;
    }
    at = end + 1;
  }
  if (!line.empty() || lines.empty()) lines.push_back(line);
  return lines;
}

double ChartTextWidth(std::string_view text, double points, bool bold) {
  return TextWidth(text, points, bold);
}

std::string Fitted(const std::string& text, double width, double points, bool bold) {
  // Characters are dropped from the end until the text plus an ellipsis fits; where nothing fits,
  // only the ellipsis is returned.
  if (TextWidth(text, points, bold) <= width) return text;
  std::string cut = text;
  while (!cut.empty() && TextWidth(cut + "…", points, bold) > width) {
    // One whole character off the end.
    while (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0xC0) == 0x80) cut.pop_back();
    if (!cut.empty()) cut.pop_back();
  }
  return cut + "…";
}

namespace {

constexpr double kLineHeight = 4.2;  // a line of 8 points

double FigureHeight(const FigureLayout& l) {
  // The EWMA and CUSUM panels share one row and the moving-range panel takes the next, hence two
  // small rows.
  return kFigureTitle + kCaption + l.individuals_height + kDateLabels +
         2 * (kCaption + l.small_height + kDateLabels) + kFigureGap;
}

// The header of a machine's section: its name, its status sentence in the
// status's colour, the count of checks and the baselines.
std::vector<std::string> MachineLines(const MachineTrend& m, double width) {
  // Both counts run over the shown range only, and any outcome other than "report" counts as
  // failed.
  const size_t shown = m.shown_end - m.shown_begin;
  size_t failures = 0;
  for (size_t i = m.shown_begin; i < m.shown_end; ++i) failures += m.checks[i].outcome != "report";
  // The sentence lines come first: DrawMachineHeader colours exactly that many leading lines, so
  // this order must stay.
  std::vector<std::string> lines = WrapText(m.status.sentence, width, 8);
  lines.push_back(std::to_string(shown) + " checks in the window (" + std::to_string(failures) +
                  " failed, not charted), " + std::to_string(m.signals.size()) + " signals");
  for (const std::string& l : WrapText(BaselineText(m), width, 8)) {
    // Empty lines of the baseline text are dropped.
    if (!l.empty()) lines.push_back(l);
  }
  return lines;
}

}  // namespace

double MachineHeaderHeight(const MachineTrend& m, double width) {
  // 8 mm for the name line, 4.2 mm per further line and 2 mm before the rule; DrawMachineHeader
  // returns this same bottom, so layout and drawing agree.
  return 8 + kLineHeight * static_cast<double>(MachineLines(m, width).size()) + 2;
}

double DrawMachineHeader(Canvas& canvas, double x, double y, double width, const MachineTrend& m) {
  canvas.SetForeColor(kBlack);
  canvas.SetFont(Font{"Arial", 11, true});
  // The name line is cut with an ellipsis where it is wider than the section.
  canvas.PrintAt(x, y + 1, Fitted("Machine " + m.machine + "  ·  " + m.program, width, 11, true));
  const std::vector<std::string> lines = MachineLines(m, width);
  const size_t sentence_lines = WrapText(m.status.sentence, width, 8).size();
  canvas.SetFont(Font{"Arial", 8, false});
  double at = y + 8;
  for (size_t i = 0; i < lines.size(); ++i) {
    canvas.SetForeColor(i < sentence_lines ? StatusColor(m.status.status) : kTextColor);
    canvas.PrintAt(x, at, lines[i]);
    at += kLineHeight;
  }
  const double bottom = y + MachineHeaderHeight(m, width);
  canvas.Line(x, bottom - 0.5, x + width, bottom - 0.5, kAxisColor);
  return bottom;
}

bool HasCharts(const MachineTrend& m) { return m.shown_end > m.shown_begin && !m.charts.empty(); }

double DrawFigure(Canvas& canvas, double x, double y, const FigureLayout& l, const MachineTrend& m,
                  const FigureChart& f, const ChartSettings& settings) {
  canvas.SetForeColor(kBlack);
  canvas.SetFont(Font{"Arial", 9.5, true});
  canvas.PrintAt(x, y + 1, f.title + " (" + f.unit + ")");
  const double plot_x = x + kLeftLabels;
  const double plot_w = l.width - kLeftLabels - kRightLabels;
  // Worked example on the long page, width 236: plot_w is 236 - 16 - 24 = 196 and half_w is (196 -
  // 10 - 24 - 16) / 2 = 73. The right panel starts 123 mm after plot_x and ends at 196, so each
  // half keeps room for its own labels.
  const double half_w = (plot_w - kPanelGap - kRightLabels - kLeftLabels) / 2;
  const double right_x = plot_x + half_w + kRightLabels + kPanelGap + kLeftLabels;
  y += kFigureTitle + kCaption;
  DrawPanel(canvas, {plot_x, y, plot_w, l.individuals_height}, m, f, Panel::kIndividuals, settings);
  y += l.individuals_height + kDateLabels + kCaption;
  // EWMA on the left and CUSUM on the right share one row; the moving range sits alone below the
  // EWMA.
  DrawPanel(canvas, {plot_x, y, half_w, l.small_height}, m, f, Panel::kEwma, settings);
  DrawPanel(canvas, {right_x, y, half_w, l.small_height}, m, f, Panel::kCusum, settings);
  y += l.small_height + kDateLabels + kCaption;
  DrawPanel(canvas, {plot_x, y, half_w, l.small_height}, m, f, Panel::kMovingRange, settings);
  // The returned y has grown by exactly FigureHeight(l), which TrendPageHeight relies on.
  return y + l.small_height + kDateLabels + kFigureGap;
}

double FigureBlockHeight(const FigureLayout& layout) { return FigureHeight(layout); }

// 9 mm for the title, one row for the headings plus one per machine, and 3 mm after: the same
// amounts DrawOverview steps through.
double OverviewHeight(size_t rows) { return 9 + kOverviewRow * static_cast<double>(rows + 1) + 3; }

double DrawOverview(Canvas& canvas, double x, double y, double width, const TrendReport& report,
                    const std::vector<OverviewRow>& rows) {
  canvas.SetForeColor(kBlack);
  canvas.SetFont(Font{"Arial", 11, true});
  canvas.PrintAt(x, y + 1, "Fleet overview");
  y += 9;
  // Column widths in parts of the width: names and status take the most.
  static constexpr double kParts[] = {0.16, 0.11, 0.22, 0.1, 0.1, 0.1, 0.08, 0.13};
  std::vector<double> xs;
  double at = x;
  for (double part : kParts) {
    xs.push_back(at);
    at += part * width;
  }
  canvas.SetFont(Font{"Arial", 7.5, true});
  canvas.SetForeColor(kTextColor);
  size_t column = 0;
  for (const char* heading : kOverviewHeadings) {
    canvas.PrintAt(xs[column] + 1, y + 0.6, heading);
    ++column;
  }
  canvas.Line(x, y + kOverviewRow - 0.3, x + width, y + kOverviewRow - 0.3, kAxisColor);
  y += kOverviewRow;
  canvas.SetFont(Font{"Arial", 7.5, false});
  for (const OverviewRow& row : rows) {
    const std::vector<std::string> cells = OverviewCells(row);
    for (size_t c = 0; c < cells.size(); ++c) {
      // Column 2, the status, is bold and in its status's colour; each cell is cut to its column,
      // less 1 mm at each side.
      canvas.SetForeColor(c == 2 ? StatusColor(report.machines[row.machine].status.status) : kTextColor);
      canvas.SetFontBold(c == 2);
      canvas.PrintAt(xs[c] + 1, y + 0.6, Fitted(cells[c], kParts[c] * width - 2, 7.5, c == 2));
    }
    canvas.SetFontBold(false);
    canvas.Line(x, y + kOverviewRow - 0.3, x + width, y + kOverviewRow - 0.3, kGridColor);
    y += kOverviewRow;
  }
  return y + 3;
}

namespace {

// The long page's figures span the page less its margins, 236 mm, at the standard panel heights.
constexpr FigureLayout kLongPageFigure{kPageWidth - 2 * kMargin, kIndividualsHeight, kSmallHeight};

double HeadingHeight(const PageHeading& heading) {
  // 7 mm for the title, 4 mm per heading line and 4 mm after them: the same amounts TrendPage
  // steps through.
  return 7 + 4 * static_cast<double>(heading.lines.size()) + 4;
}

}  // namespace

double TrendPageHeight(const TrendReport& report, const PageHeading& heading) {
  const double width = kPageWidth - 2 * kMargin;
  double height = 2 * kMargin + HeadingHeight(heading);
  // With no machines the page holds only the heading and one line of text.
  if (report.machines.empty()) return height + kMachineHeader;
  height += OverviewHeight(report.machines.size());
  for (const MachineTrend& m : report.machines) {
    height += MachineHeaderHeight(m, width) + 2;
    // A machine without charts or without shown checks adds only its header, since TrendPage skips
    // its figures.
    if (HasCharts(m)) height += static_cast<double>(m.charts.size()) * FigureHeight(kLongPageFigure);
  }
  return height;
}

Canvas TrendPage(const TrendReport& report, const PageHeading& heading,
                 const ChartSettings& settings) {
  Canvas canvas(kPageWidth, TrendPageHeight(report, heading));
  const double width = kPageWidth - 2 * kMargin;
  double y = kMargin;
  canvas.SetForeColor(kBlack);
  canvas.SetFont(Font{"Arial", 13, true});
  canvas.PrintAt(kMargin, y, heading.title);
  y += 7;
  canvas.SetFont(Font{"Arial", 8, false});
  for (const std::string& line : heading.lines) {
    canvas.PrintAt(kMargin, y, line);
    y += 4;
  }
  // y is reset to the sum from HeadingHeight, so the drawing follows the computed page height
  // exactly.
  y = kMargin + HeadingHeight(heading);
  if (report.machines.empty()) {
    canvas.SetFont(Font{"Arial", 10, false});
    canvas.PrintAt(kMargin, y, "No checks in the selection.");
    return canvas;
  }
  y = DrawOverview(canvas, kMargin, y, width, report, Overview(report));
  for (const MachineTrend& m : report.machines) {
    y = DrawMachineHeader(canvas, kMargin, y, width, m) + 2;
    if (!HasCharts(m)) continue;
    for (const FigureChart& f : m.charts) {
      y = DrawFigure(canvas, kMargin, y, kLongPageFigure, m, f, settings);
    }
  }
  return canvas;
}

Canvas PanelCanvas(const MachineTrend& machine, const FigureChart& chart, Panel panel,
                   const ChartSettings& settings) {
  // A lone panel: individuals wide, the others narrower. The box leaves room for the labels on
  // both sides and 2 mm at the left and top.
  const double width = panel == Panel::kIndividuals ? 240 : 130;
  const double height = (panel == Panel::kIndividuals ? kIndividualsHeight : kSmallHeight) +
                        kCaption + kDateLabels + 4;
  Canvas canvas(width, height);
  DrawPanel(canvas, {kLeftLabels + 2, kCaption + 2, width - kLeftLabels - kRightLabels - 4,
                     height - kCaption - kDateLabels - 4},
            machine, chart, panel, settings);
  return canvas;
}

}  // namespace ballplate::trend
