/*
 * Tests the drawing of the plate-geometry page, where nominal and measured sphere centres are
 * fitted and the fit is drawn onto a page-sized canvas. Each test reads the canvas back through
 * its text, ring and line operations. Page builds the plate, fits it and draws it once in its
 * constructor, so tests only query the finished canvas; Row, TableRow and Text find printed texts
 * by position or content. Plates come from the example files or from a 25-sphere grid with sphere
 * 7 moved. The checks cover the table, the significance marks, the decimal mark, where vectors and
 * numbers sit, the residual scale series and that every operation stays on the page.
 */
#include "geometry_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "ballmap_fixtures.h"
#include "geometry_fit.h"
#include "page_sizes.h"
#include "test_support.h"

namespace ballplate::ballmap {
namespace {

using testing::GridMeasured;
using testing::GridNominal;
using testing::TextsOf;


// The inputs to one fit; count is how many spheres, from sphere 1 on, the fit and the drawing use,
// and tests set it to 12 to leave spheres 13 to 25 out.
struct Plate {
  NominalSpheres nominal;
  MeasuredPositions measured;
  int count = kSphereCount;
};

// Reads both example files with a point as decimal separator; count keeps its default.
Plate ExamplePlate() {
  const DecimalSeparator point = DecimalSeparatorFor(".");
  const std::filesystem::path folder = testing::ExampleFolder("ballmap");
  return {
      ParseNominalSpheres("NOMINAL.TXT", testing::ReadFile(folder / "NOMINAL.TXT"), point),
      ParseMeasuredPositions("MEAS_POS.txt", testing::ReadFile(folder / "MEAS_POS.txt"), point)};
}

// A refusal becomes a non-fatal failure carrying its message, and a default fit is returned so the
// test runs on (its later checks then fail) instead of std::get throwing bad_variant_access.
GeometryFit FitOf(const Plate& plate) {
  GeometryFitOutcome outcome = FitPlateGeometry(plate.nominal, plate.measured, plate.count);
  if (const auto* refusal = std::get_if<GeometryFitRefusal>(&outcome)) {
    ADD_FAILURE() << refusal->message;
    return {};
  }
  return std::get<GeometryFit>(outcome);
}

// The header texts that IdentityAndCompensation looks for one by one.
const PageHeader kIdentity{"ballmap", "2026-03-01T08:30:00Z (as given)", "CMM-2", "P-17",
                           "/labs/checks/2026/plate-17"};

struct Page {
  Plate plate;
  GeometryFit fit;
  // Sized to the geometry page; NeedsAPageSizedCanvas shows a smaller canvas is refused.
  Canvas canvas{kGeometryPageWidth, kGeometryPageHeight};

  // Member order matters: plate is declared before fit, so plate is moved in first and FitOf reads
  // the moved-in plate, and drawing starts only once every member is built. mark is the decimal
  // mark the drawing prints.
  explicit Page(Plate p, char mark = '.') : plate(std::move(p)), fit(FitOf(plate)) {
    DrawGeometryPage(canvas, plate.nominal, fit, kIdentity, mark);
  }

  // The texts printed on the line whose top is `top`, left to right.
  std::vector<std::string> Row(double top) const {
    std::vector<const TextOp*> row;
    for (const TextOp* text : TextsOf(canvas)) {
      // Texts on one line share their top y; the tolerance absorbs rounding between positions
      // computed in different ways.
      if (std::abs(text->at.y - top) < 1e-9) row.push_back(text);
    }
    // Sorting by x gives the columns left to right whatever order they were drawn in.
    std::sort(row.begin(), row.end(), [](auto* a, auto* b) { return a->at.x < b->at.x; });
    std::vector<std::string> out;
    for (const TextOp* text : row) out.push_back(text->text);
    return out;
  }
  // The table row whose first text is `name`.
  std::vector<std::string> TableRow(const std::string& name) const {
    for (const TextOp* text : TextsOf(canvas)) {
      // The first text with that content fixes the row, so a name printed twice resolves to its
      // earlier line.
      if (text->text == name) return Row(text->at.y);
    }
    // An empty row makes the caller's comparison report the mismatch as well.
    ADD_FAILURE() << "no row " << name;
    return {};
  }
  // Returns nullptr when no text matches, which tests use to check absence as well as presence.
  const TextOp* Text(const std::string& content) const {
    for (const TextOp* text : TextsOf(canvas)) {
      if (text->text == content) return text;
    }
    return nullptr;
  }
};

// The scale comes from the series 1, 2, 5 times a power of ten: the smallest value at which the
// largest residual draws at most 1.5 cm long. For example, 1.51 µm at 1 µm/cm would be 1.51 cm, so
// 2 is taken; 3.1 at 2 would be 1.55 cm, so 5. A largest residual of 0 gives 1.
TEST(GeometryResidualUmPerCm, SmallestOfTheSeriesThatDrawsTheLargestWithinOneAndAHalfCm) {
  struct Case {
    double largest_um, um_per_cm;
  } cases[] = {
      {1.45, 1}, {1.5, 1},   {1.51, 2},        {3, 2},      {3.1, 5},     {7.5, 5},       {7.6, 10},
      {15, 10},  {15.1, 20}, {0.0003, 0.0002}, {0.15, 0.1}, {2400, 2000}, {1e-20, 1e-20}, {0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.largest_um);
    EXPECT_DOUBLE_EQ(ResidualUmPerCm(c.largest_um), c.um_per_cm);
    if (c.largest_um > 0) {
      // The drawn length lies in (0.6, 1.5] cm: neighbouring steps differ by at most 2.5 (2 to 5),
      // so a length below 1.5 / 2.5 would have fitted one step down.
      EXPECT_LE(c.largest_um / ResidualUmPerCm(c.largest_um), 1.5 + 1e-12);
      EXPECT_GT(c.largest_um / ResidualUmPerCm(c.largest_um), 0.6);
    }
  }
}

TEST(DrawGeometryPage, TitleAndTableOfTheExamplePlate) {
  const Page page(ExamplePlate());
  const TextOp* title = page.Text("Plate geometry: scale, squareness and residuals");
  ASSERT_NE(title, nullptr);
  EXPECT_TRUE(title->font.bold);
  EXPECT_EQ(title->font.size, 14);

  EXPECT_EQ(page.TableRow("parameter"),
            (std::vector<std::string>{"parameter", "value", "std. uncertainty", "unit"}));
  // Arcsecond rows are found by their value, as their name column is empty. kNotSignificant is a
  // fifth text where the value is under twice its uncertainty: shift X 0.10 < 0.24 and rotation
  // 1.1 < 1.6, while squareness 3.9 > 2.4 is not marked.
  const struct {
    const char* name;
    std::vector<std::string> row;
  } rows[] = {
      {"scale error X (sx)", {"scale error X (sx)", "-4.4", "0.8", "µm/m"}},
      {"scale error Y (sy)", {"scale error Y (sy)", "+4.6", "0.8", "µm/m"}},
      {"squareness error (g)", {"squareness error (g)", "+3.9", "1.2", "µrad"}},
      {"+0.81", {"+0.81", "0.24", "arcsec"}},
      {"plate shift X (tx)", {"plate shift X (tx)", "-0.10", "0.12", "µm", kNotSignificant}},
      {"plate shift Y (ty)", {"plate shift Y (ty)", "+0.80", "0.12", "µm"}},
      {"plate rotation (r)", {"plate rotation (r)", "-1.1", "0.8", "µrad", kNotSignificant}},
      {"-0.22", {"-0.22", "0.17", "arcsec"}},
      {"residual s, 44 degrees of freedom", {"residual s, 44 degrees of freedom", "0.59", "µm"}},
      {"residual RMS, six-parameter fit", {"residual RMS, six-parameter fit", "0.78", "µm"}},
      {"largest, at sphere 2", {"largest, at sphere 2", "1.45", "µm"}},
      {"residual RMS, shift and rotation alone",
       {"residual RMS, shift and rotation alone", "1.25", "µm"}},
      {"largest, at sphere 4", {"largest, at sphere 4", "2.18", "µm"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<std::string> row = page.TableRow(r.name);
    // The arcsecond rows have an empty name printed first.
    if (!row.empty() && row.front().empty()) row.erase(row.begin());
    EXPECT_EQ(row, r.row);
  }
  EXPECT_NE(page.Text("1 cm = 1 µm"), nullptr);  // largest residual 1.45 µm
}

// The page names its check as the annotated page does, and tells what a
// compensation of the machine would take: each error reversed, the scales
// also as a factor.
TEST(DrawGeometryPage, IdentityAndCompensation) {
  const Page page(ExamplePlate());
  for (const char* expected : {"Program: ", "ballmap", "Plate: ", "P-17", "Machine: ", "CMM-2",
                               "Measured: ", "2026-03-01T08:30:00Z (as given)", "Folder: ",
                               "/labs/checks/2026/plate-17"}) {
    EXPECT_NE(page.Text(expected), nullptr) << expected;
  }
  EXPECT_EQ(page.TableRow("compensation"),
            (std::vector<std::string>{"compensation", "correction", "factor", "unit"}));
  // The factor is 1 + correction × 1e-6: +4.4 µm/m gives 1.0000044 and −4.6 gives 0.9999954;
  // squareness has no factor column.
  EXPECT_EQ(page.TableRow("X scale (−sx)"),
            (std::vector<std::string>{"X scale (−sx)", "+4.4", "1.0000044", "µm/m"}));
  EXPECT_EQ(page.TableRow("Y scale (−sy)"),
            (std::vector<std::string>{"Y scale (−sy)", "-4.6", "0.9999954", "µm/m"}));
  EXPECT_EQ(page.TableRow("squareness (−g)"),
            (std::vector<std::string>{"squareness (−g)", "-3.9", "µrad"}));

  // A squareness within twice its uncertainty needs no correction.
  Plate plate = ExamplePlate();
  GeometryFit fit = FitOf(plate);
  // 2.3 is below 2 × 1.2 = 2.4, so squareness and its correction both turn not significant.
  fit.squareness_urad = {2.3, 1.2};
  Canvas canvas(kGeometryPageWidth, kGeometryPageHeight);
  DrawGeometryPage(canvas, plate.nominal, fit, kIdentity, '.');
  size_t marked = 0;
  for (const TextOp* text : TextsOf(canvas)) marked += text->text == kNotSignificant ? 1 : 0;
  EXPECT_EQ(marked, 4u);  // shift X, rotation, squareness and its correction
}

// The cases bound the rule to |value| against twice the uncertainty: 2.4 at 1.2 is significant and
// 2.39 is not, the sign plays no part, and 0 with uncertainty 0 counts as significant.
TEST(GeometryFit, SignificantBeyondTwiceTheUncertainty) {
  EXPECT_TRUE(IsSignificant({2.4, 1.2}));
  EXPECT_TRUE(IsSignificant({-2.4, 1.2}));
  EXPECT_FALSE(IsSignificant({2.39, 1.2}));
  EXPECT_FALSE(IsSignificant({-0.1, 0.12}));
  EXPECT_TRUE(IsSignificant({0, 0}));
}

TEST(DrawGeometryPage, NumbersRightAlignedInTheirColumns) {
  const Page page(ExamplePlate());
  // The values end on one edge, the uncertainties on another.
  std::vector<double> value_ends, uncertainty_ends;
  for (const char* name :
       {"scale error X (sx)", "scale error Y (sy)", "plate shift X (tx)", "plate rotation (r)"}) {
    SCOPED_TRACE(name);
    const TextOp* label = page.Text(name);
    ASSERT_NE(label, nullptr);
    // This row is not sorted and compares y exactly, so row[1] and row[2] are value and
    // uncertainty only while a line's texts are drawn in column order.
    std::vector<const TextOp*> row;
    for (const TextOp* text : TextsOf(page.canvas)) {
      if (text->at.y == label->at.y) row.push_back(text);
    }
    ASSERT_GE(row.size(), 4u);  // a fifth when not significant
    value_ends.push_back(row[1]->at.x + TextWidthMm(row[1]->text, row[1]->font));
    uncertainty_ends.push_back(row[2]->at.x + TextWidthMm(row[2]->text, row[2]->font));
  }
  for (double end : value_ends) EXPECT_NEAR(end, value_ends[0], 1e-9);
  for (double end : uncertainty_ends) EXPECT_NEAR(end, uncertainty_ends[0], 1e-9);
  // The uncertainty column ends more than 20 mm right of the value column.
  EXPECT_LT(value_ends[0], uncertainty_ends[0] - 20);
}

TEST(DrawGeometryPage, CommaMarkInEveryNumber) {
  const Page page(ExamplePlate(), ',');
  EXPECT_EQ(page.TableRow("scale error X (sx)"),
            (std::vector<std::string>{"scale error X (sx)", "-4,4", "0,8", "µm/m"}));
  EXPECT_EQ(page.TableRow("plate shift Y (ty)"),
            (std::vector<std::string>{"plate shift Y (ty)", "+0,80", "0,12", "µm"}));
  for (const TextOp* text : TextsOf(page.canvas)) {
    // No number with a point: digits on both sides of a ".".
    const std::string& t = text->text;
    // Checks every inner character, so texts shorter than three characters are skipped, and a
    // point not between two digits passes.
    for (size_t i = 1; i + 1 < t.size(); ++i) {
      EXPECT_FALSE(t[i] == '.' && std::isdigit(static_cast<unsigned char>(t[i - 1])) &&
                   std::isdigit(static_cast<unsigned char>(t[i + 1])))
          << t;
    }
  }
}

// A plate of 25 spheres whose sphere 7 alone is 4 µm off in X: its
// residual is the largest.
Plate SphereSevenOff() {
  Plate plate{GridNominal(), GridMeasured()};
  // Positions are in mm, so 0.004 is the 4 µm offset.
  plate.measured.MeasX[7] += 0.004;
  return plate;
}

// The rings are drawn in sphere order; each vector starts at its ring's
// centre.
std::vector<Point> RingCentres(const Canvas& canvas) {
  std::vector<Point> centres;
  // Assumes the rings are the only arcs on the page, so index k − 1 belongs to sphere k.
  for (const DrawOp& op : canvas.Ops()) {
    if (const auto* arc = std::get_if<ArcOp>(&op)) centres.push_back(arc->centre);
  }
  return centres;
}

const LineOp* VectorFrom(const Canvas& canvas, Point from) {
  for (const DrawOp& op : canvas.Ops()) {
    const auto* line = std::get_if<LineOp>(&op);
    // The vector is the first residual-red line starting exactly at the ring centre.
    if (line && line->color == kGeometryResidualRed && line->from == from) return line;
  }
  return nullptr;
}

TEST(DrawGeometryPage, VectorsStartAtTheNominalCentresMagnifiedByTheScale) {
  const Page page(SphereSevenOff());
  // Leverage of sphere 7 at (-100, -100) from the centroid: 0.08, so 0.92
  // of the 4 µm stay: 3.68 µm, drawn at 1 cm = 5 µm (3.68 / 1.5 > 2).
  EXPECT_NE(page.Text("1 cm = 5 µm"), nullptr);
  // The plate's 400 mm span the plot's inner 110 mm, centred; sphere 7 is
  // at plate (100, 100).
  const double pitch = (kGeometryPlotSize - 2 * kGeometryPlotMargin) / 400;
  const double left = kGeometryPlotLeft + kGeometryPlotMargin;
  const double bottom = kGeometryPlotTop + kGeometryPlotSize - kGeometryPlotMargin;
  // Page y grows downward, so plate y is subtracted from the bottom edge.
  const Point nominal7{left + 100 * pitch, bottom - 100 * pitch};
  EXPECT_EQ(RingCentres(page.canvas).at(6), nominal7);
  const LineOp* vector = VectorFrom(page.canvas, nominal7);
  ASSERT_NE(vector, nullptr);
  EXPECT_EQ(vector->width_px, 2);
  // 3.68 µm at 5 µm per cm: 7.36 mm to the right (+X), none up or down.
  EXPECT_NEAR(vector->to.x - vector->from.x, 10 * 0.92 * 4 / 5, 1e-9);
  EXPECT_NEAR(vector->to.y - vector->from.y, 0, 1e-9);
  // Sphere 25 at (200, 200) from the centroid takes -(1/25 - 2 x 20000 /
  // 500000) = +0.04 of sphere 7's offset: 0.16 µm to the right, drawn at
  // the same scale.
  const LineOp* vector25 = VectorFrom(page.canvas, RingCentres(page.canvas).at(24));
  ASSERT_NE(vector25, nullptr);
  const SphereResidual& r25 = page.fit.residuals.spheres[24];
  EXPECT_NEAR(vector25->to.x - vector25->from.x, 10 * 1000 * r25.dx_mm / 5, 1e-9);
  // Y is negated for the same downward page axis.
  EXPECT_NEAR(vector25->to.y - vector25->from.y, -10 * 1000 * r25.dy_mm / 5, 1e-9);
  EXPECT_NEAR(r25.dx_mm, 0.04 * 0.004, 1e-12);

  // The number left of the ring, away from the vector that points right.
  const TextOp* seven = page.Text("7");
  ASSERT_NE(seven, nullptr);
  // The number ends left of the ring centre.
  EXPECT_LT(seven->at.x + TextWidthMm("7", seven->font), nominal7.x);
}

TEST(DrawGeometryPage, NumbersStandAwayFromTheirVectors) {
  const Page page(ExamplePlate());
  const std::vector<Point> rings = RingCentres(page.canvas);
  ASSERT_EQ(rings.size(), 25u);
  for (int sphere = 1; sphere <= 25; ++sphere) {
    SCOPED_TRACE(sphere);
    const Point ring = rings[static_cast<size_t>(sphere - 1)];
    const LineOp* vector = VectorFrom(page.canvas, ring);
    ASSERT_NE(vector, nullptr);
    const TextOp* number = page.Text(std::to_string(sphere));
    ASSERT_NE(number, nullptr);
    const double centre_x = number->at.x + TextWidthMm(number->text, number->font) / 2;
    // A text's position is its top, so its middle lies half a font size, converted from points,
    // below it.
    const double centre_y = number->at.y + number->font.size * kMmPerPoint / 2;
    // Beside the ring, on the other side of the vector in X and in Y.
    EXPECT_LT(std::abs(centre_x - ring.x), 5);
    EXPECT_LT(std::abs(centre_y - ring.y), 5);
    // A negative product puts the number on the side opposite the vector; a vector with no X or Y
    // component fails here, since the product is then 0.
    EXPECT_LT((centre_x - ring.x) * (vector->to.x - ring.x), 0);
    EXPECT_LT((centre_y - ring.y) * (vector->to.y - ring.y), 0);
  }
}

// Every operation within the page: line ends, rings with their radius, and
// text with its width and one line's height.
void ExpectOnThePage(const Canvas& canvas) {
  // Rings are checked by their bounding box, and text by its width and a line height of 1.2 times
  // its size.
  const double w = canvas.Width(), h = canvas.Height();
  auto inside = [&](double x, double y) { return x >= 0 && x <= w && y >= 0 && y <= h; };
  for (const DrawOp& op : canvas.Ops()) {
    const std::string text = OpText(op);
    if (const auto* line = std::get_if<LineOp>(&op)) {
      EXPECT_TRUE(inside(line->from.x, line->from.y) && inside(line->to.x, line->to.y)) << text;
    } else if (const auto* arc = std::get_if<ArcOp>(&op)) {
      EXPECT_TRUE(inside(arc->centre.x - arc->radius, arc->centre.y - arc->radius) &&
                  inside(arc->centre.x + arc->radius, arc->centre.y + arc->radius))
          << text;
    } else if (const auto* print = std::get_if<TextOp>(&op)) {
      const double width = TextWidthMm(print->text, print->font);
      const double height = 1.2 * print->font.size * kMmPerPoint;
      EXPECT_TRUE(inside(print->at.x, print->at.y) &&
                  inside(print->at.x + width, print->at.y + height))
          << text;
    } else {
      // Any other kind of operation fails, so a new kind drawn on the page must be handled here.
      ADD_FAILURE() << "unexpected operation " << text;
    }
  }
}

TEST(DrawGeometryPage, EverythingStaysOnThePage) {
  // Turns each measured centre about (200, 200) by turn radians, then shifts it by dx, dy; the
  // plate is taken by value, so the argument is left as it was.
  auto moved = [](Plate plate, double dx, double dy, double turn) {
    for (size_t k = 1; k <= 25; ++k) {
      const double x = plate.measured.MeasX[k] - 200, y = plate.measured.MeasY[k] - 200;
      plate.measured.MeasX[k] = 200 + dx + std::cos(turn) * x - std::sin(turn) * y;
      plate.measured.MeasY[k] = 200 + dy + std::sin(turn) * x + std::cos(turn) * y;
    }
    return plate;
  };
  Plate far_off = SphereSevenOff();
  far_off.measured.MeasY[25] += 2.5;  // a sphere 2.5 mm off its place
  Plate wide{GridNominal(), GridMeasured()};
  for (size_t k = 1; k <= 25; ++k) {  // 1200 x 100 mm, around negative X
    // Nominal and measured are set equal, so only the two offsets below leave residuals.
    wide.nominal.NomX[k] = wide.measured.MeasX[k] = 3 * wide.nominal.NomX[k] - 1500;
    wide.nominal.NomY[k] = wide.measured.MeasY[k] = wide.nominal.NomY[k] / 4;
  }
  wide.measured.MeasX[3] += 0.001;
  wide.measured.MeasY[12] -= 0.002;
  Plate twelve = SphereSevenOff();
  // Only spheres 1 to 12 are fitted and drawn.
  twelve.count = 12;
  const struct {
    const char* name;
    Plate plate;
    char mark;
  } cases[] = {
      {"example", ExamplePlate(), '.'},
      {"example, comma", ExamplePlate(), ','},
      {"one sphere 2.5 mm off", far_off, '.'},
      {"shifted 7 mm and turned 5 mrad", moved(SphereSevenOff(), 7, -7, 0.005), '.'},
      {"a wide plate", wide, ','},
      {"spheres 1 to 12", twelve, '.'},
      {"every residual 0", Plate{GridNominal(), GridMeasured()}, '.'},
      {"residuals of rounding alone", moved(Plate{GridNominal(), GridMeasured()}, 3, 4, 0.003),
       '.'},
  };
  // Each case must draw within the page and still print the title.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Page page(c.plate, c.mark);
    ExpectOnThePage(page.canvas);
    EXPECT_NE(page.Text("Plate geometry: scale, squareness and residuals"), nullptr);
  }
}

TEST(DrawGeometryPage, OnlyTheFittedSpheres) {
  Plate plate = SphereSevenOff();
  plate.count = 12;
  const Page page(plate);
  EXPECT_NE(page.Text("12"), nullptr);
  EXPECT_EQ(page.Text("13"), nullptr);
  // Exactly 12 rings appear in the text dump, one for each fitted sphere.
  EXPECT_EQ(testing::CountOf(page.canvas.ToText(), "circle "), 12u);
  EXPECT_NE(page.Text("Fit of the measured centres of spheres 1 to 12 to the nominal ones: plate "
                      "shift and rotation,"),
            nullptr);
}

TEST(DrawGeometryPage, NeedsAPageSizedCanvas) {
  const Plate plate = SphereSevenOff();
  const GeometryFit fit = FitOf(plate);
  Canvas small(kBallmapPageWidth, kBallmapPageHeight);
  // The canvas is empty after the throw, so the size check comes before anything is drawn.
  EXPECT_THROW(DrawGeometryPage(small, plate.nominal, fit, kIdentity, '.'), std::invalid_argument);
  EXPECT_TRUE(small.Ops().empty());
}

}  // namespace
}  // namespace ballplate::ballmap
