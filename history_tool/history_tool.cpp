/*
 * Runs the ballplate-history command line: CLI11 parses the arguments into one of six subcommands,
 * and then the chosen action opens a history store and prints a table, JSON, CSV or a report.
 * Selection holds the SELECTION options that list, copy and export share, and turns them into a
 * CheckFilter after parsing. Show and export both build each check's JSON through CheckJson, and
 * export writes its file through SaveAtomically. Bad arguments and values end as UsageError or a
 * usage message with status 64, failures of a history or file end with status 2, and verify's
 * problems end with status 1.
 */
#include "history_tool.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <ctime>
#include <exception>
#include <filesystem>
#include <new>
#include <optional>

#include "csv_writer.h"
#include "eval_error.h"
#include "eval_folder.h"
#include "history_store.h"
#include "history_upkeep.h"
#include "iso_time.h"
#include "json_writer.h"
#include "option_table.h"
#include "text_lines.h"
#include "version.h"

namespace ballplate::history_tool {
namespace {

// Serves both as the CLI11 application's name and as the prefix of every message written to `err`.
constexpr const char* kProgram = "ballplate-history";

// A wrong command line, with its message.
struct UsageError {
  // Thrown from Selection::Filter and CheckId; HistoryToolMain catches it and reports it through
  // `usage`, so it ends with kUsageError.
  std::string message;
};

// The selection options that list, copy and export share.
struct Selection {
  // The raw texts as typed. Filter reads them only for options that were given, because an empty
  // string cannot be told apart from an option that is missing.
  std::string machine, program, since, until;
  // Each subcommand gets its own Selection, so the same option names on list, copy and export
  // never write into one shared variable.
  void AddTo(CLI::App& command) {
    command.add_option("--machine", machine);
    command.add_option("--program", program);
    command.add_option("--since", since);
    command.add_option("--until", until);
  }
  // Must run after parsing, because it asks `command` which options were given. Fields of options
  // that were not given keep the CheckFilter defaults. A bad program name or time throws
  // UsageError before any history is opened.
  history::CheckFilter Filter(const CLI::App& command) const {
    history::CheckFilter filter;
    if (command.count("--machine") > 0) filter.machine = machine;
    if (command.count("--program") > 0) {
      // The comparison is exact, so "BallMap" or "ballmap " is rejected.
      if (program != "ballmap" && program != "platewatch") {
        throw UsageError{"option --program needs ballmap or platewatch, not \"" + program + "\""};
      }
      filter.program = program;
    }
    // Each tuple binds an option's name, its raw text and the filter field it sets, so one
    // validation body serves both bounds.
    for (auto [option, text, target] :
         {std::tuple{"--since", &since, &filter.since}, {"--until", &until, &filter.until}}) {
      if (command.count(option) == 0) continue;
      // The time is only checked here: the filter keeps the text as typed, not a normalised form.
      if (!ParseIsoTime(*text)) {
        throw UsageError{std::string("option ") + option +
                         " needs an ISO 8601 time (2026-03-01T08:30:00Z), not \"" + *text + "\""};
      }
      *target = *text;
    }
    return filter;
  }
};

// from_chars reads a plain decimal number and accepts no leading blanks or '+'. Examples: "12abc"
// leaves `end` short and is rejected. "0" and "-3" parse but fail `id < 1`. A number too large for
// int64 gives result_out_of_range.
std::int64_t CheckId(const std::string& text) {
  std::int64_t id = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (ec != std::errc() || end != text.data() + text.size() || id < 1) {
    throw UsageError{"a check is named by its id, a whole number from 1, not \"" + text + "\""};
  }
  return id;
}

// Gives two decimals, or "-" when the figure is absent. For example, 3.14159 becomes "3.14".
std::string Number(const std::optional<double>& value) {
  if (!value) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", *value);
  return text;
}

// Rows of text as columns two blanks apart, each as wide as its widest.
void PrintTable(std::FILE* out, const std::vector<std::vector<std::string>>& rows) {
  // Grows to the longest row, so rows of different lengths still line up column by column.
  std::vector<size_t> widths;
  auto width = [](const std::string& text) {
    // Characters, not bytes: UTF-8 continuation bytes take no column.
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
      // Skips bytes of the form 10xxxxxx. For example, "µm" is three bytes but counts as two
      // columns.
      return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
  };
  for (const auto& row : rows) {
    widths.resize(std::max(widths.size(), row.size()));
    for (size_t k = 0; k < row.size(); ++k) widths[k] = std::max(widths[k], width(row[k]));
  }
  for (const auto& row : rows) {
    std::string line;
    for (size_t k = 0; k < row.size(); ++k) {
      line += row[k];
      // The last cell gets no padding, so lines carry no trailing blanks. For example, with
      // widths[0] = 5, the cell "id" is followed by 5 - 2 + 2 = 5 blanks.
      if (k + 1 < row.size()) line += std::string(widths[k] - width(row[k]) + 2, ' ');
    }
    std::fprintf(out, "%s\n", line.c_str());
  }
}

void ListChecks(history::HistoryStore& store, const history::CheckFilter& filter,
                std::FILE* out) {
  // The header is the first row, so the column widths also account for the header names.
  std::vector<std::vector<std::string>> rows = {{"id", "measured_at", "machine", "program", "plate",
                                                 "outcome", "largest_um", "utilisation_%",
                                                 "outside"}};
  for (const history::StoredCheck& c : store.Checks(filter)) {
    const history::CheckFigures& f = c.figures;
    // Every stored text passes through Printable before it is printed; an absent plate shows as
    // "-".
    rows.push_back({std::to_string(c.id), Printable(c.measured_at), Printable(c.machine),
                    Printable(c.program), c.plate ? Printable(*c.plate) : "-", Printable(c.outcome),
                    Number(f.largest_deviation_um), Number(f.utilisation_percent),
                    f.pairs_outside ? std::to_string(*f.pairs_outside) : "-"});
  }
  PrintTable(out, rows);
}

void ListAmendments(history::HistoryStore& store, const history::CheckFilter& filter,
                    std::FILE* out) {
  std::vector<std::vector<std::string>> rows = {
      {"check", "amended_at", "user", "field", "old", "new"}};
  // Takes the same filter as list, so `--audit` shows only the amendments of the selected checks.
  for (const history::Amendment& a : history::Amendments(store, filter)) {
    rows.push_back({std::to_string(a.check_id), Printable(a.amended_at), Printable(a.user_name),
                    Printable(a.field), a.old_value ? Printable(*a.old_value) : "-",
                    a.new_value ? Printable(*a.new_value) : "-"});
  }
  PrintTable(out, rows);
}

// Writes every figure key, using null for an absent figure, so each check's "figures" object
// always has the same nine keys.
void Figures(JsonWriter& json, const history::CheckFigures& f) {
  json.Key("figures");
  json.StartObject();
  auto real = [&](const char* key, const std::optional<double>& value) {
    json.Key(key);
    if (value) json.Double(*value); else json.Null();
  };
  auto whole = [&](const char* key, const std::optional<long>& value) {
    json.Key(key);
    if (value) json.Int(*value); else json.Null();
  };
  real("largest_deviation_um", f.largest_deviation_um);
  real("largest_form_um", f.largest_form_um);
  whole("pairs_outside", f.pairs_outside);
  whole("pair_count", f.pair_count);
  real("utilisation_percent", f.utilisation_percent);
  real("mean_deviation_um", f.mean_deviation_um);
  real("slope_um_per_m", f.slope_um_per_m);
  real("slope_offset_um", f.slope_offset_um);
  real("slope_standard_error_um_per_m", f.slope_standard_error_um_per_m);
  json.EndObject();
}

// One check as an object: its columns, inputs and amendments, and with
// `rows` its spheres and pairs.
void CheckJson(JsonWriter& json, history::HistoryStore& store, const history::StoredCheck& c,
               const std::vector<history::Amendment>& amendments, bool rows) {
  // Used by show (with rows) and by export (with rows only under `--rows`).
  json.StartObject();
  json.IntField("id", c.id);
  json.StringField("check_key", c.check_key);
  json.StringField("program", c.program);
  json.StringField("version", c.version);
  json.StringField("machine", c.machine);
  json.Key("plate");
  if (c.plate) json.String(*c.plate); else json.Null();
  json.StringField("measured_at", c.measured_at);
  json.StringField("evaluated_at", c.evaluated_at);
  json.StringField("folder", c.folder);
  json.StringField("outcome", c.outcome);
  json.IntField("exit_status", c.exit_status);
  json.StringField("failure_message", c.failure_message);
  json.StringField("failure_cause", c.failure_cause);
  Figures(json, c.figures);
  json.Key("inputs");
  json.StartArray();
  // Read from the store for this check while the JSON is being written, so each check costs one
  // more read of the store.
  for (const history::InputDigest& input : history::CheckInputs(store, c.id)) {
    json.StartRecord();
    json.StringField("name", input.name);
    json.StringField("sha256", input.sha256);
    json.EndRecord();
  }
  json.EndArray();
  json.Key("amendments");
  json.StartArray();
  // `amendments` may cover many checks, so only this check's entries are kept; the whole list is
  // scanned once per check.
  for (const history::Amendment& a : amendments) {
    if (a.check_id != c.id) continue;
    json.StartRecord();
    json.StringField("amended_at", a.amended_at);
    json.StringField("user", a.user_name);
    json.StringField("field", a.field);
    json.Key("old");
    if (a.old_value) json.String(*a.old_value); else json.Null();
    json.Key("new");
    if (a.new_value) json.String(*a.new_value); else json.Null();
    json.EndRecord();
  }
  json.EndArray();
  // Spheres and pairs are streamed from the store through callbacks straight into the writer,
  // rather than being gathered first.
  if (rows) {
    json.Key("spheres");
    json.StartArray();
    history::ForEachSphere(store, c.id, [&](const history::SphereResult& s) {
      json.StartRecord();
      json.IntField("sphere", s.sphere);
      json.DoubleField("nominal_x_mm", s.nominal_x_mm);
      json.DoubleField("nominal_y_mm", s.nominal_y_mm);
      json.DoubleField("measured_x_mm", s.measured_x_mm);
      json.DoubleField("measured_y_mm", s.measured_y_mm);
      json.DoubleField("form_mm", s.form_mm);
      json.DoubleField("dev_x_mm", s.dev_x_mm);
      json.DoubleField("dev_y_mm", s.dev_y_mm);
      json.DoubleField("radial_deviation_mm", s.radial_deviation_mm);
      json.EndRecord();
    });
    json.EndArray();
    json.Key("pairs");
    json.StartArray();
    history::ForEachPair(store, c.id, [&](const history::PairResult& p) {
      json.StartRecord();
      json.IntField("i", p.i);
      json.IntField("j", p.j);
      json.DoubleField("nominal_mm", p.nominal_mm);
      json.DoubleField("measured_mm", p.measured_mm);
      json.DoubleField("deviation_um", p.deviation_um);
      json.Key("permitted_um");
      if (p.permitted_um) json.Double(*p.permitted_um); else json.Null();
      json.Key("within");
      if (p.within) json.Bool(*p.within); else json.Null();
      json.EndRecord();
    });
    json.EndArray();
  }
  json.EndObject();
}

// Ignores what fwrite returns; HistoryToolMain catches a failed write at the end, through ferror
// on `out`.
ByteSink FileSink(std::FILE* out) {
  return [out](std::string_view bytes) { std::fwrite(bytes.data(), 1, bytes.size(), out); };
}

// Whether `file` names the history at `location` or a file SQLite keeps
// beside it: writing it would destroy the history.
bool NamesTheHistory(const std::string& file, const std::string& location) {
  // A PostgreSQL URI is not a file, so no output file can replace it.
  if (history::IsPostgresUri(location)) return false;
  namespace fs = std::filesystem;
  std::error_code ec;
  // weakly_canonical resolves ".", ".." and symlinks in the existing part of the path, so "./h.db"
  // and a link to h.db compare equal to h.db. If the file's path cannot be resolved, it is taken
  // as not naming the history.
  const fs::path target = fs::weakly_canonical(file, ec);
  if (ec) return false;
  std::vector<std::string> names = {location};
  // Besides the history file itself, each companion name built from kSqliteCompanionSuffixes is
  // checked too.
  for (const char* suffix : history::kSqliteCompanionSuffixes) names.push_back(location + suffix);
  for (const std::string& name : names) {
    std::error_code other;
    const fs::path held = fs::weakly_canonical(name, other);
    if (!other && held == target) return true;
  }
  return false;
}

void Export(history::HistoryStore& store, const std::string& shown,
            const history::CheckFilter& filter, const std::string& csv, const std::string& json,
            bool rows) {
  // Both lists are read before any output is written; the amendments serve both the JSON records
  // and the CSV counts.
  const std::vector<history::StoredCheck> checks = store.Checks(filter);
  const std::vector<history::Amendment> amendments = history::Amendments(store, filter);
  if (!json.empty()) {
    SaveAtomically(json, [&](const ByteSink& sink) {
      JsonWriter writer(sink);
      writer.StartObject();
      writer.StringField("history", shown);
      // The export time is the current time in whole seconds, formatted as UTC.
      writer.StringField("exported_at", FormatUtc(static_cast<std::int64_t>(std::time(nullptr))));
      writer.Key("checks");
      writer.StartArray();
      for (const history::StoredCheck& c : checks) CheckJson(writer, store, c, amendments, rows);
      writer.EndArray();
      writer.EndObject();
      writer.Finish();
    }, json);
  }
  if (!csv.empty()) {
    SaveAtomically(csv, [&](const ByteSink& sink) {
      CsvWriter writer(sink);
      // These 23 names must stay in the same order as the cells written for each row below; a
      // change to one needs the matching change to the other.
      for (const char* name :
           {"id", "check_key", "program", "version", "machine", "plate", "measured_at",
            "evaluated_at", "folder", "outcome", "exit_status", "failure_message", "failure_cause",
            "largest_deviation_um", "largest_form_um", "pairs_outside", "pair_count",
            "utilisation_percent", "mean_deviation_um", "slope_um_per_m", "slope_offset_um",
            "slope_standard_error_um_per_m", "amendments"}) {
        writer.Text(name);
      }
      writer.EndRow();
      // An absent figure becomes an empty cell rather than a zero.
      auto real = [&](const std::optional<double>& v) { v ? writer.Double(*v) : writer.Empty(); };
      auto whole = [&](const std::optional<long>& v) { v ? writer.Int(*v) : writer.Empty(); };
      // Every text of the history as a spreadsheet's text, never a formula.
      for (const history::StoredCheck& c : checks) {
        writer.Int(static_cast<long>(c.id));
        writer.InertText(c.check_key);
        writer.InertText(c.program);
        writer.InertText(c.version);
        writer.InertText(c.machine);
        c.plate ? writer.InertText(*c.plate) : writer.Empty();
        writer.InertText(c.measured_at);
        writer.InertText(c.evaluated_at);
        writer.InertText(c.folder);
        writer.InertText(c.outcome);
        writer.Int(c.exit_status);
        writer.InertText(c.failure_message);
        writer.InertText(c.failure_cause);
        real(c.figures.largest_deviation_um);
        real(c.figures.largest_form_um);
        whole(c.figures.pairs_outside);
        whole(c.figures.pair_count);
        real(c.figures.utilisation_percent);
        real(c.figures.mean_deviation_um);
        real(c.figures.slope_um_per_m);
        real(c.figures.slope_offset_um);
        real(c.figures.slope_standard_error_um_per_m);
        // The CSV gives only how many amendments a check has; their contents appear only in the
        // JSON export.
        writer.Int(static_cast<long>(std::count_if(
            amendments.begin(), amendments.end(),
            [&](const history::Amendment& a) { return a.check_id == c.id; })));
        writer.EndRow();
      }
      writer.Finish();
    }, csv);
  }
}

}  // namespace

// Printed to `out` for `--help`.
std::string UsageText() {
  return "Usage: ballplate-history [--history DB] COMMAND ...\n"
         "Looks after a history of checks (an SQLite file or a postgresql:// URI; default:\n"
         "$BALLPLATE_HISTORY).\n"
         "\n"
         "Commands:\n"
         "  list [SELECTION] [--audit]   the checks (id, time, machine, program, plate,\n"
         "                               outcome, figures); --audit: the amendments\n"
         "  show ID                      one check as JSON, with its spheres and pairs\n"
         "  copy SOURCE TARGET [SELECTION]\n"
         "                               every check of SOURCE that TARGET lacks, into\n"
         "                               TARGET (SQLite or PostgreSQL, either way); a copy\n"
         "                               that is stopped goes on where it was when run again\n"
         "  amend ID [--machine NAME] [--plate NAME] [--measured-at TIME]\n"
         "                               corrects a check's identity; the old values are\n"
         "                               kept with who changed them and when (list --audit)\n"
         "  verify                       checks the history: the file's integrity, the\n"
         "                               schema, rows the readers cannot read, keys\n"
         "  export (--csv FILE | --json FILE) [--rows] [SELECTION]\n"
         "                               the selected checks for an auditor; --rows: with\n"
         "                               their spheres and pairs (JSON)\n"
         "\n"
         "SELECTION: --machine NAME, --program ballmap|platewatch, --since TIME,\n"
         "--until TIME (ISO 8601, on the time measured).\n"
         "\n"
         "Exit status: 0 done, 1 verify found problems, 2 a history or a file failed,\n"
         "64 unusable arguments.\n";
}

int HistoryToolMain(const std::vector<std::string>& args, const char* env_history,
                    const std::string& given_user, std::FILE* out, std::FILE* err) {
  // The user's name is converted like the other names, so the audit trail holds UTF-8.
  const std::string user = TextAsUtf8(given_user);
  CLI::App app(kProgram, kProgram);
  // With no name, this removes CLI11's own help flag, so `--help` becomes the plain flag below and
  // prints UsageText rather than CLI11's text.
  app.set_help_flag();
  // Without this, an argument such as "/tmp/h.db" could be read as a Windows-style option rather
  // than as a path.
  app.allow_windows_style_options(false);
  app.allow_extras();  // an unknown argument is reported below, in our words
  bool help = false, version = false;
  std::string location;
  app.add_flag("--help", help);
  app.add_flag("--version", version);
  // When given, it takes priority over `env_history` (see the check after parsing).
  app.add_option("--history", location);

  // Each subcommand fills its own copy of the selection; only the copy for the parsed subcommand
  // is used.
  Selection list_selection, copy_selection, export_selection;
  bool audit = false, rows = false;
  std::string show_id, amend_id, source, target, csv_file, json_file;
  std::string new_machine, new_plate, new_time;

  CLI::App* list = app.add_subcommand("list");
  list_selection.AddTo(*list);
  list->add_flag("--audit", audit);
  CLI::App* show = app.add_subcommand("show");
  // A missing ID makes CLI11 throw a ParseError, which is reported through `usage`.
  show->add_option("ID", show_id)->required();
  CLI::App* copy = app.add_subcommand("copy");
  copy->add_option("SOURCE", source)->required();
  copy->add_option("TARGET", target)->required();
  copy_selection.AddTo(*copy);
  CLI::App* amend = app.add_subcommand("amend");
  amend->add_option("ID", amend_id)->required();
  amend->add_option("--machine", new_machine);
  amend->add_option("--plate", new_plate);
  amend->add_option("--measured-at", new_time);
  CLI::App* verify = app.add_subcommand("verify");
  CLI::App* exporting = app.add_subcommand("export");
  export_selection.AddTo(*exporting);
  exporting->add_option("--csv", csv_file);
  exporting->add_option("--json", json_file);
  exporting->add_flag("--rows", rows);
  // This list is also used to suggest a command name when an argument is not recognised.
  const std::vector<CLI::App*> commands{list, show, copy, amend, verify, exporting};
  // The subcommands get the same settings as the application, so that their unknown arguments and
  // `--help` reach the handling below.
  for (CLI::App* command : commands) {
    command->set_help_flag();
    command->allow_windows_style_options(false);
    command->allow_extras();
  }

  // Every usage failure prints one message and a hint, and returns kUsageError.
  auto usage = [&](const std::string& message) {
    std::fprintf(err, "%s: %s\nTry '%s --help'.\n", kProgram, Printable(message).c_str(),
                 kProgram);
    return kUsageError;
  };
  try {
    // CLI11's vector overload of parse takes the arguments in reverse order, because it consumes
    // them from the back.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    return usage(e.what());
  }
  // With `true`, the leftovers of subcommands are collected too, and not only those of the
  // application.
  if (const std::vector<std::string> extra = app.remaining(true); !extra.empty()) {
    // The first of them as given; the nearest name among the options of the
    // command given (or among the commands when none is) and the general ones.
    const auto first = std::find_first_of(args.begin(), args.end(), extra.begin(), extra.end());
    // These are the candidate names that UnknownArgument can suggest as the nearest match.
    std::vector<std::string> names;
    auto options_of = [&](const CLI::App& command) {
      for (const CLI::Option* option : command.get_options()) {
        for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
      }
    };
    options_of(app);
    const std::vector<CLI::App*> given = app.get_subcommands();
    if (given.empty()) {
      for (const CLI::App* command : commands) names.push_back(command->get_name());
    } else {
      // Only the options of the first subcommand given are offered as suggestions.
      options_of(*given.front());
    }
    // If the leftover cannot be found among the original arguments, the first leftover is reported
    // as CLI11 left it.
    return usage(UnknownArgument(first == args.end() ? extra.front() : *first, names));
  }
  // Names enter as UTF-8 (Windows-1252 where they are not); the histories'
  // and files' names stay the paths they are.
  for (std::string* text :
       {&new_machine, &new_plate, &list_selection.machine, &copy_selection.machine,
        &export_selection.machine}) {
    *text = TextAsUtf8(*text);
  }
  // Help and version are checked after the unknown arguments, so "--help --bogus" reports
  // "--bogus". They are checked before the command is required, so "--help" on its own works.
  if (help) {
    std::fputs(UsageText().c_str(), out);
    return kDone;
  }
  if (version) {
    std::fprintf(out, "%s\n", VersionLine(kProgram).c_str());
    return kDone;
  }
  if (app.get_subcommands().empty()) return usage("a command is needed: list, show, copy, amend, verify or export");
  // The environment's history is used only when `--history` was not given; `env_history` may be
  // null.
  if (app.count("--history") == 0 && env_history != nullptr) location = env_history;
  // Copy names its own SOURCE and TARGET, so it needs no `--history`, and any value given there is
  // not used.
  const bool needs_history = !copy->parsed();
  if (needs_history && location.empty()) {
    return usage("no history: name it with --history DB or BALLPLATE_HISTORY");
  }
  // The displayed form of the location is used in messages and in the export header.
  const std::string shown = history::Displayed(location);

  // Stays kDone unless verify finds problems.
  int status = kDone;
  try {
    if (list->parsed()) {
      // The selection is checked before the history is opened, so a bad option fails with status
      // 64 without touching the store.
      const history::CheckFilter filter = list_selection.Filter(*list);
      auto store = history::OpenHistoryForReading(location);
      // Under `--audit`, only the amendments are listed, not the checks.
      audit ? ListAmendments(*store, filter, out) : ListChecks(*store, filter, out);
    } else if (show->parsed()) {
      // The id is checked before the history is opened.
      const std::int64_t id = CheckId(show_id);
      auto store = history::OpenHistoryForReading(location);
      const std::optional<history::StoredCheck> check = history::FindCheck(*store, id);
      // An unknown id is a HistoryError, so it ends with status 2 rather than 64.
      if (!check) throw history::HistoryError(shown, "there is no check " + std::to_string(id));
      // An empty filter yields every amendment; CheckJson then keeps only those of this check.
      history::CheckFilter all;
      // Show writes its JSON straight to `out`, unlike export, which writes to a file through
      // SaveAtomically.
      const ByteSink sink = FileSink(out);
      JsonWriter json(sink);
      CheckJson(json, *store, *check, history::Amendments(*store, all), true);
      json.Finish();
    } else if (copy->parsed()) {
      const history::CheckFilter filter = copy_selection.Filter(*copy);
      // Equal texts catch the same URI or path written the same way; NamesTheHistory catches the
      // same SQLite file (or a file SQLite keeps beside it) under another spelling.
      if (source == target || NamesTheHistory(target, source)) {
        return usage("SOURCE and TARGET name the same history");
      }
      auto from = history::OpenHistoryForReading(source);
      auto to = history::OpenHistory(target, true);
      // Progress is drawn only on a terminal, so an `err` that is redirected does not fill with
      // carriage-return lines.
      const bool terminal = ::isatty(::fileno(err)) == 1;
      const history::CopyProgress done = history::Copy(
          *from, *to, filter, [&](const history::CopyProgress& p) {
            if (terminal) {
              // The "\r" rewrites the same line of the terminal on each report.
              std::fprintf(err, "\r%s: %lld of %lld checks, %lld new", kProgram,
                           static_cast<long long>(p.done), static_cast<long long>(p.total),
                           static_cast<long long>(p.added));
              std::fflush(err);
            }
          });
      // Ends the progress line, so the summary does not continue it.
      if (terminal && done.total > 0) std::fputc('\n', err);
      // The count "there already" is total minus added. For example, 10 checks with 3 copied gives
      // 7.
      std::fprintf(out, "%lld checks of %s: %lld copied into %s (%lld sphere and pair rows), "
                   "%lld there already\n",
                   static_cast<long long>(done.total), Printable(history::Displayed(source)).c_str(),
                   static_cast<long long>(done.added),
                   Printable(history::Displayed(target)).c_str(),
                   static_cast<long long>(done.rows),
                   static_cast<long long>(done.total - done.added));
    } else if (amend->parsed()) {
      const std::int64_t id = CheckId(amend_id);
      history::IdentityChange change;
      // The options' counts decide, not their texts, so `--plate ""` still asks for a change, with
      // an empty value.
      if (amend->count("--machine") > 0) change.machine = new_machine;
      if (amend->count("--plate") > 0) change.plate = new_plate;
      if (amend->count("--measured-at") > 0) {
        if (!ParseIsoTime(new_time)) {
          return usage("option --measured-at needs an ISO 8601 time (2026-03-01T08:30:00Z) "
                       "of the years 0000 to 9999, not \"" + new_time + "\"");
        }
        change.measured_at = new_time;
      }
      // At least one field must change; otherwise nothing would be recorded.
      if (!change.machine && !change.plate && !change.measured_at) {
        return usage("amend needs --machine, --plate or --measured-at");
      }
      auto store = history::OpenHistory(location, false);
      // The time of the amendment is the current time, recorded as UTC text.
      const std::string now = FormatUtc(static_cast<std::int64_t>(std::time(nullptr)));
      // Prints each amendment that Amend returns, with "(none)" standing for an absent old or new
      // value.
      for (const history::Amendment& a : history::Amend(*store, id, change, user, now)) {
        std::fprintf(out, "check %lld: %s %s -> %s\n", static_cast<long long>(a.check_id),
                     a.field.c_str(), Printable(a.old_value.value_or("(none)")).c_str(),
                     Printable(a.new_value.value_or("(none)")).c_str());
      }
    } else if (verify->parsed()) {
      auto store = history::OpenHistoryForReading(location);
      const history::VerifyReport report = history::Verify(*store);
      std::fprintf(out,
                   "%s: schema version %d; %lld checks, %lld inputs, %lld sphere rows, %lld pair "
                   "rows, %lld amendments\n",
                   Printable(shown).c_str(), report.schema_version,
                   static_cast<long long>(report.checks), static_cast<long long>(report.inputs),
                   static_cast<long long>(report.spheres), static_cast<long long>(report.pairs),
                   static_cast<long long>(report.amendments));
      for (const std::string& problem : report.problems) {
        std::fprintf(out, "problem: %s\n", Printable(problem).c_str());
      }
      std::fprintf(out, report.problems.empty() ? "no problems found\n" : "%zu problems found\n",
                   report.problems.size());
      // Problems found give status 1. A verify that cannot run throws instead, and ends with
      // status 2.
      if (!report.problems.empty()) status = kProblemsFound;
    } else if (exporting->parsed()) {
      const history::CheckFilter filter = export_selection.Filter(*exporting);
      // Rejects both cases: neither file given, and both files given. An empty file name counts as
      // not given.
      if (csv_file.empty() == json_file.empty()) {
        return usage("export needs one of --csv FILE and --json FILE");
      }
      const std::string& file = csv_file.empty() ? json_file : csv_file;
      // Refuses an output file that would overwrite the history being exported, before anything is
      // opened.
      if (NamesTheHistory(file, location)) {
        return usage("the file " + file + " would replace the history " + shown);
      }
      auto store = history::OpenHistoryForReading(location);
      Export(*store, shown, filter, csv_file, json_file, rows);
    }
  } catch (const UsageError& e) {
    return usage(e.message);
  } catch (const history::HistoryError& e) {
    std::fprintf(err, "%s: %s\n", kProgram, Printable(e.what()).c_str());
    // The error's details follow its message, as lines of their own.
    std::fputs(history::DetailLines(e.details()).c_str(), err);
    return kFailed;
  } catch (const std::bad_alloc&) {
    std::fprintf(err, "%s: out of memory\n", kProgram);
    return kFailed;
  } catch (const std::exception& e) {
    std::fprintf(err, "%s: %s\n", kProgram, Printable(e.what()).c_str());
    return kFailed;
  }
  // Output to `out` is buffered, so a failed write (a full disk, or a closed pipe once main
  // ignores SIGPIPE) may show only here. Such a failure turns a finished run into status 2.
  if (std::fflush(out) != 0 || std::ferror(out)) {
    std::fprintf(err, "%s: the output could not be written\n", kProgram);
    return kFailed;
  }
  return status;
}

}  // namespace ballplate::history_tool
