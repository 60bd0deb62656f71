// A whole evaluation run on a folder made from the fuzz input: the input is
// cut at kPartSeparator into the program's files, in the order given; a file
// whose part is missing is absent from the folder.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "evaluation_run.h"
#include "fuzz_input.h"

namespace ballplate::fuzz {

inline constexpr std::string_view kPartSeparator = "~~~\n";

class RunFolder {
 public:
  // The folder is made once per process and reused by every input.
  static RunFolder& Get() {
    static RunFolder folder;
    return folder;
  }

  // Runs the program `run` on the files named `names`, made from `input`, and checks
  // what every run must give: a report or a failure sheet (exit status 0 or
  // 1), the bitmap and the further outputs in place, no temporary file left
  // and nothing else written.
  void Run(std::string_view input, const std::vector<std::string>& names,
           const ReportLayout& layout, ProgramRun&& run) {
    std::vector<std::string_view> parts = SplitParts(input, kPartSeparator, names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      std::filesystem::path path = dir_ / names[i];
      if (i < parts.size()) {
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(parts[i].data(), static_cast<std::streamsize>(parts[i].size()));
      } else {
        std::filesystem::remove(path);
      }
    }
    // The decimal comma on every other input length, when the machine has a
    // German locale (otherwise it counts as a point locale).
    setenv("LC_ALL", input.size() % 2 == 1 ? "de_DE.UTF-8" : "C", 1);

    RunOptions options;
    options.dir = dir_;
    options.dpi = 10;  // the smallest bitmap: the run's logic, not its pixels, is fuzzed
    options.listing = listing_;
    options.record_file = dir_ / "record.txt";
    options.json_file = dir_ / "results.json";
    options.svg_file = dir_ / "page.svg";
    int status = RunEvaluation(layout, options, run);
    if (status != kReportSaved && status != kSheetSaved) {
      std::fprintf(stderr, "exit status %d: a run on readable files must save a bitmap\n", status);
      std::abort();
    }

    std::set<std::string> expected(names.begin(), names.end());
    for (const char* output : {"record.txt", "results.json", "page.svg"}) expected.insert(output);
    expected.insert(status == kReportSaved ? layout.report_file : layout.sheet_file);
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      found.insert(entry.path().filename().string());
    }
    for (const std::string& name : found) {
      if (!expected.count(name)) {
        std::fprintf(stderr, "unexpected file %s in the folder\n", name.c_str());
        std::abort();
      }
    }
    const std::string bitmap = status == kReportSaved ? layout.report_file : layout.sheet_file;
    for (const std::string& output : {std::string("results.json"), std::string("page.svg"), bitmap}) {
      if (!found.count(output)) {
        std::fprintf(stderr, "%s is missing\n", output.c_str());
        std::abort();
      }
    }
  }

 private:
  RunFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ballplate-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    dir_ = pattern;
    listing_ = std::fopen("/dev/null", "w");
    if (listing_ == nullptr) std::abort();
  }
  ~RunFolder() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    std::fclose(listing_);
  }

  std::filesystem::path dir_;
  std::FILE* listing_ = nullptr;
};

}  // namespace ballplate::fuzz
