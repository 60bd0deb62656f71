#include "trend_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "iso_time.h"
#include "text_metrics.h"

namespace ballplate::trend {

namespace {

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

constexpr double kFigureHeight = kFigureTitle + kCaption + kIndividualsHeight + kDateLabels +
                                 kCaption + kSmallHeight + kDateLabels + kFigureGap;

constexpr Color kGridColor{225, 225, 225};
constexpr Color kAxisColor{90, 90, 90};
constexpr Color kTextColor{40, 40, 40};

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// The width of a label in the charts' Arial of `points`.
double TextWidth(std::string_view text, double points) {
  return TextWidthMm(text, Font{"Arial", points, false});
}

std::string Number(double value, double step) {
  // As many decimals as the step needs.
  int decimals = 0;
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
  std::snprintf(text, sizeof text, "%.*f", decimals, std::fabs(value) < step * 1e-9 ? 0.0 : value);
  return text;
}

struct Box {
  double x, y, w, h;
};

struct Series {
  std::vector<std::int64_t> times;
  std::vector<double> values;
  std::vector<bool> signalled;
  // Horizontal lines (centre, limits) or, for the EWMA, limits per point.
  std::vector<std::pair<std::string, double>> levels;
  std::vector<double> upper, lower;  // per point, EWMA only
  std::optional<std::int64_t> baseline_end;  // between the last baseline point and the next
};

Series SeriesOf(const MachineTrend& m, const FigureChart& f, Panel panel) {
  Series s;
  const ControlChart& c = f.chart;
  // The points this panel rings: its own rule's, the individuals all others.
  std::vector<bool> rings(c.values.size());
  for (const ChartSignal& sig : c.signals) {
    const bool mr = sig.rule == Rule::kMovingRange, ewma = sig.rule == Rule::kEwma;
    if (panel == Panel::kMovingRange ? mr : panel == Panel::kEwma ? ewma : !mr && !ewma) {
      rings[sig.index] = true;
    }
  }
  for (size_t i = f.shown_begin; i < f.shown_end; ++i) {
    const bool ring = rings[i];
    double value = c.values[i];
    if (panel == Panel::kMovingRange) {
      if (!c.moving_ranges[i]) continue;
      value = *c.moving_ranges[i];
    } else if (panel == Panel::kEwma) {
      if (!c.has_limits) continue;
      value = c.ewma[i];
      s.upper.push_back(c.ewma_ucl[i]);
      s.lower.push_back(c.ewma_lcl[i]);
    }
    s.times.push_back(m.times[f.checks[i]]);
    s.values.push_back(value);
    s.signalled.push_back(ring);
  }
  // Where the baseline ends, when a point after it is shown.
  if (c.has_limits && c.baseline_end > f.shown_begin && c.baseline_end < f.shown_end &&
      panel == Panel::kIndividuals) {
    s.baseline_end = (m.times[f.checks[c.baseline_end - 1]] + m.times[f.checks[c.baseline_end]]) / 2;
  }
  if (c.has_limits) {
    if (panel == Panel::kIndividuals) {
      s.levels = {{"UCL", c.ucl}, {"CL", c.centre}, {"LCL", c.lcl}};
    } else if (panel == Panel::kMovingRange) {
      s.levels = {{"UCL", c.mr_ucl}, {"MR", c.mean_mr}};
    } else {
      s.levels = {{"CL", c.centre}};
    }
  }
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
  auto held = [](double v) { return std::isnan(v) ? 0.0 : std::clamp(v, -kLargest, kLargest); };
  double low = INFINITY, high = -INFINITY;
  auto take = [&](double v) {
    low = std::min(low, held(v));
    high = std::max(high, held(v));
  };
  for (double v : s.values) take(v);
  for (double v : s.upper) take(v);
  for (double v : s.lower) take(v);
  for (const auto& level : s.levels) take(level.second);
  if (!(low <= high)) low = 0, high = 1;
  // A span of (next to) nothing is widened by a part of the values' size:
  // ±1 would be lost in the rounding of values as large as 1e20, and the
  // span would stay zero.
  const double size = std::max(std::fabs(low), std::fabs(high));
  if (high - low < 1e-9 || high - low < size * 1e-9) {
    const double widen = std::max(1.0, size * 1e-3);
    low -= widen;
    high += widen;
  }
  const double pad = (high - low) * 0.08;
  low -= pad;
  high += pad;
  const double span_t = static_cast<double>(std::max<std::int64_t>(t1 - t0, 1));
  auto X = [&](std::int64_t t) {
    return box.x + 2 + (box.w - 4) * static_cast<double>(t - t0) / span_t;
  };
  auto Y = [&](double v) { return box.y + box.h - box.h * (held(v) - low) / (high - low); };

  // Grid, value axis numbers, time axis dates.
  canvas.SetLineWidth(1);
  canvas.SetFont(Font{"Arial", 6.5, false});
  const std::vector<double> ticks = ValueTicks(low, high);
  const double step = ticks.size() > 1 ? ticks[1] - ticks[0] : 1;
  for (double v : ticks) {
    const double y = Y(v);
    canvas.Line(box.x, y, box.x + box.w, y, kGridColor);
    const std::string text = Number(v, step);
    canvas.PrintAt(box.x - 1.5 - TextWidth(text, 6.5), y - 1.3, text);
  }
  const int max_labels = std::max(2, static_cast<int>(box.w / 20));
  for (std::int64_t t : DateTicks(t0, t1, max_labels)) {
    const double x = X(t);
    canvas.Line(x, box.y, x, box.y + box.h, kGridColor);
    canvas.Line(x, box.y + box.h, x, box.y + box.h + 1, kAxisColor);
    const std::string text = FormatUtc(t).substr(0, 10);
    canvas.PrintAt(x - TextWidth(text, 6.5) / 2, box.y + box.h + 1.5, text);
  }
  canvas.Line(box.x, box.y, box.x + box.w, box.y, kAxisColor);
  canvas.Line(box.x, box.y + box.h, box.x + box.w, box.y + box.h, kAxisColor);
  canvas.Line(box.x, box.y, box.x, box.y + box.h, kAxisColor);
  canvas.Line(box.x + box.w, box.y, box.x + box.w, box.y + box.h, kAxisColor);

  if (s.baseline_end) {
    const double x = X(*s.baseline_end);
    for (double y = box.y; y < box.y + box.h; y += 2) {
      canvas.Line(x, y, x, std::min(y + 1, box.y + box.h), kAxisColor);
    }
    // In the top margin of the values, clear of a limit at the top.
    canvas.SetForeColor(kAxisColor);
    canvas.SetFont(Font{"Arial", 6, false});
    canvas.PrintAt(x - 1 - TextWidth("baseline", 6), box.y + 0.3, "baseline");
  }

  // Centre line and limits, labelled on the right.
  canvas.SetFont(Font{"Arial", 6.5, false});
  for (const auto& [name, v] : s.levels) {
    const Color color = name == "CL" || name == "MR" ? kCentreColor : kLimitColor;
    canvas.Line(box.x, Y(v), box.x + box.w, Y(v), color);
    canvas.SetForeColor(color);
    canvas.PrintAt(box.x + box.w + 1.5, Y(v) - 1.3, name + " " + ValueText(v));
  }
  // The EWMA's limits widen towards a constant: a corner where they have
  // moved by a twentieth of a millimetre, a straight line after that.
  for (const std::vector<double>* limit : {&s.upper, &s.lower}) {
    size_t from = 0;
    for (size_t i = 1; i < limit->size(); ++i) {
      if (i + 1 < limit->size() && std::fabs(Y((*limit)[i]) - Y((*limit)[from])) < 0.05) continue;
      canvas.Line(X(s.times[from]), Y((*limit)[from]), X(s.times[i]), Y((*limit)[i]), kLimitColor);
      from = i;
    }
  }
  if (!s.upper.empty()) {
    canvas.SetForeColor(kLimitColor);
    canvas.PrintAt(box.x + box.w + 1.5, Y(s.upper.back()) - 1.3, "UCL " + ValueText(s.upper.back()));
    canvas.PrintAt(box.x + box.w + 1.5, Y(s.lower.back()) - 1.3, "LCL " + ValueText(s.lower.back()));
  }

  // The points, joined; signalled ones ringed.
  for (size_t i = 1; i < s.values.size(); ++i) {
    canvas.Line(X(s.times[i - 1]), Y(s.values[i - 1]), X(s.times[i]), Y(s.values[i]), kPointColor);
  }
  for (size_t i = 0; i < s.values.size(); ++i) {
    canvas.Circle(X(s.times[i]), Y(s.values[i]), 0.6, kPointColor);
  }
  canvas.SetLineWidth(2);
  for (size_t i = 0; i < s.values.size(); ++i) {
    if (s.signalled[i]) canvas.Circle(X(s.times[i]), Y(s.values[i]), 1.6, kSignalColor);
  }
  canvas.SetLineWidth(1);
  if (s.values.empty()) {
    canvas.SetForeColor(kAxisColor);
    canvas.PrintAt(box.x + 4, box.y + box.h / 2 - 1.5, "no usable checks");
  }
}

// The time span of the figure's points in the window.
std::pair<std::int64_t, std::int64_t> TimeSpan(const MachineTrend& m, const FigureChart& f) {
  if (f.shown_begin >= f.shown_end) return {0, kDay};
  std::int64_t t0 = m.times[f.checks[f.shown_begin]], t1 = m.times[f.checks[f.shown_end - 1]];
  if (t1 - t0 < kDay) {
    t0 -= kDay / 2;
    t1 += kDay / 2;
  }
  return {t0, t1};
}

void DrawPanel(Canvas& canvas, const Box& box, const MachineTrend& m, const FigureChart& f,
               Panel panel, const ChartSettings& settings) {
  const auto [t0, t1] = TimeSpan(m, f);
  DrawSeries(canvas, box, SeriesOf(m, f, panel), t0, t1, PanelCaption(panel, f, settings));
}

}  // namespace

std::vector<std::int64_t> DateTicks(std::int64_t t0, std::int64_t t1, int max_labels) {
  std::vector<std::int64_t> ticks;
  if (t1 < t0 || max_labels < 1) return ticks;
  const double span_days = static_cast<double>(t1 - t0) / kDay;
  // Steps in days, then in months.
  for (int days : {1, 2, 7, 14}) {
    if (span_days / days + 1 <= max_labels) {
      std::int64_t d = FloorDiv(t0, kDay);
      if (days >= 7) d += ((4 - d) % 7 + 7) % 7;  // day 4, 1970-01-05, was a Monday
      for (; d * kDay <= t1; d += days) {
        if (d * kDay >= t0) ticks.push_back(d * kDay);
      }
      return ticks;
    }
  }
  for (int months : {1, 2, 3, 6, 12, 24, 60, 120, 600}) {
    if (span_days / (30.4 * months) + 1 > max_labels) continue;
    std::int64_t y;
    unsigned m;
    CivilFromDays(FloorDiv(t0, kDay), &y, &m, nullptr);
    std::int64_t index = y * 12 + (m - 1);
    index = (index + months - 1) / months * months;  // the first multiple of the step
    for (;; index += months) {
      const std::int64_t t = DaysFromCivil(index / 12, static_cast<unsigned>(index % 12 + 1), 1) * kDay;
      if (t > t1) break;
      if (t >= t0) ticks.push_back(t);
    }
    return ticks;
  }
  return ticks;
}

std::vector<double> ValueTicks(double low, double high) {
  std::vector<double> ticks;
  if (!(high > low) || !std::isfinite(high - low)) return ticks;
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

std::string PanelCaption(Panel panel, const FigureChart& chart, const ChartSettings& settings) {
  const std::string unit = " (" + chart.unit + ")";
  switch (panel) {
    case Panel::kIndividuals: return "Individuals" + unit;
    case Panel::kMovingRange: return "Moving range" + unit;
    case Panel::kEwma:
      return "EWMA, λ " + ValueText(settings.lambda) + ", L " + ValueText(settings.ewma_l) + unit;
  }
  return "";
}

double TrendPageHeight(const TrendReport& report) {
  double height = 2 * kMargin + 3 * kHeadingLine + 4;
  for (const MachineTrend& m : report.machines) {
    height += kMachineHeader + static_cast<double>(m.charts.size()) * kFigureHeight;
  }
  if (report.machines.empty()) height += kMachineHeader;
  return height;
}

Canvas TrendPage(const TrendReport& report, const PageHeading& heading,
                 const ChartSettings& settings) {
  Canvas canvas(kPageWidth, TrendPageHeight(report));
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
  y = kMargin + 3 * kHeadingLine + 4;
  if (report.machines.empty()) {
    canvas.SetFont(Font{"Arial", 10, false});
    canvas.PrintAt(kMargin, y, "No checks in the selection.");
  }

  const double plot_x = kMargin + kLeftLabels;
  const double plot_w = kPageWidth - plot_x - kRightLabels - kMargin;
  const double half_w = (plot_w - kPanelGap - kRightLabels) / 2;
  for (const MachineTrend& m : report.machines) {
    canvas.SetForeColor(kBlack);
    canvas.SetFont(Font{"Arial", 11, true});
    const size_t shown = m.shown_end - m.shown_begin;
    size_t failures = 0;
    for (size_t i = m.shown_begin; i < m.shown_end; ++i) failures += m.checks[i].outcome != "report";
    canvas.PrintAt(kMargin, y + 2, "Machine " + m.machine + "  ·  " + m.program);
    canvas.SetFont(Font{"Arial", 8, false});
    canvas.PrintAt(kMargin, y + 7.5,
                   std::to_string(shown) + " checks in the window (" + std::to_string(failures) +
                       " failed, not charted), " + std::to_string(m.signals.size()) + " signals");
    canvas.Line(kMargin, y + kMachineHeader - 0.5, kPageWidth - kMargin, y + kMachineHeader - 0.5,
                kAxisColor);
    y += kMachineHeader;
    for (const FigureChart& f : m.charts) {
      canvas.SetForeColor(kBlack);
      canvas.SetFont(Font{"Arial", 9.5, true});
      canvas.PrintAt(kMargin, y + 1, f.title + " (" + f.unit + ")");
      y += kFigureTitle + kCaption;
      DrawPanel(canvas, {plot_x, y, plot_w, kIndividualsHeight}, m, f, Panel::kIndividuals, settings);
      y += kIndividualsHeight + kDateLabels + kCaption;
      DrawPanel(canvas, {plot_x, y, half_w, kSmallHeight}, m, f, Panel::kMovingRange, settings);
      DrawPanel(canvas, {plot_x + half_w + kRightLabels + kPanelGap, y, half_w, kSmallHeight}, m, f,
                Panel::kEwma, settings);
      y += kSmallHeight + kDateLabels + kFigureGap;
    }
  }
  return canvas;
}

Canvas PanelCanvas(const MachineTrend& machine, const FigureChart& chart, Panel panel,
                   const ChartSettings& settings) {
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
