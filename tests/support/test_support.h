// Helpers shared by the tests: temporary folders, files, the example
// folders, program runs, expected causes, and queries of a drawn page (a
// canvas's operations or the record that --record writes of them).
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "canvas.h"
#include "eval_error.h"

namespace ballplate::testing {

// A fresh folder that is removed with everything in it at the end of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }
  void Write(std::string_view name, std::string_view content) const;
  std::string Read(std::string_view name) const;
  bool Has(std::string_view name) const;

 private:
  std::filesystem::path path_;
};

// A whole file's bytes; folders on the way are made.
void WriteFile(const std::filesystem::path& path, std::string_view content);
// A whole file's bytes ("" when it cannot be read).
std::string ReadFile(const std::filesystem::path& path);

// The bundled example folder `name` (examples/ballmap, examples/platewatch-pair, ...).
std::filesystem::path ExampleFolder(std::string_view name);
// Copies the files of the example folder `name` into `dir`.
void CopyExample(std::string_view name, const std::filesystem::path& dir);

// Each line followed by CR LF.
std::string Crlf(const std::vector<std::string>& lines);

// A VAR.txt of 21 lines, "0" on every line that `lines` (1-based) leaves out.
std::string VarText(const std::map<int, std::string>& lines);

struct RunResult {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  int signal = 0;   // the signal that ended the program, or 0
  std::string out, err;
  bool timed_out = false;  // killed at the time limit
  double seconds = 0;      // how long it ran
};

struct RunLimits {
  // The program is killed when it runs longer (status -1, timed_out).
  double seconds = 300;
  // When set, the program runs as this user and group (the tests must run as
  // root to change them).
  int user = -1, group = -1;
  // The program's working folder; the test's own when empty.
  std::filesystem::path working_dir;
  // Standard descriptors (0, 1, 2) that are closed when the program starts.
  std::vector<int> closed_fds;
  // When above 0, the program's address space in bytes (RLIMIT_AS).
  uint64_t address_space = 0;
  // When 0 or more, standard output is a pipe that the test reads and closes
  // once this many bytes have come (like `| head -c N`); `out` holds what
  // was read.
  long stdout_pipe_bytes = -1;
  // Folders that the program sees empty: each is covered by an empty
  // read-only tmpfs in a mount namespace of the program's own (root only);
  // the program is not run and the status is 125 when that cannot be done.
  // Folders that do not exist are left alone.
  std::vector<std::filesystem::path> hidden_folders;
  // Called with the program's process id once it is started, before the wait
  // for its end (a test may signal it from here).
  std::function<void(int pid)> on_start;
};

// Runs a program with the arguments; `env` entries ("NAME=value") are added
// to the environment, replacing inherited ones of the same name; LC_ALL is C
// unless `env` sets it. Waits for it to end, at most `limits.seconds`.
RunResult RunProgram(const std::string& exe, const std::vector<std::string>& args,
                     const std::vector<std::string>& env = {}, const RunLimits& limits = {});

struct BmpInfo {
  bool valid = false;
  int width = 0, height = 0, bits = 0;
  uint32_t pixels_per_metre = 0;
};
BmpInfo ReadBmpInfo(const std::string& bytes);

// What a folder holds, links not followed: each path below `root` (relative)
// -> its kind and, for a regular file, its size and a hash of its bytes;
// devices with their numbers ("char device 1:3"), named pipes, sockets, and
// links with their target.
using FolderSnapshot = std::map<std::string, std::string>;
FolderSnapshot TakeSnapshot(const std::filesystem::path& root);

// Whether two files hold the same bytes (read piece by piece: bitmaps of
// hundreds of megabytes are compared without holding them).
bool SameBytes(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether the German locale that the comma-locale tests use is installed.
bool GermanLocaleInstalled();

// Sets LC_ALL for the test's process (and the programs it starts) and puts
// the old value back at the end of scope.
class ScopedLcAll {
 public:
  explicit ScopedLcAll(const char* value);
  ~ScopedLcAll();
  ScopedLcAll(const ScopedLcAll&) = delete;
  ScopedLcAll& operator=(const ScopedLcAll&) = delete;

 private:
  bool had_ = false;
  std::string old_;
};

// The cause that `run` raises as EvalError; fails the test when it raises
// none.
template <typename Run>
std::string CauseOf(Run&& run) {
  try {
    run();
  } catch (const EvalError& error) {
    return error.what();
  }
  ADD_FAILURE() << "no EvalError raised";
  return "";
}

// The page as a canvas holds it.

// The operations first .. first + count - 1 (up to the last one) as the
// record writes them, one per line.
std::string OpsText(const Canvas& canvas, size_t first, size_t count = SIZE_MAX);
// The recorded lines of the operations whose line contains `part`.
std::string OpsWith(const Canvas& canvas, std::string_view part);
// The operation at `index`, which must be of the kind Op.
template <typename Op>
const Op& OpAt(const Canvas& canvas, size_t index) {
  return std::get<Op>(canvas.Ops().at(index));
}
// The texts, in the order they were printed.
std::vector<const TextOp*> TextsOf(const Canvas& canvas);
// The one mark set, or nullptr when there is none; more than one fails the
// test.
const CrossesOp* MarksOf(const Canvas& canvas);

// The page as the record of a run (--record) holds it.

// How often `part` occurs in `text` (occurrences may overlap).
size_t CountOf(std::string_view text, std::string_view part);
bool Has(std::string_view text, std::string_view part);
// The texts of the recorded page, one per text line, quoted as recorded.
std::vector<std::string> RecordedTexts(std::string_view record);

}  // namespace ballplate::testing
