#include "result_outputs.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <fstream>

#include "cairo_renderer.h"
#include "svg_file.h"

#ifndef BALLPLATE_VERSION
#define BALLPLATE_VERSION "0.0.0"
#endif

namespace ballplate {
namespace {

std::string UtcNow() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

const char* OutcomeName(int status) {
  switch (status) {
    case kReportSaved: return "report";
    case kSheetSaved: return "failure_sheet";
    default: return "nothing_saved";
  }
}

}  // namespace

nlohmann::json ResultDocument(const RunEnd& end) {
  nlohmann::json inputs = nlohmann::json::array();
  for (const InputRecord& input : end.folder.Inputs()) {
    inputs.push_back({{"name", input.name}, {"path", input.path.native()}, {"sha256", input.sha256}});
  }
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::absolute(end.folder.Dir(), ec);
  nlohmann::json document = {
      {"program", end.program},
      {"version", BALLPLATE_VERSION},
      {"run_time", UtcNow()},
      {"folder", folder.native()},
      {"inputs", inputs},
      {"decimal_separator", std::string(1, end.decimal_mark)},
      {"outcome", OutcomeName(end.status)},
      {"exit_status", end.status},
      {"failure", nullptr},
      {"results", end.results.json},
  };
  if (end.status != kReportSaved) {
    document["failure"] = {{"message", end.failure_message}, {"cause", end.cause}};
  }
  return document;
}

bool WriteExtraOutputs(const RunOptions& options, const RunEnd& end) {
  const char* program = end.program.c_str();
  if (options.summary) {
    for (const std::string& line : end.results.summary) {
      std::fprintf(stderr, "%s: %s\n", program, line.c_str());
    }
  }
  bool page_saved = end.status == kReportSaved || end.status == kSheetSaved;
  bool ok = true;
  auto write = [&](const std::optional<std::filesystem::path>& path, const char* option,
                   auto make_bytes) {
    if (!path) return;
    try {
      SaveAtomically(*path, make_bytes(), path->native());
    } catch (const std::exception& error) {
      std::fprintf(stderr, "%s: %s %s could not be written: %s\n", program, option,
                   path->c_str(), error.what());
      ok = false;
    }
  };
  if (page_saved) {
    write(options.pdf_file, "--pdf", [&] { return RenderPdf(end.canvas); });
    write(options.svg_file, "--svg", [&] { return SvgOf(end.canvas); });
    write(options.png_file, "--png", [&] { return RenderPng(end.canvas, options.dpi); });
  }
  write(options.json_file, "--json",
        [&] {
          // Texts from the input files are Windows-1252 and causes quote them
          // as written: bytes that are not UTF-8 become U+FFFD.
          return ResultDocument(end)
                     .dump(2, ' ', false, nlohmann::json::error_handler_t::replace) +
                 "\n";
        });
  return ok;
}

void WriteRecord(const RunOptions& options, const std::string& program, const Canvas& canvas) {
  if (!options.record_file) return;
  std::ofstream out(*options.record_file, std::ios::binary | std::ios::trunc);
  out << canvas.ToText();
  if (!out) {
    std::fprintf(stderr, "%s: cannot write %s\n", program.c_str(), options.record_file->c_str());
  }
}

}  // namespace ballplate
