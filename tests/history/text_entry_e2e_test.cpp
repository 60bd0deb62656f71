// Text from outside enters the programs as UTF-8: a machine's name, a plate
// or a folder in Latin-1 and a cause that quotes a Windows-1252 input file
// give the page, the JSON and the history the same UTF-8 text; a run out of
// memory records nothing; a password on the command line is not shown to
// other processes.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "history_store.h"
#include "test_history.h"
#include "text_lines.h"

#if defined(__SANITIZE_ADDRESS__)
#define BALLPLATE_WITH_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BALLPLATE_WITH_ASAN 1
#endif
#endif

namespace ballplate {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Backend;
using testing::CopyExample;
using testing::ReadFile;
using testing::RunProgram;
using testing::TempDir;
using testing::TestHistory;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Replaces the first occurrence of `from` in the file with `to`.
void Edit(const fs::path& file, const std::string& from, const std::string& to) {
  std::string text = ReadFile(file);
  const size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << file;
  text.replace(at, from.size(), to);
  testing::WriteFile(file, text);
}

struct EntryRow {
  const char* name;
  bool ballmap;
  std::vector<std::string> args, env;
  std::string folder;  // the evaluation folder's name, as bytes
  // Changes an input file of the folder (a text that is no number).
  std::function<void(const fs::path& dir)> edit;
  int status;
  // Where the UTF-8 text is to be found: the check in the history, the JSON
  // and the page's record.
  std::function<void(const history::StoredCheck&, const json&, const std::string& cause,
                     const std::string& record)>
      expect;
};

const std::string kSharpS = "Me\xDF" "raum", kSharpSUtf8 = "Me\xC3\x9F" "raum";
const std::string kUmlaut = "Pr\xFC" "fung", kUmlautUtf8 = "Pr\xC3\xBC" "fung";
// "ÿä" of a Windows-1252 file in a number.
const std::string kBadNumberUtf8 = "0.00018\xC3\xBF\xC3\xA4";

std::vector<EntryRow> EntryRows() {
  auto machine = [](const history::StoredCheck& check, const json&, const std::string&,
                    const std::string& record) {
    EXPECT_EQ(check.machine, kSharpSUtf8);
    EXPECT_TRUE(Has(record, kSharpSUtf8)) << record;
  };
  auto plate = [](const history::StoredCheck& check, const json&, const std::string&,
                  const std::string& record) {
    EXPECT_EQ(check.plate, kUmlautUtf8);
    EXPECT_TRUE(Has(record, kUmlautUtf8)) << record;
  };
  auto folder = [](const history::StoredCheck& check, const json& doc, const std::string&,
                   const std::string& record) {
    EXPECT_EQ(fs::path(check.folder).filename().native(), kUmlautUtf8);
    EXPECT_EQ(fs::path(doc["folder"].get<std::string>()).filename().native(), kUmlautUtf8);
    EXPECT_TRUE(Has(record, "/" + kUmlautUtf8)) << record;
  };
  auto quoted_cause = [](const history::StoredCheck& check, const json& doc,
                         const std::string& said, const std::string&) {
    EXPECT_EQ(check.outcome, "failure");
    EXPECT_TRUE(Has(said, "\"" + kBadNumberUtf8 + "\" is not a number")) << said;
    EXPECT_EQ(doc["failure"]["cause"]["text"], kBadNumberUtf8);
    EXPECT_TRUE(IsUtf8(check.failure_message));
  };
  auto bad_number = [](const char* file, const char* number) {
    return [file, number](const fs::path& dir) {
      Edit(dir / file, number, std::string(number) + "\xFF\xE4");
    };
  };
  std::vector<EntryRow> rows;
  for (bool ballmap : {true, false}) {
    const std::string program = ballmap ? "ballmap" : "platewatch";
    rows.push_back({"ArgumentMachine", ballmap, {"--machine", kSharpS}, {}, "run", {}, 0, machine});
    rows.push_back({"ArgumentPlate", ballmap, {"--plate", kUmlaut}, {}, "run", {}, 0, plate});
    rows.push_back(
        {"EnvironmentMachine", ballmap, {}, {"BALLPLATE_MACHINE=" + kSharpS}, "run", {}, 0, machine});
    rows.push_back({"FolderName", ballmap, {}, {}, kUmlaut, {}, 0, folder});
    rows.push_back({"CauseFromFile", ballmap, {"--machine", kSharpS}, {}, "run",
                    ballmap ? bad_number("MEAS_POS.txt", "0.00018")
                            : bad_number("MESSDATA.txt", "1,2,133.33222"),
                    1, quoted_cause});
  }
  // The platewatch cause quotes its own number.
  rows.back().expect = [](const history::StoredCheck& check, const json& doc,
                          const std::string& cause, const std::string&) {
    const std::string text = "133.33222\xC3\xBF\xC3\xA4";
    EXPECT_EQ(check.outcome, "failure");
    EXPECT_TRUE(Has(cause, "\"" + text + "\" is not a number")) << cause;
    EXPECT_EQ(doc["failure"]["cause"]["text"], text);
  };
  return rows;
}

class TextEntry : public ::testing::TestWithParam<Backend> {};

// Each way in, for both programs, into either store: the bitmap is saved
// with the status of an ASCII run, and what is recorded is UTF-8.
TEST_P(TextEntry, TextFromOutsideIsRecordedAsUtf8) {
  SKIP_WITHOUT_BACKEND(GetParam());
  for (const EntryRow& row : EntryRows()) {
    SCOPED_TRACE(std::string(row.ballmap ? "ballmap " : "platewatch ") + row.name);
    TempDir outer;
    TestHistory history(GetParam());
    const fs::path dir = outer / row.folder;
    fs::create_directory(dir);
    CopyExample(row.ballmap ? "ballmap" : "platewatch-pair", dir);
    if (row.edit) row.edit(dir);
    std::vector<std::string> args = {"--dir",  dir.native(),          "--annotate",
                                     "--json", (outer / "r.json").native(), "--record",
                                     (outer / "page.txt").native(), "--history",
                                     history.Location()};
    args.insert(args.end(), row.args.begin(), row.args.end());
    std::vector<std::string> env = row.env;
    env.push_back("BALLPLATE_HISTORY=");
    const auto run = RunProgram(row.ballmap ? BALLMAP_EXE : PLATEWATCH_EXE, args, env);
    EXPECT_EQ(run.status, row.status) << run.err;
    EXPECT_FALSE(Has(run.err, "UTF-8")) << run.err;
    const char* bitmap = row.ballmap ? "FehlerAnalyse.bmp" : "Graphic.bmp";
    EXPECT_TRUE(testing::ReadBmpInfo(ReadFile(dir / bitmap)).valid);
    const json doc = json::parse(ReadFile(outer / "r.json"), nullptr, false);
    ASSERT_FALSE(doc.is_discarded());
    EXPECT_EQ(doc["exit_status"], row.status);
    const std::vector<history::StoredCheck> checks =
        history::OpenHistory(history.Location(), false)->Checks({});
    ASSERT_EQ(checks.size(), 1u);
    const std::string cause = history.Query("SELECT failure_cause FROM checks");
    EXPECT_TRUE(IsUtf8(cause));
    row.expect(checks[0], doc, cause, ReadFile(outer / "page.txt"));
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, TextEntry, ::testing::Values(Backend::kSqlite, Backend::kPostgres),
                         testing::BackendParamName);

// A run that runs out of memory while it reads its 1000-sphere folder ends
// with status 2 and "out of memory", and leaves no check in the history: a
// lack of memory says nothing about the machine.
TEST(TextEntryResources, OutOfMemoryRecordsNoCheck) {
#ifdef BALLPLATE_WITH_ASAN
  GTEST_SKIP() << "AddressSanitizer's shadow memory makes an address space limit meaningless";
#else
  TempDir outer;
  const fs::path dir = outer / "run";
  fs::create_directory(dir);
  // 499,500 lines of MESSDATA.txt and NOM.txt: some 30 MB to read.
  std::string nominal, measured = testing::Crlf({"MESSDATA", "I,J,DIST"});
  char line[80];
  for (int i = 1; i < 1000; ++i) {
    for (int j = i + 1; j <= 1000; ++j) {
      std::snprintf(line, sizeof line, "%d.00000\r\n", j - i);
      nominal += line;
      std::snprintf(line, sizeof line, "%d,%d,%d.00010\r\n", i, j, j - i);
      measured += line;
    }
  }
  testing::WriteFile(dir / "VAR.txt", testing::VarText({{2, "1000"}, {13, "1.5"}, {14, "400"}, {21, "1.06"}}));
  testing::WriteFile(dir / "NOM.txt", nominal);
  testing::WriteFile(dir / "MESSDATA.txt", measured);
  // Limits at which the run fails at different places of reading and
  // evaluating: whichever, a run out of memory records nothing.
  int out_of_memory = 0;
  for (uint64_t megabytes : {24, 32, 40, 48}) {
    SCOPED_TRACE(std::to_string(megabytes) + " MB");
    const fs::path db = outer / ("history-" + std::to_string(megabytes) + ".db");
    fs::remove(dir / "Graphic.bmp");
    testing::RunLimits limits;
    limits.address_space = megabytes << 20;
    limits.seconds = 60;
    const auto run = RunProgram(PLATEWATCH_EXE, {"--dir", dir.native(), "--history", db.native()},
                                {"BALLPLATE_HISTORY="}, limits);
    const std::string err = run.err.substr(0, 2000);
    EXPECT_FALSE(Has(err, "bad_alloc")) << err;
    if (run.status == 3) {
      // The report fitted, the history's write did not: the report is
      // saved and the check is not recorded.
      EXPECT_TRUE(Has(err, "could not be written: out of memory")) << err;
      EXPECT_TRUE(fs::exists(dir / "Graphic.bmp"));
      if (fs::exists(db)) {
        EXPECT_TRUE(history::OpenHistory(db, false)->Checks({}).empty());
      }
      continue;
    }
    if (run.status != 2) {
      EXPECT_EQ(run.status, 0) << err;  // a run that fits is a report
      continue;
    }
    ++out_of_memory;
    EXPECT_EQ(err, "platewatch: out of memory\n");
    EXPECT_FALSE(fs::exists(dir / "Graphic.bmp"));
    if (fs::exists(db)) {
      EXPECT_TRUE(history::OpenHistory(db, false)->Checks({}).empty());
    }
  }
  EXPECT_GT(out_of_memory, 0);
#endif
}

// A TCP port that takes connections and never answers: a run that records
// into a history there waits, and can be looked at meanwhile.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 && ::listen(fd_, 8) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~SilentServer() { ::close(fd_); }
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The command line of a running program as /proc shows it to other users.
std::string ShownCommandLine(int pid) {
  std::string text = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
  for (char& c : text) c = c == '\0' ? ' ' : c;
  return text;
}

// While a program waits for its history, /proc shows no password of the
// URI that names it.
TEST(TextEntrySecrets, APasswordInTheCommandLineIsNotShownWhileRunning) {
  SilentServer server;
  ASSERT_GT(server.Port(), 0);
  const std::string uri = "postgresql://lab:Secret99@127.0.0.1:" + std::to_string(server.Port()) +
                          "/ballplate?connect_timeout=30&password=Other77";
  TempDir dir;
  CopyExample("platewatch-pair", dir.Path());
  const struct {
    const char* exe;
    std::vector<std::string> args;
  } programs[] = {
      {PLATEWATCH_EXE, {"--dir", dir.Path().native(), "--history", uri}},
      {TREND_EXE, {"--history=" + uri}},
  };
  for (const auto& program : programs) {
    SCOPED_TRACE(program.exe);
    std::string shown;
    testing::RunLimits limits;
    limits.seconds = 20;
    limits.on_start = [&](int pid) {
      // The run reaches the history only after its bitmap, well after main()
      // began; wait until /proc shows the arguments, then a little.
      for (int i = 0; i < 200 && !Has(shown, "lab:"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        shown = ShownCommandLine(pid);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      shown = ShownCommandLine(pid);
      ::kill(pid, SIGTERM);
    };
    RunProgram(program.exe, program.args, {"PGPASSWORD=", "BALLPLATE_HISTORY="}, limits);
    EXPECT_TRUE(Has(shown, "lab:xxxxxxxx@127.0.0.1")) << shown;
    EXPECT_TRUE(Has(shown, "password=xxxxxxx")) << shown;
    EXPECT_FALSE(Has(shown, "Secret99")) << shown;
    EXPECT_FALSE(Has(shown, "Other77")) << shown;
  }
}

// A message about an output that cannot be written names it once.
TEST(TextEntryMessages, AFullDeviceIsNamedOnce) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TempDir dir;
  CopyExample("platewatch-pair", dir.Path());
  const auto run = RunProgram(PLATEWATCH_EXE, {"--dir", dir.Path().native(), "--json", "/dev/full",
                                               "--history", (dir / "h.db").native()});
  EXPECT_EQ(run.status, 3);
  EXPECT_TRUE(Has(run.err, "platewatch: --json /dev/full could not be written: cannot write: "))
      << run.err;
  const auto trend = RunProgram(TREND_EXE, {"--history", (dir / "h.db").native(), "--json", "/dev/full"});
  EXPECT_EQ(trend.status, 2);
  EXPECT_EQ(trend.err.rfind("ballplate-trend: /dev/full: cannot write: ", 0), 0u) << trend.err;
  for (const std::string& err : {run.err, trend.err}) {
    EXPECT_FALSE(Has(err, "/dev/full: /dev/full")) << err;
  }
}

}  // namespace
}  // namespace ballplate
