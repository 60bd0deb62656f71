/*
 * Builds the JSON record of a run and writes the optional output files. ResultDocument gathers
 * provenance from the evaluation (folder, input hashes, decimal separator), names the outcome from
 * the exit status and fills in the failure unless the status is kReportSaved. WriteExtraOutputs
 * prints the summary to stderr when asked. It writes PDF, SVG and PNG only after a page was saved,
 * and the JSON file whatever the status. A file that fails is reported and makes the result false,
 * while the other files are still written.
 */
#include "result_outputs.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>

#include "cairo_renderer.h"
#include "eval_folder.h"
#include "svg_file.h"

#ifndef BALLPLATE_VERSION
// Used when the build does not define BALLPLATE_VERSION, so the JSON "version" field always has a
// value.
#define BALLPLATE_VERSION "0.0.0"
#endif

namespace ballplate {
namespace {

// UTC to the second in the form YYYY-MM-DDTHH:MM:SSZ: 20 characters plus the terminator, well
// within the 32-byte buffer.
std::string UtcNow() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// Any status other than the two that save a page is reported as nothing_saved.
const char* OutcomeName(int status) {
  switch (status) {
    case kReportSaved: return "report";
    case kSheetSaved: return "failure_sheet";
    default: return "nothing_saved";
  }
}

}  // namespace

nlohmann::json ResultDocument(const Evaluation& evaluation, int status, const std::string& cause) {
  nlohmann::json inputs = nlohmann::json::array();
  for (const InputRecord& input : evaluation.folder.Inputs()) {
    inputs.push_back({{"name", input.name}, {"path", input.path.native()}, {"sha256", input.sha256}});
  }
  std::error_code ec;
  // The non-throwing overload of absolute, so that a folder that cannot be made absolute does not
  // stop the document from being built.
  std::filesystem::path folder = std::filesystem::absolute(evaluation.folder.Dir(), ec);
  // "failure" starts as null so that the key is present in every document; the decimal separator
  // is written as a one-character string.
  nlohmann::json document = {
      {"program", evaluation.layout.program},
      {"version", BALLPLATE_VERSION},
      {"run_time", UtcNow()},
      {"folder", folder.native()},
      {"inputs", inputs},
      {"decimal_separator", std::string(1, evaluation.separator.DecSep)},
      {"outcome", OutcomeName(status)},
      {"exit_status", status},
      {"failure", nullptr},
      {"results", evaluation.results},
  };
  // A saved failure sheet still counts as a failure here, so it carries message and cause as well.
  if (status != kReportSaved) {
    document["failure"] = {{"message", evaluation.ErrText}, {"cause", cause}};
  }
  return document;
}

bool WriteExtraOutputs(const Evaluation& evaluation, int status, const std::string& cause) {
  const RunOptions& options = evaluation.options;
  const char* program = evaluation.layout.program.c_str();
  if (options.summary) {
    for (const std::string& line : evaluation.summary) std::fprintf(stderr, "%s: %s\n", program, line.c_str());
  }
  bool page_saved = status == kReportSaved || status == kSheetSaved;
  bool ok = true;
  // make_bytes runs only when the option's path is set, so no format is rendered unless asked for;
  // errors from rendering and from saving are caught alike.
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
  // The page formats are drawn from the canvas, so they are written only when a report or failure
  // sheet was saved.
  if (page_saved) {
    write(options.pdf_file, "--pdf", [&] { return RenderPdf(evaluation.canvas); });
    write(options.svg_file, "--svg", [&] { return SvgOf(evaluation.canvas); });
    write(options.png_file, "--png", [&] { return RenderPng(evaluation.canvas, options.dpi); });
  }
  // Written for every status, so a run that saved nothing still leaves its record and failure
  // cause.
  write(options.json_file, "--json",
        [&] {
          // Texts from the input files are Windows-1252 and causes quote them
          // as written: bytes that are not UTF-8 become U+FFFD.
          return ResultDocument(evaluation, status, cause)
                     .dump(2, ' ', false, nlohmann::json::error_handler_t::replace) +
                 "\n";
        });
  // False when any requested file failed; the files that could be written stay written.
  return ok;
}

}  // namespace ballplate
