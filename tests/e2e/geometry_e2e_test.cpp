// The plate's geometry through the real program: --geometry adds the fit to
// the JSON, the CSV and the summary and leaves the bitmap as it is; data that
// cannot be fitted leave the fit out and the run as without the option.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "test_support.h"

namespace ballplate {
namespace {

namespace fs = std::filesystem;
using testing::CopyExample;
using testing::Has;
using testing::RunProgram;
using testing::TempDir;

TEST(GeometryOption, FitGoesIntoTheOutputsAndTheBitmapStaysAsItIs) {
  TempDir dir;
  fs::create_directory(dir / "plain");
  fs::create_directory(dir / "fit");
  CopyExample("ballmap", dir / "plain");
  CopyExample("ballmap", dir / "fit");
  // The plain copy runs without any geometry option, so its bitmap can be compared with the fitted
  // run's bitmap.
  ASSERT_EQ(RunProgram(BALLMAP_EXE, {"--dir", dir / "plain"}).status, 0);
  auto result = RunProgram(BALLMAP_EXE, {"--dir", dir / "fit", "--geometry", "--summary", "--json",
                                         dir / "r.json", "--csv", dir / "r.csv", "--geometry-page",
                                         dir / "page.svg"});
  ASSERT_EQ(result.status, 0) << result.err;
  // The two bitmaps are equal byte for byte, so the fit changes only the textual outputs.
  EXPECT_EQ(dir.Read("plain/FehlerAnalyse.bmp"), dir.Read("fit/FehlerAnalyse.bmp"));

  // The example's figures, as the README states them.
  EXPECT_TRUE(Has(result.err, "scale X -4.4 µm/m ± 0.8, scale Y +4.6 µm/m ± 0.8, squareness +3.9 "
                              "µrad ± 1.2")) << result.err;
  const nlohmann::json geometry = nlohmann::json::parse(dir.Read("r.json"))["results"]["geometry"];
  EXPECT_EQ(geometry["sphere_count"], 25);
  EXPECT_EQ(geometry["degrees_of_freedom"], 44);
  // The tolerance of 5e-4 checks each value to three decimals. The summary rounds the same figure
  // to one decimal, so -4.378 appears as -4.4.
  EXPECT_NEAR(geometry["parameters"]["scale_x_um_per_m"]["value"].get<double>(), -4.378, 5e-4);
  EXPECT_NEAR(geometry["parameters"]["scale_y_um_per_m"]["value"].get<double>(), 4.602, 5e-4);
  EXPECT_NEAR(geometry["parameters"]["squareness_urad"]["value"].get<double>(), 3.908, 5e-4);
  EXPECT_NEAR(geometry["parameters"]["squareness_urad"]["uncertainty"].get<double>(), 1.175, 5e-4);
  EXPECT_NEAR(geometry["residuals"]["rms_um"].get<double>(), 0.780, 5e-4);
  // After the full fit, sphere 2 has the largest residual; after the rigid fit alone, sphere 4
  // does.
  EXPECT_EQ(geometry["residuals"]["largest_sphere"], 2);
  EXPECT_EQ(geometry["residuals"]["spheres"].size(), 25u);
  EXPECT_EQ(geometry["rigid"]["residuals"]["largest_sphere"], 4);

  const std::string csv = dir.Read("r.csv");
  // Only the header line is checked. The CSV's lines end in CR LF, so the text up to the first CR
  // is that line.
  EXPECT_TRUE(Has(csv.substr(0, csv.find('\r')),
                  ",residual_x_mm,residual_y_mm,rigid_residual_x_mm,rigid_residual_y_mm"));
  EXPECT_TRUE(Has(dir.Read("page.svg"), "Plate geometry"));
}

TEST(GeometryOption, DataThatCannotBeFittedLeaveTheFitOut) {
  TempDir dir;
  CopyExample("ballmap", dir.Path());
  // Five spheres only, all in the first row: on one line.
  std::string nominal = dir.Read("NOMINAL.TXT");
  size_t line_10 = 0;
  for (int line = 1; line < 15; ++line) line_10 = nominal.find("\r\n", line_10) + 2;
  testing::WriteFile(dir / "NOMINAL.TXT", nominal.substr(0, line_10));
  auto plain = RunProgram(BALLMAP_EXE, {"--dir", dir.Path()});
  auto result = RunProgram(BALLMAP_EXE, {"--dir", dir.Path(), "--geometry", "--json", dir / "r.json"});
  // The failed fit leaves the exit status the same as in the run without --geometry.
  EXPECT_EQ(result.status, plain.status);
  EXPECT_TRUE(Has(result.err, "the plate's geometry is not fitted: ")) << result.err;
  EXPECT_FALSE(nlohmann::json::parse(dir.Read("r.json"))["results"].contains("geometry"));
}

TEST(GeometryOption, OnlyBallmapHasIt) {
  TempDir dir;
  CopyExample("platewatch-pair", dir.Path());
  for (const char* option : {"--geometry", "--geometry-page=x.png"}) {
    // platewatch rejects both spellings as usage errors.
    auto result = RunProgram(PLATEWATCH_EXE, {"--dir", dir.Path(), option});
    EXPECT_EQ(result.status, 64) << option;
  }
  // ballmap accepts the option but refuses a page name with any other extension.
  auto wrong = RunProgram(BALLMAP_EXE, {"--dir", dir.Path(), "--geometry-page", "x.txt"});
  EXPECT_EQ(wrong.status, 64);
  EXPECT_TRUE(Has(wrong.err, "needs a name ending in .png, .svg or .pdf"));
}

}  // namespace
}  // namespace ballplate
