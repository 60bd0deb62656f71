/*
 * Lays out the A4 record of a trend report as a list of sheet canvases. TrendRecord first turns
 * the report into Pieces, each with a height and a draw callback: the wrapped heading lines, the
 * fleet overview in parts of 40 rows, and per machine a header, one block per figure and a table
 * with one row per shown check. A second pass stacks the pieces down each sheet, starting a new
 * sheet when a piece opens a section or would pass kBottom. A table row that starts a sheet gets
 * its table's heading row repeated above it. Each sheet then gets the title, a rule and a footer
 * with its first piece's section and "page n of count", and its pieces are drawn at their stacked
 * y.
 */
#include "trend_record.h"

#include <algorithm>
#include <functional>
#include <memory>

#include "trend_outputs.h"

namespace ballplate::trend {

namespace {

constexpr double kSide = 12;                 // left and right margins, mm
constexpr double kTop = 21, kBottom = 282;   // the body between header and footer
// The printable width between the two side margins; tables, overview and figures all use it.
constexpr double kWidth = kA4Width - 2 * kSide;
constexpr double kRowLine = 3.2;             // a line of the table at 6.5 points
constexpr double kTablePoints = 6.5;
// Full width, with a 30 mm individuals chart and 18 mm for the smaller panels.
constexpr FigureLayout kA4Figure{kWidth, 30, 18};

// A piece of a sheet: drawn at y, `height` high. A piece that opens a
// section begins a new sheet; a table row that begins one is preceded by
// the table's heading.
struct Piece {
  double height = 0;
  std::function<void(Canvas&, double)> draw;
  bool new_sheet = false;
  // Points at another entry of the same pieces list, so that list must keep every piece at a fixed
  // address.
  const Piece* heading = nullptr;
  std::string section;  // named in the footer of its sheets
};

// The columns of a machine's table and its texts, cut or wrapped to them.
struct Table {
  std::vector<std::string> headings;
  std::vector<double> widths;
  std::vector<bool> numeric;
};

Table TableOf(const MachineTrend& m) {
  Table t;
  auto column = [&](std::string heading, double width, bool numeric) {
    t.headings.push_back(std::move(heading));
    t.widths.push_back(width);
    t.numeric.push_back(numeric);
  };
  column("Measured at", 24, false);
  column("Outcome", 13, false);
  for (const FigureChart& f : m.charts) column(f.key + " (" + f.unit + ")", 17, true);
  const double used = 24 + 13 + 17 * static_cast<double>(m.charts.size());
  // Fixed columns take 24 + 13 + 17 per figure, and the rest is split 60/40. For example, three
  // figures use 88 mm, so rest is kWidth − 88. Rest never drops below 40 mm, even when that makes
  // the table wider than kWidth.
  const double rest = std::max(40.0, kWidth - used);
  column("Signals / failure", rest * 0.6, false);
  column("Folder", rest * 0.4, false);
  return t;
}

// The cells of the table, each as its lines.
std::vector<std::vector<std::string>> RowCells(const Table& t, const std::vector<std::string>& texts) {
  std::vector<std::vector<std::string>> cells;
  for (size_t c = 0; c < texts.size(); ++c) {
    // Each column keeps 1.5 mm free, which DrawRow partly uses as padding.
    const double width = t.widths[c] - 1.5;
    std::vector<std::string> lines = WrapText(texts[c], width, kTablePoints);
    // The comma operator first cuts the cell to four lines, then marks the last one with " …".
    // Each line is then fitted on its own, because a single long word can still be wider than the
    // column.
    if (lines.size() > 4) lines.resize(4), lines.back() += " …";
    for (std::string& line : lines) line = Fitted(line, width, kTablePoints);
    cells.push_back(std::move(lines));
  }
  return cells;
}

double RowHeight(const std::vector<std::vector<std::string>>& cells) {
  size_t lines = 1;
  for (const auto& cell : cells) lines = std::max(lines, cell.size());
  // Height follows the tallest cell, and even an all-empty row counts as one line. A cell of three
  // lines gives 3 × 3.2 + 1 = 10.6 mm.
  return kRowLine * static_cast<double>(lines) + 1;
}

void DrawRow(Canvas& canvas, double y, const Table& t, const std::vector<std::vector<std::string>>& cells,
             bool bold, Color color, double height) {
  canvas.SetFont(Font{"Arial", kTablePoints, bold});
  canvas.SetForeColor(color);
  double x = kSide;
  for (size_t c = 0; c < cells.size(); ++c) {
    double at = y + 0.5;
    for (const std::string& line : cells[c]) {
      // Numeric body cells are right-aligned 1 mm inside the column's right edge. Headings and
      // text cells start 0.7 mm in.
      const double shift = t.numeric[c] && !bold ? t.widths[c] - 1 - ChartTextWidth(line, kTablePoints) : 0.7;
      canvas.PrintAt(x + shift, at, line);
      at += kRowLine;
    }
    x += t.widths[c];
  }
  // The heading row is underlined in the axis colour, body rows in the lighter grid colour.
  canvas.Line(kSide, y + height - 0.2, kSide + kWidth, y + height - 0.2, bold ? kAxisColor : kGridColor);
}

}  // namespace

std::vector<Canvas> TrendRecord(const TrendReport& report, const PageHeading& heading,
                                const ChartSettings& settings) {
  // Pieces hold pointers to one another: a list that never moves them.
  std::vector<std::unique_ptr<Piece>> pieces;
  // Returns the stored piece, not the argument, so later rows can point at a table's heading.
  auto add = [&](Piece piece) -> Piece& {
    pieces.push_back(std::make_unique<Piece>(std::move(piece)));
    return *pieces.back();
  };

  std::vector<std::string> heading_lines;
  for (const std::string& line : heading.lines) {
    for (std::string& l : WrapText(line, kWidth, 8)) heading_lines.push_back(std::move(l));
  }
  // 4.2 mm per heading line plus 3. new_sheet is true, so this piece opens the first sheet.
  add({4.2 * static_cast<double>(heading_lines.size()) + 3,
       [heading_lines](Canvas& canvas, double y) {
         canvas.SetFont(Font{"Arial", 8, false});
         canvas.SetForeColor(kTextColor);
         for (const std::string& line : heading_lines) {
           canvas.PrintAt(kSide, y, line);
           y += 4.2;
         }
       },
       true, nullptr, "Fleet overview"});
  if (report.machines.empty()) {
    add({8, [](Canvas& canvas, double y) {
           canvas.SetFont(Font{"Arial", 10, false});
           canvas.SetForeColor(kBlack);
           canvas.PrintAt(kSide, y, "No checks in the selection.");
         }, false, nullptr, "Fleet overview"});
  }
  // The overview in parts that fit a sheet.
  const std::vector<OverviewRow> rows = Overview(report);
  constexpr size_t kRowsPerPart = 40;
  // Each part of the overview is its own piece, so a sheet break can fall between parts. With no
  // rows, no part is added.
  for (size_t from = 0; from < rows.size(); from += kRowsPerPart) {
    std::vector<OverviewRow> part(rows.begin() + static_cast<long>(from),
                                  rows.begin() + static_cast<long>(std::min(rows.size(), from + kRowsPerPart)));
    add({OverviewHeight(part.size()),
         [&report, part](Canvas& canvas, double y) { DrawOverview(canvas, kSide, y, kWidth, report, part); },
         false, nullptr, "Fleet overview"});
  }

  for (const MachineTrend& m : report.machines) {
    const std::string section = "Machine " + m.machine + " · " + m.program;
    // Every machine begins on a new sheet, with 2 mm below its header.
    add({MachineHeaderHeight(m, kWidth) + 2,
         [&m](Canvas& canvas, double y) { DrawMachineHeader(canvas, kSide, y, kWidth, m); }, true,
         nullptr, section});
    if (HasCharts(m)) {
      for (const FigureChart& f : m.charts) {
        add({FigureBlockHeight(kA4Figure),
             [&m, &f, settings](Canvas& canvas, double y) {
               DrawFigure(canvas, kSide, y, kA4Figure, m, f, settings);
             },
             false, nullptr, section});
      }
    }
    // Without shown checks there is no table, but the header and figures stay.
    if (m.shown_end <= m.shown_begin) continue;
    // Shared by the heading piece and every row's callback, so the column layout is computed once
    // per machine.
    auto table = std::make_shared<Table>(TableOf(m));
    const auto head_cells = RowCells(*table, table->headings);
    const double head_height = RowHeight(head_cells);
    const Piece& head = add({head_height,
                             [table, head_cells, head_height](Canvas& canvas, double y) {
                               DrawRow(canvas, y, *table, head_cells, true, kTextColor, head_height);
                             },
                             false, nullptr, section});
    const std::vector<std::string> signals = SignalsByCheck(m);
    for (size_t i = m.shown_begin; i < m.shown_end; ++i) {
      const history::StoredCheck& c = m.checks[i];
      // Any outcome other than "report" counts as failed. Such a row is grey and shows the failure
      // message and cause instead of signals.
      const bool failed = c.outcome != "report";
      // Only the first 16 characters of the measurement time are kept.
      std::vector<std::string> texts{c.measured_at.substr(0, 16), c.outcome};
      for (const FigureChart& f : m.charts) {
        std::optional<double> v;
        // Looks up check i among the figure's plotted checks. The cell stays empty when the figure
        // has no value for that check.
        for (size_t p = 0; p < f.checks.size(); ++p) {
          if (f.checks[p] == i) v = f.chart.values[p];
        }
        texts.push_back(v ? ShortText(*v) : "");
      }
      texts.push_back(failed ? c.failure_message + (c.failure_cause.empty() ? "" : ": " + c.failure_cause)
                             : signals[i]);
      texts.push_back(c.folder);
      auto cells = RowCells(*table, texts);
      const double height = RowHeight(cells);
      const Color color = failed ? Color{110, 110, 110} : signals[i].empty() ? kTextColor : kSignalColor;
      add({height,
           [table, cells = std::move(cells), color, height](Canvas& canvas, double y) {
             DrawRow(canvas, y, *table, cells, false, color, height);
           },
           false, &head, section});
    }
  }

  // Onto sheets: a piece goes below the one before when it fits.
  struct Placed {
    const Piece* piece;
    double y;
  };
  std::vector<std::vector<Placed>> sheets;
  // sheets.empty() opens the first sheet whatever y holds. From then on, a piece goes on the
  // current sheet only if its bottom stays at or above kBottom.
  double y = kBottom;
  for (const auto& piece : pieces) {
    const bool fits = y + piece->height <= kBottom;
    if (piece->new_sheet || !fits || sheets.empty()) {
      sheets.emplace_back();
      y = kTop;
      // Only a row that starts a sheet brings its table heading along. Rows below the original
      // heading on the same sheet do not repeat it.
      if (piece->heading != nullptr) {
        sheets.back().push_back({piece->heading, y});
        y += piece->heading->height;
      }
    }
    sheets.back().push_back({piece.get(), y});
    y += piece->height;
  }

  std::vector<Canvas> out;
  const size_t count = sheets.size();
  for (size_t n = 0; n < count; ++n) {
    Canvas canvas(kA4Width, kA4Height);
    canvas.SetForeColor(kBlack);
    canvas.SetFont(Font{"Arial", 10, true});
    canvas.PrintAt(kSide, 9, heading.title);
    canvas.SetFont(Font{"Arial", 7, false});
    canvas.SetForeColor(kTextColor);
    // The first heading line is right-aligned beside the title, cut to leave 50 mm for the title.
    const std::string history = heading.lines.empty() ? "" : heading.lines[0];
    const std::string fitted = Fitted(history, kWidth - 50, 7);
    canvas.PrintAt(kSide + kWidth - ChartTextWidth(fitted, 7), 10, fitted);
    canvas.Line(kSide, 15, kSide + kWidth, 15, kAxisColor);
    // The footer names the section of the sheet's first piece, which may be the repeated table
    // heading.
    const std::string section = sheets[n].empty() ? "" : sheets[n].front().piece->section;
    const std::string page = "page " + std::to_string(n + 1) + " of " + std::to_string(count);
    canvas.Line(kSide, kBottom + 3, kSide + kWidth, kBottom + 3, kAxisColor);
    canvas.PrintAt(kSide, kBottom + 4.5, Fitted(section, kWidth - 40, 7));
    canvas.PrintAt(kSide + kWidth - ChartTextWidth(page, 7), kBottom + 4.5, page);
    // Pieces are drawn last. Each one sets its own font and colour.
    for (const Placed& p : sheets[n]) p.piece->draw(canvas, p.y);
    out.push_back(std::move(canvas));
  }
  return out;
}

}  // namespace ballplate::trend
