// The result files of a run, read back as their users read them: the JSON
// compared value for value with what the writer before the streamed one made
// (tests/fixtures/), the CSV read with Python's csv module and compared with
// the JSON, a run of half a million pairs whose JSON, CSV and listing agree,
// and the PDF and SVG pages rendered and laid over the bitmap's pixels.
#include <gtest/gtest.h>

#include <cairo.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json_writer.h"
#include "test_support.h"

namespace ballplate {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::CopyExample;
using testing::Crlf;
using testing::GermanLocaleInstalled;
using testing::ReadFile;
using testing::RunProgram;
using testing::RunResult;
using testing::TempDir;
using testing::VarText;
using testing::WriteFile;

constexpr const char* kFolderMark = "EVALUATION_FOLDER";

// A program found on PATH, or "" when there is none.
std::string FindTool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    const fs::path candidate = fs::path(folder.empty() ? "." : folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.native();
  }
  return "";
}

json ReadJson(const fs::path& path) {
  std::ifstream in(path);
  return json::parse(in);
}

// Replaces line `number` (from 1) of a CR LF file.
void ReplaceLine(const fs::path& file, size_t number, const std::string& text) {
  std::string content = ReadFile(file);
  size_t start = 0;
  for (size_t n = 1; n < number; ++n) start = content.find("\r\n", start) + 2;
  const size_t end = content.find("\r\n", start);
  content.replace(start, end - start, text);
  WriteFile(file, content);
}

// The document with what depends on the run's place and time taken out: the
// folder and the inputs' paths become kFolderMark (they must lie in `folder`),
// run_time and version are dropped (the version moves with every release).
json Comparable(json doc, const fs::path& folder) {
  const std::string dir = fs::absolute(folder).native();
  EXPECT_EQ(doc["folder"], dir);
  doc["folder"] = kFolderMark;
  for (json& input : doc["inputs"]) {
    std::string path = input["path"];
    EXPECT_EQ(path.rfind(dir + "/", 0), 0u) << path;
    if (path.rfind(dir + "/", 0) == 0) path.replace(0, dir.size(), kFolderMark);
    input["path"] = path;
  }
  EXPECT_FALSE(doc["version"].get<std::string>().empty());
  EXPECT_TRUE(std::regex_match(doc["run_time"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  doc.erase("run_time");
  doc.erase("version");
  return doc;
}

// The differences of `actual` from `expected`, one per line: every value
// that `expected` holds must be in `actual`, equal (numbers compared as
// numbers); keys that `actual` holds besides (added since) are not looked at.
void Differences(const json& expected, const json& actual, const std::string& where,
                 std::string& out) {
  if (expected.is_object() && actual.is_object()) {
    for (const auto& [key, value] : expected.items()) {
      if (!actual.contains(key)) {
        out += where + "/" + key + ": missing\n";
      } else {
        Differences(value, actual[key], where + "/" + key, out);
      }
    }
  } else if (expected.is_array() && actual.is_array() && expected.size() == actual.size()) {
    for (size_t k = 0; k < expected.size(); ++k) {
      Differences(expected[k], actual[k], where + "/" + std::to_string(k), out);
    }
  } else if (expected != actual) {
    out += where + ": " + actual.dump() + ", was " + expected.dump() + "\n";
  }
}

json Fixture(const std::string& name) {
  json doc = ReadJson(fs::path(BALLPLATE_TEST_FIXTURES) / name);
  doc.erase("run_time");
  doc.erase("version");
  return doc;
}

// The runs whose JSON the writer before the streamed one saved in
// tests/fixtures/ (made from the examples, changed as `change` says, by
// the programs of the commit before the JSON was streamed).
struct FixtureRun {
  const char* fixture;
  const char* exe;
  const char* program;
  const char* example;
  std::function<void(const fs::path& dir)> change;
  int status;
  const char* lc_all = "C";
};

const std::vector<FixtureRun>& FixtureRuns() {
  static const std::vector<FixtureRun> runs = {
      {"ballmap-example.json", BALLMAP_EXE, "ballmap", "ballmap", nullptr, 0},
      {"platewatch-pair-example.json", PLATEWATCH_EXE, "platewatch", "platewatch-pair", nullptr,
       0},
      {"platewatch-chain-example.json", PLATEWATCH_EXE, "platewatch", "platewatch-chain",
       nullptr, 0},
      {"platewatch-pair-example-de.json", PLATEWATCH_EXE, "platewatch", "platewatch-pair",
       nullptr, 0, "de_DE.UTF-8"},
      // Failures: before the measured positions, in the error analysis,
      // before the deviations, in the deviations.
      {"ballmap-without-meas-pos.json", BALLMAP_EXE, "ballmap", "ballmap",
       [](const fs::path& dir) { fs::remove(dir / "MEAS_POS.txt"); }, 1},
      {"ballmap-vector-length-not-a-number.json", BALLMAP_EXE, "ballmap", "ballmap",
       [](const fs::path& dir) { ReplaceLine(dir / "VAR.txt", 21, "O.5"); }, 1},
      {"platewatch-messdata-not-a-number.json", PLATEWATCH_EXE, "platewatch",
       "platewatch-pair",
       [](const fs::path& dir) { ReplaceLine(dir / "MESSDATA.txt", 10, "1,9,29x.14363"); }, 1},
      {"platewatch-nom-not-a-number.json", PLATEWATCH_EXE, "platewatch", "platewatch-pair",
       [](const fs::path& dir) { ReplaceLine(dir / "NOM.txt", 20, "1OO.5"); }, 1},
  };
  return runs;
}

bool NeedsGermanLocale(const FixtureRun& run) { return std::string(run.lc_all) != "C"; }

TEST(ResultFiles, JsonIsValueForValueWhatThePreviousWriterMade) {
  for (const FixtureRun& run : FixtureRuns()) {
    SCOPED_TRACE(run.fixture);
    if (NeedsGermanLocale(run) && !GermanLocaleInstalled()) continue;
    TempDir dir;
    CopyExample(run.example, dir.Path());
    if (run.change) run.change(dir.Path());
    auto result = RunProgram(run.exe, {"--dir", dir.Path(), "--json", dir / "r.json"},
                             {std::string("LC_ALL=") + run.lc_all});
    ASSERT_EQ(result.status, run.status) << result.err;
    const json expected = Fixture(run.fixture);
    const json actual = Comparable(ReadJson(dir / "r.json"), dir.Path());
    std::string differences;
    Differences(expected, actual, "", differences);
    EXPECT_EQ(differences, "");
  }
}

// Checks a CSV against the JSON of the same run with tests/e2e/check_csv.py;
// "" when they agree, the script's findings otherwise.
std::string CsvFaults(const std::string& python, const std::string& program,
                      const fs::path& csv, const fs::path& json_file) {
  auto check = RunProgram(python, {std::string(BALLPLATE_TESTS_DIR) + "/e2e/check_csv.py",
                                   program, csv.native(), json_file.native()});
  if (check.status == 0) return "";
  return "check_csv.py " + std::to_string(check.status) + ":\n" + check.out + check.err;
}

TEST(ResultFiles, CsvReadWithPythonsCsvModuleHoldsTheJsonsValues) {
  const std::string python = FindTool("python3");
  if (python.empty()) GTEST_SKIP() << "python3 is not installed";
  for (const FixtureRun& run : FixtureRuns()) {
    SCOPED_TRACE(run.fixture);
    if (NeedsGermanLocale(run) && !GermanLocaleInstalled()) continue;
    TempDir dir;
    CopyExample(run.example, dir.Path());
    if (run.change) run.change(dir.Path());
    auto result = RunProgram(run.exe, {"--dir", dir.Path(), "--json", dir / "r.json", "--csv",
                                       dir / "r.csv"},
                             {std::string("LC_ALL=") + run.lc_all});
    ASSERT_EQ(result.status, run.status) << result.err;
    EXPECT_EQ(CsvFaults(python, run.program, dir / "r.csv", dir / "r.json"), "");
  }
}

const char* const kPairHeader =
    "i,j,nominal_mm,measured_mm,deviation_um,permitted_um,within,decision,machine,plate,"
    "measured_at,measured_at_source\r\n";
const char* const kSphereHeader =
    "sphere,nominal_x_mm,nominal_y_mm,measured_x_mm,measured_y_mm,form_mm,dev_x_mm,dev_y_mm,"
    "radial_deviation_mm,machine,plate,measured_at,measured_at_source\r\n";

std::vector<std::string> CsvRows(const std::string& csv) {
  std::vector<std::string> rows;
  size_t start = 0;
  while (start < csv.size()) {
    size_t end = csv.find("\r\n", start);
    if (end == std::string::npos) end = csv.size();
    rows.push_back(csv.substr(start, end - start));
    start = end + 2;
  }
  return rows;
}

// The identity columns that end every row: the machine, no plate, the time
// and where it came from (none without MEAS_POS.txt).
const std::string kIdentity = R"(,[^,]+,,(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ,time of MEAS_POS\.txt|,))";

TEST(ResultFiles, CsvAfterAFailureHoldsWhatWasComputed) {
  struct Case {
    const char* name;
    const char* exe;
    const char* example;
    std::function<void(const fs::path&)> change;
    const char* header;
    size_t rows;        // after the header
    std::string shape;  // of each row
  } cases[] = {
      // Platewatch failing before the deviations: the header alone.
      {"messdata not a number", PLATEWATCH_EXE, "platewatch-pair",
       [](const fs::path& dir) { ReplaceLine(dir / "MESSDATA.txt", 10, "1,9,29x.14363"); },
       kPairHeader, 0, ""},
      {"no NOM.txt", PLATEWATCH_EXE, "platewatch-pair",
       [](const fs::path& dir) { fs::remove(dir / "NOM.txt"); }, kPairHeader, 0, ""},
      {"VAR.txt too short", PLATEWATCH_EXE, "platewatch-chain",
       [](const fs::path& dir) { WriteFile(dir / "VAR.txt", Crlf({"0", "2"})); }, kPairHeader,
       0, ""},
      // Ballmap failing at MEAS_POS.txt: the nominal columns only.
      {"no MEAS_POS.txt", BALLMAP_EXE, "ballmap",
       [](const fs::path& dir) { fs::remove(dir / "MEAS_POS.txt"); }, kSphereHeader, 25,
       R"(\d+,[-0-9.e]+,[-0-9.e]+,,,,,,)" + kIdentity},
      {"MEAS_POS.txt not a number", BALLMAP_EXE, "ballmap",
       [](const fs::path& dir) { ReplaceLine(dir / "MEAS_POS.txt", 7, "99.99959;1OO;0;0"); },
       kSphereHeader, 25, R"(\d+,[-0-9.e]+,[-0-9.e]+,,,,,,)" + kIdentity},
      // Ballmap failing in the error analysis: no deviation columns.
      {"vector length not a number", BALLMAP_EXE, "ballmap",
       [](const fs::path& dir) { ReplaceLine(dir / "VAR.txt", 21, "O.5"); }, kSphereHeader, 25,
       R"(\d+(,[-0-9.e]+){5},,,)" + kIdentity},
      // Ballmap failing before the nominal spheres: the header alone.
      {"no nominal file", BALLMAP_EXE, "ballmap",
       [](const fs::path& dir) { fs::remove(dir / "NOMINAL.TXT"); }, kSphereHeader, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    CopyExample(c.example, dir.Path());
    c.change(dir.Path());
    auto result = RunProgram(c.exe, {"--dir", dir.Path(), "--csv", dir / "r.csv", "--json",
                                     dir / "r.json"});
    ASSERT_EQ(result.status, 1) << result.err;
    const std::string csv = dir.Read("r.csv");
    ASSERT_EQ(csv.substr(0, std::string(c.header).size()), c.header) << csv;
    const std::vector<std::string> rows = CsvRows(csv);
    ASSERT_EQ(rows.size(), c.rows + 1) << csv;
    for (size_t k = 1; k < rows.size(); ++k) {
      EXPECT_TRUE(std::regex_match(rows[k], std::regex(c.shape))) << rows[k];
      EXPECT_EQ(rows[k].substr(0, rows[k].find(',')), std::to_string(k));
    }
    // The JSON of the same run: the failure, and the results so far.
    const json doc = ReadJson(dir / "r.json");
    EXPECT_EQ(doc["outcome"], "failure_sheet");
    EXPECT_EQ(doc["exit_status"], 1);
    EXPECT_FALSE(doc["failure"]["message"].get<std::string>().empty());
    EXPECT_NE(result.err.find(doc["failure"]["cause"]["message"].get<std::string>()),
              std::string::npos)
        << result.err;
    if (c.exe == std::string(BALLMAP_EXE)) {
      EXPECT_EQ(doc["results"].value("spheres", json::array()).size(), c.rows);
    } else {
      EXPECT_EQ(doc["results"], json::object());
    }
  }
}

TEST(ResultFiles, CsvWritesAPointUnderAGermanLocale) {
  if (!GermanLocaleInstalled()) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
  for (const char* example : {"platewatch-pair", "ballmap"}) {
    SCOPED_TRACE(example);
    const char* exe = example == std::string("ballmap") ? BALLMAP_EXE : PLATEWATCH_EXE;
    TempDir point, comma;
    CopyExample(example, point.Path());
    CopyExample(example, comma.Path());
    auto in_point = RunProgram(exe, {"--dir", point.Path(), "--csv", point / "r.csv"});
    auto in_comma = RunProgram(exe, {"--dir", comma.Path(), "--csv", comma / "r.csv", "--json",
                                     comma / "r.json"},
                               {"LC_ALL=de_DE.UTF-8"});
    ASSERT_EQ(in_point.status, 0) << in_point.err;
    ASSERT_EQ(in_comma.status, 0) << in_comma.err;
    EXPECT_EQ(ReadJson(comma / "r.json")["decimal_separator"], ",");
    if (exe == std::string(PLATEWATCH_EXE)) {
      EXPECT_EQ(in_comma.out.substr(0, 14), "1 TO 2 = 0,55\n");  // the listing has the comma
    }
    const std::string csv = comma.Read("r.csv");
    EXPECT_EQ(csv, point.Read("r.csv"));  // the same bytes in every locale
    EXPECT_TRUE(std::regex_search(csv, std::regex(R"(\d\.\d)")));
  }
}

TEST(ResultFiles, FolderNamedWithACommaAQuoteAndNonAsciiLetters) {
  const std::string python = FindTool("python3");
  struct Case {
    std::string folder;   // its name as bytes
    std::string in_json;  // how the JSON names it
  } cases[] = {
      {"Prüfung, \"Platte Ä\"", "Prüfung, \"Platte Ä\""},
      // A name that is not UTF-8 is read as Windows-1252, as the page shows it.
      {"Pr\xFC" "fung, \"1\"", "Pr\xC3\xBC" "fung, \"1\""},
  };
  for (const Case& c : cases) {
    for (const char* example : {"ballmap", "platewatch-pair"}) {
      SCOPED_TRACE(std::string(example) + " in " + c.in_json);
      const bool is_ballmap = example == std::string("ballmap");
      TempDir root;
      const fs::path dir = root / c.folder;
      fs::create_directory(dir);
      CopyExample(example, dir);
      const fs::path csv = dir / "Ergebnis, \"ä\".csv";
      const fs::path json_file = dir / "Ergebnis, \"ä\".json";
      // One time for both runs: the CSV's rows name it.
      const std::string when = "2026-03-01T08:30:00Z";
      auto result = RunProgram(is_ballmap ? BALLMAP_EXE : PLATEWATCH_EXE,
                               {"--dir", dir, "--csv", csv, "--json", json_file, "--measured-at",
                                when});
      ASSERT_EQ(result.status, 0) << result.err;
      const json doc = ReadJson(json_file);
      EXPECT_EQ(doc["folder"], (root.Path() / c.in_json).native());
      for (const json& input : doc["inputs"]) {
        EXPECT_EQ(input["path"], (root.Path() / c.in_json / input["name"].get<std::string>()).native());
      }
      EXPECT_TRUE(doc["failure"].is_null());
      // The CSV is that of the example in a plain folder.
      TempDir plain;
      CopyExample(example, plain.Path());
      ASSERT_EQ(RunProgram(is_ballmap ? BALLMAP_EXE : PLATEWATCH_EXE,
                           {"--dir", plain.Path(), "--csv", plain / "r.csv", "--measured-at", when})
                    .status,
                0);
      EXPECT_EQ(ReadFile(csv), plain.Read("r.csv"));
      if (!python.empty()) {
        EXPECT_EQ(CsvFaults(python, is_ballmap ? "ballmap" : "platewatch", csv, json_file), "");
      }
    }
  }
}

// A pair-mode folder of `n` spheres on a square grid over a plate of 400 mm,
// measured by a machine with a small scale error and a probing scatter of a
// micrometre or so: a few pairs fall outside A + L/K.
void WritePairFolder(const fs::path& dir, int n) {
  const int columns = static_cast<int>(std::ceil(std::sqrt(n)));
  const double pitch = 400.0 / (columns - 1);
  std::mt19937 random(7);
  std::uniform_real_distribution<double> offset(-0.002, 0.002), scatter(-0.0015, 0.0015);
  std::vector<std::pair<double, double>> spheres;
  for (int k = 0; k < n; ++k) {
    spheres.emplace_back((k % columns) * pitch + offset(random), (k / columns) * pitch + offset(random));
  }
  std::string nominal, measured = "MESSDATA\r\nI,J,DIST\r\n";
  nominal.reserve(static_cast<size_t>(n) * n * 6);
  measured.reserve(static_cast<size_t>(n) * n * 10);
  char line[64];
  for (int i = 0; i < n; ++i) {
    for (int j = i + 1; j < n; ++j) {
      const double length = std::hypot(spheres[j].first - spheres[i].first,
                                       spheres[j].second - spheres[i].second);
      nominal.append(line, static_cast<size_t>(std::snprintf(line, sizeof line, "%.5f\r\n", length)));
      const double found = length * (1 + 2.5e-6) + scatter(random);
      measured.append(line, static_cast<size_t>(std::snprintf(line, sizeof line, "%d,%d,%.5f\r\n",
                                                              i + 1, j + 1, found)));
    }
  }
  WriteFile(dir / "VAR.txt", VarText({{2, std::to_string(n)}, {13, "1.5"}, {14, "400"},
                                      {20, ""}, {21, "1.2"}}));
  WriteFile(dir / "NOM.txt", nominal);
  WriteFile(dir / "MESSDATA.txt", measured);
}

// Reads the results of a platewatch JSON without holding it: each pair is
// handed to `on_pair` as it is read, and the counts are kept.
class PairsReader : public nlohmann::json_sax<json> {
 public:
  struct Pair {
    int64_t i = 0, j = 0;
    double nominal = NAN, measured = NAN, deviation = NAN, permitted = NAN;
    std::string deviation_text;
    int within = -1;  // 0, 1, or -1 for null
  };
  explicit PairsReader(std::function<void(size_t, const Pair&)> on_pair)
      : on_pair_(std::move(on_pair)) {}

  uint64_t pair_count = 0, pairs_within = 0, pairs_outside = 0;
  size_t pairs_read = 0, outside_entries = 0;
  std::string error;

  bool null() override { return Value(NAN); }
  bool boolean(bool value) override {
    if (InPair() && key_ == "within") pair_.within = value;
    return true;
  }
  bool number_integer(number_integer_t value) override { return Value(static_cast<double>(value), value); }
  bool number_unsigned(number_unsigned_t value) override {
    if (Depth() == 2) {
      if (key_ == "pair_count") pair_count = value;
      if (key_ == "pairs_within") pairs_within = value;
      if (key_ == "pairs_outside") pairs_outside = value;
    }
    return Value(static_cast<double>(value), static_cast<int64_t>(value));
  }
  bool number_float(number_float_t value, const string_t&) override { return Value(value); }
  bool string(string_t& value) override {
    if (InPair() && key_ == "deviation_text") pair_.deviation_text = value;
    return true;
  }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    if (Depth() == 3 && InArray("outside")) ++outside_entries;
    stack_.push_back({key_, false});
    if (InPair()) pair_ = Pair{};
    return true;
  }
  bool end_object() override {
    if (InPair()) on_pair_(pairs_read++, pair_);
    stack_.pop_back();
    key_ = stack_.empty() ? "" : stack_.back().key;
    return true;
  }
  bool start_array(std::size_t) override {
    stack_.push_back({key_, true});
    return true;
  }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool key(string_t& value) override {
    key_ = value;
    return true;
  }
  bool parse_error(std::size_t at, const std::string&, const nlohmann::detail::exception& e) override {
    error = "at byte " + std::to_string(at) + ": " + e.what();
    return false;
  }

 private:
  struct Level {
    std::string key;  // the key that holds this level
    bool array;
  };
  size_t Depth() const { return stack_.size(); }
  bool InArray(const char* key) const {
    return Depth() == 3 && stack_[2].array && stack_[2].key == key && stack_[1].key == "results";
  }
  bool InPair() const {
    return Depth() == 4 && stack_[2].array && stack_[2].key == "pairs" && stack_[1].key == "results";
  }
  bool Value(double value, int64_t whole = 0) {
    if (!InPair()) return true;
    if (key_ == "i") pair_.i = whole;
    if (key_ == "j") pair_.j = whole;
    if (key_ == "nominal_mm") pair_.nominal = value;
    if (key_ == "measured_mm") pair_.measured = value;
    if (key_ == "deviation_um") pair_.deviation = value;
    if (key_ == "permitted_um") pair_.permitted = value;
    return true;
  }

  std::function<void(size_t, const Pair&)> on_pair_;
  std::vector<Level> stack_;
  std::string key_;
  Pair pair_;
};

// A pointer into a text, of a type of this file's own: nlohmann-json's parser
// made for it is compiled with this file's options (tests/CMakeLists.txt),
// not shared with the unoptimised copies of the other tests.
struct TextIterator {
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;
  const char* at = nullptr;
  reference operator*() const { return *at; }
  TextIterator& operator++() {
    ++at;
    return *this;
  }
  TextIterator operator++(int) { return TextIterator{at++}; }
  bool operator==(const TextIterator& other) const { return at == other.at; }
  bool operator!=(const TextIterator& other) const { return at != other.at; }
};

// The next line of `text` from `at` (without its end), moving `at` past it.
std::string_view NextLine(std::string_view text, size_t& at, std::string_view end) {
  const size_t stop = text.find(end, at);
  std::string_view line = text.substr(at, stop == std::string_view::npos ? text.npos : stop - at);
  at = stop == std::string_view::npos ? text.size() : stop + end.size();
  return line;
}

template <typename T>
bool ReadNumber(std::string_view text, T& value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

TEST(ResultFiles, HalfAMillionPairsAgreeInJsonCsvAndListing) {
  constexpr int kSpheres = 1000;
  constexpr size_t kPairs = kSpheres * (kSpheres - 1) / 2;
  TempDir dir;
  WritePairFolder(dir.Path(), kSpheres);
  auto result = RunProgram(PLATEWATCH_EXE, {"--dir", dir.Path(), "--json", dir / "r.json", "--csv",
                                            dir / "r.csv", "--summary"});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string csv = dir.Read("r.csv");
  const std::string_view listing = result.out;
  size_t csv_at = 0, listing_at = 0;
  ASSERT_EQ(std::string(NextLine(csv, csv_at, "\r\n")) + "\r\n", kPairHeader);

  size_t faults = 0, within = 0;
  auto fault = [&](size_t k, const std::string& what) {
    if (++faults <= 10) ADD_FAILURE() << "pair " << k << ": " << what;
  };
  PairsReader reader([&](size_t k, const PairsReader::Pair& pair) {
    // The pairs come in the order (1,2), (1,3), ..., (999,1000).
    const int64_t i = pair.i, j = pair.j;
    if (k == 0 && (i != 1 || j != 2)) fault(k, "the first pair is not 1 TO 2");
    within += pair.within == 1;
    const std::string pair_name = std::to_string(i) + " TO " + std::to_string(j);
    const std::string_view listed = NextLine(listing, listing_at, "\n");
    if (listed != pair_name + " = " + pair.deviation_text) {
      fault(k, "listed \"" + std::string(listed) + "\", the JSON has " + pair_name + " = " +
                   pair.deviation_text);
    }
    const std::string row(NextLine(csv, csv_at, "\r\n"));
    std::vector<std::string_view> fields;
    for (size_t at = 0; at <= row.size();) {
      const size_t comma = std::min(row.find(',', at), row.size());
      fields.push_back(std::string_view(row).substr(at, comma - at));
      at = comma + 1;
    }
    int64_t row_i = 0, row_j = 0;
    double nominal = 0, measured = 0, permitted = 0;
    float deviation = 0;
    if (fields.size() != 12 || !ReadNumber(fields[0], row_i) || !ReadNumber(fields[1], row_j) ||
        !ReadNumber(fields[2], nominal) || !ReadNumber(fields[3], measured) ||
        !ReadNumber(fields[4], deviation) || !ReadNumber(fields[5], permitted)) {
      fault(k, "CSV row \"" + row + "\"");
      return;
    }
    if (row_i != i || row_j != j || nominal != pair.nominal || measured != pair.measured ||
        deviation != static_cast<float>(pair.deviation) || permitted != pair.permitted ||
        fields[6] != (pair.within == 1 ? "true" : "false") ||
        fields[7] != (pair.within == 1 ? "conforms" : "does-not-conform")) {
      fault(k, "CSV row \"" + row + "\" differs from the JSON's pair " + pair_name);
    }
  });
  const std::string text = dir.Read("r.json");
  ASSERT_TRUE(json::sax_parse(TextIterator{text.data()}, TextIterator{text.data() + text.size()},
                              &reader))
      << reader.error;
  EXPECT_EQ(faults, 0u);
  EXPECT_EQ(reader.pair_count, kPairs);
  EXPECT_EQ(reader.pairs_read, kPairs);
  EXPECT_EQ(reader.pairs_within + reader.pairs_outside, kPairs);
  EXPECT_EQ(reader.pairs_within, within);
  EXPECT_EQ(reader.outside_entries, reader.pairs_outside);
  EXPECT_GT(reader.pairs_outside, 0u);  // the folder is made to have some
  EXPECT_EQ(csv_at, csv.size()) << "CSV rows beyond the JSON's pairs";
  EXPECT_EQ(listing_at, listing.size()) << "listing lines beyond the JSON's pairs";
  EXPECT_NE(result.err.find(std::to_string(kPairs) + " pairs: " + std::to_string(within) +
                            " within"),
            std::string::npos)
      << result.err;
}

// The pixels of a PNG file as Cairo reads them (ARGB32 or RGB24).
struct Image {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;  // 0xRRGGBB, row after row
  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

Image ReadPng(const fs::path& path) {
  Image image;
  cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
    // Drawn onto white, so that a transparent background reads as paper.
    image.width = cairo_image_surface_get_width(surface);
    image.height = cairo_image_surface_get_height(surface);
    cairo_surface_t* flat = cairo_image_surface_create(CAIRO_FORMAT_RGB24, image.width, image.height);
    cairo_t* cr = cairo_create(flat);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(flat);
    const unsigned char* data = cairo_image_surface_get_data(flat);
    const int stride = cairo_image_surface_get_stride(flat);
    for (int y = 0; y < image.height; ++y) {
      const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
      for (int x = 0; x < image.width; ++x) image.pixels.push_back(row[x] & 0xFFFFFF);
    }
    cairo_surface_destroy(flat);
  }
  cairo_surface_destroy(surface);
  return image;
}

// Whether the pixel is of the hue of a channel (0 red, 1 green, 2 blue) as
// the page's #c80000 marks and #00c800 lines are, anti-aliased edges down to
// about half their strength included.
bool OfHue(uint32_t rgb, int channel) {
  const int value[3] = {static_cast<int>(rgb >> 16 & 255), static_cast<int>(rgb >> 8 & 255),
                        static_cast<int>(rgb & 255)};
  int others = 0;
  for (int c = 0; c < 3; ++c) {
    if (c != channel) others = std::max(others, value[c]);
  }
  return value[channel] >= 150 && others <= 128 && value[channel] - others >= 80;
}

// The share of the pixels of hue `channel` in `a` that have one of that hue
// in `b` within one pixel; how many `a` has.
std::pair<double, size_t> NearShare(const Image& a, const Image& b, int channel) {
  size_t count = 0, near = 0;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      if (!OfHue(a.At(x, y), channel)) continue;
      ++count;
      bool found = false;
      for (int dy = -1; dy <= 1 && !found; ++dy) {
        for (int dx = -1; dx <= 1 && !found; ++dx) {
          const int nx = x + dx, ny = y + dy;
          found = nx >= 0 && ny >= 0 && nx < b.width && ny < b.height && OfHue(b.At(nx, ny), channel);
        }
      }
      near += found;
    }
  }
  return {count == 0 ? 0.0 : static_cast<double>(near) / static_cast<double>(count), count};
}

// The pixels of a 24-bit bottom-up bitmap file; 0 x 0 when it is not one.
Image ReadBmp(const fs::path& path) {
  const std::string bytes = ReadFile(path);
  Image image;
  const testing::BmpInfo info = testing::ReadBmpInfo(bytes);
  if (!info.valid || info.bits != 24 || info.width <= 0 || info.height <= 0) return image;
  auto byte = [&](size_t at) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])); };
  const size_t offset = byte(10) | byte(11) << 8 | byte(12) << 16 | byte(13) << 24;
  const size_t row_size = (3 * static_cast<size_t>(info.width) + 3) / 4 * 4;
  if (offset + row_size * static_cast<size_t>(info.height) > bytes.size()) return image;
  image.width = info.width;
  image.height = info.height;
  for (int y = 0; y < image.height; ++y) {
    const size_t row = offset + static_cast<size_t>(image.height - 1 - y) * row_size;
    for (int x = 0; x < image.width; ++x) {
      const size_t at = row + 3 * static_cast<size_t>(x);
      image.pixels.push_back(byte(at + 2) << 16 | byte(at + 1) << 8 | byte(at));
    }
  }
  return image;
}

TEST(ResultFiles, PngHoldsTheBitmapsPixels) {
  const struct {
    const char* example;
    const char* program;
    const char* bitmap;
  } kRuns[] = {{"ballmap", BALLMAP_EXE, "FehlerAnalyse.bmp"},
               {"platewatch-pair", PLATEWATCH_EXE, "Graphic.bmp"}};
  for (const auto& run : kRuns) {
    SCOPED_TRACE(run.example);
    TempDir dir;
    CopyExample(run.example, dir.Path());
    auto result = RunProgram(run.program, {"--dir", dir.Path(), "--png", dir / "page.png"});
    ASSERT_EQ(result.status, 0) << result.err;
    const Image bitmap = ReadBmp(dir / run.bitmap), png = ReadPng(dir / "page.png");
    ASSERT_GT(bitmap.width, 0) << "the bitmap cannot be read";
    ASSERT_EQ(png.width, bitmap.width);
    ASSERT_EQ(png.height, bitmap.height);
    size_t differ = 0, first = 0;
    for (size_t i = 0; i < png.pixels.size(); ++i) {
      if (png.pixels[i] != bitmap.pixels[i] && differ++ == 0) first = i;
    }
    EXPECT_EQ(differ, 0u) << "first at x " << first % png.width << ", y " << first / png.width;
  }
}

TEST(ResultFiles, PdfAndSvgPagesShowTheBitmapsMarks) {
  const std::string pdftoppm = FindTool("pdftoppm"), rsvg = FindTool("rsvg-convert");
  ASSERT_FALSE(pdftoppm.empty()) << "pdftoppm (poppler-utils) is missing";
  ASSERT_FALSE(rsvg.empty()) << "rsvg-convert (librsvg2-bin) is missing";
  TempDir dir;
  CopyExample("platewatch-pair", dir.Path());
  auto result = RunProgram(PLATEWATCH_EXE, {"--dir", dir.Path(), "--png", dir / "page.png", "--pdf",
                                            dir / "page.pdf", "--svg", dir / "page.svg"});
  ASSERT_EQ(result.status, 0) << result.err;
  const Image bitmap = ReadPng(dir / "page.png");
  ASSERT_EQ(bitmap.width, 1059);  // the bitmap's size at 96 dpi
  ASSERT_EQ(bitmap.height, 529);
  const std::string width = std::to_string(bitmap.width), height = std::to_string(bitmap.height);

  auto pdf = RunProgram(pdftoppm, {"-r", "96", "-scale-to-x", width, "-scale-to-y", height, "-png",
                                   "-singlefile", (dir / "page.pdf").native(), (dir / "pdf").native()});
  ASSERT_EQ(pdf.status, 0) << pdf.err;
  auto svg = RunProgram(rsvg, {"-w", width, "-h", height, "-o", (dir / "svg.png").native(),
                               (dir / "page.svg").native()});
  ASSERT_EQ(svg.status, 0) << svg.err;

  for (const char* rendered : {"pdf.png", "svg.png"}) {
    SCOPED_TRACE(rendered);
    const Image page = ReadPng(dir / rendered);
    ASSERT_EQ(page.width, bitmap.width);
    ASSERT_EQ(page.height, bitmap.height);
    for (int channel : {0, 1}) {  // the red marks, the green limit lines
      SCOPED_TRACE(channel == 0 ? "red" : "green");
      const auto [bitmap_share, bitmap_count] = NearShare(bitmap, page, channel);
      const auto [page_share, page_count] = NearShare(page, bitmap, channel);
      EXPECT_GT(bitmap_count, 100u);
      EXPECT_GT(page_count, 100u);
      EXPECT_GE(bitmap_share, 0.99) << "of " << bitmap_count << " in the bitmap";
      EXPECT_GE(page_share, 0.99) << "of " << page_count << " on the rendered page";
    }
  }
}

TEST(ResultFiles, PdfOfHalfAMillionMarksRenders) {
  const std::string pdftoppm = FindTool("pdftoppm");
  ASSERT_FALSE(pdftoppm.empty()) << "pdftoppm (poppler-utils) is missing";
  TempDir dir;
  WritePairFolder(dir.Path(), 1000);
  auto result = RunProgram(PLATEWATCH_EXE, {"--dir", dir.Path(), "--pdf", dir / "page.pdf"});
  ASSERT_EQ(result.status, 0) << result.err;
  auto render = RunProgram(pdftoppm, {"-r", "72", "-aa", "no", "-aaVector", "no", "-png", "-singlefile",
                                      (dir / "page.pdf").native(), (dir / "pdf").native()});
  ASSERT_EQ(render.status, 0) << render.err;
  RecordProperty("platewatch_seconds", std::to_string(result.seconds));
  RecordProperty("pdftoppm_seconds", std::to_string(render.seconds));
  std::printf("platewatch --pdf: %.2f s, pdftoppm -r 72: %.2f s\n", result.seconds,
              render.seconds);
  const Image page = ReadPng(dir / "pdf.png");
  EXPECT_NEAR(page.width, 794.2, 1);  // 280.19 mm x 139.96 mm at 72 dpi
  EXPECT_NEAR(page.height, 396.7, 1);
  size_t red = 0;
  for (uint32_t rgb : page.pixels) red += OfHue(rgb, 0);
  EXPECT_GT(red, 1000u);  // the marks are drawn
}

}  // namespace
}  // namespace ballplate
