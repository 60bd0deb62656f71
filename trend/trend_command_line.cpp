/*
 * Turns ballplate-trend's arguments into a TrendCommand. CLI11 collects each option's raw text
 * into a map keyed by the names of one option table, which also feeds the synopsis and the option
 * help; the code after the parse then checks each text and converts it into TrendOptions or the
 * command's own fields. The first problem found is put in the command's error field and the
 * command is returned at once, so only one is reported. The lab configuration supplies the check
 * interval and the history where the command line and environment do not. A last pass makes sure
 * no two outputs, nor an output and a file history, name the same file.
 */
#include "trend_command_line.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <tuple>

#include "eval_error.h"
#include "history_store.h"
#include "iso_time.h"
#include "lab_config.h"
#include "option_table.h"
#include "run_options.h"
#include "text_lines.h"

namespace ballplate::trend {

namespace {

// The whole text must be a base-10 long. "", " 12", "+12" and "12x" are rejected, and a value out
// of range for long gives an error code and so nothing.
std::optional<long> WholeNumber(const std::string& text) {
  long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The largest sphere number: what every history stores as an integer.
constexpr long kMaxSphereNumber = 2147483647;

// A sphere number, 1 to kMaxSphereNumber, or nothing.
std::optional<long> SphereNumber(const std::string& text) {
  std::optional<long> n = WholeNumber(text);
  if (!n || *n < 1 || *n > kMaxSphereNumber) return std::nullopt;
  return n;
}

// The whole text must parse as a finite double. "inf" and "nan" parse but fail isfinite; "1e999"
// fails with an out-of-range error.
std::optional<double> RealNumber(const std::string& text) {
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// The options besides --help and --version, in the order of the synopsis:
// name, value, help lines, synopsis line (then how the synopsis names it).
const std::vector<OptionHelp>& CommandLineOptions() {
  // Built once on first use. Both the help text and the parser read this table, so an option
  // listed here is documented and accepted alike. The --dpi help quotes kMinDpi and kMaxDpi, the
  // same bounds the parser checks.
  static const std::vector<OptionHelp> options = {
      {"--history", "DB",
       {"the history: an SQLite file or a postgresql:// URI", "(default: $BALLPLATE_HISTORY)"}, 1},
      {"--machine", "NAME", {"only this machine's checks"}, 1},
      {"--program", "NAME", {"only the checks of ballmap or platewatch"}, 1},
      {"--since", "TIME", {"chart and report the checks measured at or after TIME (ISO 8601)"}, 2},
      {"--until", "TIME", {"... and at or before TIME"}, 2},
      {"--baseline", "N",
       {"centre line and limits from the first N usable checks of each",
        "figure (default 20, or all when there are fewer)"},
       2, "[% |"},
      {"--baseline-since", "TIME",
       {"centre line and limits from the checks measured from", "TIME ..."}, 2, "%"},
      {"--baseline-until", "TIME", {"... to TIME"}, 3, "%]"},
      {"--lambda", "X",
       {"weight of the newest value in the EWMA, above 0, at most 1", "(default 0.2)"}, 3},
      {"--ewma-l", "X", {"width of the EWMA limits in sigmas (default 3)"}, 3},
      {"--cusum-k", "X", {"allowance of the CUSUM in sigmas (default 0.5)"}, 3},
      {"--cusum-h", "X", {"decision interval of the CUSUM in sigmas (default 5)"}, 3},
      {"--interval", "DAYS",
       {"a machine whose last usable check is older than DAYS days is", "overdue"}, 3},
      {"--signals", "", {"after the status lines, a line per signal"}, 3},
      {"--sphere", "N", {"also chart sphere N's radial deviation (ballmap)"}, 3},
      {"--pair", "PAIR", {"also chart one pair's deviation, PAIR as I-J (platewatch)"}, 3},
      {"--png", "FILE", {"write the charts as one PNG page"}, 4},
      {"--svg", "FILE", {"write the charts as one SVG page"}, 4},
      {"--pdf", "FILE", {"write the record on A4 pages: the overview, then each machine", "with its charts and its table"}, 4},
      {"--csv", "FILE", {"write the checks with their figures and signals as CSV"}, 4},
      {"--json", "FILE", {"write the charts, the checks and the signals as JSON"}, 4},
      {"--html", "FILE", {"write a web page of the charts and a sortable table of checks"}, 5},
      {"--dpi", "N",
       {"resolution of the PNG page, " + std::to_string(kMinDpi) + " to " +
        std::to_string(kMaxDpi) + " (default 96)"},
       5},
  };
  return options;
}

}  // namespace

// Synopsis, description and option list, the first and last generated from the same option table.
std::string TrendUsageText() {
  return SynopsisText("ballplate-trend", CommandLineOptions()) +
         "Charts the checks of a history over their time of measurement, per machine and\n"
         "program, and prints a status line for each machine with a finding, worst first:\n"
         "  status  machine program: what, since when (figure, rule); last check\n"
         "status: outside-permitted, signal, overdue, no-data, in-control. With --signals,\n"
         "then a line per signal:\n"
         "  machine  measured_at  figure  rule  value[  improved]\n"
         "\n" +
         OptionListText(CommandLineOptions()) +
         "\n"
         "Signals: a point beyond the control limits, a moving range above its limit,\n"
         "nine in a row on one side of the centre line, six in a row rising or falling,\n"
         "two of three beyond two sigma, four of five beyond one sigma, the EWMA beyond\n"
         "its limits, the CUSUM beyond its decision interval, and any check with a pair\n"
         "or sphere outside its permitted error. A change for the better (a utilisation\n"
         "falling) is reported as improved and is no signal. Failed checks are listed\n"
         "but not charted.\n"
         "\n"
         "Exit status: 0 no machine needs the lab, 1 a machine's status is signal\n"
         "(signals among its last three usable checks in the window that are no change\n"
         "for the better) or outside-permitted, 2 the history failed or holds no checks\n"
         "of the selection, or an output failed, 64 unusable arguments or a --sphere or\n"
         "--pair that no check of the selection holds.\n";
}

// Validation runs in a fixed order: CLI11 parse, unknown arguments, times, baseline, selection,
// chart settings, configuration and interval, sphere and pair, dpi, history, and outputs. An error
// in an earlier step hides any later one.
TrendCommand ParseTrendCommandLine(const std::vector<std::string>& args, const char* env_history) {
  TrendCommand out;
  CLI::App app("ballplate-trend", "ballplate-trend");
  // With no arguments this removes CLI11's own help flag, so --help becomes a plain flag in
  // out.help rather than a help exception.
  app.set_help_flag();
  app.allow_windows_style_options(false);
  app.allow_extras();  // an unknown argument is reported below, in our words
  app.add_flag("--help", out.help);
  app.add_flag("--version", out.version);
  // The text of each option as given.
  std::map<std::string, std::string, std::less<>> texts;
  // Every option with a value is bound to its own map entry, created empty here. given below
  // therefore finds an entry for each name in the table.
  for (const OptionHelp& option : CommandLineOptions()) {
    if (option.TakesValue()) {
      app.add_option(option.name, texts[option.name]);
    } else {
      app.add_flag(option.name, out.signals);  // --signals, the one flag
    }
  }
  const std::pair<const char*, std::string*> output_files[] = {
      {"--png", &out.png}, {"--svg", &out.svg},   {"--pdf", &out.pdf},
      {"--csv", &out.csv}, {"--json", &out.json}, {"--html", &out.html}};

  // Stores the message and returns a copy of the command as filled so far.
  auto fail = [&](std::string message) {
    out.error = std::move(message);
    return out;
  };
  // CLI11 takes the arguments last to first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    return fail(e.what());
  }
  // Only the first leftover argument is reported, along with every known option name.
  if (const std::vector<std::string> extra = app.remaining(); !extra.empty()) {
    std::vector<std::string> names{"--help", "--version"};
    for (const OptionHelp& option : CommandLineOptions()) names.push_back(option.name);
    return fail(UnknownArgument(extra.front(), names));
  }
  auto given = [&](std::string_view option) -> const std::string& {
    return texts.find(option)->second;
  };
  // The times and file names are copied before the help/version return, so the command carries
  // them either way; the times stay as written for the page and the JSON.
  out.history = given("--history");
  out.since = given("--since");
  out.until = given("--until");
  out.baseline_since = given("--baseline-since");
  out.baseline_until = given("--baseline-until");
  for (auto [name, file] : output_files) *file = given(name);
  // --help and --version skip all further checks, the configuration and the need for a history.
  if (out.help || out.version) return out;
  const std::string &machine = given("--machine"), &program = given("--program"),
                    &baseline = given("--baseline"), &lambda = given("--lambda"),
                    &ewma_l = given("--ewma-l"), &sphere = given("--sphere"),
                    &pair = given("--pair"), &dpi = given("--dpi"),
                    &cusum_k = given("--cusum-k"), &cusum_h = given("--cusum-h"),
                    &interval = given("--interval");

  TrendOptions& o = out.options;
  // An option not given leaves its target empty and passes. A given one must parse; if not, it
  // sets the error and yields false. The || chain stops at the first such failure.
  auto time = [&](const std::string& option, const std::string& text,
                  std::optional<std::int64_t>* target) -> bool {
    if (app.count(option) == 0) return true;
    *target = ParseIsoTime(text);
    if (!*target) out.error = "option " + option + " needs an ISO 8601 time, not \"" + text + "\"";
    return target->has_value();
  };
  if (!time("--since", out.since, &o.since) || !time("--until", out.until, &o.until) ||
      !time("--baseline-since", out.baseline_since, &o.baseline_since) ||
      !time("--baseline-until", out.baseline_until, &o.baseline_until)) {
    return out;
  }
  // Equal bounds are accepted: both ends of the window are inclusive.
  if (o.since && o.until && *o.since > *o.until) return fail("--since is later than --until");
  if (o.baseline_since && o.baseline_until && *o.baseline_since > *o.baseline_until) {
    return fail("--baseline-since is later than --baseline-until");
  }
  // A baseline is either a count or a time range, not both. The count must be at least 2, so
  // "--baseline 1" is rejected.
  if (app.count("--baseline") > 0) {
    if (o.baseline_since || o.baseline_until) {
      return fail("--baseline and --baseline-since/--baseline-until exclude each other");
    }
    std::optional<long> n = WholeNumber(baseline);
    if (!n || *n < 2) return fail("option --baseline needs a whole number of at least 2, not \"" + baseline + "\"");
    o.baseline_count = static_cast<size_t>(*n);
  }
  if (app.count("--machine") > 0) {
    if (machine.empty()) return fail("option --machine needs a name");
    o.machine = TextAsUtf8(machine);  // as the history holds names
  }
  if (app.count("--program") > 0) {
    if (program != "ballmap" && program != "platewatch") {
      return fail("option --program needs ballmap or platewatch, not \"" + program + "\"");
    }
    o.program = program;
  }
  if (app.count("--lambda") > 0) {
    std::optional<double> v = RealNumber(lambda);
    // RealNumber has already excluded NaN, so this accepts exactly 0 < lambda <= 1; for example 1
    // is accepted and 0 is not.
    if (!v || !(*v > 0 && *v <= 1)) {
      return fail("option --lambda needs a number above 0 and at most 1, not \"" + lambda + "\"");
    }
    o.settings.lambda = *v;
  }
  if (app.count("--ewma-l") > 0) {
    std::optional<double> v = RealNumber(ewma_l);
    // Accepted from just above 0 up to 100.
    if (!v || !(*v > 0) || *v > 100) {
      return fail("option --ewma-l needs a number above 0, not \"" + ewma_l + "\"");
    }
    o.settings.ewma_l = *v;
  }
  // Both CUSUM settings share one check: k may be 0, h must be above 0, and both may be at most
  // 100. So "--cusum-k 0" is accepted and "--cusum-h 0" is rejected.
  for (auto [name, text, target, low] :
       {std::tuple{"--cusum-k", &cusum_k, &o.settings.cusum_k, 0.0},
        std::tuple{"--cusum-h", &cusum_h, &o.settings.cusum_h, 0.0}}) {
    if (app.count(name) == 0) continue;
    std::optional<double> v = RealNumber(*text);
    // Beyond a hundred sigmas a CUSUM would never signal: a slip of a key.
    if (!v || *v < low || *v > 100 || (std::string_view(name) == "--cusum-h" && *v == 0)) {
      return fail(std::string("option ") + name + " needs a number " +
                  (std::string_view(name) == "--cusum-h" ? "above 0" : "from 0") +
                  " up to 100, not \"" + *text + "\"");
    }
    *target = *v;
  }
  // The lab's configuration gives the interval and the history where
  // neither the command line nor the environment does.
  LabConfig config;
  // A configuration that cannot be read becomes the command's error, with EvalError's message.
  try {
    config = LabConfig::Read(ConfigFiles(std::nullopt, std::getenv("BALLPLATE_CONFIG")));
  } catch (const EvalError& error) {
    return fail(error.what());
  }
  const ConfigSetting* config_interval = config.Find("check_interval_days");
  // The command line wins over the configuration. A bad value from the configuration is reported
  // with its place and key in front of the message.
  if (app.count("--interval") > 0 || config_interval != nullptr) {
    const bool on_command_line = app.count("--interval") > 0;
    const std::string& text = on_command_line ? interval : config_interval->text;
    std::optional<long> n = WholeNumber(text);
    // Up to a hundred years: the due date stays a time of the years the
    // history holds.
    if (!n || *n < 1 || *n > 36500) {
      return fail((on_command_line ? "" : config_interval->Where() + ": check_interval_days: ") +
                  "option --interval needs a whole number of days from 1 to 36500, not \"" +
                  text + "\"");
    }
    o.interval_days = *n;
  }
  if (app.count("--sphere") > 0) {
    std::optional<long> n = SphereNumber(sphere);
    if (!n) {
      return fail("option --sphere needs a sphere number from 1 to " +
                  std::to_string(kMaxSphereNumber) + ", not \"" + sphere + "\"");
    }
    o.sphere = *n;
  }
  if (app.count("--pair") > 0) {
    // Split at the first dash. "3-7" gives 3 and 7, while "7-3", "3-3", "-3" and "3-7-9" are
    // rejected; the last because "7-9" is no whole number.
    const size_t dash = pair.find('-');
    std::optional<long> i, j;
    if (dash != std::string::npos) {
      i = SphereNumber(pair.substr(0, dash));
      j = SphereNumber(pair.substr(dash + 1));
    }
    if (!i || !j || *j <= *i) {
      return fail("option --pair needs two sphere numbers I-J with 1 <= I < J <= " +
                  std::to_string(kMaxSphereNumber) + ", not \"" + pair + "\"");
    }
    o.pair = std::pair{*i, *j};
  }
  if (app.count("--dpi") > 0) {
    std::optional<long> n = WholeNumber(dpi);
    if (!n || *n < kMinDpi || *n > kMaxDpi) {
      return fail("option --dpi needs a whole number from " + std::to_string(kMinDpi) + " to " +
                  std::to_string(kMaxDpi) + ", not \"" + dpi + "\"");
    }
    out.dpi = static_cast<int>(*n);
  }

  // Precedence is --history, then BALLPLATE_HISTORY, then the configuration's history. An
  // environment variable set to an empty string falls through to the configuration. A --history
  // given as an empty string takes neither fallback and ends in the error below.
  if (app.count("--history") == 0 && env_history != nullptr) out.history = env_history;
  if (const ConfigSetting* history = config.Find("history");
      app.count("--history") == 0 && out.history.empty() && history != nullptr) {
    out.history = history->text;
  }
  if (out.history.empty()) {
    return fail("no history: give --history DB or set BALLPLATE_HISTORY");
  }

  // Outputs: each named at most once, none the history itself.
  auto normal_of = [](const std::string& file) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(file).lexically_normal();
    std::string normal = std::filesystem::weakly_canonical(absolute, ec).string();
    return ec ? absolute.string() : normal;
  };
  std::vector<std::pair<std::string, std::string>> outputs;
  const bool history_is_file = !history::IsPostgresUri(out.history);
  if (history_is_file) outputs.emplace_back("the history", normal_of(out.history));
  // Outputs are taken in the order png, svg, pdf, csv, json, html, and each is compared with every
  // earlier entry. For example, "--png x --svg x" reports "--png and --svg name the same file".
  for (auto [name, file] : output_files) {
    if (app.count(name) == 0) continue;
    if (file->empty()) return fail(std::string("option ") + name + " needs a file name");
    const std::string normal = normal_of(*file);
    for (const auto& [other, other_normal] : outputs) {
      if (other_normal == normal) return fail(other + " and " + name + " name the same file");
    }
    outputs.emplace_back(name, normal);
  }
  return out;
}

}  // namespace ballplate::trend
