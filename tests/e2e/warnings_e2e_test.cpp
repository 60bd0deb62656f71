// Warnings through the real programs: one folder per warning, built from an
// example. By default the run ends as without the warning (the report, exit
// 0) and names it on stderr and in the JSON; with --strict it fails with the
// failure sheet of the step that found it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_support.h"

namespace ballplate {
namespace {

namespace fs = std::filesystem;
using testing::CopyExample;
using testing::Has;
using testing::RunProgram;
using testing::TempDir;

// The lines of a file that ends its lines with CR LF.
std::vector<std::string> LinesOf(const fs::path& path) {
  std::string text = testing::ReadFile(path);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// Changes the lines of a file: `edit` gets them all.
void EditLines(const fs::path& path, const std::function<void(std::vector<std::string>&)>& edit) {
  std::vector<std::string> lines = LinesOf(path);
  edit(lines);
  testing::WriteFile(path, testing::Crlf(lines));
}

struct WarningRow {
  const char* name;
  const char* example;
  std::function<void(const fs::path&)> make;
  const char* code;
  const char* file;
  long line;
  const char* strict_message;  // the failure sheet's message under --strict
};

const std::vector<WarningRow>& Rows() {
  static const std::vector<WarningRow> rows = {
      {"fewer measured spheres", "ballmap",
       [](const fs::path& dir) { EditLines(dir / "MEAS_POS.txt", [](auto& l) { l.pop_back(); }); },
       "missing-spheres", "MEAS_POS.txt", 0, "FEHLER MIT DER MEAS_POS.TXT"},
      {"fewer nominal spheres", "ballmap",
       [](const fs::path& dir) { EditLines(dir / "NOMINAL.TXT", [](auto& l) { l.pop_back(); }); },
       "missing-spheres", "NOMINAL.TXT", 0, "FEHLER MIT DER NOMINAL.TXT"},
      {"radial deviation beyond 1 mm", "ballmap",
       [](const fs::path& dir) {
         EditLines(dir / "MEAS_POS.txt", [](auto& l) { l[6] = "2.5;0.00012;0;0.0011"; });
       },
       "large-deviation", "MEAS_POS.txt", 7, "FEHLER BEI BERECHNUNG DER FEHLERANALYSE"},
      {"nominal map off the page", "ballmap",
       [](const fs::path& dir) {
         // Nominal and measured X both 150 mm further right: the deviations
         // stay, the map runs off the page's right edge.
         EditLines(dir / "NOMINAL.TXT", [](auto& l) {
           for (size_t i = 9; i < l.size(); ++i) {
             size_t a = l[i].find(';'), b = l[i].find(';', a + 1);
             l[i] = l[i].substr(0, a + 1) +
                    std::to_string(std::stod(l[i].substr(a + 1, b - a - 1)) + 150) + l[i].substr(b);
           }
         });
         EditLines(dir / "MEAS_POS.txt", [](auto& l) {
           for (std::string& line : l) {
             size_t a = line.find(';');
             line = std::to_string(std::stod(line.substr(0, a)) + 150) + line.substr(a);
           }
         });
       },
       "off-page", "NOMINAL.TXT", 0, "FEHLER BEI ZEICHEN DER KUGELFORM"},
      {"UTF-8 text in a name", "ballmap",
       [](const fs::path& dir) {
         EditLines(dir / "NOMINAL.TXT", [](auto& l) { l[1] = "Pl\xC3\xA4tte 4"; });
       },
       "utf8", "NOMINAL.TXT", 2, "FEHLER MIT DER NOMINAL.TXT"},
      {"sphere numbers not the sequence", "platewatch-pair",
       [](const fs::path& dir) { EditLines(dir / "VAR.txt", [](auto& l) { l[1] = "9"; }); },
       "pair-mismatch", "MESSDATA.txt", 11, "PROBLEM MIT DER MESSDATA.TXT"},
      {"decimal comma splits a distance", "platewatch-pair",
       [](const fs::path& dir) {
         EditLines(dir / "MESSDATA.txt", [](auto& l) { l[4] = "1,4,400,00202"; });
       },
       "split-decimal", "MESSDATA.txt", 5, "PROBLEM MIT DER MESSDATA.TXT"},
      {"deviation beyond 1000 um", "platewatch-pair",
       [](const fs::path& dir) {
         EditLines(dir / "MESSDATA.txt", [](auto& l) { l[4] = "1,4,402.00202"; });
       },
       "large-deviation", "MESSDATA.txt", 5, "FEHLER MIT DER ABWEICHUNG"},
      {"chain keyword in lower case", "platewatch-chain",
       [](const fs::path& dir) { EditLines(dir / "VAR.txt", [](auto& l) { l[19] = "ko"; }); },
       "mode-keyword", "VAR.txt", 20, "PROBLEM MIT DER VAR.TXT"},
      {"one sphere, no pair", "platewatch-pair",
       [](const fs::path& dir) { EditLines(dir / "VAR.txt", [](auto& l) { l[1] = "1"; }); },
       "no-pairs", "VAR.txt", 2, "PROBLEM MIT DER NOM.TXT"},
  };
  return rows;
}

class Warnings : public ::testing::TestWithParam<size_t> {};

TEST_P(Warnings, ReportedByDefaultFatalWithStrict) {
  const WarningRow& row = Rows()[GetParam()];
  SCOPED_TRACE(row.name);
  const bool ballmap = std::string(row.example) == "ballmap";
  const std::string exe = ballmap ? BALLMAP_EXE : PLATEWATCH_EXE;
  TempDir dir;
  fs::create_directory(dir / "run");
  CopyExample(row.example, dir / "run");
  row.make(dir / "run");

  auto result = RunProgram(exe, {"--dir", (dir / "run").native(), "--json", dir / "r.json",
                                 "--record", dir / "page.txt", "--svg", dir / "page.svg"});
  EXPECT_EQ(result.status, 0) << result.err;
  const std::string where = std::string(row.file) + (row.line > 0 ? ":" + std::to_string(row.line) : "");
  EXPECT_TRUE(Has(result.err, "warning: " + where + ": ")) << result.err;
  // The page carries the warning on a red band above the report, in every
  // format it is written in.
  const std::string page = dir.Read("page.txt");
  EXPECT_EQ(page.rfind("fill 0.000 0.000 ", 0), 0u) << page;
  EXPECT_TRUE(Has(page.substr(0, page.find('\n')), "#be0000")) << page;
  EXPECT_TRUE(Has(page, "#ffffff \"" + where + ": ")) << page;
  const std::string svg = dir.Read("page.svg");
  EXPECT_TRUE(Has(svg, "fill=\"#be0000\"/>")) << svg.substr(0, 600);
  EXPECT_TRUE(Has(svg, ">" + where + ": ")) << svg.substr(0, 600);
  // With --annotate the band stands above the check's header.
  auto annotated = RunProgram(exe, {"--dir", (dir / "run").native(), "--annotate", "--record",
                                    dir / "annotated.txt"});
  EXPECT_EQ(annotated.status, 0) << annotated.err;
  const std::string annotated_page = dir.Read("annotated.txt");
  EXPECT_EQ(annotated_page.rfind("fill 0.000 0.000 ", 0), 0u);
  EXPECT_LT(annotated_page.find(where + ": "), annotated_page.find("\"Program: \""));
  nlohmann::json doc = nlohmann::json::parse(dir.Read("r.json"));
  EXPECT_EQ(doc["outcome"], "report");
  bool found = false;
  for (const nlohmann::json& warning : doc["warnings"]) {
    if (warning["code"] == row.code && warning["file"] == row.file && warning["line"] == row.line) {
      found = true;
    }
  }
  EXPECT_TRUE(found) << doc["warnings"].dump();

  auto strict = RunProgram(exe, {"--dir", (dir / "run").native(), "--strict"});
  EXPECT_EQ(strict.status, 1) << strict.err;
  EXPECT_TRUE(Has(strict.err, std::string("FEHLER BEI DER AUSWERTUNG: ") + row.strict_message))
      << strict.err;
  EXPECT_TRUE(Has(strict.err, where + ": ")) << strict.err;
  EXPECT_TRUE(Has(strict.err, "(--strict)")) << strict.err;
}

INSTANTIATE_TEST_SUITE_P(Rows, Warnings, ::testing::Range<size_t>(0, Rows().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           std::string name;
                           for (char c : std::string(Rows()[info.param].name)) {
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           }
                           return name;
                         });

// A UTF-8 byte-order mark before each input in turn: one warning that names
// it, the outcome as without the warning where the mark hides no number, and
// where it does, a cause that says what it is instead of quoting it.
TEST(Warnings, ByteOrderMarkOfEachInput) {
  const std::string advice = "a UTF-8 byte-order mark: save the file without it";
  const struct {
    const char* example;
    const char* file;
    int status;
    const char* cause;  // the failure's cause on stderr, or null for a report
  } rows[] = {
      {"ballmap", "VAR.txt", 0, nullptr},
      {"ballmap", "NOMINAL.TXT", 0, nullptr},  // line 1 is the plate's name
      {"ballmap", "MEAS_POS.txt", 1, "MEAS_POS.txt:1: field 1: \"0.00018\" starts with "},
      {"platewatch-pair", "VAR.txt", 0, nullptr},
      {"platewatch-pair", "NOM.txt", 1, "NOM.txt:1: \"133.33167\" starts with "},
      {"platewatch-pair", "MESSDATA.txt", 0, nullptr},
      {"platewatch-chain", "NOM.txt", 1, "NOM.txt:1: \"377.12259\" starts with "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.example) + " " + row.file);
    const bool ballmap = std::string(row.example) == "ballmap";
    const std::string program = ballmap ? "ballmap" : "platewatch";
    TempDir dir;
    fs::create_directory(dir / "run");
    CopyExample(row.example, dir / "run");
    const fs::path input = dir / "run" / row.file;
    testing::WriteFile(input, "\xEF\xBB\xBF" + testing::ReadFile(input));

    auto result = RunProgram(ballmap ? BALLMAP_EXE : PLATEWATCH_EXE,
                             {"--dir", (dir / "run").native(), "--json", dir / "r.json"});
    EXPECT_EQ(result.status, row.status) << result.err;
    const std::string warning =
        program + ": warning: " + row.file + ":1: starts with " + advice + "\n";
    EXPECT_EQ(testing::CountOf(result.err, warning), 1u) << result.err;
    if (row.cause) {
      EXPECT_TRUE(Has(result.err, program + ": " + row.cause + advice + "\n")) << result.err;
    }
    // The mark itself is never printed.
    EXPECT_FALSE(Has(result.err, "\xEF\xBB\xBF")) << result.err;
    const nlohmann::json doc = nlohmann::json::parse(dir.Read("r.json"));
    ASSERT_EQ(doc["warnings"].size(), 1u) << doc["warnings"].dump();
    EXPECT_EQ(doc["warnings"][0]["code"], "utf8");
    EXPECT_EQ(doc["warnings"][0]["file"], row.file);
  }
}

// A second line end after the last sphere cannot be seen in an editor: the
// cause says what it is.
TEST(Warnings, EmptyLineAfterTheLastSphereIsNamed) {
  for (const char* file : {"NOMINAL.TXT", "MEAS_POS.txt"}) {
    SCOPED_TRACE(file);
    TempDir dir;
    CopyExample("ballmap", dir.Path());
    testing::WriteFile(dir / file, testing::ReadFile(dir / file) + "\r\n");
    auto result = RunProgram(BALLMAP_EXE, {"--dir", dir.Path()});
    EXPECT_EQ(result.status, 1) << result.err;
    const long line = std::string(file) == "NOMINAL.TXT" ? 35 : 26;
    EXPECT_TRUE(Has(result.err, "ballmap: " + std::string(file) + ":" + std::to_string(line) +
                                    ": an empty line after the last sphere (the file ends with "
                                    "two line ends)\n"))
        << result.err;
  }
}

TEST(Warnings, NoneOnTheExamples) {
  for (const char* example : {"ballmap", "platewatch-pair", "platewatch-chain"}) {
    SCOPED_TRACE(example);
    TempDir dir;
    CopyExample(example, dir.Path());
    const std::string exe = std::string(example) == "ballmap" ? BALLMAP_EXE : PLATEWATCH_EXE;
    auto result = RunProgram(exe, {"--dir", dir.Path(), "--json", dir / "r.json", "--summary",
                                   "--strict", "--record", dir / "page.txt"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(Has(result.err, "no warnings")) << result.err;
    EXPECT_FALSE(Has(dir.Read("page.txt"), "fill ")) << "no band on a page without warnings";
    EXPECT_TRUE(nlohmann::json::parse(dir.Read("r.json"))["warnings"].empty());
  }
}

}  // namespace
}  // namespace ballplate
