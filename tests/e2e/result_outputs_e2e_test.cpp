// The outputs besides the bitmap: JSON results checked against the computed
// values, the page as PDF, SVG and PNG.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>

#include <nlohmann/json.hpp>

#include "decimal_separator.h"
#include "deviations.h"
#include "error_analysis.h"
#include "eval_folder.h"
#include "measured_distances.h"
#include "measured_positions.h"
#include "nominal_distances.h"
#include "nominal_spheres.h"
#include "number_text.h"
#include "test_support.h"
#include "var_file.h"

namespace ballplate {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::CopyExample;
using testing::ReadBmpInfo;
using testing::RunProgram;
using testing::TempDir;

// Runs the built ballmap and platewatch executables on copies of the example folders and checks
// every output besides the bitmap. For the JSON results the test parses the same input files again
// with the library's own parsers and analysis functions and compares the JSON values against them,
// mostly exactly. Failure runs remove an input or point an output into a folder that does not
// exist, then check the exit status, the stderr lines and what the JSON records. The page tests
// read the PDF media box, the SVG size attributes and the PNG header directly from the written
// bytes. kPoint is the '.' separator used to re-parse the example files here.
const DecimalSeparator kPoint = DecimalSeparatorFor(".");

// Parses the whole file as JSON; nlohmann throws on a missing or malformed file, which fails the
// calling test.
json ReadJson(const fs::path& path) {
  std::ifstream in(path);
  return json::parse(in);
}

// Checks the run's provenance block. run_time must be UTC to the second with a trailing Z,
// "folder" must equal the absolute temp folder, and each listed input's sha256 must equal the hash
// of that file's current bytes in the folder.
void ExpectProvenance(const json& doc, const TempDir& dir, const std::string& program) {
  EXPECT_EQ(doc["program"], program);
  EXPECT_FALSE(doc["version"].get<std::string>().empty());
  EXPECT_TRUE(std::regex_match(doc["run_time"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  EXPECT_EQ(fs::path(doc["folder"].get<std::string>()), fs::absolute(dir.Path()));
  for (const json& input : doc["inputs"]) {
    // Puts the whole input entry in any failure message, so a hash mismatch names its file.
    SCOPED_TRACE(input.dump());
    EXPECT_EQ(input["sha256"], Sha256Hex(dir.Read(input["name"].get<std::string>())));
  }
}

TEST(BallmapJson, ExampleResultsAreTheComputedValues) {
  TempDir dir;
  CopyExample("ballmap", dir.Path());
  auto result = RunProgram(BALLMAP_EXE, {"--dir", dir.Path(), "--json", dir / "r.json"});
  ASSERT_EQ(result.status, 0) << result.err;
  json doc = ReadJson(dir / "r.json");
  ExpectProvenance(doc, dir, "ballmap");
  EXPECT_EQ(doc["outcome"], "report");
  EXPECT_EQ(doc["exit_status"], 0);
  EXPECT_TRUE(doc["failure"].is_null());
  // The example folder holds three inputs: VAR.txt, NOMINAL.TXT and MEAS_POS.txt.
  ASSERT_EQ(doc["inputs"].size(), 3u);

  // Recomputes the results in-process from the same files, so the JSON is compared with the
  // library's values, not with stored constants.
  VarFile var = ParseVarFile("VAR.txt", dir.Read("VAR.txt"), kPoint);
  auto nominal = ballmap::ParseNominalSpheres("N", dir.Read("NOMINAL.TXT"), kPoint);
  auto measured = ballmap::ParseMeasuredPositions("M", dir.Read("MEAS_POS.txt"), kPoint);
  auto analysis = ballmap::AnalyseErrors(nominal, measured, var.MonFactor, 1.1);

  const json& results = doc["results"];
  ASSERT_EQ(results["spheres"].size(), 25u);
  // The parsed arrays are indexed from 1 by sphere number, while the JSON array starts at 0;
  // sphere i is therefore spheres[i - 1].
  for (size_t i = 1; i <= 25; ++i) {
    SCOPED_TRACE(i);
    const json& sphere = results["spheres"][i - 1];
    EXPECT_EQ(sphere["sphere"], i);
    EXPECT_EQ(sphere["nominal_mm"]["x"], nominal.NomX[i]);
    EXPECT_EQ(sphere["measured_mm"]["y"], measured.MeasY[i]);
    EXPECT_EQ(sphere["dev_x_mm"], analysis.DevX[i]);
    // DevY and VecScale are compared after narrowing the JSON double to float, so rounding on
    // output cannot make equal values differ.
    EXPECT_EQ(static_cast<float>(sphere["dev_y_mm"].get<double>()), analysis.DevY[i]);
    EXPECT_EQ(sphere["form_mm"], measured.MeasForm[i]);
  }
  EXPECT_EQ(results["largest_deviation"]["mm"], analysis.DevRadMax);
  // Looks up the sphere named as worst and checks that its own radial deviation is the maximum
  // too, so the index and the value agree.
  const size_t worst = results["largest_deviation"]["sphere"];
  EXPECT_EQ(results["spheres"][worst - 1]["radial_deviation_mm"], analysis.DevRadMax);
  EXPECT_EQ(results["largest_form_um"], analysis.MeasFormMaxUm);
  EXPECT_EQ(results["vector_scale"]["caption"], ballmap::ScaleCaption(analysis.ScaleUm, '.'));
  EXPECT_EQ(static_cast<float>(results["vector_scale"]["canvas_mm_per_mm"].get<double>()),
            analysis.VecScale);
}

TEST(BallmapJson, FailureRunGivesTheMessageCauseAndResultsSoFar) {
  TempDir dir;
  CopyExample("ballmap", dir.Path());
  // Without the measured positions the program still reads the nominal file, then stops with exit
  // status 1 and a failure sheet.
  fs::remove(dir / "MEAS_POS.txt");
  auto result = RunProgram(BALLMAP_EXE, {"--dir", dir.Path(), "--json", dir / "r.json"});
  ASSERT_EQ(result.status, 1);
  json doc = ReadJson(dir / "r.json");
  EXPECT_EQ(doc["outcome"], "failure_sheet");
  EXPECT_EQ(doc["exit_status"], 1);
  EXPECT_EQ(doc["failure"]["message"], "FEHLER MIT DER MEAS_POS.TXT");
  // The cause is an object whose null fields are kept, so the comparison also checks that no line,
  // field or text is reported for a missing file.
  EXPECT_EQ(doc["failure"]["cause"], json::parse(R"({"field": null, "file": "MEAS_POS.txt",
      "line": null, "message": "not found in the evaluation folder", "text": null})"));
  EXPECT_EQ(doc["results"]["spheres"].size(), 25u);  // the nominal centres were read
  // Results so far hold the nominal data only; the measured part is left out of each sphere
  // instead of being written as null.
  EXPECT_FALSE(doc["results"]["spheres"][0].contains("measured_mm"));
}

TEST(PlatewatchJson, ExampleResultsAreTheComputedValues) {
  // Covers both the pair and the chain example so that both modes of reading NOM.txt are checked.
  for (const char* example : {"platewatch-pair", "platewatch-chain"}) {
    SCOPED_TRACE(example);
    TempDir dir;
    CopyExample(example, dir.Path());
    auto result = RunProgram(PLATEWATCH_EXE, {"--dir", dir.Path(), "--json", dir / "r.json"});
    ASSERT_EQ(result.status, 0) << result.err;
    json doc = ReadJson(dir / "r.json");
    ExpectProvenance(doc, dir, "platewatch");

    VarFile var = ParseVarFile("VAR.txt", dir.Read("VAR.txt"), kPoint);
    auto nominal = platewatch::ParseNominalDistances("NOM.txt", dir.Read("NOM.txt"), var.CountN,
                                                     var.ChainMode);
    auto measured =
        platewatch::ParseMeasuredDistances("MESSDATA.txt", dir.Read("MESSDATA.txt"), nominal.sequence);
    // ComputeDeviations writes a listing as it goes. It is sent to /dev/null here, and Finish runs
    // before the stream is closed.
    std::FILE* sink = std::fopen("/dev/null", "w");
    platewatch::ListingWriter listing(sink, '.');
    auto deviations = platewatch::ComputeDeviations(nominal, measured, listing);
    listing.Finish();
    std::fclose(sink);

    const json& results = doc["results"];
    EXPECT_EQ(results["mode"], var.ChainMode ? "chain" : "pair");
    const double a = *ParseNumber(var.MpeA), k = *ParseNumber(var.MpeK);
    ASSERT_EQ(results["pairs"].size(), deviations.Dev.size());
    size_t outside = 0;
    for (size_t n = 0; n < deviations.Dev.size(); ++n) {
      SCOPED_TRACE(n);
      const json& pair = results["pairs"][n];
      EXPECT_EQ(pair["measured_mm"], measured.MeasDist[n]);
      EXPECT_EQ(pair["deviation_um"].get<float>(), deviations.Dev[n]);
      // Permitted error in µm is A + L/K. For example, A = 1.5, K = 400 and L = 200 mm give 2.0
      // µm; the boundary counts as within.
      const double permitted = a + measured.MeasDist[n] / k;
      EXPECT_DOUBLE_EQ(pair["permitted_um"].get<double>(), permitted);
      const bool within = std::fabs(deviations.Dev[n]) <= permitted;
      EXPECT_EQ(pair["within"], within);
      outside += !within;
    }
    // Within and outside counts must add up to the number of pairs, and the "outside" list must
    // hold exactly the outside pairs.
    EXPECT_EQ(results["pairs_outside"], outside);
    EXPECT_EQ(results["pairs_within"], deviations.Dev.size() - outside);
    EXPECT_EQ(results["outside"].size(), outside);
    EXPECT_EQ(results["chart"]["dev_max_um"].get<float>(), deviations.DevMax);
    EXPECT_EQ(results["chart"]["dist_max_mm"], measured.DistMax);
  }
}

// The PDF's page size in mm, from its media box.
std::pair<double, double> PdfPageMm(const std::string& pdf) {
  std::smatch match;
  std::regex box(R"(/MediaBox \[ *0 +0 +([0-9.]+) +([0-9.]+) *\])");
  // Returns {0, 0} when no media box is found, so the EXPECT_NEAR checks fail instead of reading
  // an empty match.
  if (!std::regex_search(pdf, match, box)) return {0, 0};
  // PDF units are points of 1/72 inch, so 72 pt is 25.4 mm.
  return {std::stod(match[1]) * 25.4 / 72, std::stod(match[2]) * 25.4 / 72};
}

std::pair<int, int> PngSize(const std::string& png) {
  // Reads a big-endian 32-bit value; bytes 00 00 03 C7 give 967.
  auto be32 = [&](size_t at) {
    int value = 0;
    for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(png[at + i]);
    return value;
  };
  // Width and height are at offsets 16 and 20 of the IHDR chunk that follows the 8-byte signature.
  // Shorter data, or data without "PNG" at bytes 1 to 3, gives {0, 0}.
  if (png.size() < 24 || png.compare(1, 3, "PNG") != 0) return {0, 0};
  return {be32(16), be32(20)};
}

TEST(PageOutputs, PdfSvgAndPngOfBothPrograms) {
  struct Case {
    const char* exe;
    const char* example;
    double width_mm, height_mm;
    const char* text;
    // The pixel sizes follow from the page in mm at 150 dpi, rounded: 163.78 / 25.4 * 150 = 967.2
    // gives 967, and 207.70 mm gives 1226.6, so 1227.
    int png_width, png_height;  // at 150 dpi
  } cases[] = {
      {BALLMAP_EXE, "ballmap", 163.78, 207.70, "KUGELFORM", 967, 1227},
      {PLATEWATCH_EXE, "platewatch-pair", 280.19, 139.96, "ÜBERWACHUNGSFAKTOR", 1655, 827},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.example);
    TempDir dir;
    CopyExample(c.example, dir.Path());
    auto result = RunProgram(c.exe, {"--dir", dir.Path(), "--dpi", "150", "--pdf", dir / "p.pdf",
                                     "--svg", dir / "p.svg", "--png", dir / "p.png", "--json",
                                     dir / "r.json", "--summary"});
    ASSERT_EQ(result.status, 0) << result.err;
    // --summary writes a line naming the largest deviation to stderr.
    EXPECT_NE(result.err.find("largest deviation"), std::string::npos) << result.err;

    auto [width, height] = PdfPageMm(dir.Read("p.pdf"));
    EXPECT_NEAR(width, c.width_mm, 0.01);
    EXPECT_NEAR(height, c.height_mm, 0.01);
    auto text = RunProgram("/usr/bin/pdftotext", {(dir / "p.pdf").native(), "-"});
    // A status of -1 is treated as pdftotext not being runnable. That is reported as a failure
    // rather than skipped, so the text check is never passed silently.
    if (text.status == -1) {
      ADD_FAILURE() << "pdftotext (poppler-utils) is missing";
    } else {
      EXPECT_NE(text.out.find(c.text), std::string::npos) << text.out;
    }

    std::string svg = dir.Read("p.svg");
    char size[96];
    // %g prints the mm values without trailing zeros, e.g. width="163.78mm", matching how the SVG
    // is expected to write them.
    std::snprintf(size, sizeof size, "width=\"%gmm\" height=\"%gmm\"", c.width_mm, c.height_mm);
    EXPECT_NE(svg.find(size), std::string::npos);
    EXPECT_NE(svg.find(std::string(">") + c.text), std::string::npos);  // text stays text

    EXPECT_EQ(PngSize(dir.Read("p.png")), std::make_pair(c.png_width, c.png_height));
    EXPECT_TRUE(ReadJson(dir / "r.json")["failure"].is_null());
  }
}

TEST(PageOutputs, UnwritableOutputGivesStatusThreeAndKeepsTheBitmap) {
  TempDir dir;
  CopyExample("platewatch-chain", dir.Path());
  // Only --json points into a folder that does not exist. The test then checks that the bitmap,
  // the PDF and the stdout listing are still produced while the status becomes 3.
  auto result = RunProgram(PLATEWATCH_EXE, {"--dir", dir.Path(), "--json",
                                            (dir / "no-such-folder" / "r.json").native(), "--pdf",
                                            dir / "p.pdf"});
  EXPECT_EQ(result.status, 3);
  EXPECT_NE(result.err.find("--json"), std::string::npos) << result.err;
  EXPECT_TRUE(ReadBmpInfo(dir.Read("Graphic.bmp")).valid);
  EXPECT_TRUE(dir.Has("p.pdf"));
  EXPECT_FALSE(result.out.empty());  // the listing is unaffected
}

TEST(PageOutputs, JsonStatesTheFinalStatusAndTheFailedOutputs) {
  TempDir dir;
  CopyExample("ballmap", dir.Path());
  // This time the PDF fails and the JSON itself can be written, so the JSON must record exit
  // status 3 and the failed option with its path.
  const std::string pdf = (dir / "no-such-folder" / "x.pdf").native();
  auto result = RunProgram(BALLMAP_EXE, {"--dir", dir.Path(), "--pdf", pdf, "--json", dir / "r.json"});
  EXPECT_EQ(result.status, 3);
  json doc = ReadJson(dir / "r.json");
  EXPECT_EQ(doc["outcome"], "report");
  EXPECT_EQ(doc["exit_status"], 3);
  ASSERT_EQ(doc["failed_outputs"].size(), 1u);
  EXPECT_EQ(doc["failed_outputs"][0]["option"], "--pdf");
  EXPECT_EQ(doc["failed_outputs"][0]["path"], pdf);
}

// The outputs are written by two threads at once; what they report keeps the
// order of the outputs, and the JSON (written meanwhile on the assumption
// that none fails) is written anew with the failures.
TEST(PageOutputs, FailuresOfOutputsWrittenAtOnceAreReportedInOrder) {
  TempDir dir;
  CopyExample("platewatch-pair", dir.Path());
  const std::string pdf = (dir / "no-such-folder" / "x.pdf").native();
  const std::string csv = (dir / "no-such-folder" / "x.csv").native();
  // --csv comes before --pdf on the command line, yet stderr must report --pdf first. The order of
  // reports is therefore not that of the arguments.
  auto result = RunProgram(PLATEWATCH_EXE, {"--dir", dir.Path(), "--png", dir / "p.png", "--csv", csv,
                                            "--svg", dir / "p.svg", "--pdf", pdf, "--json", dir / "r.json",
                                            "--record", dir / "p.rec"});
  EXPECT_EQ(result.status, 3);
  const size_t pdf_line = result.err.find("--pdf " + pdf + " could not be written");
  const size_t csv_line = result.err.find("--csv " + csv + " could not be written");
  ASSERT_NE(pdf_line, std::string::npos) << result.err;
  ASSERT_NE(csv_line, std::string::npos) << result.err;
  EXPECT_LT(pdf_line, csv_line);
  for (const char* written : {"p.png", "p.svg", "p.rec"}) EXPECT_TRUE(dir.Has(written)) << written;
  json doc = ReadJson(dir / "r.json");
  EXPECT_EQ(doc["exit_status"], 3);
  ASSERT_EQ(doc["failed_outputs"].size(), 2u);
  EXPECT_EQ(doc["failed_outputs"][0]["path"], pdf);
  EXPECT_EQ(doc["failed_outputs"][1]["path"], csv);
  // Any leftover file whose name starts with '.' counts as a temporary file that was not removed
  // or renamed.
  for (const auto& entry : fs::directory_iterator(dir.Path())) {
    EXPECT_NE(entry.path().filename().native()[0], '.') << "a temporary file is left: " << entry.path();
  }
}

TEST(PageOutputs, DefaultRunWritesNothingElse) {
  TempDir dir;
  CopyExample("ballmap", dir.Path());
  auto result = RunProgram(BALLMAP_EXE, {"--dir", dir.Path()});
  ASSERT_EQ(result.status, 0);
  // Without output options nothing is written to stderr and no extra file appears in the folder.
  EXPECT_EQ(result.err, "");
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.Path())) ++files;
  EXPECT_EQ(files, 4u);  // the three inputs and the bitmap
}

}  // namespace
}  // namespace ballplate
