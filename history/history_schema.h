// Inside the history: the numbered schema changes and the two stores that
// apply them. Not for the programs; the tests use it to try a migration.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history_store.h"

namespace ballplate::history {

// One schema change: the statements that bring a history of version
// `version - 1` to `version`, for each store. A history holds its version in
// the one row of the table schema_version; an empty database is version 0.
struct Migration {
  int version = 0;
  std::vector<std::string> sqlite;
  std::vector<std::string> postgres;
};

// The changes of this build, version 1 first; the last one's version is the
// schema version this build writes.
const std::vector<Migration>& SchemaMigrations();

// OpenHistory (or, with `read_only`, OpenHistoryForReading) with another
// list of changes (a test's newer schema).
std::unique_ptr<HistoryStore> OpenHistoryWith(const std::string& location, bool create,
                                              const std::vector<Migration>& migrations,
                                              bool read_only = false);

// `read_only`: as OpenHistoryForReading opens it.
std::unique_ptr<HistoryStore> OpenSqliteHistory(const std::string& path, bool create,
                                                bool read_only,
                                                const std::vector<Migration>& migrations);
std::unique_ptr<HistoryStore> OpenPostgresHistory(const std::string& uri, bool read_only,
                                                  const std::vector<Migration>& migrations);

// The filter's times as the history stores them ("2026-03-01T08:30:00Z").
struct StoredTimes {
  std::optional<std::string> since, until;
};
StoredTimes NormalisedTimes(const CheckFilter& filter, const std::string& displayed);

// A message of a store's library with every password of `location` (and
// PGPASSWORD) replaced by "***" and the location as Displayed shows it.
std::string Sanitised(std::string message, const std::string& location);

// A PostgreSQL URI as libpq reads it: what names the server and the
// database, empty where the URI says nothing, and the value of every option
// whose name holds "password". When libpq cannot read it (or cannot be
// loaded), `error` says why without quoting the URI, and the rest is empty.
struct PostgresUri {
  std::string host, hostaddr, port, dbname, user;
  std::vector<std::string> secrets;
  std::string error;
};
PostgresUri ReadPostgresUri(const std::string& uri);

// `uri` with its scheme in lower case, the only case libpq knows.
std::string LibpqUri(const std::string& uri);

// "this history has schema version 3; this program knows up to 1: ...".
std::string NewerSchemaMessage(int found, int known);

}  // namespace ballplate::history
