#include "command_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string_view>

#include "eval_error.h"
#include "iso_time.h"
#include "lab_config.h"
#include "number_text.h"
#include "option_table.h"
#include "output_guard.h"
#include "result_outputs.h"
#include "text_lines.h"
#include "version.h"

namespace ballplate {
namespace {

// The field of `run` that an output option names, or none for other options.
std::optional<std::filesystem::path>* OutputFile(RunOptions& run, std::string_view option) {
  if (option == "--record") return &run.record_file;
  if (option == "--json") return &run.json_file;
  if (option == "--pdf") return &run.pdf_file;
  if (option == "--svg") return &run.svg_file;
  if (option == "--png") return &run.png_file;
  if (option == "--csv") return &run.csv_file;
  if (option == "--geometry-page") return &run.geometry_page;
  return nullptr;
}

// The field of `run` that a text option names, or none for other options.
std::optional<std::string>* TextOption(RunOptions& run, std::string_view option) {
  if (option == "--machine") return &run.machine;
  if (option == "--plate") return &run.plate;
  if (option == "--measured-at") return &run.measured_at;
  if (option == "--history") return &run.history;
  return nullptr;
}

// The lowest and highest plate temperature (°C) and expansion coefficient
// (µm/(m·K)) taken: beyond them a value is a slip of the keyboard.
constexpr double kMinPlateTemperature = 0, kMaxPlateTemperature = 50;
constexpr double kMinPlateCte = -5, kMaxPlateCte = 50;

// The number of a value option within [low, high], or nothing.
std::optional<double> NumberWithin(const std::string& value, double low, double high) {
  const std::optional<double> number = ParseNumber(value);
  if (!number || !(*number >= low && *number <= high)) return std::nullopt;
  return number;
}

// The resolution of --dpi, or nothing when the text is not a whole number
// within the limits.
std::optional<int> DpiOf(const std::string& value) {
  int dpi = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), dpi);
  if (ec != std::errc() || end != value.data() + value.size() || dpi < kMinDpi || dpi > kMaxDpi) {
    return std::nullopt;
  }
  return dpi;
}

// The field of `run` that a flag sets, or none for other options.
bool* Flag(RunOptions& run, std::string_view option) {
  if (option == "--summary") return &run.summary;
  if (option == "--strict") return &run.strict;
  if (option == "--geometry") return &run.geometry;
  if (option == "--annotate") return &run.annotate;
  if (option == "--verdict-exit") return &run.verdict_exit;
  return nullptr;
}

// An option of both programs besides --help and --version.
struct ProgramOption {
  OptionHelp help;
  // One of ballmap's geometry fit: platewatch reads it only to refuse it, and
  // its --help does not show it.
  bool geometry = false;
};

// The options in the order in which their values are checked and, line by
// line, the synopsis names them: name, value, help lines, synopsis line (then
// how the synopsis names it and whether the list of --help shows it last).
const std::vector<ProgramOption>& ProgramOptions() {
  static const std::vector<ProgramOption> options = {
      {{"--dir", "DIR", {"the evaluation folder (default: the folder of the program)"}, 1}},
      {{"--dpi", "N",
        {"resolution of the bitmap, " + std::to_string(kMinDpi) + " to " +
         std::to_string(kMaxDpi) + " (default 96)"},
        1}},
      {{"--json", "FILE", {"write the results, their inputs and the outcome as JSON"}, 1}},
      {{"--csv", "FILE", {"write the results as CSV, a row per sphere or pair"}, 1}},
      {{"--pdf", "FILE", {"write the page as a vector PDF"}, 1}},
      {{"--svg", "FILE", {"write the page as SVG"}, 2}},
      {{"--png", "FILE", {"write the page as PNG at the bitmap's resolution"}, 2}},
      {{"--summary", "", {"print a short summary of the results on stderr"}, 2}},
      {{"--strict", "", {"fail the run (failure sheet, exit 1) on any warning"}, 2}},
      {{"--record", "FILE", {"write the drawing operations of the picture as text to FILE"}, 2,
        "[%]", true}},
      {{"--geometry", "",
        {"fit the plate's geometry (scale errors, squareness, residuals)",
         "into the JSON, the CSV and the summary"},
        5},
       true},
      {{"--geometry-page", "FILE", {"the geometry fit's page, .png, .svg or .pdf"}, 5}, true},
      {{"--annotate", "",
        {"add a header (machine, plate, time, folder) and a footer",
         "(verdict, largest values, legend) to the page"},
        3}},
      {{"--machine", "NAME",
        {"the machine checked (default: $BALLPLATE_MACHINE, else the", "host name)"}, 3}},
      {{"--plate", "ID", {"the ball plate used"}, 3}},
      {{"--measured-at", "TIME",
        {"when the check was measured, ISO 8601 (default: the",
         "measured file's modification time)"},
        3}},
      {{"--history", "DB",
        {"add the check to a history: an SQLite file or a",
         "postgresql:// URI (default: $BALLPLATE_HISTORY)"},
        4}},
      {{"--uncertainty", "U",
        {"expanded uncertainty (k = 2) of a measured length in µm, A or",
         "A+L/K with L in mm (0.4+L/1000): judge with guard bands"},
        6}},
      {{"--verdict-exit", "",
        {"exit 4 when the verdict is \"does not conform\", 5 when it", "is \"inconclusive\""},
        6}},
      {{"--plate-cte", "ALPHA",
        {"the plate's expansion coefficient in µm/(m·K)"}, 6}},
      {{"--plate-temperature", "T",
        {"the plate's temperature in °C: lengths are taken back to 20 °C",
         "(needs --plate-cte)"},
        6}},
      {{"--config", "FILE",
        {"the lab's configuration (default: $BALLPLATE_CONFIG), read",
         "after " + SystemConfigFile().string()},
        7}},
  };
  return options;
}

// "--geometry, --geometry-page": the options that only ballmap takes.
std::string GeometryOptionNames() {
  std::string names;
  for (const ProgramOption& option : ProgramOptions()) {
    if (!option.geometry) continue;
    if (!names.empty()) names += ", ";
    names += option.help.name;
  }
  return names;
}

// The failure of one value of `option`, or "" when it is usable; `given` is
// false for an option without a value ("--json" at the end), true for an
// empty one ("--json=").
std::string ValueFault(RunOptions& run, std::string_view option, const std::string& value,
                       bool given) {
  const std::string name(option);
  if (value.empty() && option != "--dpi") {
    if (!given || !(OutputFile(run, option) || option == "--dir" || option == "--config")) {
      return "option " + name + " needs a value";
    }
    return "option " + name + (option == "--dir" ? " needs a folder" : " needs a file name");
  }
  if (!given) return "option " + name + " needs a value";
  if (option == "--dpi" && !DpiOf(value)) {
    return "option --dpi needs a whole number from " + std::to_string(kMinDpi) + " to " +
           std::to_string(kMaxDpi) + ", not \"" + value + "\"";
  }
  if (option == "--measured-at" && !ParseIsoTime(value)) {
    return "option --measured-at needs an ISO 8601 time (2026-03-01T08:30:00Z) of the years 0000 "
           "to 9999, not \"" + value + "\"";
  }
  if (option == "--uncertainty") {
    std::string error;
    if (!ParseLengthUncertainty(value, &error)) return "option --uncertainty: " + error;
  }
  if (option == "--plate-temperature" &&
      !NumberWithin(value, kMinPlateTemperature, kMaxPlateTemperature)) {
    return "option --plate-temperature needs a temperature in °C from " +
           FormatNumber(kMinPlateTemperature, '.') + " to " +
           FormatNumber(kMaxPlateTemperature, '.') + ", not \"" + value + "\"";
  }
  if (option == "--plate-cte" && !NumberWithin(value, kMinPlateCte, kMaxPlateCte)) {
    return "option --plate-cte needs an expansion coefficient in µm/(m·K) from " +
           FormatNumber(kMinPlateCte, '.') + " to " + FormatNumber(kMaxPlateCte, '.') +
           ", not \"" + value + "\"";
  }
  if (option == "--geometry-page" && !PageFormatOf(value)) {
    return "option --geometry-page needs a name ending in .png, .svg or .pdf, not \"" + value +
           "\"";
  }
  return "";
}

// Sets an option's value, which ValueFault found usable.
void SetValue(CommandLine& out, std::string_view option, const std::string& value) {
  RunOptions& run = out.run;
  if (std::optional<std::string>* text = TextOption(run, option)) {
    // A history's location is a file's path or a URI: its bytes are kept.
    *text = option == "--history" ? value : TextAsUtf8(value);
  } else if (std::optional<std::filesystem::path>* file = OutputFile(run, option)) {
    *file = value;
    if (option == "--geometry-page") run.geometry = true;
  } else if (option == "--dpi") {
    run.dpi = *DpiOf(value);
  } else if (option == "--uncertainty") {
    std::string error;
    run.uncertainty = ParseLengthUncertainty(value, &error);
  } else if (option == "--plate-cte") {
    run.plate_cte = ParseNumber(value);
  } else if (option == "--plate-temperature") {
    run.plate_temperature = ParseNumber(value);
  } else if (option == "--config") {
    out.config = value;
  } else {
    run.dir = value;
  }
}

// The arguments as they came; ParseCommandLine makes its message UTF-8.
CommandLine ParseArguments(const std::vector<std::string>& args) {
  CommandLine out;
  CLI::App app;
  app.set_help_flag();  // --help prints UsageText, not the library's text
  app.allow_extras();   // an unknown argument is reported below, in our words
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_flag("-h,--help", out.help);
  app.add_flag("--version", out.version);
  for (const ProgramOption& option : ProgramOptions()) {
    const std::string& name = option.help.name;
    if (option.help.TakesValue()) {
      // None or one value each, so that a missing value is ours to report.
      app.add_option(name)->expected(0, 1);
    } else {
      app.add_flag(name, *Flag(out.run, name));
    }
  }
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& error) {
    out.error = error.what();
    return out;
  }
  // The first argument that is no option: the library takes a "--" as the
  // end of the options and keeps no trace of it among the rest.
  const std::vector<std::string> extra = app.remaining();
  const auto dashes = std::find(args.begin(), args.end(), "--");
  if (dashes != args.end() &&
      (extra.empty() || std::find(args.begin(), dashes, extra.front()) == dashes)) {
    out.error = "unknown argument \"--\"";
    return out;
  }
  if (!extra.empty()) {
    out.error = "unknown argument \"" + extra.front() + "\"";
    return out;
  }
  for (const ProgramOption& program_option : ProgramOptions()) {
    if (!program_option.help.TakesValue()) continue;
    const std::string& option = program_option.help.name;
    const std::vector<std::string>& values = app.get_option(option)->results();
    if (values.empty()) continue;
    // The library reads "--json" at the end and "--json=" alike.
    const bool given_empty = std::find(args.begin(), args.end(), option + "=") != args.end();
    for (const std::string& value : values) {
      const bool given = !value.empty() || given_empty;
      if (std::string fault = ValueFault(out.run, option, value, given); !fault.empty()) {
        out.error = fault;
        return out;
      }
    }
    SetValue(out, option, values.back());  // the last one given counts
    out.given.push_back(option);
  }
  for (const ProgramOption& program_option : ProgramOptions()) {
    const std::string& option = program_option.help.name;
    if (!program_option.help.TakesValue() && app.get_option(option)->count() > 0) {
      out.given.push_back(option);
    }
  }
  if (app.get_option("--dir")->results().empty()) out.run.dir = ExecutableFolder();
  return out;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine out = ParseArguments(args);
  // A message quotes the argument at fault, in whatever encoding it came.
  out.error = TextAsUtf8(out.error);
  return out;
}

namespace {

// The environment variable that stands between the configuration and the
// command line for an option, or null.
const char* EnvironmentOf(std::string_view option) {
  if (option == "--machine") return "BALLPLATE_MACHINE";
  if (option == "--history") return "BALLPLATE_HISTORY";
  return nullptr;
}

bool Given(const CommandLine& command, std::string_view option) {
  return std::find(command.given.begin(), command.given.end(), option) != command.given.end();
}

}  // namespace

std::string ApplyLabConfig(CommandLine& command, bool geometry,
                           const std::vector<std::filesystem::path>& files) {
  LabConfig config;
  try {
    config = LabConfig::Read(files);
  } catch (const EvalError& error) {
    return error.what();
  }
  RunOptions& run = command.run;
  for (const ConfigKey& key : LabConfigKeys()) {
    std::string option = "--" + std::string(key.name);
    std::replace(option.begin(), option.end(), '_', '-');
    const auto known = std::find_if(ProgramOptions().begin(), ProgramOptions().end(),
                                    [&](const ProgramOption& o) { return o.help.name == option; });
    // A key of another program (the trend's, or ballmap's geometry for
    // platewatch) is not this one's to use.
    if (known == ProgramOptions().end() || (known->geometry && !geometry)) continue;
    const ConfigSetting* setting = config.Find(key.name);
    const char* env_name = EnvironmentOf(option);
    const char* env = env_name != nullptr ? std::getenv(env_name) : nullptr;
    if (Given(command, option)) {
      run.settings.push_back({std::string(key.name), "command line"});
    } else if (env != nullptr && *env != '\0') {
      run.settings.push_back({std::string(key.name), "environment " + std::string(env_name)});
    } else if (setting != nullptr) {
      run.settings.push_back({std::string(key.name), TextAsUtf8(setting->file.native())});
      if (!known->help.TakesValue()) {
        *Flag(run, option) = setting->text == "true";
        continue;
      }
      if (std::string fault = ValueFault(run, option, setting->text, true); !fault.empty()) {
        return setting->Where() + ": " + std::string(key.name) + ": " + fault;
      }
      SetValue(command, option, setting->text);
    }
  }
  if (run.plate_temperature && !run.plate_cte) {
    return "option --plate-temperature needs the plate's expansion coefficient (--plate-cte, or "
           "plate_cte in the lab's configuration)";
  }
  return "";
}

std::string UsageText(const std::string& program, bool geometry) {
  std::vector<OptionHelp> shown;
  for (const ProgramOption& option : ProgramOptions()) {
    if (geometry || !option.geometry) shown.push_back(option.help);
  }
  return SynopsisText(program, shown) +
         "Evaluates the measurement files in the evaluation folder and saves the report\n"
         "bitmap there (the failure sheet when a step fails).\n"
         "\n" +
         OptionListText(shown) +
         "\n"
         "Outputs are replaced atomically; an output that names an input of the run, the\n"
         "bitmap or another output is refused before anything is written. A character\n"
         "device or named pipe (/dev/stdout) is written in place.\n"
         "\n"
         "Exit status: 0 report saved, 1 failure sheet saved, 2 nothing saved, 3 the\n"
         "bitmap saved but a further output (or the listing) not, 64 unusable arguments.\n";
}

namespace {

// Opens /dev/null on each of the standard descriptors that is closed, so
// that no file the run opens later takes its number (and a message meant
// for stderr lands in a bitmap).
void OpenClosedStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = ::open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

int Run(const std::vector<std::string>& args, const ReportLayout& layout, ProgramRun& run) {
  CommandLine command = ParseCommandLine(args);
  if (!command.error.empty()) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", layout.program.c_str(),
                 Printable(command.error).c_str(), layout.program.c_str());
    return kUsageError;
  }
  if (command.help) {
    std::fputs(UsageText(layout.program, layout.has_geometry).c_str(), stdout);
    return 0;
  }
  if (command.version) {
    std::printf("%s\n", VersionLine(layout.program).c_str());
    return 0;
  }
  if (std::string fault = ApplyLabConfig(
          command, layout.has_geometry, ConfigFiles(command.config, std::getenv("BALLPLATE_CONFIG")));
      !fault.empty()) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", layout.program.c_str(),
                 Printable(TextAsUtf8(fault)).c_str(), layout.program.c_str());
    return kUsageError;
  }
  if (command.run.geometry && !layout.has_geometry) {
    std::fprintf(stderr, "%s: %s has no geometry fit (%s)\nTry '%s --help'.\n",
                 layout.program.c_str(), layout.program.c_str(), GeometryOptionNames().c_str(),
                 layout.program.c_str());
    return kUsageError;
  }
  if (std::string conflict = OutputConflict(command.run, layout); !conflict.empty()) {
    std::fprintf(stderr, "%s: %s; nothing was written\n", layout.program.c_str(),
                 conflict.c_str());
    return kUsageError;
  }
  return RunEvaluation(layout, command.run, run);
}

}  // namespace

int ProgramMain(const std::vector<std::string>& args, const ReportLayout& layout,
                ProgramRun& run) {
  OpenClosedStandardStreams();
  // A reader of the listing that goes away makes a write fail with EPIPE,
  // which the run reports, instead of ending the process unseen.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    return Run(args, layout, run);
  } catch (const std::exception& error) {
    // Only a run out of resources gets here (the run reports every other
    // failure): nothing is saved and no check recorded.
    std::fprintf(stderr, "%s: %s\n", layout.program.c_str(),
                 Printable(TextAsUtf8(ExceptionText(error))).c_str());
    return kNothingSaved;
  }
}

}  // namespace ballplate
