#include "test_history.h"

#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>

namespace ballplate::testing {
namespace {

// A connection to the server's default database, or an error text.
PGconn* ConnectDefault() { return PQconnectdb("postgresql://?connect_timeout=5"); }

void Run(PGconn* conn, const std::string& sql) {
  PGresult* result = PQexec(conn, sql.c_str());
  const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK ||
                  PQresultStatus(result) == PGRES_TUPLES_OK;
  const std::string message = PQresultErrorMessage(result);
  PQclear(result);
  if (!ok) throw std::runtime_error(sql + ": " + message);
}

}  // namespace

std::string BackendName(Backend backend) {
  return backend == Backend::kSqlite ? "SQLite" : "PostgreSQL";
}

void PrintTo(Backend backend, std::ostream* out) { *out << BackendName(backend); }

std::string BackendParamName(const ::testing::TestParamInfo<Backend>& info) {
  return BackendName(info.param);
}

bool PostgresReachable() {
  static const bool reachable = [] {
    PGconn* conn = ConnectDefault();
    const bool ok = PQstatus(conn) == CONNECTION_OK;
    PQfinish(conn);
    return ok;
  }();
  return reachable;
}

std::optional<std::string> PostgresMissing() {
  if (PostgresReachable()) return std::nullopt;
  return "no PostgreSQL server answers where the PG* variables point (run the tests "
         "under pg_virtualenv)";
}

TestHistory::TestHistory(Backend backend) : backend_(backend) {
  if (backend == Backend::kSqlite) {
    location_ = (dir_ / "history.db").native();
    return;
  }
  static std::atomic<int> counter{0};
  database_ = "ballplate_test_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
  PGconn* conn = ConnectDefault();
  try {
    Run(conn, "CREATE DATABASE " + database_);
  } catch (...) {
    PQfinish(conn);
    throw;
  }
  PQfinish(conn);
  location_ = "postgresql:///" + database_;
}

TestHistory::~TestHistory() {
  if (backend_ != Backend::kPostgres) return;
  PGconn* conn = ConnectDefault();
  PQclear(PQexec(conn, ("DROP DATABASE IF EXISTS " + database_ + " WITH (FORCE)").c_str()));
  PQfinish(conn);
}

std::string TestHistory::Query(const std::string& sql) const {
  if (backend_ == Backend::kSqlite) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(location_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    std::string value = "(error)";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      value = text == nullptr ? "(null)" : text;
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return value;
  }
  PGconn* conn = PQconnectdb(location_.c_str());
  PGresult* result = PQexec(conn, sql.c_str());
  std::string value = "(error)";
  if (PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) > 0) {
    value = PQgetisnull(result, 0, 0) ? "(null)" : PQgetvalue(result, 0, 0);
  }
  PQclear(result);
  PQfinish(conn);
  return value;
}

void TestHistory::Execute(const std::string& sql) const {
  if (backend_ == Backend::kSqlite) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(location_.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    const std::string message = error == nullptr ? "" : error;
    sqlite3_free(error);
    sqlite3_close(db);
    if (rc != SQLITE_OK) throw std::runtime_error(sql + ": " + message);
    return;
  }
  PGconn* conn = PQconnectdb(location_.c_str());
  try {
    Run(conn, sql);
  } catch (...) {
    PQfinish(conn);
    throw;
  }
  PQfinish(conn);
}

SilentServer::SilentServer() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(fd_, 16) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    if (fd_ >= 0) ::close(fd_);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
}

SilentServer::~SilentServer() { ::close(fd_); }

OtherSession::OtherSession(const std::string& location)
    : conn_(PQconnectdb((location + "?connect_timeout=5").c_str())) {
  if (PQstatus(conn_) != CONNECTION_OK) {
    const std::string message = PQerrorMessage(conn_);
    PQfinish(conn_);
    throw std::runtime_error(location + ": " + message);
  }
  PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
}

OtherSession::~OtherSession() { PQfinish(conn_); }

std::string OtherSession::Run(const std::string& sql) {
  PGresult* result = PQexec(conn_, sql.c_str());
  const ExecStatusType status = PQresultStatus(result);
  std::string value;
  if (status == PGRES_TUPLES_OK && PQntuples(result) > 0) value = PQgetvalue(result, 0, 0);
  const std::string message = PQresultErrorMessage(result);
  PQclear(result);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    throw std::runtime_error(sql + ": " + message);
  }
  return value;
}

}  // namespace ballplate::testing
