/*
 * Opens the history as either a PostgreSQL server (chosen by the URI scheme) or an SQLite file,
 * and holds the numbered schema changes that SchemaMigrations hands to both stores in version
 * order. Displayed and PasswordsOf feed Sanitised, which rewrites a library message so that no
 * password or raw URI shows. CheckKey hashes a check's identity into the value of the unique
 * check_key column. NormalisedTimes turns filter times into the UTC text the store compares, and
 * BusyTimeoutMs reads an environment override for the wait on a locked history.
 */
#include "history_store.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "eval_folder.h"
#include "history_schema.h"
#include "iso_time.h"

namespace ballplate::history {

namespace {

// Whether `text` begins with `prefix`, a lower-case ASCII text, in any case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  // Only `text` is folded, so `prefix` must already be lower case.
  if (text.size() < prefix.size()) return false;
  for (size_t k = 0; k < prefix.size(); ++k) {
    const char c = text[k];
    // Only ASCII letters are folded; other bytes must match exactly.
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != prefix[k]) return false;
  }
  return true;
}

}  // namespace

// A scheme is read in any case (RFC 3986), so that POSTGRESQL://... is
// never taken for a file name.
bool IsPostgresUri(std::string_view location) {
  // Any other location, including "postgres:x" without "//", goes to SQLite as a file name.
  return StartsWithNoCase(location, "postgresql://") || StartsWithNoCase(location, "postgres://");
}

std::string LibpqUri(const std::string& uri) {
  std::string out = uri;
  const size_t scheme_end = out.find("://");
  for (size_t k = 0; k < scheme_end && k < out.size(); ++k) {
    if (out[k] >= 'A' && out[k] <= 'Z') out[k] = static_cast<char>(out[k] - 'A' + 'a');
  }
  return out;
}

namespace {

// The statements of version 1: the checks with their figures, the inputs,
// the spheres (ballmap) and the pairs (platewatch) of each. Times are ISO
// 8601 text in UTC, which sorts in time order in both stores. The spheres
// and pairs name their check without a foreign key: the server would check
// each of half a million pair rows against it, and the rows of a check are
// written in its own transaction anyway.
Migration VersionOne() {
  Migration m;
  m.version = 1;
  // The SQLite tables keyed by their primary key drop the rowid. ON DELETE CASCADE reaches only
  // inputs, because spheres and pairs carry no reference to checks.
  m.sqlite = {
      "CREATE TABLE schema_version (version INTEGER NOT NULL)",
      "CREATE TABLE checks ("
      " id INTEGER PRIMARY KEY,"
      " check_key TEXT NOT NULL UNIQUE,"
      " program TEXT NOT NULL, version TEXT NOT NULL, machine TEXT NOT NULL, plate TEXT,"
      " measured_at TEXT NOT NULL, evaluated_at TEXT NOT NULL, folder TEXT NOT NULL,"
      " outcome TEXT NOT NULL, exit_status INTEGER NOT NULL,"
      " failure_message TEXT NOT NULL, failure_cause TEXT NOT NULL,"
      " largest_deviation_um REAL, largest_form_um REAL,"
      " pairs_outside INTEGER, pair_count INTEGER,"
      " utilisation_percent REAL, mean_deviation_um REAL,"
      " slope_um_per_m REAL, slope_offset_um REAL, slope_standard_error_um_per_m REAL)",
      "CREATE INDEX checks_by_machine ON checks (machine, program, measured_at)",
      "CREATE INDEX checks_by_program ON checks (program, measured_at)",
      "CREATE INDEX checks_by_time ON checks (measured_at)",
      "CREATE TABLE inputs ("
      " check_id INTEGER NOT NULL REFERENCES checks (id) ON DELETE CASCADE,"
      " position INTEGER NOT NULL, name TEXT NOT NULL, sha256 TEXT NOT NULL,"
      " PRIMARY KEY (check_id, position)) WITHOUT ROWID",
      "CREATE TABLE spheres ("
      " check_id INTEGER NOT NULL,"
      " sphere INTEGER NOT NULL,"
      " nominal_x_mm REAL NOT NULL, nominal_y_mm REAL NOT NULL,"
      " measured_x_mm REAL NOT NULL, measured_y_mm REAL NOT NULL, form_mm REAL NOT NULL,"
      " dev_x_mm REAL NOT NULL, dev_y_mm REAL NOT NULL, radial_deviation_mm REAL NOT NULL,"
      " PRIMARY KEY (check_id, sphere)) WITHOUT ROWID",
      "CREATE TABLE pairs ("
      " check_id INTEGER NOT NULL,"
      " i INTEGER NOT NULL, j INTEGER NOT NULL,"
      " nominal_mm REAL NOT NULL, measured_mm REAL NOT NULL, deviation_um REAL NOT NULL,"
      " permitted_um REAL, within INTEGER,"
      " PRIMARY KEY (check_id, i, j)) WITHOUT ROWID",
  };
  // The identity is GENERATED ALWAYS, which is why InsertCheckSql needs OVERRIDING SYSTEM VALUE to
  // give an id. Here `within` is BOOLEAN, while SQLite stores it as INTEGER.
  m.postgres = {
      "CREATE TABLE schema_version (version INTEGER NOT NULL)",
      "CREATE TABLE checks ("
      " id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
      " check_key TEXT NOT NULL UNIQUE,"
      " program TEXT NOT NULL, version TEXT NOT NULL, machine TEXT NOT NULL, plate TEXT,"
      " measured_at TEXT NOT NULL, evaluated_at TEXT NOT NULL, folder TEXT NOT NULL,"
      " outcome TEXT NOT NULL, exit_status INTEGER NOT NULL,"
      " failure_message TEXT NOT NULL, failure_cause TEXT NOT NULL,"
      " largest_deviation_um DOUBLE PRECISION, largest_form_um DOUBLE PRECISION,"
      " pairs_outside BIGINT, pair_count BIGINT,"
      " utilisation_percent DOUBLE PRECISION, mean_deviation_um DOUBLE PRECISION,"
      " slope_um_per_m DOUBLE PRECISION, slope_offset_um DOUBLE PRECISION,"
      " slope_standard_error_um_per_m DOUBLE PRECISION)",
      "CREATE INDEX checks_by_machine ON checks (machine, program, measured_at)",
      "CREATE INDEX checks_by_program ON checks (program, measured_at)",
      "CREATE INDEX checks_by_time ON checks (measured_at)",
      "CREATE TABLE inputs ("
      " check_id BIGINT NOT NULL REFERENCES checks (id) ON DELETE CASCADE,"
      " position INTEGER NOT NULL, name TEXT NOT NULL, sha256 TEXT NOT NULL,"
      " PRIMARY KEY (check_id, position))",
      "CREATE TABLE spheres ("
      " check_id BIGINT NOT NULL,"
      " sphere INTEGER NOT NULL,"
      " nominal_x_mm DOUBLE PRECISION NOT NULL, nominal_y_mm DOUBLE PRECISION NOT NULL,"
      " measured_x_mm DOUBLE PRECISION NOT NULL, measured_y_mm DOUBLE PRECISION NOT NULL,"
      " form_mm DOUBLE PRECISION NOT NULL, dev_x_mm DOUBLE PRECISION NOT NULL,"
      " dev_y_mm DOUBLE PRECISION NOT NULL, radial_deviation_mm DOUBLE PRECISION NOT NULL,"
      " PRIMARY KEY (check_id, sphere))",
      "CREATE TABLE pairs ("
      " check_id BIGINT NOT NULL,"
      " i INTEGER NOT NULL, j INTEGER NOT NULL,"
      " nominal_mm DOUBLE PRECISION NOT NULL, measured_mm DOUBLE PRECISION NOT NULL,"
      " deviation_um DOUBLE PRECISION NOT NULL, permitted_um DOUBLE PRECISION, within BOOLEAN,"
      " PRIMARY KEY (check_id, i, j))",
  };
  return m;
}

// Version 2: the amendments of a check's identity (machine, plate,
// measured_at), each with who made it, when, and the old and the new value,
// so that a corrected check keeps what it said at first.
Migration VersionTwo() {
  Migration m;
  m.version = 2;
  // Amendments are deleted with their check through the cascade.
  m.sqlite = {
      "CREATE TABLE amendments ("
      " id INTEGER PRIMARY KEY,"
      " check_id INTEGER NOT NULL REFERENCES checks (id) ON DELETE CASCADE,"
      " amended_at TEXT NOT NULL, user_name TEXT NOT NULL, field TEXT NOT NULL,"
      " old_value TEXT, new_value TEXT)",
      "CREATE INDEX amendments_by_check ON amendments (check_id)",
  };
  m.postgres = {
      "CREATE TABLE amendments ("
      " id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
      " check_id BIGINT NOT NULL REFERENCES checks (id) ON DELETE CASCADE,"
      " amended_at TEXT NOT NULL, user_name TEXT NOT NULL, field TEXT NOT NULL,"
      " old_value TEXT, new_value TEXT)",
      "CREATE INDEX amendments_by_check ON amendments (check_id)",
  };
  return m;
}

// Version 3: the decision rule's verdict, and ballmap's geometry fit.
Migration VersionThree() {
  Migration m;
  m.version = 3;
  // Each row holds a name, its SQLite type and its PostgreSQL type, matching the postgres_type of
  // that column in kCheckColumns.
  const char* columns[][3] = {
      {"verdict", "TEXT", "TEXT"},
      {"decision_rule", "TEXT", "TEXT"},
      {"uncertainty", "TEXT", "TEXT"},
      {"pairs_inconclusive", "INTEGER", "BIGINT"},
      {"scale_x_um_per_m", "REAL", "DOUBLE PRECISION"},
      {"scale_x_uncertainty_um_per_m", "REAL", "DOUBLE PRECISION"},
      {"scale_y_um_per_m", "REAL", "DOUBLE PRECISION"},
      {"scale_y_uncertainty_um_per_m", "REAL", "DOUBLE PRECISION"},
      {"squareness_urad", "REAL", "DOUBLE PRECISION"},
      {"squareness_uncertainty_urad", "REAL", "DOUBLE PRECISION"},
  };
  // Each row becomes one ALTER per store, ten per store in all. The new columns allow NULL, so
  // checks recorded before version 3 read NULL there.
  for (const auto& [name, sqlite_type, postgres_type] : columns) {
    m.sqlite.push_back(std::string("ALTER TABLE checks ADD COLUMN ") + name + " " + sqlite_type);
    m.postgres.push_back(std::string("ALTER TABLE checks ADD COLUMN ") + name + " " +
                         postgres_type);
  }
  return m;
}

// The end of the URI's authority ("user:password@host:port") and where its
// user information ends (the last "@" within it), or npos.
struct UriParts {
  size_t authority_begin = 0, authority_end = 0, at = std::string::npos;
};

UriParts SplitUri(const std::string& uri) {
  UriParts parts;
  // Callers pass only URIs that IsPostgresUri accepted, so "://" is present, and +3 steps past it.
  parts.authority_begin = uri.find("://") + 3;
  parts.authority_end = uri.find_first_of("/?", parts.authority_begin);
  if (parts.authority_end == std::string::npos) parts.authority_end = uri.size();
  // The search runs back from the authority's end, so an '@' in the path or query is ignored.
  // Taking the last '@' puts "u:p@ss@h" at the second '@', with "u:p@ss" as user information.
  const size_t at = uri.rfind('@', parts.authority_end - 1);
  // An '@' found before the authority, as with an empty authority, is not taken.
  if (at != std::string::npos && at >= parts.authority_begin) parts.at = at;
  return parts;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecoded(std::string_view text) {
  std::string out;
  for (size_t k = 0; k < text.size(); ++k) {
    // A '%' counts as an escape only when two hex digits follow, so "%4" or "%zz" stays as
    // written; "p%40ss" decodes to "p@ss".
    if (text[k] == '%' && k + 2 < text.size() && HexValue(text[k + 1]) >= 0 &&
        HexValue(text[k + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[k + 1]) * 16 + HexValue(text[k + 2]));
      k += 2;
    } else {
      out += text[k];
    }
  }
  return out;
}

// A part of a URI with the characters that would end it (or that a
// terminal would act on) percent-encoded; `keep` stays as it is.
std::string Encoded(std::string_view text, std::string_view keep = {}) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Control bytes, DEL, space, '%' and the URI delimiters become %XX with upper-case hex ("a b"
    // gives "a%20b"). Bytes from 0x80 up pass through unchanged.
    const bool special = byte < 0x20 || byte == 0x7f || std::string_view("%@:/?#&=[], ").find(c) !=
                                                             std::string_view::npos;
    if (special && keep.find(c) == std::string_view::npos) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
  return out;
}

// The items of a list that libpq separates with commas ("db1,db2").
std::vector<std::string_view> CommaList(std::string_view text) {
  std::vector<std::string_view> items;
  // The result always holds at least one item: empty text gives one empty item, and "db1,,db2"
  // gives three with an empty middle.
  for (size_t begin = 0;;) {
    const size_t end = text.find(',', begin);
    items.push_back(text.substr(begin, end == std::string_view::npos ? end : end - begin));
    if (end == std::string_view::npos) return items;
    begin = end + 1;
  }
}

void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
  // An empty `what` would match at every position without end.
  if (what.empty()) return;
  for (size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

}  // namespace

const std::vector<Migration>& SchemaMigrations() {
  // The list is built once on the first call. Its last entry's version is the version this build
  // writes.
  static const std::vector<Migration> migrations{VersionOne(), VersionTwo(), VersionThree()};
  return migrations;
}

std::string NewerSchemaMessage(int found, int known) {
  return "the history has schema version " + std::to_string(found) +
         "; this program knows versions up to " + std::to_string(known) +
         ": a newer program wrote it, use that one";
}

std::unique_ptr<HistoryStore> OpenHistoryWith(const std::string& location, bool create,
                                              const std::vector<Migration>& migrations,
                                              bool read_only) {
  // An empty name is rejected before the scheme is read.
  if (location.empty()) throw HistoryError("the history's name is empty");
  if (IsPostgresUri(location)) return OpenPostgresHistory(location, read_only, migrations);
  // Reading never creates a file, because read_only forces create to false.
  return OpenSqliteHistory(location, create && !read_only, read_only, migrations);
}

std::unique_ptr<HistoryStore> OpenHistory(const std::string& location, bool create) {
  return OpenHistoryWith(location, create, SchemaMigrations());
}

std::unique_ptr<HistoryStore> OpenHistoryForReading(const std::string& location) {
  return OpenHistoryWith(location, false, SchemaMigrations(), true);
}

// Built from what libpq reads, never from the text given: a query
// parameter, a password or a part that libpq reads otherwise than it looks
// cannot slip through.
std::string Displayed(const std::string& location) {
  // File paths are shown exactly as given.
  if (!IsPostgresUri(location)) return location;
  const PostgresUri uri = ReadPostgresUri(location);
  // A URI that libpq cannot read is never echoed, not even in part.
  if (!uri.error.empty()) return "postgresql://(unreadable URI)";
  std::string out = "postgresql://";
  // The user is encoded so that an '@' or ':' in it cannot pass for a separator. No password is
  // ever added.
  if (!uri.user.empty()) out += Encoded(uri.user) + "@";
  const std::vector<std::string_view> hosts =
      CommaList(uri.host.empty() ? uri.hostaddr : uri.host);
  const std::vector<std::string_view> ports = CommaList(uri.port);
  for (size_t k = 0; k < hosts.size(); ++k) {
    if (k > 0) out += ',';
    const std::string_view host = hosts[k];
    // An IPv6 address in brackets; a socket's folder encoded whole.
    out += host.find(':') != std::string_view::npos ? "[" + std::string(host) + "]"
                                                     : Encoded(host);
    // Either each host has its own port or one port serves all of them. CommaList always returns
    // at least one item, so front() exists; hosts "a,b" with port "5432" give "a:5432,b:5432".
    const std::string_view port = ports.size() == hosts.size() ? ports[k] : ports.front();
    if (!port.empty()) out += ":" + std::string(port);
  }
  // Only the database name follows, so options and the query never appear.
  if (!uri.dbname.empty()) out += "/" + Encoded(uri.dbname);
  return out;
}

// The passwords that `location` and the environment hold, as they may appear
// in a message: each value libpq reads as a password (password,
// sslpassword, ...), and each as written in the URI, raw and percent-decoded.
static std::vector<std::string> PasswordsOf(const std::string& location) {
  std::vector<std::string> passwords;
  auto add = [&](std::string_view raw) {
    // Each value is kept both raw and decoded, because a message may quote either form.
    if (raw.empty()) return;
    passwords.emplace_back(raw);
    passwords.push_back(PercentDecoded(raw));
  };
  if (IsPostgresUri(location)) {
    for (const std::string& secret : ReadPostgresUri(location).secrets) add(secret);
    const UriParts parts = SplitUri(location);
    if (parts.at != std::string::npos) {
      const size_t colon = location.find(':', parts.authority_begin);
      // The text between the first ':' of the authority and the '@' is the password: "u:p%40w@h"
      // adds "p%40w" and "p@w".
      if (colon != std::string::npos && colon < parts.at) {
        add(std::string_view(location).substr(colon + 1, parts.at - colon - 1));
      }
    }
    // libpq decodes a parameter's name too: pass%77ord is password.
    const size_t query = location.find('?');
    // begin starts on the '?' or the '&' and is stepped past it before each parameter is read.
    for (size_t begin = query; begin != std::string::npos && begin < location.size();) {
      ++begin;
      const size_t end = std::min(location.find('&', begin), location.size());
      const std::string_view parameter(location.data() + begin, end - begin);
      const size_t equals = parameter.find('=');
      // The name is decoded and lowered, so "PASS%77ORD" and "sslpassword" both match. A parameter
      // without '=' adds nothing.
      std::string name = PercentDecoded(parameter.substr(0, equals));
      for (char& c : name) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
      if (equals != std::string_view::npos && name.find("password") != std::string::npos) {
        add(parameter.substr(equals + 1));
      }
      begin = end;
    }
  }
  // PGPASSWORD is masked for every location, SQLite files included.
  if (const char* env = std::getenv("PGPASSWORD")) add(env);
  return passwords;
}

std::string Sanitised(std::string message, const std::string& location) {
  const std::string displayed = Displayed(location);
  // The whole location is replaced first, so a full URI disappears with its password before single
  // passwords are masked. Displayed never contains a password.
  ReplaceAll(message, location, displayed);
  // The form with a lower-case scheme is replaced too, since that is the form handed to libpq.
  ReplaceAll(message, LibpqUri(location), displayed);
  for (const std::string& password : PasswordsOf(location)) ReplaceAll(message, password, "***");
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  return message;
}

std::string CheckKey(const CheckRecord& check) {
  // Every part ends in a NUL byte, so ("ab", "c") and ("a", "bc") give different keys.
  std::string text = "ballplate check\n";
  auto add = [&](std::string_view part) {
    text += part;
    text += '\0';
  };
  add(check.program);
  add(check.machine);
  add(check.outcome);
  // The inputs are added in their order, so the same files listed in another order give a
  // different key.
  for (const InputDigest& input : check.inputs) {
    add(input.name);
    add(input.sha256);
  }
  // A report's key depends on its content alone, so the same inputs evaluated from another folder
  // are recorded once through ON CONFLICT (check_key). Other outcomes also depend on the folder.
  if (check.outcome != "report") add(check.folder);
  return Sha256Hex(text);
}

int BusyTimeoutMs() {
  const char* text = std::getenv("BALLPLATE_HISTORY_BUSY_TIMEOUT_MS");
  if (text != nullptr) {
    int value = 0;
    const std::string_view view(text);
    auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
    // The whole text must be a non-negative int. "250ms", "-1", an empty value or one too large
    // for int fall back to the default.
    if (error == std::errc() && end == view.data() + view.size() && value >= 0) return value;
  }
  // The default wait is 10000 ms, which is 10 seconds.
  return 10000;
}

StoredTimes NormalisedTimes(const CheckFilter& filter, const std::string& displayed) {
  auto normal = [&](const std::optional<std::string>& text) -> std::optional<std::string> {
    // An absent bound stays absent, so its parameter is NULL and FilterAndOrder drops that
    // condition.
    if (!text) return std::nullopt;
    const std::optional<std::int64_t> seconds = ParseIsoTime(*text);
    // The error names the history as Displayed shows it, never the raw location.
    if (!seconds) throw HistoryError(displayed, "\"" + *text + "\" is not an ISO 8601 time");
    // Times are rewritten as UTC text so that the store's text comparison orders them by time.
    return FormatUtc(*seconds);
  };
  return {normal(filter.since), normal(filter.until)};
}

}  // namespace ballplate::history
