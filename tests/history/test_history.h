// Histories for the tests: an SQLite file in a fresh folder, or a fresh
// database on the PostgreSQL server that the PG* variables name (the test
// command starts one with pg_virtualenv).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "test_support.h"

struct pg_conn;

namespace ballplate::testing {

enum class Backend { kSqlite, kPostgres };

// "SQLite", "PostgreSQL".
std::string BackendName(Backend backend);
void PrintTo(Backend backend, std::ostream* out);
// The name of a TEST_P case over Backend.
std::string BackendParamName(const ::testing::TestParamInfo<Backend>& info);

// Whether a PostgreSQL server answers at the place the PG* variables name.
bool PostgresReachable();

// Why the PostgreSQL tests cannot run, or nothing when they can. With
// BALLPLATE_REQUIRE_POSTGRES=1 a missing server is a failure of the test,
// else a reason to skip it.
std::optional<std::string> PostgresMissing();

// A history that lives as long as the object: the SQLite file is removed
// with its folder, the PostgreSQL database dropped.
class TestHistory {
 public:
  explicit TestHistory(Backend backend);
  ~TestHistory();
  TestHistory(const TestHistory&) = delete;
  TestHistory& operator=(const TestHistory&) = delete;

  // The --history argument: a file path, or "postgresql:///NAME" whose
  // host, port, user and password come from the PG* variables.
  const std::string& Location() const { return location_; }
  const TempDir& Dir() const { return dir_; }
  // Runs SQL that returns one value (a count), as text.
  std::string Query(const std::string& sql) const;
  // Runs SQL that changes the history behind the stores' back (a damage).
  void Execute(const std::string& sql) const;

 private:
  Backend backend_;
  TempDir dir_;
  std::string database_;
  std::string location_;
};

// A TCP port on 127.0.0.1 that takes connections and never answers: the
// kernel completes them, nothing reads. Closed with the object.
class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A connection of its own to the database of a PostgreSQL history, as
// another program on the server holds one.
class OtherSession {
 public:
  explicit OtherSession(const std::string& location);
  ~OtherSession();
  OtherSession(const OtherSession&) = delete;
  OtherSession& operator=(const OtherSession&) = delete;
  // Runs SQL; the first value of its result ("" for none). Throws
  // std::runtime_error on an error.
  std::string Run(const std::string& sql);

 private:
  ::pg_conn* conn_;
};

// In a TEST_P over Backend: skips (or fails, see PostgresMissing) when the
// PostgreSQL server is missing.
#define SKIP_WITHOUT_BACKEND(backend)                                        \
  do {                                                                       \
    if ((backend) == ::ballplate::testing::Backend::kPostgres) {             \
      if (auto missing = ::ballplate::testing::PostgresMissing()) {          \
        if (std::getenv("BALLPLATE_REQUIRE_POSTGRES") != nullptr &&          \
            std::string(std::getenv("BALLPLATE_REQUIRE_POSTGRES")) == "1") { \
          FAIL() << *missing;                                                \
        }                                                                    \
        GTEST_SKIP() << *missing;                                            \
      }                                                                      \
    }                                                                        \
  } while (false)

}  // namespace ballplate::testing
