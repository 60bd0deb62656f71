/*
 * Shared test helpers: temporary folders and raw file reading and writing, running a program in a
 * child process under limits with its output captured, environment and locale switching, BMP
 * header reading, folder snapshots, byte comparison of files, and text dumps of a Canvas's draw
 * operations. RunProgram does the most: it builds argv and a merged environment, forks, sets up
 * the child (output, folder, memory limit, hidden folders, group and user, closed descriptors) and
 * then polls for the end while reading a pipe or sleeping, until the program exits or its time
 * runs out.
 */
#include "test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

// The tester's own environment, copied into each child's environment by RunProgram.
extern char** environ;

namespace ballplate::testing {
namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "ballplate-test-XXXXXX").native();
  // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable buffer.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form keeps the destructor from throwing when the removal fails.
  fs::remove_all(path_, ec);
}

void TempDir::Write(std::string_view name, std::string_view content) const {
  WriteFile(path_ / name, content);
}

std::string TempDir::Read(std::string_view name) const { return ReadFile(path_ / name); }

void WriteFile(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  // Binary mode writes the bytes with no line-end translation; trunc replaces any older content.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // A file that cannot be opened yields no characters, so the result is an empty string.
  text << in.rdbuf();
  return text.str();
}

bool TempDir::Has(std::string_view name) const { return fs::exists(path_ / name); }

fs::path ExampleFolder(std::string_view name) { return fs::path(BALLPLATE_EXAMPLES) / name; }

void CopyExample(std::string_view name, const fs::path& dir) {
  fs::create_directories(dir);
  for (const auto& entry : fs::directory_iterator(ExampleFolder(name))) {
    // copy_file without options throws when dir already holds a file of that name.
    fs::copy_file(entry.path(), dir / entry.path().filename());
  }
}

std::string Crlf(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

std::string VarText(const std::map<int, std::string>& lines) {
  std::vector<std::string> all(21, "0");
  // Keys are 1-based line numbers of the 21 lines, every other line stays "0"; at() throws for a
  // number outside 1 to 21.
  for (const auto& [number, text] : lines) all.at(static_cast<size_t>(number - 1)) = text;
  return Crlf(all);
}

RunResult RunProgram(const std::string& exe, const std::vector<std::string>& args,
                     const std::vector<std::string>& env, const RunLimits& limits) {
  TempDir capture;
  fs::path out_path = capture / "stdout", err_path = capture / "stderr";

  std::vector<std::string> argv_text{exe};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into argv_text's strings, which must not change before execve.
  for (std::string& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // Programs run under the C locale unless the test says otherwise, so that
  // the tester's own locale does not change their number texts. Later
  // entries replace earlier ones of the same name.
  std::map<std::string, std::string> variables;
  // The name is the text before '=', so a later entry of the same name overwrites the earlier one.
  auto set = [&](const std::string& entry) { variables[entry.substr(0, entry.find('='))] = entry; };
  for (char** e = environ; *e != nullptr; ++e) set(*e);
  set("LC_ALL=C");
  // An entry such as LC_ALL=de_DE.UTF-8 in env replaces the LC_ALL=C above.
  for (const std::string& entry : env) set(entry);
  std::vector<std::string> env_text;
  for (auto& [name, entry] : variables) env_text.push_back(entry);
  std::vector<char*> envp;
  for (std::string& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  RunResult result;
  // Standard output goes to a file, or to a pipe that the test reads.
  int pipe_fds[2] = {-1, -1};
  // A negative stdout_pipe_bytes means standard output goes to a file; zero or more means a pipe
  // read up to that many bytes.
  const bool piped = limits.stdout_pipe_bytes >= 0;
  // O_CLOEXEC keeps the read end out of the program; dup2 in the child gives the write end a new
  // descriptor 1 without that flag.
  if (piped && ::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
  int out_fd = piped ? pipe_fds[1]
                     : ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out_fd < 0 || err_fd < 0) throw std::runtime_error("cannot capture the program's output");
  const std::string working_dir = limits.working_dir.native();
  // Built before fork, so the child only has to call setrlimit.
  const rlimit address_space{limits.address_space, limits.address_space};
  std::vector<const char*> hidden;
  for (const fs::path& folder : limits.hidden_folders) hidden.push_back(folder.c_str());
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    if (::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) ::_exit(126);
    if (!working_dir.empty() && ::chdir(working_dir.c_str()) != 0) ::_exit(126);
    if (limits.address_space > 0 && ::setrlimit(RLIMIT_AS, &address_space) != 0) ::_exit(126);
    // A new mount namespace with / made recursively private, so the tmpfs mounts below are seen
    // only by the child.
    if (!hidden.empty() && (::unshare(CLONE_NEWNS) != 0 ||
                            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)) {
      ::_exit(125);
    }
    for (const char* folder : hidden) {
      // Each hidden folder is covered by an empty read-only 4k tmpfs; a folder that does not exist
      // is skipped.
      if (::mount("tmpfs", folder, "tmpfs", MS_RDONLY, "size=4k") != 0 && errno != ENOENT) {
        ::_exit(125);
      }
    }
    // Groups are dropped and the group set before setuid, since a process that has given up its
    // user may no longer be allowed to change them.
    if (limits.group >= 0 && (::setgroups(0, nullptr) != 0 || ::setgid(limits.group) != 0)) {
      ::_exit(126);
    }
    if (limits.user >= 0 && ::setuid(limits.user) != 0) ::_exit(126);
    for (int fd : limits.closed_fds) ::close(fd);
    ::execve(exe.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out_fd);
  ::close(err_fd);
  if (pid < 0) {
    if (piped) ::close(pipe_fds[0]);
    // A failed fork returns the result untouched.
    return result;
  }
  if (limits.on_start) limits.on_start(pid);

  // Reads what the pipe holds, waiting up to `wait_ms` for it; closes the
  // pipe once enough has come or the program's end of it is closed. False
  // when nothing came.
  int read_fd = piped ? pipe_fds[0] : -1;
  const size_t pipe_bytes = piped ? static_cast<size_t>(limits.stdout_pipe_bytes) : 0;
  auto close_pipe = [&] {
    ::close(read_fd);
    read_fd = -1;
  };
  auto read_pipe = [&](int wait_ms) {
    pollfd ready{read_fd, POLLIN, 0};
    if (::poll(&ready, 1, wait_ms) <= 0) return false;
    char buffer[4096];
    // At most what is left of the byte limit; the pipe is closed once the limit is reached, so the
    // subtraction cannot wrap.
    ssize_t got = ::read(read_fd, buffer, std::min(sizeof buffer, pipe_bytes - result.out.size()));
    if (got > 0) result.out.append(buffer, static_cast<size_t>(got));
    // End of file, the limit reached, or a read error other than EINTR all close the pipe.
    if (got == 0 || result.out.size() >= pipe_bytes || (got < 0 && errno != EINTR)) close_pipe();
    return true;
  };
  // With a limit of zero the read end is closed at once, so the program's writes to standard
  // output fail with EPIPE or raise SIGPIPE.
  if (piped && pipe_bytes == 0) close_pipe();

  int status = 0;
  while (true) {
    // WNOHANG keeps the loop free to check the time and read the pipe between checks.
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (done < 0 && errno != EINTR) {
      if (read_fd >= 0) close_pipe();
      return result;
    }
    // The program is killed and reaped; timed_out keeps its status from being taken as an exit
    // code.
    if (result.seconds > limits.seconds) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      result.timed_out = true;
      break;
    }
    if (read_fd >= 0) {
      // The 5 ms poll is also the loop's wait.
      read_pipe(5);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // What the program wrote before it ended.
  while (read_fd >= 0) {
    // Drains the pipe without waiting: it is closed as soon as nothing more is ready.
    if (!read_pipe(0)) close_pipe();
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The exit code is set only for a normal exit, the signal whenever one ended the program, the
  // timeout's SIGKILL included.
  if (!result.timed_out && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  if (!piped) result.out = capture.Read("stdout");
  result.err = capture.Read("stderr");
  return result;
}

bool GermanLocaleInstalled() {
  // newlocale returns null when the German UTF-8 locale is not installed.
  locale_t german = newlocale(LC_ALL_MASK, "de_DE.UTF-8", nullptr);
  if (german == nullptr) return false;
  freelocale(german);
  return true;
}

ScopedLcAll::ScopedLcAll(const char* value) {
  const char* old = std::getenv("LC_ALL");
  had_ = old != nullptr;
  // Copied, because the string getenv returns may change once setenv is called.
  if (had_) old_ = old;
  setenv("LC_ALL", value, 1);
}

ScopedLcAll::~ScopedLcAll() {
  if (had_) {
    setenv("LC_ALL", old_.c_str(), 1);
  } else {
    unsetenv("LC_ALL");
  }
}

namespace {
uint32_t Le32(const std::string& bytes, size_t at) {
  // Little-endian 32 bits at `at`; the caller makes sure four bytes are there.
  auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
  return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}
}  // namespace

BmpInfo ReadBmpInfo(const std::string& bytes) {
  BmpInfo info;
  // At least the 54-byte header, the "BM" mark, and the size field at offset 2 equal to the real
  // byte count; otherwise valid stays false.
  if (bytes.size() < 54 || bytes.compare(0, 2, "BM") != 0) return info;
  if (Le32(bytes, 2) != bytes.size()) return info;
  info.width = static_cast<int>(Le32(bytes, 18));
  info.height = static_cast<int>(Le32(bytes, 22));
  // Bits per pixel is a 16-bit field, so only the low half of the 32 bits read counts.
  info.bits = static_cast<int>(Le32(bytes, 28) & 0xFFFF);
  info.pixels_per_metre = Le32(bytes, 38);
  info.valid = true;
  return info;
}

FolderSnapshot TakeSnapshot(const fs::path& root) {
  FolderSnapshot out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path& path = it->path();
    // Not fs::relative, which would follow a link to where it points.
    const std::string key = path.lexically_relative(root).string();
    struct stat info {};
    // lstat describes a link itself, not its target; an entry removed after the listing is
    // recorded as such.
    if (::lstat(path.c_str(), &info) != 0) {
      out[key] = "gone while looked at";
      continue;
    }
    const std::string device =
        std::to_string(major(info.st_rdev)) + ":" + std::to_string(minor(info.st_rdev));
    if (S_ISLNK(info.st_mode)) {
      out[key] = "link to " + fs::read_symlink(path).string();
    } else if (S_ISDIR(info.st_mode)) {
      out[key] = "folder";
    } else if (S_ISREG(info.st_mode)) {
      std::string description = "file of " + std::to_string(info.st_size) + " bytes";
      // Files up to 16 MiB also get a hash of their content, so a change that keeps the size still
      // shows; larger files are described by size alone.
      if (info.st_size <= (16 << 20)) {
        description += " #" + std::to_string(std::hash<std::string>()(ReadFile(path)));
      }
      out[key] = description;
    } else if (S_ISCHR(info.st_mode)) {
      out[key] = "char device " + device;
    } else if (S_ISBLK(info.st_mode)) {
      out[key] = "block device " + device;
    } else if (S_ISFIFO(info.st_mode)) {
      out[key] = "named pipe";
    } else if (S_ISSOCK(info.st_mode)) {
      out[key] = "socket";
    } else {
      out[key] = "other";
    }
  }
  return out;
}

bool SameBytes(const fs::path& a, const fs::path& b) {
  std::ifstream in_a(a, std::ios::binary), in_b(b, std::ios::binary);
  if (!in_a || !in_b) return false;
  std::vector<char> piece_a(1 << 20), piece_b(1 << 20);
  while (true) {
    in_a.read(piece_a.data(), static_cast<std::streamsize>(piece_a.size()));
    in_b.read(piece_b.data(), static_cast<std::streamsize>(piece_b.size()));
    const std::streamsize got = in_a.gcount();
    // Different counts mean different lengths.
    if (got != in_b.gcount()) return false;
    if (std::memcmp(piece_a.data(), piece_b.data(), static_cast<size_t>(got)) != 0) return false;
    // Both files ended at the same time, with every piece equal.
    if (got == 0) return true;
  }
}

std::string OpsText(const Canvas& canvas, size_t first, size_t count) {
  const std::vector<DrawOp>& ops = canvas.Ops();
  std::string out;
  // A first index beyond the list gives an empty string.
  for (size_t i = first; i < ops.size() && i - first < count; ++i) out += OpText(ops[i]) + "\n";
  return out;
}

std::string OpsWith(const Canvas& canvas, std::string_view part) {
  std::string out;
  for (const DrawOp& op : canvas.Ops()) {
    std::string line = OpText(op);
    if (line.find(part) != std::string::npos) out += line + "\n";
  }
  return out;
}

std::vector<const TextOp*> TextsOf(const Canvas& canvas) {
  std::vector<const TextOp*> texts;
  for (const DrawOp& op : canvas.Ops()) {
    if (const auto* text = std::get_if<TextOp>(&op)) texts.push_back(text);
  }
  return texts;
}

const CrossesOp* MarksOf(const Canvas& canvas) {
  const CrossesOp* marks = nullptr;
  for (const DrawOp& op : canvas.Ops()) {
    if (const auto* crosses = std::get_if<CrossesOp>(&op)) {
      // The test fails when the canvas holds more than one mark set; the last one found is
      // returned.
      EXPECT_EQ(marks, nullptr) << "more than one mark set";
      marks = crosses;
    }
  }
  return marks;
}

size_t CountOf(std::string_view text, std::string_view part) {
  size_t count = 0;
  // The search restarts one character after each match, so overlapping matches count: "aa" occurs
  // twice in "aaa".
  for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

bool Has(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::vector<std::string> RecordedTexts(std::string_view record) {
  std::vector<std::string> texts;
  size_t start = 0;
  while (start < record.size()) {
    size_t end = record.find('\n', start);
    if (end == std::string_view::npos) end = record.size();
    std::string_view line = record.substr(start, end - start);
    if (line.substr(0, 5) == "text ") {
      // The quote after " #" (the colour) opens the text, so each entry keeps its quotes, for
      // example "1" with its quotes.
      size_t quote = line.find(" #");
      quote = line.find('"', quote);
      texts.emplace_back(line.substr(quote));
    }
    // A last line without a line end is taken up to the end of the record.
    start = end + 1;
  }
  return texts;
}

}  // namespace ballplate::testing
