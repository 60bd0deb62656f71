// --annotate end to end: the bands of both programs' pages with the check's
// identity and verdict, the rings of platewatch, the A4 PDF at true size,
// and the failure sheet's header.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "iso_time.h"
#include "page_bands.h"
#include "page_sizes.h"
#include "text_metrics.h"
#include "test_support.h"

namespace ballplate {
namespace {

namespace fs = std::filesystem;
using testing::CopyExample;
using testing::CountOf;
using testing::Has;
using testing::ReadBmpInfo;
using testing::RunProgram;
using testing::TempDir;

// The header band's height and the A4 sheet's margin (frame/page_bands.h).
constexpr double kHeaderMm = 22;
constexpr double kMarginMm = 8;

// The PDF's page size in mm, from its media box.
std::pair<double, double> PdfPageMm(const std::string& pdf) {
  std::smatch match;
  std::regex box(R"(/MediaBox \[ *0 +0 +([0-9.]+) +([0-9.]+) *\])");
  if (!std::regex_search(pdf, match, box)) return {0, 0};
  return {std::stod(match[1]) * 25.4 / 72, std::stod(match[2]) * 25.4 / 72};
}

// Where pdftotext finds a word on the page: its left and top in mm.
std::optional<std::pair<double, double>> WordAt(const std::filesystem::path& pdf,
                                                const std::string& word) {
  auto boxes = RunProgram("/usr/bin/pdftotext", {"-bbox", pdf.native(), "-"});
  std::smatch match;
  std::regex at("<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\"[^>]*>" + word + "</word>");
  if (!std::regex_search(boxes.out, match, at)) return std::nullopt;
  return std::pair{std::stod(match[1]) * 25.4 / 72, std::stod(match[2]) * 25.4 / 72};
}

// A text of the record: where it starts and how wide it is at most.
struct RecordedText {
  std::string text;
  double left, top, right, bottom;
};
std::vector<RecordedText> TextsOf(const std::string& record) {
  std::vector<RecordedText> texts;
  std::regex line(
      R"re(text ([0-9.-]+) ([0-9.-]+) "([^"]*)" ([0-9.]+)( bold)? #[0-9a-f]{6} "([^\n]*)"\n)re");
  for (std::sregex_iterator it(record.begin(), record.end(), line), end; it != end; ++it) {
    const auto& m = *it;
    const Font font{m[3], std::stod(m[4]), m[5].matched};
    const double left = std::stod(m[1]), top = std::stod(m[2]);
    texts.push_back({m[6], left, top, left + TextWidthAtMost(m[6].str(), font),
                     top + font.size * 25.4 / 72 * 1.15});
  }
  return texts;
}

// The texts of the bands (above `report_top` or below `report_bottom`) lie
// on the page and touch no other text.
void ExpectBandTextsClear(const std::string& record, double width, double report_top,
                          double report_bottom) {
  const std::vector<RecordedText> texts = TextsOf(record);
  size_t band_texts = 0;
  for (const RecordedText& a : texts) {
    if (a.top >= report_top && a.top < report_bottom) continue;
    ++band_texts;
    EXPECT_GE(a.left, 0) << a.text;
    EXPECT_LE(a.right, width) << a.text;
    for (const RecordedText& b : texts) {
      if (&a == &b) continue;
      const bool apart = a.right <= b.left || b.right <= a.left || a.bottom <= b.top ||
                         b.bottom <= a.top;
      EXPECT_TRUE(apart) << "\"" << a.text << "\" overlaps \"" << b.text << "\"";
    }
  }
  EXPECT_GT(band_texts, 10u);
}

void SetTime(const std::filesystem::path& file, std::int64_t seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

TEST(Annotate, PlatewatchPageNamesTheCheckAndRingsThePairsOutside) {
  for (const char* example : {"platewatch-pair", "platewatch-chain"}) {
    SCOPED_TRACE(example);
    TempDir dir;
    CopyExample(example, dir.Path());
    SetTime(dir / "MESSDATA.txt", 1772353800);  // 2026-03-01T08:30:00Z
    auto plain = RunProgram(PLATEWATCH_EXE, {"--dir", dir.Path()});
    ASSERT_EQ(plain.status, 0) << plain.err;
    const std::string plain_bmp = dir.Read("Graphic.bmp");
    auto result = RunProgram(
        PLATEWATCH_EXE,
        {"--dir", dir.Path(), "--annotate", "--plate", "P-17", "--record", dir / "record.txt",
         "--json", dir / "r.json", "--pdf", dir / "p.pdf", "--summary"},
        {"BALLPLATE_MACHINE=CMM-2"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, plain.out) << "the listing stays as it was";
    const std::string record = dir.Read("record.txt");
    const auto json = nlohmann::json::parse(dir.Read("r.json"))["results"];
    const size_t pairs = json["pair_count"], outside = json["pairs_outside"];

    for (const std::string& text : std::vector<std::string>{
             "\"platewatch\"", "\"P-17\"", "\"CMM-2\"",
          "\"2026-03-01T08:30:00Z (time of MESSDATA.txt)\"",
          "\"" + std::filesystem::absolute(dir.Path()).lexically_normal().native() + "\"",
          "\"" + std::to_string(pairs - outside) + " of " + std::to_string(pairs) +
              " pairs within A + L/K",
          "\"limits ±(A + L/K)\"", "\"pair outside A + L/K\""}) {
      EXPECT_TRUE(Has(record, text)) << text << "\n" << record;
    }
    // The footer's largest deviation is the summary's.
    std::smatch largest;
    ASSERT_TRUE(std::regex_search(result.err, largest, std::regex("largest deviation ([^\n]+)")));
    EXPECT_TRUE(Has(record, "\"Largest deviation " + largest[1].str() + "\"")) << record;
    // One ring per pair outside, and one in the legend.
    EXPECT_EQ(CountOf(record, " r 2.000 #0000c8"), outside);
    EXPECT_EQ(CountOf(record, "circle"), outside + 1);

    // The page grows by the bands; the report keeps its width.
    const auto before = ReadBmpInfo(plain_bmp), after = ReadBmpInfo(dir.Read("Graphic.bmp"));
    EXPECT_EQ(after.width, before.width);
    EXPECT_GT(after.height, before.height + static_cast<int>(kHeaderMm / 25.4 * 96));
    ExpectBandTextsClear(record, kPlatewatchPageWidth, kHeaderMm, kHeaderMm + kPlatewatchPageHeight);
    EXPECT_LE(after.height * 25.4 / 96, 210 - 2 * kMarginMm) << "the page fits A4 within its margins";

    // A4 landscape, the page at its true size: the header's lines 4.5 mm
    // apart, its texts 4 mm from the page's left edge.
    auto [width, height] = PdfPageMm(dir.Read("p.pdf"));
    EXPECT_NEAR(width, 297, 0.01);
    EXPECT_NEAR(height, 210, 0.01);
    auto program = WordAt(dir / "p.pdf", "Program:"), folder = WordAt(dir / "p.pdf", "Folder:");
    ASSERT_TRUE(program && folder) << "pdftotext (poppler-utils) missing or the words not found";
    EXPECT_NEAR(program->first, (297 - kPlatewatchPageWidth) / 2 + 4, 0.3);
    EXPECT_NEAR(folder->second - program->second, 3 * 4.5, 0.1);
    EXPECT_GT(program->second, kMarginMm);
  }
}

TEST(Annotate, BallmapPageNamesTheCheckAndItsLargestValues) {
  TempDir dir;
  CopyExample("ballmap", dir.Path());
  auto result = RunProgram(BALLMAP_EXE,
                           {"--dir", dir.Path(), "--annotate", "--machine", "CMM 2", "--measured-at",
                            "2026-03-01T09:30:00+01:00", "--record", dir / "record.txt", "--pdf",
                            dir / "p.pdf", "--png", dir / "p.png", "--summary"},
                           {"BALLPLATE_MACHINE=not this one"});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string record = dir.Read("record.txt");
  for (const char* text : {"\"ballmap\"", "\"CMM 2\"", "\"2026-03-01T08:30:00Z (as given)\"",
                           "\"not given\"", "\"nominal sphere\"", "\"measured grid\""}) {
    EXPECT_TRUE(Has(record, text)) << text << "\n" << record;
  }
  ExpectBandTextsClear(record, kBallmapPageWidth, kHeaderMm, kHeaderMm + kBallmapPageHeight);
  // The footer's figures are the summary's.
  for (const char* figure : {"largest deviation ([^\n]+)", "largest form value ([^\n]+)"}) {
    std::smatch match;
    ASSERT_TRUE(std::regex_search(result.err, match, std::regex(figure))) << result.err;
    EXPECT_TRUE(Has(record, "\"L" + match[0].str().substr(1) + "\"")) << record;
  }
  // The report's texts moved down by the header: the title KUGELFORM, at
  // 2.12 mm from the top of the report.
  EXPECT_TRUE(Has(record, "text 72.890 24.120 \"Arial\" 10 #000000 \"KUGELFORM\"")) << record;

  auto [width, height] = PdfPageMm(dir.Read("p.pdf"));
  EXPECT_NEAR(width, 210, 0.01);
  EXPECT_NEAR(height, 297, 0.01);
  auto program = WordAt(dir / "p.pdf", "Program:");
  ASSERT_TRUE(program) << "pdftotext (poppler-utils) missing or the word not found";
  EXPECT_NEAR(program->first, (210 - kBallmapPageWidth) / 2 + 4, 0.3);
}

// A --measured-at without an offset is read in the time zone of TZ: the
// page and the JSON say so, with the time in UTC.
TEST(Annotate, MeasuredAtWithoutAnOffsetIsLabelledLocalTime) {
  const struct {
    const char* tz;
    const char* utc;
  } zones[] = {{"Europe/Berlin", "2026-03-01T07:30:00Z"}, {"America/New_York", "2026-03-01T13:30:00Z"}};
  for (const auto& zone : zones) {
    SCOPED_TRACE(zone.tz);
    TempDir dir;
    fs::create_directory(dir / "run");
    CopyExample("platewatch-pair", dir / "run");
    auto result = RunProgram(PLATEWATCH_EXE,
                             {"--dir", (dir / "run").native(), "--annotate", "--measured-at",
                              "2026-03-01T08:30:00", "--record", dir / "record.txt", "--json",
                              dir / "r.json"},
                             {std::string("TZ=") + zone.tz});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(Has(dir.Read("record.txt"), "\"" + std::string(zone.utc) + " (given as local time)\""))
        << dir.Read("record.txt");
    const nlohmann::json doc = nlohmann::json::parse(dir.Read("r.json"));
    EXPECT_EQ(doc["identity"]["measured_at"], zone.utc);
    EXPECT_EQ(doc["identity"]["measured_at_source"], "given as local time");
  }
  // With an offset: as given; without --measured-at: the measured file's time.
  TempDir dir;
  CopyExample("ballmap", dir.Path());
  auto given = RunProgram(BALLMAP_EXE, {"--dir", dir.Path(), "--measured-at",
                                        "2026-03-01T09:30:00+01:00", "--json", dir / "r.json"});
  ASSERT_EQ(given.status, 0) << given.err;
  nlohmann::json doc = nlohmann::json::parse(dir.Read("r.json"));
  EXPECT_EQ(doc["identity"]["measured_at"], "2026-03-01T08:30:00Z");
  EXPECT_EQ(doc["identity"]["measured_at_source"], "as given");
  auto file = RunProgram(BALLMAP_EXE, {"--dir", dir.Path(), "--json", dir / "r.json"});
  ASSERT_EQ(file.status, 0) << file.err;
  doc = nlohmann::json::parse(dir.Read("r.json"));
  EXPECT_EQ(doc["identity"]["measured_at_source"], "time of MEAS_POS.txt");
}

// A measurement time more than a day ahead of the clock is a warning (the
// check keeps it); with --strict the run stops before its first step.
TEST(Annotate, MeasuredAtInTheFutureIsAWarning) {
  TempDir dir;
  fs::create_directory(dir / "run");
  CopyExample("ballmap", dir / "run");
  const std::string later = FormatUtc(std::time(nullptr) + 2 * 86400);
  auto result = RunProgram(BALLMAP_EXE, {"--dir", (dir / "run").native(), "--measured-at", later,
                                         "--json", dir / "r.json"});
  EXPECT_EQ(result.status, 0) << result.err;
  const std::string warning = "ballmap: warning: --measured-at: " + later +
                              " (as given) is more than a day after this computer's time, ";
  EXPECT_TRUE(Has(result.err, warning)) << result.err;
  EXPECT_TRUE(Has(result.err, "; the check is kept under it all the same\n")) << result.err;
  const nlohmann::json doc = nlohmann::json::parse(dir.Read("r.json"));
  ASSERT_EQ(doc["warnings"].size(), 1u);
  EXPECT_EQ(doc["warnings"][0]["code"], "future-time");
  EXPECT_EQ(doc["identity"]["measured_at"], later);

  // Within a day ahead: no warning (clocks differ a little).
  const std::string soon = FormatUtc(std::time(nullptr) + 3600);
  auto close = RunProgram(BALLMAP_EXE, {"--dir", (dir / "run").native(), "--measured-at", soon});
  EXPECT_EQ(close.err, "");

  auto strict = RunProgram(BALLMAP_EXE,
                           {"--dir", (dir / "run").native(), "--measured-at", later, "--strict"});
  EXPECT_EQ(strict.status, 2) << strict.err;
  EXPECT_TRUE(Has(strict.err, "ballmap: the evaluation failed before its first step: "
                              "--measured-at: " + later))
      << strict.err;
}

TEST(Annotate, FailureSheetCarriesTheHeader) {
  TempDir dir;
  CopyExample("platewatch-pair", dir.Path());
  std::filesystem::remove(dir / "MESSDATA.txt");
  auto result = RunProgram(PLATEWATCH_EXE, {"--dir", dir.Path(), "--annotate", "--machine", "CMM-2",
                                            "--record", dir / "record.txt"});
  EXPECT_EQ(result.status, 1) << result.err;
  const std::string record = dir.Read("record.txt");
  EXPECT_TRUE(Has(record, "\"unknown (no MESSDATA.txt)\"")) << record;
  EXPECT_TRUE(Has(record, "\"CMM-2\"")) << record;
  // The sheet's message below the header, at its place moved down.
  EXPECT_TRUE(Has(record, "text 103.720 93.970 \"Arial\" 16 bold #ff0000 \"PROBLEM MIT DER "
                          "MESSDATA.TXT\""))
      << record;
  EXPECT_FALSE(Has(record, "Largest deviation"));
}

// With --annotate the sheet says what in the inputs failed: the cause under
// the step's message; without, the sheet stays as it was.
TEST(Annotate, FailureSheetCarriesTheCause) {
  TempDir dir;
  CopyExample("platewatch-pair", dir.Path());
  std::string messdata = dir.Read("MESSDATA.txt");
  messdata.replace(messdata.find("400.00202"), 9, "400.0x202");
  testing::WriteFile(dir / "MESSDATA.txt", messdata);
  auto result = RunProgram(PLATEWATCH_EXE, {"--dir", dir.Path(), "--annotate", "--record",
                                            dir / "record.txt", "--pdf", dir / "sheet.pdf"});
  EXPECT_EQ(result.status, 1) << result.err;
  const std::string cause = "MESSDATA.txt:5: field 3: \"400.0x202\" is not a number";
  EXPECT_TRUE(Has(result.err, cause)) << result.err;
  const std::string record = dir.Read("record.txt");
  EXPECT_TRUE(Has(record, "text 103.720 93.970 \"Arial\" 16 bold #ff0000 \"PROBLEM MIT DER "
                          "MESSDATA.TXT\"\n"
                          "text 103.720 102.970 \"Arial\" 10 #000000 \"" + cause + "\"\n"))
      << record;
  const auto word = WordAt(dir / "sheet.pdf", "MESSDATA.txt:5:");
  ASSERT_TRUE(word.has_value());

  auto plain = RunProgram(PLATEWATCH_EXE, {"--dir", dir.Path(), "--record", dir / "plain.txt"});
  EXPECT_EQ(plain.status, 1) << plain.err;
  EXPECT_FALSE(Has(dir.Read("plain.txt"), "is not a number"));
}

}  // namespace
}  // namespace ballplate
