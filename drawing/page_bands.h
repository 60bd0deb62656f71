// The annotated page (--annotate): the report with a header band above it
// that names the check (program, measurement time, machine, plate, folder)
// and a footer band below it with the program's verdict figures and a legend
// of the colours. The report's own drawing is moved down, never changed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cairo_renderer.h"
#include "canvas.h"

namespace ballplate {

// How a legend entry shows its colour.
enum class LegendMark { kLine, kCross, kRing };

struct LegendItem {
  LegendMark mark = LegendMark::kLine;
  Color color;
  std::string text;
};

// The check's verdict as the footer's first line: in bold and its colour.
struct FooterVerdict {
  std::string text;
  Color color;
};

// What a program puts below its report.
struct PageFooter {
  std::optional<FooterVerdict> verdict;
  std::vector<std::string> lines;  // the figures, one text line each
  std::vector<LegendItem> legend;
};

// The header's texts, each already in the form shown.
struct PageHeader {
  std::string program;
  std::string measured_at;  // "2026-03-01T08:30:00Z (time of MESSDATA.txt)"
  std::string machine;
  std::string plate;
  std::string folder;
};

// Heights of the bands, in mm: the header's is fixed, the footer's grows
// with its lines and with the rows its legend needs on a page `width` wide.
inline constexpr double kHeaderBandHeight = 22;
double FooterBandHeight(const PageFooter& footer, double width);

// The page: `report`'s width, the header band, the report moved down by the
// header's height, then the footer band when there is one. A text too long
// for its place is shortened with "..." so that nothing leaves the page.
Canvas AnnotatedPage(const Canvas& report, const PageHeader& header,
                     const std::optional<PageFooter>& footer);

// The A4 sheet that the annotated page is printed on at its true size:
// portrait for a page higher than wide, else landscape; the page centred
// across, kA4Margin below the top edge. A page that does not fit within the
// margins gets a sheet of its own size plus the margins instead: it is never
// scaled.
inline constexpr double kA4Margin = 8;  // mm
PdfPage A4Sheet(const Canvas& page);

}  // namespace ballplate
