#include "page_bands.h"

#include <algorithm>
#include <type_traits>
#include <variant>

#include "eval_error.h"
#include "text_metrics.h"

namespace ballplate {
namespace {

constexpr double kMargin = 4;       // left and right of the bands' texts
constexpr double kLinePitch = 4.5;  // from one text line's top to the next
constexpr double kFooterTop = 3;    // from the report's end to the first line
constexpr double kFooterBottom = 1.5;
constexpr double kMarkWidth = 6;    // a legend entry's mark, then its text
constexpr double kMarkGap = 1.5;
constexpr double kItemGap = 5;      // between legend entries
constexpr Color kBandGrey{150, 150, 150};
const Font kTextFont{"Arial", 8.25, false};
const Font kLabelFont{"Arial", 8.25, true};

// A label in bold and its value after it, the whole within `width`.
void PrintField(Canvas& canvas, double x, double y, double width, std::string_view label,
                const std::string& value, bool keep_end = false) {
  const std::string label_text = std::string(label) + ": ";
  const double label_width = TextWidthAtMost(label_text, kLabelFont);
  canvas.SetForeColor(kBlack);
  canvas.SetFont(kLabelFont);
  canvas.PrintAt(x, y, label_text);
  canvas.SetFont(kTextFont);
  canvas.PrintAt(x + label_width, y, FittedText(value, kTextFont, width - label_width, keep_end));
}

// A copy of `op` drawn on `page` moved down by `dy`.
void DrawMoved(Canvas& page, const DrawOp& op, double dy) {
  std::visit(
      [&](const auto& o) {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, LineOp>) {
          page.SetLineWidth(o.width_px);
          page.Line(o.from.x, o.from.y + dy, o.to.x, o.to.y + dy, o.color);
        } else if constexpr (std::is_same_v<T, ArcOp>) {
          page.SetLineWidth(o.width_px);
          if (o.full) {
            page.Circle(o.centre.x, o.centre.y + dy, o.radius, o.color);
          } else {
            page.Arc(o.centre.x, o.centre.y + dy, o.radius, o.color, o.start, o.end);
          }
        } else if constexpr (std::is_same_v<T, TextOp>) {
          page.SetFont(o.font);
          page.SetForeColor(o.color);
          page.PrintAt(o.at.x, o.at.y + dy, o.text);
        } else if constexpr (std::is_same_v<T, FillOp>) {
          const double w = o.to.x - o.from.x, h = o.to.y - o.from.y;
          if (o.round) {
            page.FillDisc(o.from.x + w / 2, o.from.y + h / 2 + dy, w / 2, o.color);
          } else {
            page.FillBox(o.from.x, o.from.y + dy, w, h, o.color);
          }
        } else {
          std::vector<Point> centres = o.centres;
          for (Point& p : centres) p.y += dy;
          page.SetLineWidth(o.width_px);
          page.Crosses(std::move(centres), o.half, o.color);
        }
      },
      op);
}

// The width of a legend entry.
double ItemWidth(const LegendItem& item) {
  return kMarkWidth + kMarkGap + TextWidthAtMost(item.text, kTextFont);
}

// The rows of the legend on a page `width` wide: each row the entries that
// fit side by side, at least one.
std::vector<std::vector<const LegendItem*>> LegendRows(const std::vector<LegendItem>& legend,
                                                       double width) {
  std::vector<std::vector<const LegendItem*>> rows;
  double x = 0;
  const double room = width - 2 * kMargin;
  for (const LegendItem& item : legend) {
    if (rows.empty() || (x > 0 && x + ItemWidth(item) > room)) {
      rows.emplace_back();
      x = 0;
    }
    rows.back().push_back(&item);
    x += ItemWidth(item) + kItemGap;
  }
  return rows;
}

void DrawLegendMark(Canvas& page, const LegendItem& item, double x, double y) {
  const double cx = x + kMarkWidth / 2, cy = y + 1.6;
  page.SetLineWidth(1);
  switch (item.mark) {
    case LegendMark::kLine:
      page.Line(x, cy, x + kMarkWidth, cy, item.color);
      break;
    case LegendMark::kCross:
      page.Crosses({{cx, cy}}, 1, item.color);
      break;
    case LegendMark::kRing:
      page.Circle(cx, cy, 1.6, item.color);
      break;
  }
}

constexpr double kBandPad = 1.5;  // above the first and below the last line

// The band's lines: the count, then the warnings as many as fit, then the
// rest counted; each with whether it is bold.
std::vector<std::pair<std::string, bool>> WarningLines(const std::vector<Warning>& warnings,
                                                       double width) {
  const size_t count = warnings.size();
  std::vector<std::pair<std::string, bool>> lines;
  const double room = width - 2 * kMargin;
  lines.emplace_back(FittedText(std::to_string(count) + (count == 1 ? " warning" : " warnings") +
                                    ": the inputs may not be what the measuring routine meant",
                                kLabelFont, room, false),
                     true);
  constexpr double kIndent = 4;  // of a warning's further lines
  // Each warning whole: its first line, then the rest of it indented.
  std::vector<std::vector<std::string>> texts;
  size_t total = 0;
  for (const Warning& warning : warnings) {
    std::vector<std::string> wrapped = WrappedText(Printable(warning.Text()), kTextFont, room);
    std::vector<std::string> text{wrapped.front()};
    if (wrapped.size() > 1) {
      std::string tail;
      for (size_t i = 1; i < wrapped.size(); ++i) tail += (i > 1 ? " " : "") + wrapped[i];
      for (std::string& line : WrappedText(tail, kTextFont, room - kIndent)) {
        text.push_back("    " + line);
      }
    }
    total += text.size();
    texts.push_back(std::move(text));
  }
  // All when all fit; else as many as leave a line for the rest's count.
  const size_t budget = total <= kWarningBandLines ? total : kWarningBandLines - 1;
  size_t shown = 0, used = 0;
  for (; shown < count && used + texts[shown].size() <= budget; ++shown) {
    used += texts[shown].size();
    for (std::string& line : texts[shown]) lines.emplace_back(std::move(line), false);
  }
  if (shown < count) {
    lines.emplace_back("and " + std::to_string(count - shown) +
                           " more: all of them on standard error and in the JSON",
                       false);
  }
  return lines;
}

}  // namespace

double WarningBandHeight(const std::vector<Warning>& warnings, double width) {
  return 2 * kBandPad + kLinePitch * static_cast<double>(WarningLines(warnings, width).size());
}

Canvas WithWarningBand(const Canvas& page, const std::vector<Warning>& warnings) {
  const double width = page.Width();
  const auto lines = WarningLines(warnings, width);
  const double height = 2 * kBandPad + kLinePitch * static_cast<double>(lines.size());
  Canvas out(width, height + page.Height());
  out.FillBox(0, 0, width, height, kWarningBandRed);
  double y = kBandPad;
  for (const auto& [text, bold] : lines) {
    out.SetFont(bold ? kLabelFont : kTextFont);
    out.SetForeColor(kWhite);
    out.PrintAt(kMargin, y, text);
    y += kLinePitch;
  }
  for (const DrawOp& op : page.Ops()) DrawMoved(out, op, height);
  out.SetFont(page.CurrentFont());
  out.SetForeColor(page.ForeColor());
  out.SetLineWidth(page.LineWidth());
  return out;
}

void DrawIdentity(Canvas& canvas, const PageHeader& header, double top, double margin) {
  // The program and the plate side by side, then the machine, the time and
  // the folder each across the whole width.
  const double width = canvas.Width();
  const double column = width / 2, whole = width - 2 * margin;
  PrintField(canvas, margin, top, column - margin - 2, "Program", header.program);
  PrintField(canvas, column, top, width - column - margin, "Plate", header.plate);
  PrintField(canvas, margin, top + kLinePitch, whole, "Machine", header.machine);
  PrintField(canvas, margin, top + 2 * kLinePitch, whole, "Measured", header.measured_at);
  PrintField(canvas, margin, top + 3 * kLinePitch, whole, "Folder", header.folder, true);
}

double FooterBandHeight(const PageFooter& footer, double width) {
  const size_t rows = (footer.verdict ? 1 : 0) + footer.lines.size() +
                      LegendRows(footer.legend, width).size();
  return kFooterTop + kLinePitch * static_cast<double>(rows) + kFooterBottom;
}

Canvas AnnotatedPage(const Canvas& report, const PageHeader& header,
                     const std::optional<PageFooter>& footer) {
  const double width = report.Width();
  const double footer_height = footer ? FooterBandHeight(*footer, width) : 0;
  Canvas page(width, kHeaderBandHeight + report.Height() + footer_height);

  DrawIdentity(page, header, 2, kMargin);
  page.SetLineWidth(1);
  page.Line(kMargin, kHeaderBandHeight - 1, width - kMargin, kHeaderBandHeight - 1, kBandGrey);

  for (const DrawOp& op : report.Ops()) DrawMoved(page, op, kHeaderBandHeight);

  if (footer) {
    const double top = kHeaderBandHeight + report.Height();
    page.SetLineWidth(1);
    page.Line(kMargin, top + 1, width - kMargin, top + 1, kBandGrey);
    page.SetFont(kTextFont);
    page.SetForeColor(kBlack);
    double y = top + kFooterTop;
    if (footer->verdict) {
      page.SetFont(kLabelFont);
      page.SetForeColor(footer->verdict->color);
      page.PrintAt(kMargin, y,
                   FittedText(footer->verdict->text, kLabelFont, width - 2 * kMargin, false));
      page.SetFont(kTextFont);
      page.SetForeColor(kBlack);
      y += kLinePitch;
    }
    for (const std::string& line : footer->lines) {
      page.PrintAt(kMargin, y, FittedText(line, kTextFont, width - 2 * kMargin, false));
      y += kLinePitch;
    }
    for (const auto& row : LegendRows(footer->legend, width)) {
      double x = kMargin;
      for (const LegendItem* item : row) {
        DrawLegendMark(page, *item, x, y);
        page.SetFont(kTextFont);
        page.SetForeColor(kBlack);
        const double room = width - kMargin - (x + kMarkWidth + kMarkGap);
        page.PrintAt(x + kMarkWidth + kMarkGap, y, FittedText(item->text, kTextFont, room, false));
        x += ItemWidth(*item) + kItemGap;
      }
      y += kLinePitch;
    }
  }
  page.SetFont(report.CurrentFont());
  page.SetForeColor(report.ForeColor());
  page.SetLineWidth(report.LineWidth());
  return page;
}

PdfPage A4Sheet(const Canvas& page) {
  const bool portrait = page.Height() >= page.Width();
  const double short_side = 210, long_side = 297;
  PdfPage sheet{portrait ? short_side : long_side, portrait ? long_side : short_side, {}};
  sheet.width_mm = std::max(sheet.width_mm, page.Width() + 2 * kA4Margin);
  sheet.height_mm = std::max(sheet.height_mm, page.Height() + 2 * kA4Margin);
  sheet.picture_origin_mm = {(sheet.width_mm - page.Width()) / 2, kA4Margin};
  return sheet;
}

}  // namespace ballplate
