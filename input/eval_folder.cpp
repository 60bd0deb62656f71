#include "eval_folder.h"

#include <fcntl.h>
#include <nettle/sha2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include "eval_error.h"
#include "text_lines.h"

namespace ballplate {
namespace fs = std::filesystem;
namespace {

std::vector<std::string> NameParts(std::string_view name) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : name) {
    if (c == '\\' || c == '/') {
      parts.push_back(part);
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  parts.push_back(part);
  return parts;
}

std::string SystemError(int error) { return std::strerror(error); }

}  // namespace

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x < 0x80) x = static_cast<unsigned char>(std::tolower(x));
    if (y < 0x80) y = static_cast<unsigned char>(std::tolower(y));
    if (x != y) return false;
  }
  return true;
}

fs::path EvalFolder::Find(std::string_view name) const {
  fs::path path = dir_;
  std::vector<std::string> parts = NameParts(name);
  for (const std::string& part : parts) {
    fs::path exact = path / part;
    std::error_code ec;
    if (part.empty() || part == "." || part == ".." || fs::exists(fs::symlink_status(exact, ec))) {
      path = exact;
      continue;
    }
    fs::path found = exact;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
      if (SameNameIgnoringCase(it->path().filename().native(), part)) {
        found = it->path();
        break;
      }
    }
    path = found;
  }
  return path;
}

std::string EvalFolder::NotFound() const {
  if (!inputs_.empty()) return "not found in the evaluation folder";
  // Nothing has been found here yet, so the folder itself may be the wrong
  // one: most often the program's own, evaluated when no --dir is given.
  std::error_code ec;
  const fs::path shown = fs::absolute(dir_, ec);
  if (fs::equivalent(dir_, ExecutableFolder(), ec)) {
    return "not found in " + shown.native() +
           ", the program's own folder, which is evaluated when no --dir is given; "
           "name the folder of the measurement with --dir DIR";
  }
  return "not found in the evaluation folder " + shown.native();
}

std::string EvalFolder::Read(std::string_view name) {
  // A name with a NUL byte (from a line of VAR.txt) names no file; the
  // system would read only the part before it.
  if (name.find('\0') != std::string_view::npos) {
    FailIn(Quoted(name), "not found in the evaluation folder (the name holds a NUL byte)");
  }
  fs::path path = Find(name);
  // Not blocking, so that a named pipe in the folder cannot stop the run
  // until someone writes into it; it is refused below like any non-file.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    int error = errno;
    FailIn(name, error == ENOENT ? NotFound() : "cannot open: " + SystemError(error));
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    FailIn(name, S_ISDIR(info.st_mode) ? "is a folder, not a file" : "is not a regular file");
  }
  if (info.st_size > kMaxInputBytes) {
    ::close(fd);
    FailIn(name, "is " + std::to_string(info.st_size) + " bytes long; an input file may have " +
                     std::to_string(kMaxInputBytes) + " at most");
  }
  std::string content;
  // One byte more than the file has, so that the read that finds its end
  // needs no larger string: growing it would copy the whole content.
  content.resize(static_cast<size_t>(info.st_size) + 1);
  size_t done = 0;
  while (true) {
    if (done == content.size()) {
      // The file has grown since fstat (someone is still writing it).
      if (content.size() >= static_cast<size_t>(kMaxInputBytes)) {
        ::close(fd);
        FailIn(name, "grows beyond " + std::to_string(kMaxInputBytes) + " bytes while it is read");
      }
      content.resize(content.size() + 65536);
    }
    ssize_t got = ::read(fd, content.data() + done, content.size() - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      ::close(fd);
      FailIn(name, "cannot read: " + SystemError(error));
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  ::close(fd);
  content.resize(done);
  inputs_.push_back({std::string(name), path, hash_inputs_ ? Sha256Hex(content) : ""});
  if (std::optional<Warning> warning = EncodingWarning(name, content)) {
    warnings_.push_back(std::move(*warning));
  }
  return content;
}

void EvalFolder::Save(std::string_view name, std::string_view bytes) const {
  Save(name, [bytes](const ByteSink& sink) { sink(bytes); }, bytes.size());
}

void EvalFolder::Save(std::string_view name, const ByteProducer& produce,
                      size_t size_hint) const {
  // Where case is not told apart, a write-protected "GRAPHIC.BMP" is the
  // file that "Graphic.bmp" would replace: it is kept, and the save fails.
  for (const fs::path& variant : CaseVariants(name)) {
    struct stat info {};
    if (::lstat(variant.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0222) == 0) {
      FailIn(variant.filename().native(), "is write-protected; it is not replaced");
    }
  }
  SaveAtomically(dir_ / std::string(name), produce, name, size_hint);
  RemoveCaseVariants(name);
}

std::vector<fs::path> EvalFolder::CaseVariants(std::string_view name) const {
  std::error_code ec;
  std::vector<fs::path> variants;
  for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().native();
    if (file != name && SameNameIgnoringCase(file, name)) variants.push_back(it->path());
  }
  return variants;
}

void EvalFolder::RemoveCaseVariants(std::string_view name) const {
  // Names that differ only in case are one file where the measuring routine
  // looks (and where inputs are found): an old "GRAPHIC.BMP" beside the new
  // "Graphic.bmp" would be a stale report under the same name.
  for (const fs::path& variant : CaseVariants(name)) {
    struct stat info {};
    if (::lstat(variant.c_str(), &info) == 0 && (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode))) {
      ::unlink(variant.c_str());
    }
  }
}

namespace {

// Writes all bytes to `fd`; false with errno set on a failure.
bool WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(wrote);
  }
  return true;
}

// Writes into an existing character device or named pipe, which a rename
// would replace: the bytes go to it in place (`--json /dev/stdout`). A pipe
// that no one reads fails at once rather than waiting for a reader.
void WriteInPlace(const fs::path& target, const ByteProducer& produce, std::string_view name,
                  bool fifo) {
  int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    int error = errno;
    FailIn(name, fifo && error == ENXIO ? std::string("is a named pipe that no one reads")
                                        : "cannot open: " + SystemError(error));
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  bool failed = false;
  int error = 0;
  try {
    produce([&](std::string_view bytes) {
      if (!failed && !WriteAll(fd, bytes)) {
        failed = true;
        error = errno;
      }
    });
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (::close(fd) != 0 && !failed) {
    failed = true;
    error = errno;
  }
  if (failed) FailIn(name, "cannot write: " + SystemError(error));
}

// A file that no directory names yet, in `folder`: it vanishes with the
// process if the save is cut short. -1 where the file system cannot make
// one (the caller then uses a named temporary file).
int AnonymousFile(const fs::path& folder) {
#ifdef O_TMPFILE
  return ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
#else
  (void)folder;
  errno = EOPNOTSUPP;
  return -1;
#endif
}

// A name for a temporary file beside `target` that does not exist yet.
std::string TemporaryName(const fs::path& folder, const fs::path& target, unsigned attempt) {
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%d.%u", static_cast<int>(::getpid()), attempt);
  return (folder / ("." + target.filename().native() + suffix)).native();
}

// The process's file mode mask. Asking for it sets it for a moment, so it is
// asked once (at the first save, before outputs are written two at a time).
mode_t ProcessUmask() {
  static const mode_t mask = [] {
    const mode_t old = ::umask(0);
    ::umask(old);
    return old;
  }();
  return mask;
}

}  // namespace

bool WrittenInPlace(const fs::path& target) {
  struct stat existing {};
  return ::lstat(target.c_str(), &existing) == 0 &&
         (S_ISCHR(existing.st_mode) || S_ISFIFO(existing.st_mode));
}

bool SaveAtomically(const fs::path& target, const ByteProducer& produce, std::string_view name,
                    size_t size_hint, const std::function<bool()>& keep) {
  struct stat existing {};
  if (::lstat(target.c_str(), &existing) == 0) {
    if (S_ISCHR(existing.st_mode) || S_ISFIFO(existing.st_mode)) {
      WriteInPlace(target, produce, name, S_ISFIFO(existing.st_mode));
      return true;
    }
    if (S_ISSOCK(existing.st_mode) || S_ISBLK(existing.st_mode)) {
      FailIn(name, "is not a regular file; it is not replaced");
    }
    // A file whose owner took away every write permission is kept, also
    // from a process that could write it anyway (root).
    if (S_ISREG(existing.st_mode) && (existing.st_mode & 0222) == 0) {
      FailIn(name, "is write-protected; it is not replaced");
    }
  }

  fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  std::string temp;  // the named temporary file, when there is one
  int fd = AnonymousFile(folder);
  if (fd < 0) {
    temp = (folder / ("." + target.filename().native() + ".XXXXXX")).native();
    fd = ::mkstemp(temp.data());
    if (fd < 0) FailIn(name, "cannot write into the folder: " + SystemError(errno));
  }
  bool discarded = false;
  auto discard = [&] {
    if (discarded) return;
    discarded = true;
    ::close(fd);
    if (!temp.empty()) ::unlink(temp.c_str());
  };
  auto fail = [&](const std::string& what) {
    int error = errno;
    discard();
    FailIn(name, what + ": " + SystemError(error));
  };
  if (size_hint > 0) {
    // Blocks allocated now, before the bytes arrive: a file system that
    // delays allocation then has nothing left to allocate and write out when
    // the rename replaces an existing file, which ext4 otherwise waits for.
    // Only a hint: a failure here leaves the writes to report theirs.
    (void)::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size_hint));
  }
  try {
    // Each piece's blocks are allocated before it is written, as with the
    // size hint: the rename that replaces an existing file then has no
    // delayed allocation to flush first, which costs a millisecond a file on
    // ext4, also for a small one. A failed write ends the production at once.
    off_t written = 0;
    produce([&](std::string_view bytes) {
      const off_t end = written + static_cast<off_t>(bytes.size());
      if (end > static_cast<off_t>(size_hint)) {
        (void)::fallocate(fd, FALLOC_FL_KEEP_SIZE, written, static_cast<off_t>(bytes.size()));
      }
      if (!WriteAll(fd, bytes)) fail("cannot write");
      written = end;
    });
  } catch (...) {
    discard();
    throw;
  }
  // Asked while the file has no name yet, so that nothing is seen of one
  // that is not kept.
  bool wanted = true;
  try {
    wanted = !keep || keep();
  } catch (...) {
    discard();
    throw;
  }
  if (!wanted) {
    discard();
    return false;
  }
  // A new file is as readable as any the process makes.
  if (::fchmod(fd, 0666 & ~ProcessUmask()) != 0) fail("cannot set the file's permissions");
  if (temp.empty()) {
    // The anonymous file gets a name only now that it is whole.
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    for (unsigned attempt = 0; temp.empty(); ++attempt) {
      std::string candidate = TemporaryName(folder, target, attempt);
      if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
          ::linkat(fd, "", AT_FDCWD, candidate.c_str(), AT_EMPTY_PATH) == 0) {
        temp = candidate;
      } else if (errno != EEXIST || attempt > 100) {
        fail("cannot write");
      }
    }
  }
  if (::close(fd) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    FailIn(name, "cannot write: " + SystemError(error));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    FailIn(name, "cannot replace the file: " + SystemError(error));
  }
  return true;
}

// Nettle's SHA-256: as fast as OpenSSL's on a processor with SHA
// instructions (14.7 MB in 10 ms here), and loaded with the program in a
// tenth of a millisecond, where libcrypto took 0.6 to 1.1 ms on the first
// digest of every run with --json or a history.
std::string Sha256Hex(std::string_view bytes) {
  sha256_ctx context;
  sha256_init(&context);
  sha256_update(&context, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
  uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&context, sizeof digest, digest);
  std::string hex;
  static const char kDigits[] = "0123456789abcdef";
  for (const uint8_t byte : digest) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xF];
  }
  return hex;
}

fs::path ExecutableFolder() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fs::current_path();
  return exe.parent_path();
}

}  // namespace ballplate
