#include "result_outputs.h"

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <functional>
#include <future>
#include <latch>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "cairo_renderer.h"
#include "check_history.h"
#include "csv_writer.h"
#include "eval_error.h"
#include "history_store.h"
#include "iso_time.h"
#include "page_bands.h"
#include "png_file.h"
#include "svg_file.h"
#include "text_lines.h"
#include "version.h"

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
               end.layout.program.c_str(), failure.option.c_str(), Printable(failure.path).c_str(),
               Printable(failure.cause).c_str());
  std::fputs(history::DetailLines(failure.details).c_str(), stderr);
}

// The cause of a failure in its pieces; null for what is not known.
void WriteCause(JsonWriter& json, const Cause& cause) {
  json.StartObject();
  json.Key("field");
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

void WriteIdentity(JsonWriter& json, const CheckIdentity& identity) {
  json.StartObject();
  json.Key("machine");
  identity.machine.empty() ? json.Null() : json.String(identity.machine);
  const MeasuredTime& measured = identity.measured;
  json.Key("measured_at");
  measured.seconds ? json.String(FormatUtc(*measured.seconds)) : json.Null();
  json.Key("measured_at_source");
  measured.seconds ? json.String(measured.source) : json.Null();
  json.Key("plate");
  identity.plate ? json.String(*identity.plate) : json.Null();
  json.EndObject();
}

// {"key": "where it came from", ...} in the order of the keys.
void WriteSettings(JsonWriter& json, const std::vector<SettingSource>& settings) {
  json.StartObject();
  for (const SettingSource& setting : settings) json.StringField(setting.key, setting.source);
  json.EndObject();
}

}  // namespace

std::optional<std::string> PageFormatOf(const std::filesystem::path& path) {
  std::string ending = path.extension().string();
  for (char& c : ending) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ending == ".png" || ending == ".svg" || ending == ".pdf") return ending.substr(1);
  return std::nullopt;
}

int FinalStatus(int status, bool further_output_failed) {
  const bool bitmap_saved = status == kReportSaved || status == kSheetSaved;
  return further_output_failed && bitmap_saved ? kFurtherOutputFailed : status;
}

int FinalStatus(const RunEnd& end) {
  const int status = FinalStatus(end.outcome.status, !end.failures.empty());
  if (!end.verdict_exit || status != kReportSaved) return status;
  const std::optional<Decision> verdict = end.results.Verdict();
  if (verdict == Decision::kDoesNotConform) return kDoesNotConform;
  // No verdict at all, or "conforms" on input that warned: not a pass.
  if (verdict != Decision::kConforms || !end.warnings.empty()) return kInconclusive;
  return status;
}

namespace {

// Why --verdict-exit ends with 5 where the verdict itself is not
// "inconclusive"; "" otherwise.
std::string InconclusiveBecause(const RunEnd& end) {
  if (FinalStatus(end) != kInconclusive) return "";
  const std::optional<Decision> verdict = end.results.Verdict();
  if (!verdict) return "no verdict: A or K of VAR.txt is not usable, or there is nothing to judge";
  if (verdict == Decision::kConforms) return "the verdict \"conforms\" rests on input that warned";
  return "";
}

}  // namespace

void WriteResultDocument(JsonWriter& json, const RunEnd& end) {
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::absolute(end.folder.Dir(), ec);
  json.StartObject();
  json.StringField("decimal_separator", std::string(1, end.decimal_mark));
  json.IntField("exit_status", FinalStatus(end));
  json.Key("failed_outputs");
  json.StartArray();
  for (const OutputFailure& failure : end.failures) {
    json.StartObject();
    std::string cause = failure.cause;
    for (const std::string& line : failure.details) cause += "\n" + line;
    json.StringField("cause", cause);
    json.StringField("option", failure.option);
    json.StringField("path", failure.path);
    json.EndObject();
  }
  json.EndArray();
  json.Key("failure");
  if (end.outcome.status == kReportSaved) {
    json.Null();
  } else {
    json.StartObject();
    json.Key("cause");
    WriteCause(json, end.outcome.cause);
    json.StringField("message", end.outcome.failure_message);
    json.EndObject();
  }
  json.StringField("folder", TextAsUtf8(folder.native()));
  json.Key("identity");
  WriteIdentity(json, end.identity);
  json.Key("inputs");
  json.StartArray();
  for (const InputRecord& input : end.folder.Inputs()) {
    json.StartObject();
    json.StringField("name", TextAsUtf8(input.name));
    json.StringField("path", TextAsUtf8(std::filesystem::absolute(input.path, ec).native()));
    json.StringField("sha256", input.sha256);
    json.EndObject();
  }
  json.EndArray();
  json.StringField("outcome", OutcomeName(end.outcome.status));
  json.StringField("program", end.layout.program);
  json.Key("results");
  end.results.WriteJson(json);
  json.StringField("run_time", UtcNow());
  json.Key("settings");
  WriteSettings(json, end.settings);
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

// One further output file: what writes it, and how that failed.
struct OutputTask {
  const char* option;
  std::filesystem::path path;
  ByteProducer produce;
  std::optional<OutputFailure> failure;
};

// Saves one output; the failure, if it fails. `kept` tells whether `keep`
// let the file replace its target.
std::optional<OutputFailure> Save(const char* option, const std::filesystem::path& path,
                                  const ByteProducer& produce,
                                  const std::function<bool()>& keep = {}, bool* kept = nullptr) {
  const std::string shown = TextAsUtf8(path.native());
  try {
    const bool saved = SaveAtomically(path, produce, path.native(), 0, keep);
    if (kept != nullptr) *kept = saved;
  } catch (const EvalError& error) {
    // The failure names the file already: its cause is what went wrong.
    const Cause& cause = error.Where();
    return OutputFailure{option, shown, cause.file == shown ? cause.message : error.what()};
  } catch (const std::exception& error) {
    return OutputFailure{option, shown, ExceptionText(error)};
  }
  return std::nullopt;
}

// The JSON document of `end`.
ByteProducer JsonOf(const RunEnd& end) {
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
    if (path) tasks.push_back({option, *path, std::move(produce), std::nullopt});
  };
  auto bytes = [](auto make) {
    return [make](const ByteSink& sink) { sink(make()); };
  };
  const bool page_saved = end.outcome.status == kReportSaved || end.outcome.status == kSheetSaved;
  if (page_saved) {
    add(options.pdf_file, "--pdf", bytes([&] {
      return RenderPdf(end.canvas, options.annotate ? A4Sheet(end.canvas) : PictureSheet(end.canvas));
    }));
    add(options.svg_file, "--svg", [&](const ByteSink& sink) { WriteSvg(end.canvas, sink); });
    add(options.png_file, "--png", bytes([&] {
      return end.page_png != nullptr ? end.page_png->get() : RenderPng(end.canvas, options.dpi);
    }));
  }
  if (options.geometry_page && end.results.SecondPage() != nullptr) {
    const Canvas& page = *end.results.SecondPage();
    const std::optional<std::string> format = PageFormatOf(*options.geometry_page);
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
  add(options.csv_file, "--csv", [&](const ByteSink& sink) {
    CsvWriter csv(sink);
    // The check's identity closes every row, so that a row read alone (or
    // rows of many checks put together) still names its check.
    const CheckIdentity& id = end.identity;
    csv.EndEveryRowWith({"machine", "plate", "measured_at", "measured_at_source"},
                        {InertCsvField(id.machine), InertCsvField(id.plate.value_or("")),
                         id.measured.seconds ? FormatUtc(*id.measured.seconds) : "",
                         CsvField(id.measured.source)});
    end.results.WriteCsv(csv);
    csv.Finish();
  });
  if (end.outcome.page_painted) {
    add(options.record_file, "--record", bytes([&] { return end.canvas.ToText(); }));
  }
  return tasks;
}

// Sets the promise when it goes, to `value` unless set before: a thread
// waiting for it never waits for ever.
class Settle {
 public:
  explicit Settle(std::promise<bool>& promise) : promise_(promise) {}
  ~Settle() { Set(false); }
  Settle(const Settle&) = delete;
  Settle& operator=(const Settle&) = delete;
  void Set(bool value) {
    if (!set_) promise_.set_value(value);
    set_ = true;
  }

 private:
  std::promise<bool>& promise_;
  bool set_ = false;
};

}  // namespace

int WriteExtraOutputs(const RunOptions& options, RunEnd& end) {
  const char* program = end.layout.program.c_str();
  for (const OutputFailure& failure : end.failures) Report(end, failure);
  if (options.summary) {
    for (const std::string& line : end.results.Summary()) {
      std::fprintf(stderr, "%s: %s\n", program, line.c_str());
    }
    if (!end.settings.empty()) {
      std::string line = "settings:";
      for (const SettingSource& setting : end.settings) {
        line += (&setting == &end.settings.front() ? " " : ", ") + setting.key + " (" +
                setting.source + ")";
      }
      std::fprintf(stderr, "%s: %s\n", program, Printable(line).c_str());
    }
    const size_t count = end.warnings.size();
    if (count == 0) {
      std::fprintf(stderr, "%s: no warnings\n", program);
    } else {
      std::fprintf(stderr, "%s: %zu warning%s (above)\n", program, count, count == 1 ? "" : "s");
    }
  }

  // The outputs share nothing but the run's results, which they only read,
  // so two threads write them: each takes the next file not yet taken. The
  // JSON states the final status and which outputs failed, and is therefore
  // written at the same time on the assumption that none fails; it replaces
  // its target only when that held, and is written anew after the others
  // when it did not. A file written in place (a device or a pipe) cannot be
  // taken back nor shared, so then all are written one after the other.
  std::vector<OutputTask> tasks = FileTasks(options, end);
  bool in_place = options.json_file && WrittenInPlace(*options.json_file);
  for (const OutputTask& task : tasks) in_place = in_place || WrittenInPlace(task.path);
  // The PNG last: its own thread is still making it, and no thread is to
  // wait for it while other files are to be written.
  std::vector<size_t> order(tasks.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_partition(order.begin(), order.end(),
                        [&](size_t i) { return std::string_view(tasks[i].option) != "--png"; });
  std::atomic<size_t> next{0};
  std::latch written(static_cast<std::ptrdiff_t>(tasks.size()));
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < order.size();) {
      OutputTask& task = tasks[order[i]];
      task.failure = Save(task.option, task.path, task.produce);
      written.count_down();
    }
  };

  const RunEnd assumed = end;  // as the JSON states it while the others are written
  std::promise<bool> assumption_held;
  std::shared_future<bool> held = assumption_held.get_future().share();
  bool json_kept = false;
  std::optional<OutputFailure> json_failure;
  std::future<void> helper;
  {
    Settle settle(assumption_held);
    // A second thread only when there are two files to write at least.
    const size_t files = tasks.size() + (options.json_file ? 1 : 0);
    if (!in_place && files >= 2) {
      const bool json_first = options.json_file.has_value();
      try {
        helper = std::async(std::launch::async, [&, json_first] {
          if (json_first) {
            json_failure = Save(
                "--json", *options.json_file, JsonOf(assumed),
                [&] {
                  work();
                  return held.get();
                },
                &json_kept);
          }
          work();
        });
      } catch (const std::system_error&) {
        // No second thread to be had: all on this one.
      }
    }
    work();
    written.wait();
    for (OutputTask& task : tasks) {
      if (task.failure) {
        end.failures.push_back(std::move(*task.failure));
        Report(end, end.failures.back());
      }
    }
    // The history after the other outputs and before the JSON, which states
    // whether it was written.
    if (const std::optional<std::string> history = HistoryLocation(options)) {
      if (std::optional<OutputFailure> failure = RecordInHistory(end, *history)) {
        end.failures.push_back(std::move(*failure));
        Report(end, end.failures.back());
      }
    }
    settle.Set(end.failures.size() == assumed.failures.size());
  }
  if (helper.valid()) helper.get();
  // Written anew also when it failed while the others were written: it then
  // competed with them for memory.
  if (options.json_file && !json_kept) {
    json_failure = Save("--json", *options.json_file, JsonOf(end));
  }
  if (json_failure) {
    end.failures.push_back(std::move(*json_failure));
    Report(end, end.failures.back());
  }
  if (const std::string because = InconclusiveBecause(end); !because.empty()) {
    std::fprintf(stderr, "%s: --verdict-exit: exit status 5: %s\n", program, because.c_str());
  }
  return FinalStatus(end);
}

}  // namespace ballplate
