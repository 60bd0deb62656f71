#include "trend_run.h"

#include <ctime>
#include <exception>

#include "cairo_renderer.h"
#include "eval_error.h"
#include "eval_folder.h"
#include "iso_time.h"
#include "png_file.h"
#include "raster.h"
#include "svg_file.h"
#include "text_lines.h"
#include "trend_command_line.h"
#include "trend_html.h"
#include "trend_outputs.h"
#include "trend_plot.h"
#include "trend_record.h"
#include "version.h"

namespace ballplate::trend {

namespace {

constexpr const char* kProgram = "ballplate-trend";
// The PNG page is rendered and encoded in bands; a page whose rows (three
// bytes a pixel) would take more than 1 GiB is refused, for --svg.
// A band is a Cairo image, whose rows end at 32767 columns.
constexpr double kMaxPngRowBytes = 1024.0 * 1024 * 1024;
constexpr double kMaxColumns = 32767;

PageHeading HeadingOf(const TrendCommand& command, const std::string& shown) {
  PageHeading heading;
  heading.lines.push_back("History: " + shown);
  const TrendOptions& o = command.options;
  std::string selection = "Machines: " + o.machine.value_or("all") +
                          "; programs: " + o.program.value_or("all") + "; measured ";
  if (!o.since && !o.until) selection += "at any time";
  if (o.since) selection += "from " + FormatUtc(*o.since);
  if (o.since && o.until) selection += " ";
  if (o.until) selection += "until " + FormatUtc(*o.until);
  heading.lines.push_back(selection);
  std::string baseline = "Baseline: ";
  if (o.baseline_since || o.baseline_until) {
    baseline += "the checks measured";
    if (o.baseline_since) baseline += " from " + FormatUtc(*o.baseline_since);
    if (o.baseline_until) baseline += " until " + FormatUtc(*o.baseline_until);
  } else {
    baseline += "up to the first " + std::to_string(o.baseline_count) +
                " usable checks of each figure (the count per machine below)";
  }
  baseline += "; EWMA λ " + ValueText(o.settings.lambda) + ", L " + ValueText(o.settings.ewma_l) +
              "; CUSUM k " + ValueText(o.settings.cusum_k) + ", h " + ValueText(o.settings.cusum_h) +
              "; signalled points ringed in red";
  if (o.interval_days) baseline += "; a check due every " + std::to_string(*o.interval_days) + " days";
  heading.lines.push_back(baseline);
  return heading;
}

void Save(const std::string& file, const ByteProducer& produce) {
  SaveAtomically(file, produce, file);
}

// Writes "ballplate-trend: TEXT" as one line: the text as UTF-8 with its
// control characters shown, since it may quote the history or an argument.
void Say(std::FILE* err, std::string_view text) {
  std::fprintf(err, "%s: %s\n", kProgram, Printable(TextAsUtf8(text)).c_str());
}

}  // namespace

int TrendMain(const std::vector<std::string>& args, const char* env_history,
              const HistoryAccess& access, std::FILE* out, std::FILE* err) {
  const TrendCommand command = ParseTrendCommandLine(args, env_history);
  if (!command.error.empty()) {
    Say(err, command.error);
    std::fprintf(err, "Try '%s --help'.\n", kProgram);
    return kTrendUsageError;
  }
  if (command.help) {
    std::fputs(TrendUsageText().c_str(), out);
    return kNoSignal;
  }
  if (command.version) {
    std::fprintf(out, "%s\n", VersionLine(kProgram).c_str());
    return kNoSignal;
  }

  const std::string shown = TextAsUtf8(access.displayed(command.history));
  TrendReport report;
  try {
    std::unique_ptr<history::HistoryStore> store = access.open(command.history);
    TrendOptions options = command.options;
    options.now = std::time(nullptr);
    report = BuildTrends(*store, options);
    // A sphere or pair that no check holds is a slip of the user's, like a
    // number out of range: said with the numbers that exist.
    const std::string missing = MissingSeries(*store, options, report);
    if (!missing.empty()) {
      Say(err, missing);
      return kTrendUsageError;
    }
  } catch (const history::HistoryError& e) {
    Say(err, e.what());
    std::fputs(history::DetailLines(e.details()).c_str(), err);
    return kTrendError;
  } catch (const std::exception& e) {
    Say(err, "history " + shown + ": " + ExceptionText(e));
    return kTrendError;
  }

  for (const std::string& note : report.left_out) {
    std::fprintf(err, "%s: history %s: %s\n", kProgram, Printable(shown).c_str(),
                 Printable(note).c_str());
  }

  // A selection that names nothing (a machine's name mistyped) must not pass
  // for a machine in control.
  if (report.machines.empty()) {
    const TrendOptions& o = command.options;
    std::string what = "no checks";
    if (o.machine) what += " of machine \"" + *o.machine + "\"";
    if (o.program) what += " of " + *o.program;
    Say(err, "history " + shown + ": " + what);
    return kTrendError;
  }

  const std::string lines =
      StatusLines(report) + (command.signals ? SignalLines(report) : std::string());
  std::fputs(lines.c_str(), out);
  bool failed = std::fflush(out) != 0 || std::ferror(out);
  if (failed) Say(err, "the signal lines could not be written");

  const PageHeading heading = HeadingOf(command, shown);
  const ChartSettings& settings = command.options.settings;
  auto attempt = [&](const std::string& file, const std::function<void()>& write) {
    if (file.empty()) return;
    try {
      write();
    } catch (const EvalError& e) {
      // A failed save names the file already.
      Say(err, e.Where().file == TextAsUtf8(file) ? e.what() : file + ": " + e.what());
      failed = true;
    } catch (const std::exception& e) {
      Say(err, file + ": " + ExceptionText(e));
      failed = true;
    }
  };
  std::optional<Canvas> page;
  auto the_page = [&]() -> const Canvas& {
    if (!page) page = TrendPage(report, heading, settings);
    return *page;
  };
  attempt(command.png, [&] {
    const double rows = PixelsFor(the_page().Height(), command.dpi);
    const double columns = PixelsFor(the_page().Width(), command.dpi);
    if (columns > kMaxColumns || rows * (1 + 3 * columns) > kMaxPngRowBytes) {
      throw EvalError("the page of " + std::to_string(static_cast<long>(the_page().Height())) +
                      " mm is too large for a PNG at " + std::to_string(command.dpi) +
                      " dpi; choose fewer charts, a lower --dpi, --svg or --pdf");
    }
    const std::string bytes = RenderPng(the_page(), command.dpi);
    Save(command.png, [&](const ByteSink& sink) { sink(bytes); });
  });
  attempt(command.svg, [&] {
    Save(command.svg, [&](const ByteSink& sink) { WriteSvg(the_page(), sink); });
  });
  attempt(command.pdf, [&] {
    const std::vector<Canvas> sheets = TrendRecord(report, heading, settings);
    std::vector<const Canvas*> pages;
    for (const Canvas& sheet : sheets) pages.push_back(&sheet);
    const std::string bytes = PdfOfPages(pages, PdfPage{kA4Width, kA4Height, {0, 0}});
    Save(command.pdf, [&](const ByteSink& sink) { sink(bytes); });
  });
  attempt(command.csv, [&] {
    Save(command.csv, [&](const ByteSink& sink) { WriteTrendCsv(report, sink); });
  });
  attempt(command.json, [&] {
    TrendContext context;
    context.version = ProgramVersion();
    context.history = shown;
    context.baseline_count = command.options.baseline_count;
    context.interval_days = command.options.interval_days;
    context.baseline_since = command.baseline_since;
    context.baseline_until = command.baseline_until;
    context.since = command.since;
    context.until = command.until;
    context.machine = command.options.machine.value_or("");
    context.program = command.options.program.value_or("");
    context.settings = settings;
    Save(command.json, [&](const ByteSink& sink) { WriteTrendJson(report, context, sink); });
  });
  attempt(command.html, [&] {
    Save(command.html, [&](const ByteSink& sink) { WriteTrendHtml(report, heading, settings, sink); });
  });
  if (failed) return kTrendError;
  // What needs the lab now: a machine outside its permitted error or
  // signalling among its recent checks. Signals of a run that has ended are
  // in the outputs, not in the status.
  return report.AnyAlarm() ? kSignal : kNoSignal;
}

}  // namespace ballplate::trend
