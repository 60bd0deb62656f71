// The charts of both programs stay readable however large the deviations
// and form values: the page of the last value that keeps the usual scale,
// the first that continues it, and values far beyond, on the recorded page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ballmap_fixtures.h"
#include "page_sizes.h"
#include "test_support.h"
#include "text_boxes.h"

namespace ballplate {
namespace {

using testing::Crlf;
using testing::FirstTextOffPage;
using testing::FirstTextOverlap;
using testing::Has;
using testing::RecordedTextBoxes;
using testing::RunProgram;
using testing::TempDir;
using testing::TextBox;
using testing::VarText;

// The page sizes at 96 dpi: 1059 x 529 and 619 x 785 pixels.

std::string Distance(double nominal_mm, double deviation_um) {
  char text[64];
  std::snprintf(text, sizeof text, "%.5f", nominal_mm + deviation_um / 1000);
  return text;
}

// The first recorded line with an end beyond a page of width x height mm.
std::string FirstLineOffPage(const std::string& record, double width, double height) {
  for (size_t at = record.find("line "); at != std::string::npos;
       at = record.find("\nline ", at + 1)) {
    const std::string line = record.substr(at + (record[at] == '\n'), 64);
    double x1, y1, x2, y2;
    if (std::sscanf(line.c_str(), "line %lf %lf %lf %lf", &x1, &y1, &x2, &y2) != 4) continue;
    for (double x : {x1, x2}) {
      if (x < 0 || x > width) return line.substr(0, line.find('\n'));
    }
    for (double y : {y1, y2}) {
      if (y < 0 || y > height) return line.substr(0, line.find('\n'));
    }
  }
  return "";
}

// The numbers left of the deviation axis, top to bottom as printed.
// The height of the warnings' band that a record starts with, 0 without one:
// the page is as much higher.
double WarningBandHeight(const std::string& record) {
  double width = 0, height = 0;
  if (std::sscanf(record.c_str(), "fill 0.000 0.000 %lf %lf #be0000", &width, &height) != 2) {
    return 0;
  }
  return height;
}

std::vector<std::string> DeviationNumbers(const std::vector<TextBox>& boxes) {
  std::vector<std::string> numbers;
  for (const TextBox& box : boxes) {
    if (box.right < 20 && box.top > 9) numbers.push_back(box.text);
  }
  return numbers;
}

TEST(ReadableCharts, PlatewatchAtAnyDeviation) {
  // Three spheres in pair mode, A 1.5 µm, K 400: the limit is 2.05 µm, the
  // data reach +-max_um. Up to +-18.25 µm (an axis end of 18.45 µm) the
  // numbers every micrometre leave each its line of text.
  struct Case {
    double max_um;
    const char* first_two;  // the numbers above the zero line
    const char* lowest;
    size_t count;  // numbers, the zero with them
  } cases[] = {
      {18.25, "1 2", "-18", 37},
      {18.26, "2 4", "-18", 19},
      {50, "5 10", "-50", 21},
      {50000, "5000 10000", "-50000", 21},  // 50 mm
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max_um);
    TempDir dir;
    dir.Write("VAR.txt", VarText({{2, "3"}, {13, "1.5"}, {14, "400"}, {20, ""}, {21, "0.875"}}));
    dir.Write("NOM.txt", Crlf({"100", "200", "100"}));
    dir.Write("MESSDATA.txt",
              Crlf({"MESSDATA", "I,J,DIST", "1,2," + Distance(100, c.max_um),
                    "1,3," + Distance(200, -c.max_um), "2,3," + Distance(100, c.max_um / 3)}));
    auto result = RunProgram(PLATEWATCH_EXE, {"--dir", dir.Path(), "--record", dir / "record.txt"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_FALSE(Has(result.err, "GRAPHIK FEHLER"));
    const std::string record = dir.Read("record.txt");
    // 50 mm is warned of on a band above the chart.
    const double height = kPlatewatchPageHeight + WarningBandHeight(record);
    EXPECT_EQ(WarningBandHeight(record) > 0, c.max_um > 1000);
    EXPECT_EQ(FirstLineOffPage(record, kPlatewatchPageWidth, height), "");
    std::vector<TextBox> boxes = RecordedTextBoxes(record);
    std::vector<std::string> numbers = DeviationNumbers(boxes);
    ASSERT_EQ(numbers.size(), c.count);
    EXPECT_EQ(numbers[0] + " " + numbers[1], c.first_two);
    EXPECT_EQ(numbers.back(), c.lowest);
    EXPECT_EQ(FirstTextOverlap(boxes), std::nullopt);
    EXPECT_EQ(FirstTextOffPage(boxes, kPlatewatchPageWidth, height), std::nullopt);
  }
}

TEST(ReadableCharts, BallmapAtAnyFormValue) {
  // Every sphere's form value the same; the tallest bar, 35.2 mm at most,
  // stays below the top axis value beside the eighth tick.
  struct Case {
    double form_um;
    const char* caption;
    const char* top_value;
  } cases[] = {
      {3.2, "1 cm = 1 µm", "3.2"},
      {3.3, "1 cm = 2 µm", "6.4"},
      {40, "1 cm = 20 µm", "64"},
      {1e6, "1 cm = 500000 µm", "1600000"},  // a metre
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form_um);
    TempDir dir;
    dir.Write("VAR.txt", VarText({{16, "NOMINAL"}, {21, "0.5"}}));
    dir.Write("NOMINAL.TXT", testing::NominalFileText(testing::GridSphereLines()));
    ballmap::MeasuredPositions measured = testing::GridMeasured(c.form_um / 1000);
    measured.MeasX[3] += 0.004;  // a deviation for the vector scale
    dir.Write("MEAS_POS.txt", Crlf(testing::MeasPosLines(measured)));
    auto result = RunProgram(BALLMAP_EXE, {"--dir", dir.Path(), "--record", dir / "record.txt"});
    EXPECT_EQ(result.status, 0) << result.err;
    const std::string record = dir.Read("record.txt");
    EXPECT_TRUE(Has(record, "#c80000 \"" + std::string(c.caption) + "\"\n"));
    std::vector<TextBox> boxes = RecordedTextBoxes(record);
    double top_value_y = 0;
    for (const TextBox& box : boxes) {
      if (box.text == c.top_value) top_value_y = box.top;
    }
    ASSERT_GT(top_value_y, 0);
    // The bars: the 25 red vertical lines that start on one baseline (the
    // deviation vectors are red too).
    std::map<double, std::vector<double>> red_tops;  // baseline y -> tops
    for (size_t at = record.find("line "); at != std::string::npos;
         at = record.find("\nline ", at + 1)) {
      const std::string line = record.substr(at + (record[at] == '\n'), 64);
      double x1, y1, x2, y2;
      char color[8];
      if (std::sscanf(line.c_str(), "line %lf %lf %lf %lf #%7s", &x1, &y1, &x2, &y2, color) == 5 &&
          std::string(color) == "c80000" && x1 == x2) {
        red_tops[y1].push_back(y2);
      }
    }
    auto bars = std::find_if(red_tops.begin(), red_tops.end(),
                             [](const auto& entry) { return entry.second.size() == 25; });
    ASSERT_NE(bars, red_tops.end());
    for (double top : bars->second) EXPECT_GT(top, top_value_y);
    EXPECT_EQ(FirstTextOverlap(boxes), std::nullopt);
    EXPECT_EQ(FirstTextOffPage(boxes, kBallmapPageWidth, kBallmapPageHeight), std::nullopt);
    EXPECT_EQ(FirstLineOffPage(record, kBallmapPageWidth, kBallmapPageHeight), "");
  }
}

}  // namespace
}  // namespace ballplate
