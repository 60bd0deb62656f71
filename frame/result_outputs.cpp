#include "result_outputs.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <new>

#include "cairo_renderer.h"
#include "eval_error.h"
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

// "--pdf x.pdf could not be written: ...", or for the listing "the listing
// on standard output could not be written: ...".
void Report(const RunEnd& end, const OutputFailure& failure) {
  const bool option = failure.option.rfind("--", 0) == 0;
  std::fprintf(stderr, option ? "%s: %s %s could not be written: %s\n"
                              : "%s: the %s on %s could not be written: %s\n",
               end.program.c_str(), failure.option.c_str(), Printable(failure.path).c_str(),
               Printable(failure.cause).c_str());
}

}  // namespace

int FinalStatus(int status, bool further_output_failed) {
  const bool bitmap_saved = status == kReportSaved || status == kSheetSaved;
  return further_output_failed && bitmap_saved ? kFurtherOutputFailed : status;
}

nlohmann::json ResultDocument(RunEnd& end) {
  nlohmann::json inputs = nlohmann::json::array();
  for (const InputRecord& input : end.folder.Inputs()) {
    inputs.push_back({{"name", input.name}, {"path", input.path.native()}, {"sha256", input.sha256}});
  }
  nlohmann::json failed = nlohmann::json::array();
  for (const OutputFailure& failure : end.failures) {
    failed.push_back({{"option", failure.option}, {"path", failure.path}, {"cause", failure.cause}});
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
      {"exit_status", FinalStatus(end.status, !end.failures.empty())},
      {"failure", nullptr},
      {"failed_outputs", failed},
  };
  if (end.status != kReportSaved) {
    document["failure"] = {{"message", end.failure_message}, {"cause", end.cause}};
  }
  // Moved, not copied: a large run's results are most of the memory it has.
  document["results"] = std::move(end.results.json);
  return document;
}

int WriteExtraOutputs(const RunOptions& options, RunEnd& end) {
  const char* program = end.program.c_str();
  for (const OutputFailure& failure : end.failures) Report(end, failure);
  if (options.summary) {
    for (const std::string& line : end.results.summary) {
      std::fprintf(stderr, "%s: %s\n", program, line.c_str());
    }
  }
  const bool page_saved = end.status == kReportSaved || end.status == kSheetSaved;
  auto write = [&](const std::optional<std::filesystem::path>& path, const char* option,
                   auto make_bytes) {
    if (!path) return;
    try {
      SaveAtomically(*path, make_bytes(), path->native());
    } catch (const std::bad_alloc&) {
      end.failures.push_back({option, path->native(), "out of memory"});
      Report(end, end.failures.back());
    } catch (const std::exception& error) {
      end.failures.push_back({option, path->native(), error.what()});
      Report(end, end.failures.back());
    }
  };
  if (page_saved) {
    write(options.pdf_file, "--pdf", [&] { return RenderPdf(end.canvas); });
    write(options.svg_file, "--svg", [&] { return SvgOf(end.canvas); });
    write(options.png_file, "--png", [&] { return RenderPng(end.canvas, options.dpi); });
  }
  if (end.page_painted) {
    write(options.record_file, "--record", [&] { return end.canvas.ToText(); });
  }
  write(options.json_file, "--json",
        [&] {
          // Texts from the input files are Windows-1252 and causes quote them
          // as written: bytes that are not UTF-8 become U+FFFD.
          return ResultDocument(end).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) +
                 "\n";
        });
  return FinalStatus(end.status, !end.failures.empty());
}

}  // namespace ballplate
