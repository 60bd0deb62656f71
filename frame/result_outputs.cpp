/*
 * Writes what a run leaves besides its bitmap: the further output files, the history record and
 * the JSON result document, reporting each failure on stderr. WriteExtraOutputs drives everything.
 * It reports the failures already in end.failures and prints the summary. It then saves each task
 * from FileTasks, then the history, and the JSON last, adding each new failure to end.failures.
 * The JSON reads end.failures to state the final status, so it must follow every other output.
 * FinalStatus turns a saved bitmap plus any output failure into kFurtherOutputFailed.
 */
#include "result_outputs.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <future>
#include <new>
#include <optional>
#include <system_error>
#include <vector>

#include "cairo_renderer.h"
#include "check_history.h"
#include "command_line.h"
#include "csv_writer.h"
#include "eval_error.h"
#include "page_annotation.h"
#include "png_file.h"
#include "svg_file.h"
#include "version.h"

namespace ballplate {
namespace {

std::string UtcNow() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  // The buffer holds the 20 characters of "YYYY-MM-DDTHH:MM:SSZ" plus the terminator.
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
  // A name starting with "--" is an option. Any other name, such as "listing", takes the second
  // form, where the path names where it went, such as "standard output".
  const bool option = failure.option.rfind("--", 0) == 0;
  std::fprintf(stderr, option ? "%s: %s %s could not be written: %s\n"
                              : "%s: the %s on %s could not be written: %s\n",
               end.program.c_str(), failure.option.c_str(), Printable(failure.path).c_str(),
               Printable(failure.cause).c_str());
}

// The cause of a failure in its pieces; null for what is not known.
void WriteCause(JsonWriter& json, const Cause& cause) {
  json.StartObject();
  json.Key("field");
  // A field or line of zero or less, an empty file name and an absent text are all written as
  // null.
  cause.field > 0 ? json.Int(cause.field) : json.Null();
  json.Key("file");
  cause.file.empty() ? json.Null() : json.String(cause.file);
  json.Key("line");
  cause.line > 0 ? json.Int(cause.line) : json.Null();
  json.StringField("message", cause.message);
  json.Key("text");
  cause.text ? json.String(*cause.text) : json.Null();
  json.EndObject();
}

}  // namespace

int FinalStatus(int status, bool further_output_failed) {
  const bool bitmap_saved = status == kReportSaved || status == kSheetSaved;
  // Only a saved bitmap can turn into kFurtherOutputFailed. For example, kReportSaved with a
  // failed --csv gives kFurtherOutputFailed, while kNothingSaved stays kNothingSaved whatever else
  // failed.
  return further_output_failed && bitmap_saved ? kFurtherOutputFailed : status;
}

void WriteResultDocument(JsonWriter& json, const RunEnd& end) {
  std::error_code ec;
  // On error, absolute returns an empty path, so the folder field is then an empty string.
  const std::filesystem::path folder = std::filesystem::absolute(end.folder.Dir(), ec);
  // Keys are written in alphabetical order in every object of the document.
  json.StartObject();
  json.StringField("decimal_separator", std::string(1, end.decimal_mark));
  // Computed from the failures as they stand now, which is why the JSON is saved after every other
  // output.
  json.IntField("exit_status", FinalStatus(end.status, !end.failures.empty()));
  json.Key("failed_outputs");
  json.StartArray();
  for (const OutputFailure& failure : end.failures) {
    json.StartObject();
    json.StringField("cause", failure.cause);
    json.StringField("option", failure.option);
    json.StringField("path", failure.path);
    json.EndObject();
  }
  json.EndArray();
  json.Key("failure");
  // failure is null only when the report was saved. A failure sheet or nothing saved gives an
  // object holding the cause's parts and the message.
  if (end.status == kReportSaved) {
    json.Null();
  } else {
    json.StartObject();
    json.Key("cause");
    WriteCause(json, end.cause_detail);
    json.StringField("message", end.failure_message);
    json.EndObject();
  }
  json.StringField("folder", folder.native());
  json.Key("inputs");
  json.StartArray();
  for (const InputRecord& input : end.folder.Inputs()) {
    json.StartObject();
    json.StringField("name", input.name);
    json.StringField("path", std::filesystem::absolute(input.path, ec).native());
    json.StringField("sha256", input.sha256);
    json.EndObject();
  }
  json.EndArray();
  json.StringField("outcome", OutcomeName(end.status));
  json.StringField("program", end.program);
  json.Key("results");
  // Without a results writer, results is still present, as an empty object.
  if (end.results.write_json) {
    end.results.write_json(json);
  } else {
    json.StartObject();
    json.EndObject();
  }
  json.StringField("run_time", UtcNow());
  json.StringField("version", ProgramVersion());
  json.Key("warnings");
  json.StartArray();
  for (const Warning& warning : end.warnings) {
    json.StartObject();
    json.StringField("code", warning.code);
    json.StringField("file", warning.file);
    json.IntField("line", warning.line);
    json.StringField("message", warning.message);
    json.EndObject();
  }
  json.EndArray();
  json.EndObject();
  json.Finish();
}

namespace {

// One further output file and what writes it.
struct OutputTask {
  const char* option;
  std::filesystem::path path;
  ByteProducer produce;
};

// Saves one output; the failure, if it fails.
std::optional<OutputFailure> Save(const char* option, const std::filesystem::path& path,
                                  const ByteProducer& produce) {
  try {
    // bad_alloc is caught first because it also derives from std::exception; it gets a fixed text.
    // Either way the failure is returned, not thrown, so later outputs are still attempted.
    SaveAtomically(path, produce, path.native());
  } catch (const std::bad_alloc&) {
    return OutputFailure{option, path.native(), "out of memory"};
  } catch (const std::exception& error) {
    return OutputFailure{option, path.native(), error.what()};
  }
  return std::nullopt;
}

// The JSON document of `end`.
ByteProducer JsonOf(const RunEnd& end) {
  // The producer holds end by reference, so it must run while end is alive; WriteExtraOutputs runs
  // it at once.
  return [&end](const ByteSink& sink) {
    JsonWriter json(sink);
    WriteResultDocument(json, end);
  };
}

// The page files, the geometry page, the CSV and the record, in the order
// their failures are reported.
std::vector<OutputTask> FileTasks(const RunOptions& options, const RunEnd& end) {
  std::vector<OutputTask> tasks;
  auto add = [&](const std::optional<std::filesystem::path>& path, const char* option,
                 ByteProducer produce) {
    if (path) tasks.push_back({option, *path, std::move(produce)});
  };
  auto bytes = [](auto make) {
    // Wraps a function that builds the whole output in memory into a producer that hands it to the
    // sink in one call.
    return [make](const ByteSink& sink) { sink(make()); };
  };
  // Page files are written only when a report or failure sheet was saved. With --annotate the PDF
  // uses an A4 sheet, otherwise the picture's own sheet.
  const bool page_saved = end.status == kReportSaved || end.status == kSheetSaved;
  if (page_saved) {
    add(options.pdf_file, "--pdf", bytes([&] {
      return RenderPdf(end.canvas, options.annotate ? A4Sheet(end.canvas) : PictureSheet(end.canvas));
    }));
    add(options.svg_file, "--svg", [&](const ByteSink& sink) { WriteSvg(end.canvas, sink); });
    add(options.png_file, "--png", bytes([&] {
      // A PNG already made is reused instead of rendering the canvas again at options.dpi.
      return end.page_png != nullptr ? end.page_png->get() : RenderPng(end.canvas, options.dpi);
    }));
  }
  if (options.geometry_page && end.results.second_page) {
    const Canvas& page = *end.results.second_page;
    const std::optional<std::string> format = PageFormatOf(*options.geometry_page);
    // format is copied into the lambda because the local is gone when the task runs. Any format
    // other than svg or pdf, including none, gives a PNG.
    add(options.geometry_page, "--geometry-page", [&, format](const ByteSink& sink) {
      if (format == "svg") {
        WriteSvg(page, sink);
      } else if (format == "pdf") {
        sink(RenderPdf(page));
      } else {
        sink(RenderPng(page, options.dpi));
      }
    });
  }
  // The CSV is written even when the results have no CSV writer, in which case it holds only what
  // Finish writes.
  add(options.csv_file, "--csv", [&](const ByteSink& sink) {
    CsvWriter csv(sink);
    if (end.results.write_csv) end.results.write_csv(csv);
    csv.Finish();
  });
  // The record is the canvas as text, written whenever a page was painted, even one that was not
  // saved.
  if (end.page_painted) {
    add(options.record_file, "--record", bytes([&] { return end.canvas.ToText(); }));
  }
  return tasks;
}

}  // namespace

int WriteExtraOutputs(const RunOptions& options, RunEnd& end) {
  const char* program = end.program.c_str();
  // Earlier failures are reported first, so stderr lists every failure in the order it arose.
  for (const OutputFailure& failure : end.failures) Report(end, failure);
  if (options.summary) {
    for (const std::string& line : end.results.summary) {
      std::fprintf(stderr, "%s: %s\n", program, line.c_str());
    }
    const size_t count = end.warnings.size();
    if (count == 0) {
      std::fprintf(stderr, "%s: no warnings\n", program);
    } else {
      std::fprintf(stderr, "%s: %zu warning%s (above)\n", program, count, count == 1 ? "" : "s");
    }
  }

  // One after the other, in the order their failures are reported; the
  // history after them, and the JSON last, as it states the final status and
  // which outputs failed.
  auto note = [&](std::optional<OutputFailure> failure) {
    if (!failure) return;
    end.failures.push_back(std::move(*failure));
    Report(end, end.failures.back());
  };
  // Every task is attempted, even after an earlier one has failed.
  for (const OutputTask& task : FileTasks(options, end)) {
    note(Save(task.option, task.path, task.produce));
  }
  if (const std::optional<std::string> history = HistoryLocation(options)) {
    note(RecordInHistory(options, end, *history));
  }
  if (options.json_file) note(Save("--json", *options.json_file, JsonOf(end)));
  // The status reflects every failure, old and new, the same way the JSON states it.
  return FinalStatus(end.status, !end.failures.empty());
}

}  // namespace ballplate
