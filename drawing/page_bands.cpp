#include "page_bands.h"

#include <algorithm>
#include <type_traits>
#include <variant>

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

// Whether `c` starts a character of UTF-8 text.
bool StartsCharacter(char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }

// `text` shortened with "..." until it fits `width` in `font`: its end is
// kept when `keep_end` (a folder's path names the check by its last parts),
// else its start.
std::string Fitted(std::string text, const Font& font, double width, bool keep_end) {
  if (TextWidthAtMost(text, font) <= width) return text;
  std::string body = text;
  while (!body.empty()) {
    if (keep_end) {
      size_t cut = 1;
      while (cut < body.size() && !StartsCharacter(body[cut])) ++cut;
      body.erase(0, cut);
    } else {
      size_t cut = body.size() - 1;
      while (cut > 0 && !StartsCharacter(body[cut])) --cut;
      body.erase(cut);
    }
    const std::string shown = keep_end ? "..." + body : body + "...";
    if (TextWidthAtMost(shown, font) <= width) return shown;
  }
  return "";
}

// A label in bold and its value after it, the whole within `width`.
void PrintField(Canvas& canvas, double x, double y, double width, std::string_view label,
                const std::string& value, bool keep_end = false) {
  const std::string label_text = std::string(label) + ": ";
  const double label_width = TextWidthAtMost(label_text, kLabelFont);
  canvas.SetForeColor(kBlack);
  canvas.SetFont(kLabelFont);
  canvas.PrintAt(x, y, label_text);
  canvas.SetFont(kTextFont);
  canvas.PrintAt(x + label_width, y, Fitted(value, kTextFont, width - label_width, keep_end));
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

}  // namespace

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

  // The header: the program and the plate side by side, then the machine,
  // the time and the folder each across the whole width.
  const double column = width / 2, whole = width - 2 * kMargin;
  PrintField(page, kMargin, 2, column - kMargin - 2, "Program", header.program);
  PrintField(page, column, 2, width - column - kMargin, "Plate", header.plate);
  PrintField(page, kMargin, 2 + kLinePitch, whole, "Machine", header.machine);
  PrintField(page, kMargin, 2 + 2 * kLinePitch, whole, "Measured", header.measured_at);
  PrintField(page, kMargin, 2 + 3 * kLinePitch, whole, "Folder", header.folder, true);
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
      page.PrintAt(kMargin, y, Fitted(footer->verdict->text, kLabelFont, width - 2 * kMargin, false));
      page.SetFont(kTextFont);
      page.SetForeColor(kBlack);
      y += kLinePitch;
    }
    for (const std::string& line : footer->lines) {
      page.PrintAt(kMargin, y, Fitted(line, kTextFont, width - 2 * kMargin, false));
      y += kLinePitch;
    }
    for (const auto& row : LegendRows(footer->legend, width)) {
      double x = kMargin;
      for (const LegendItem* item : row) {
        DrawLegendMark(page, *item, x, y);
        page.SetFont(kTextFont);
        page.SetForeColor(kBlack);
        const double room = width - kMargin - (x + kMarkWidth + kMarkGap);
        page.PrintAt(x + kMarkWidth + kMarkGap, y, Fitted(item->text, kTextFont, room, false));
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
