// A history in an SQLite file is guarded like every output: a history that
// names an input, the bitmap or another output, or that is no regular file,
// is refused before anything is written; its name is a path, never a URI.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace ballplate {
namespace {

namespace fs = std::filesystem;
using testing::CopyExample;
using testing::RunProgram;
using testing::RunResult;
using testing::TakeSnapshot;
using testing::TempDir;

// A platewatch run in `run/`, its history `h.db` beside it with one check
// already recorded; the case adds its arguments.
struct HistoryCase {
  const char* name;
  std::vector<std::string> args;  // "RUN" and "OUT" stand for the two folders
  const char* refused;            // what the message names
};

std::vector<std::string> Expanded(const std::vector<std::string>& args, const fs::path& run,
                                  const fs::path& out) {
  std::vector<std::string> expanded{"--dir", run};
  for (std::string arg : args) {
    if (arg.rfind("RUN/", 0) == 0) arg = (run / arg.substr(4)).native();
    if (arg.rfind("OUT/", 0) == 0) arg = (out / arg.substr(4)).native();
    expanded.push_back(arg);
  }
  return expanded;
}

TEST(HistoryGuard, RefusedBeforeAnythingIsWritten) {
  const HistoryCase cases[] = {
      {"the JSON over the history", {"--history", "OUT/h.db", "--json", "OUT/h.db"}, "same file"},
      {"the CSV over the history", {"--history", "OUT/h.db", "--csv", "OUT/h.db"}, "same file"},
      {"the record over the history", {"--history", "OUT/h.db", "--record", "OUT/h.db"},
       "same file"},
      {"an output over its log", {"--history", "OUT/h.db", "--json", "OUT/h.db-wal"}, "same file"},
      {"the bitmap in another case", {"--history", "RUN/graphic.bmp"}, "the bitmap Graphic.bmp"},
      {"an input in another case", {"--history", "RUN/MESSDATA.TXT"}, "the input MESSDATA.txt"},
      {"a folder", {"--history", "OUT/folder.db"}, "is not a regular file"},
      {"a device", {"--history", "/dev/null"}, "is not a regular file"},
      // Links: the history is written where its name leads.
      {"the JSON over the history a link leads to",
       {"--history", "OUT/alias.db", "--json", "OUT/h.db"}, "name the same file"},
      {"the CSV over another name of the history",
       {"--history", "OUT/hard.db", "--csv", "OUT/h.db"}, "name the same file"},
      {"a link to an input", {"--history", "OUT/var.db"}, "is the input VAR.txt of the run"},
      {"another name of an input", {"--history", "OUT/messdata.db"},
       "is the input MESSDATA.txt of the run"},
      {"a link to the bitmap", {"--history", "OUT/bitmap.db"}, "is the bitmap Graphic.bmp"},
  };
  for (const HistoryCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path run = dir / "run", out = dir / "out";
    fs::create_directories(out);
    fs::create_directories(run);
    fs::create_directories(out / "folder.db");
    CopyExample("platewatch-pair", run);
    ASSERT_EQ(RunProgram(PLATEWATCH_EXE, {"--dir", run, "--history", out / "h.db"}).status, 0);
    fs::create_symlink(out / "h.db", out / "alias.db");
    fs::create_hard_link(out / "h.db", out / "hard.db");
    fs::create_symlink(run / "VAR.txt", out / "var.db");
    fs::create_hard_link(run / "MESSDATA.txt", out / "messdata.db");
    fs::create_symlink(run / "Graphic.bmp", out / "bitmap.db");
    const auto before = TakeSnapshot(dir.Path());
    const bool dev_null_journal = fs::exists("/dev/null-journal");

    const RunResult result = RunProgram(PLATEWATCH_EXE, Expanded(c.args, run, out));
    EXPECT_EQ(result.status, 64) << result.err;
    EXPECT_NE(result.err.find(c.refused), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("nothing was written"), std::string::npos) << result.err;
    EXPECT_EQ(TakeSnapshot(dir.Path()), before);
    EXPECT_EQ(fs::exists("/dev/null-journal"), dev_null_journal);
  }
}

TEST(HistoryGuard, NameIsAPathNeverAUri) {
  TempDir dir;
  CopyExample("platewatch-pair", dir.Path());
  // "file:" names a folder here, which does not exist: the history cannot be
  // opened, and nothing is recorded in memory and called a success.
  const std::string uri = "file:" + (dir / "h.db").native() + "?mode=memory";
  const RunResult result =
      RunProgram(PLATEWATCH_EXE, {"--dir", dir.Path(), "--history", uri}, {}, {.working_dir = dir.Path()});
  EXPECT_EQ(result.status, 3) << result.err;
  EXPECT_NE(result.err.find("--history"), std::string::npos) << result.err;
  EXPECT_FALSE(fs::exists(dir / "h.db"));

  // A relative name that starts with "file:" is a file of that name.
  const RunResult plain = RunProgram(PLATEWATCH_EXE, {"--dir", dir.Path(), "--history", "file:h.db"},
                                     {}, {.working_dir = dir.Path()});
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_TRUE(fs::is_regular_file(dir / "file:h.db"));
  EXPECT_FALSE(fs::exists(dir / "h.db"));
}

}  // namespace
}  // namespace ballplate
