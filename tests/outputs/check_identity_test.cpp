// The machine and the measurement time of a check.
#include "check_identity.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "iso_time.h"
#include "test_support.h"

namespace ballplate {
namespace {

using testing::TempDir;

// Sets or clears BALLPLATE_MACHINE and puts the old value back.
class ScopedMachineEnv {
 public:
  explicit ScopedMachineEnv(const char* value) {
    if (const char* old = std::getenv("BALLPLATE_MACHINE")) old_ = old, had_ = true;
    if (value) setenv("BALLPLATE_MACHINE", value, 1);
    else unsetenv("BALLPLATE_MACHINE");
  }
  ~ScopedMachineEnv() {
    if (had_) setenv("BALLPLATE_MACHINE", old_.c_str(), 1);
    else unsetenv("BALLPLATE_MACHINE");
  }

 private:
  std::string old_;
  bool had_ = false;
};

TEST(CheckIdentity, MachineFromOptionThenEnvironmentThenHost) {
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  RunOptions named;
  named.machine = "CMM-2";
  RunOptions unnamed;
  struct Case {
    const RunOptions* options;
    const char* env;
    std::string expected;
  } cases[] = {
      {&named, "FROM-ENV", "CMM-2"},
      {&unnamed, "FROM-ENV", "FROM-ENV"},
      {&unnamed, "", host},  // an empty variable names no machine
      {&unnamed, nullptr, host},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env ? c.env : "(unset)");
    ScopedMachineEnv env(c.env);
    EXPECT_EQ(MachineName(*c.options), c.expected);
  }
}

TEST(CheckIdentity, MeasuredAtFromOptionElseTheFilesTime) {
  TempDir dir;
  dir.Write("messdata.txt", "x");
  const std::int64_t mtime = 1772353800;  // 2026-03-01T08:30:00Z
  struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir / "messdata.txt").c_str(), times, 0), 0);
  EvalFolder folder(dir.Path());

  RunOptions given;
  given.measured_at = "2025-12-24T10:00:00+01:00";
  EXPECT_EQ(MeasuredAt(given, folder, "MESSDATA.txt"), *ParseIsoTime("2025-12-24T09:00:00Z"));

  // The file found as the programs find it: in another letter case too.
  RunOptions none;
  EXPECT_EQ(MeasuredAt(none, folder, "MESSDATA.txt"), mtime);
  EXPECT_EQ(FormatUtc(*MeasuredAt(none, folder, "MESSDATA.txt")), "2026-03-01T08:30:00Z");
  EXPECT_EQ(MeasuredAt(none, folder, "MEAS_POS.txt"), std::nullopt);
}

}  // namespace
}  // namespace ballplate
