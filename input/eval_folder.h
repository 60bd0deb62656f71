// The evaluation folder: the only place where the programs touch the disk.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "warning.h"

namespace ballplate {

// Receives the bytes of a file, piece by piece, in order.
using ByteSink = std::function<void(std::string_view)>;
// Makes the bytes of a file and hands them to the sink it is given.
using ByteProducer = std::function<void(const ByteSink&)>;

// An input file as it was read.
struct InputRecord {
  std::string name;             // as the program named it
  std::filesystem::path path;   // where it was found
  std::string sha256;           // hex digest of its content, when asked for
};

// The largest input file that a run reads: far above the largest folder a
// plate can give (platewatch's 1000 spheres make 499500 lines of some 30
// bytes), and small enough that every run ends within seconds.
inline constexpr long long kMaxInputBytes = 256LL << 20;

class EvalFolder {
 public:
  explicit EvalFolder(std::filesystem::path dir) : dir_(std::move(dir)) {}

  // Makes Read keep the SHA-256 digest of every file it reads.
  void HashInputs(bool on) { hash_inputs_ = on; }
  // The files read so far, in the order of reading.
  const std::vector<InputRecord>& Inputs() const { return inputs_; }
  // The warnings about the files read since the last call (a text that looks
  // like UTF-8), handed over once.
  std::vector<Warning> TakeWarnings() { return std::exchange(warnings_, {}); }

  const std::filesystem::path& Dir() const { return dir_; }

  // The path of a file named as the input files name it: relative to the
  // folder, "\" or "/" between folders; each part is taken by its exact name
  // if it exists, otherwise by a name that differs only in case.
  std::filesystem::path Find(std::string_view name) const;

  // The whole content of a file; raises EvalError naming the file when it is
  // missing, not a regular file (a folder, a pipe, a device), larger than
  // kMaxInputBytes, or cannot be read. Symbolic links are followed.
  std::string Read(std::string_view name);

  // Replaces the file `name` (in the folder itself) with SaveAtomically, then
  // removes the files whose names differ from it only in case; a
  // write-protected one of those fails the save first. A failure raises
  // EvalError and leaves an existing file as it was.
  void Save(std::string_view name, std::string_view bytes) const;
  // The same with the bytes made piece by piece while the file is written,
  // so that the whole file is never held in memory; `size_hint`, when not 0,
  // is how many bytes there will be.
  void Save(std::string_view name, const ByteProducer& produce, size_t size_hint = 0) const;

 private:
  // Why a file is missing: the folder is named while no file has been found
  // in it, with a hint when it is the program's own folder.
  std::string NotFound() const;
  // The files of the folder whose names differ from `name` only in case.
  std::vector<std::filesystem::path> CaseVariants(std::string_view name) const;
  void RemoveCaseVariants(std::string_view name) const;

  std::filesystem::path dir_;
  bool hash_inputs_ = false;
  std::vector<InputRecord> inputs_;
  std::vector<Warning> warnings_;
};

// Replaces `target` atomically: the bytes go to a file beside it that has no
// name until it is whole (a named temporary file where the file system
// cannot do that), which is then renamed over it; a symbolic link is replaced,
// not written through. A character device or named pipe is written in place
// (a pipe that no one reads fails at once), a socket or block device is
// refused, and so is a regular file without any write permission. Raises
// EvalError naming `shown_name` on failure, leaving `target` as it was. The
// bytes are made piece by piece while the file is written (`size_hint` bytes,
// when not 0); when `produce` raises an exception, the temporary file is
// removed and the exception passed on. `keep`, when given, is asked once
// the new file is whole, before it replaces `target`: false discards it,
// leaves `target` as it was and returns false. Returns true when `target`
// was written. Safe to call from two threads at once for different targets.
bool SaveAtomically(const std::filesystem::path& target, const ByteProducer& produce,
                    std::string_view shown_name, size_t size_hint = 0,
                    const std::function<bool()>& keep = {});

// Whether SaveAtomically writes `target` in place: a character device or a
// named pipe, whose bytes cannot be taken back.
bool WrittenInPlace(const std::filesystem::path& target);

// Whether two file names differ at most in the case of ASCII letters.
bool SameNameIgnoringCase(std::string_view a, std::string_view b);

// Hex SHA-256 digest of the bytes.
std::string Sha256Hex(std::string_view bytes);

// The folder that holds the running executable.
std::filesystem::path ExecutableFolder();

}  // namespace ballplate
