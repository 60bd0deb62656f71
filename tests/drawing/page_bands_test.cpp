// The annotated page: the bands around the report, the report moved and
// unchanged, nothing beyond the page, and the A4 sheet of the PDF.
#include "page_bands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "page_sizes.h"
#include "text_metrics.h"
#include "test_support.h"

namespace ballplate {
namespace {

using testing::OpsText;
using testing::TextsOf;

const PageHeader kHeader{"platewatch", "2026-03-01T08:30:00Z (as given)", "CMM-2", "P-17",
                         "/labs/checks/2026/plate-17"};

// A small report, drawn `dy` further down on a page as much higher.
Canvas SmallReport(double dy = 0) {
  Canvas report(120, 80 + dy);
  report.Line(0, dy, 120, 80 + dy, Color{200, 0, 0});
  report.SetLineWidth(2);
  report.Circle(60, 40 + dy, 5, Color{0, 0, 200});
  report.Arc(10, 10 + dy, 4, kBlack, 1, 2);
  report.PrintAt(5, 70 + dy, "report text");
  report.Crosses({{30, 30 + dy}, {40, 45 + dy}}, 1, Color{200, 0, 0});
  return report;
}

PageFooter SomeFooter() {
  return {{"44 of 45 pairs within A + L/K", "Largest deviation 2.62 µm at 4 TO 9"},
          {{LegendMark::kCross, Color{200, 0, 0}, "deviation of a pair"},
           {LegendMark::kLine, Color{0, 200, 0}, "limits ±(A + L/K)"},
           {LegendMark::kRing, Color{0, 0, 200}, "pair outside A + L/K"}}};
}

// The text's box, from the top of its cell down by its size, as wide as
// TextWidthAtMost: an upper estimate, so that boxes that do not meet are
// texts that do not touch.
struct Box {
  double left, top, right, bottom;
};
Box BoxOf(const TextOp& text) {
  return {text.at.x, text.at.y, text.at.x + TextWidthAtMost(text.text, text.font),
          text.at.y + text.font.size * 25.4 / 72 * 1.15};
}

// Every text within the page and no two texts overlapping.
void ExpectTextsApartAndOnPage(const Canvas& page) {
  std::vector<const TextOp*> texts = TextsOf(page);
  for (size_t a = 0; a < texts.size(); ++a) {
    const Box box = BoxOf(*texts[a]);
    EXPECT_GE(box.left, 0) << texts[a]->text;
    EXPECT_LE(box.right, page.Width()) << texts[a]->text;
    EXPECT_LE(box.bottom, page.Height()) << texts[a]->text;
    for (size_t b = a + 1; b < texts.size(); ++b) {
      const Box other = BoxOf(*texts[b]);
      const bool apart = box.right <= other.left || other.right <= box.left ||
                         box.bottom <= other.top || other.bottom <= box.top;
      EXPECT_TRUE(apart) << "\"" << texts[a]->text << "\" overlaps \"" << texts[b]->text << "\"";
    }
  }
  EXPECT_EQ(FirstOffPage(page), std::nullopt);
}

TEST(PageAnnotation, BandsAroundTheReportMovedDownUnchanged) {
  const Canvas report = SmallReport();
  const PageFooter footer = SomeFooter();
  const Canvas page = AnnotatedPage(report, kHeader, footer);
  EXPECT_EQ(page.Width(), report.Width());
  EXPECT_DOUBLE_EQ(page.Height(),
                   kHeaderBandHeight + report.Height() + FooterBandHeight(footer, 120));

  // The report's operations, in their order, each moved down by the header.
  const std::string text = page.ToText();
  EXPECT_NE(text.find(SmallReport(kHeaderBandHeight).ToText()), std::string::npos) << text;
  // The line widths go along too (the record does not show them).
  for (const DrawOp& op : page.Ops()) {
    if (const auto* arc = std::get_if<ArcOp>(&op); arc && arc->radius == 5) {
      EXPECT_EQ(arc->width_px, 2);
    }
  }

  std::vector<std::string> shown;
  for (const TextOp* t : TextsOf(page)) shown.push_back(t->text);
  for (const char* expected :
       {"Program: ", "platewatch", "Plate: ", "P-17", "Machine: ", "CMM-2", "Measured: ",
        "2026-03-01T08:30:00Z (as given)", "Folder: ", "/labs/checks/2026/plate-17",
        "44 of 45 pairs within A + L/K", "Largest deviation 2.62 µm at 4 TO 9",
        "deviation of a pair", "limits ±(A + L/K)", "pair outside A + L/K"}) {
    EXPECT_NE(std::find(shown.begin(), shown.end(), expected), shown.end()) << expected;
  }
  // The legend's marks in their colours, below the report.
  EXPECT_NE(text.find("circle"), std::string::npos);
  ExpectTextsApartAndOnPage(page);
}

TEST(PageAnnotation, WithoutFooterOnlyTheHeader) {
  const Canvas page = AnnotatedPage(SmallReport(), kHeader, std::nullopt);
  EXPECT_DOUBLE_EQ(page.Height(), kHeaderBandHeight + 80);
  ExpectTextsApartAndOnPage(page);
}

TEST(PageAnnotation, LongTextsShortenedWithinThePage) {
  PageHeader header = kHeader;
  header.folder = "/a/very/long/folder/of/the/lab/" + std::string(200, 'W') + "/plate-17-check";
  header.machine = std::string(300, 'M');
  PageFooter footer = SomeFooter();
  footer.lines.push_back(std::string(400, 'x'));
  // A legend wider than the page wraps onto a second row.
  footer.legend.push_back({LegendMark::kLine, kBlack, std::string(60, 'w')});
  const Canvas page = AnnotatedPage(SmallReport(), header, footer);
  ExpectTextsApartAndOnPage(page);
  const std::string text = page.ToText();
  EXPECT_NE(text.find("\"...WWW"), std::string::npos) << "the folder keeps its end";
  EXPECT_NE(text.find("/plate-17-check\""), std::string::npos);
  EXPECT_NE(text.find("MMM...\""), std::string::npos);
  EXPECT_GT(FooterBandHeight(footer, 120), FooterBandHeight(SomeFooter(), 120));
}

// A warning whose message is `words` words long.
Warning WarningOf(const char* file, long line, size_t words) {
  std::string message = "seen";
  for (size_t i = 1; i < words; ++i) message += " word";
  return {"some-code", file, line, message};
}

TEST(WarningBand, EachWarningOnARedBandAboveThePageMovedDownUnchanged) {
  const Canvas report = SmallReport();
  const std::vector<Warning> warnings = {WarningOf("MEAS_POS.txt", 0, 3),
                                         WarningOf("VAR.txt", 2, 4)};
  const Canvas page = WithWarningBand(report, warnings);
  const double band = WarningBandHeight(warnings, 120);
  EXPECT_DOUBLE_EQ(band, 1.5 + 3 * 4.5 + 1.5);  // the count's line and two warnings
  EXPECT_DOUBLE_EQ(page.Height(), band + 80);
  EXPECT_EQ(page.Width(), 120);
  EXPECT_EQ(OpsText(page, 0, 4),
            "fill 0.000 0.000 120.000 16.500 #be0000\n"
            "text 4.000 1.500 \"Arial\" 8.25 bold #ffffff \"2 warnings: the inputs may not be what "
            "the measuring routine meant\"\n"
            "text 4.000 6.000 \"Arial\" 8.25 #ffffff \"MEAS_POS.txt: seen word word\"\n"
            "text 4.000 10.500 \"Arial\" 8.25 #ffffff \"VAR.txt:2: seen word word word\"\n");
  EXPECT_EQ(OpsText(page, 4), SmallReport(band).ToText());
  ExpectTextsApartAndOnPage(page);
}

TEST(WarningBand, LongWarningsWrapAndWhatDoesNotFitIsCounted) {
  struct Case {
    const char* name;
    std::vector<Warning> warnings;
    size_t lines;      // below the count's line
    const char* last;  // the last line's start
  };
  const Warning one_line = WarningOf("NOM.txt", 3, 5);
  const Warning long_one = WarningOf("MESSDATA.txt", 7, 60);  // several lines on 112 mm
  std::vector<Warning> seven_and_long(7, one_line);
  seven_and_long.push_back(long_one);
  const Case cases[] = {
      {"eight one-line warnings fill the band", std::vector<Warning>(8, one_line), 8,
       "NOM.txt:3: seen"},
      {"nine: seven shown, two counted", std::vector<Warning>(9, one_line), 8,
       "and 2 more: all of them on standard error and in the JSON"},
      {"a warning is shown whole or counted", seven_and_long, 8, "and 1 more: all"},
      {"a control character shows escaped", {{"utf8", "VAR.txt", 1, "holds \x1b[2J"}}, 1,
       "VAR.txt:1: holds \\x1B[2J"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Canvas page = WithWarningBand(SmallReport(), c.warnings);
    std::vector<const TextOp*> texts = TextsOf(page);
    texts.pop_back();  // the report's own text
    ASSERT_EQ(texts.size(), 1 + c.lines);
    EXPECT_EQ(texts.back()->text.rfind(c.last, 0), 0u) << texts.back()->text;
    EXPECT_DOUBLE_EQ(page.Height() - 80, 3 + 4.5 * static_cast<double>(texts.size()));
    ExpectTextsApartAndOnPage(page);
  }

  // A long warning wraps across the page, its further lines indented.
  const Canvas page = WithWarningBand(SmallReport(), {long_one, one_line});
  std::vector<const TextOp*> texts = TextsOf(page);
  texts.pop_back();
  ASSERT_GE(texts.size(), 5u);
  EXPECT_EQ(texts[1]->text.rfind("MESSDATA.txt:7: seen word", 0), 0u);
  for (size_t i = 2; i + 1 < texts.size(); ++i) {
    EXPECT_EQ(texts[i]->text.rfind("    word", 0), 0u) << texts[i]->text;
  }
  EXPECT_EQ(texts.back()->text, "NOM.txt:3: seen word word word word");
  ExpectTextsApartAndOnPage(page);
}

TEST(PageAnnotation, A4SheetAtTrueSize) {
  struct Case {
    double width, height;
    double sheet_width, sheet_height;
  } cases[] = {
      {kBallmapPageWidth, 250, 210, 297},    // ballmap: portrait
      {kPlatewatchPageWidth, 182, 297, 210},    // platewatch: landscape, within the margins
      {300, 182, 316, 210},       // wider than A4: a sheet of its own size
      {100, 290, 210, 306},       // higher than A4
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    const PdfPage sheet = A4Sheet(Canvas(c.width, c.height));
    EXPECT_DOUBLE_EQ(sheet.width_mm, c.sheet_width);
    EXPECT_DOUBLE_EQ(sheet.height_mm, c.sheet_height);
    EXPECT_DOUBLE_EQ(sheet.picture_origin_mm.x, (c.sheet_width - c.width) / 2);
    EXPECT_DOUBLE_EQ(sheet.picture_origin_mm.y, kA4Margin);
    EXPECT_GE(sheet.picture_origin_mm.x, 0);
    EXPECT_LE(sheet.picture_origin_mm.y + c.height, sheet.height_mm - kA4Margin + 1e-9);
  }
}

}  // namespace
}  // namespace ballplate
