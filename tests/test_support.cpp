/*
 * Implements the shared test helpers: temporary folders that remove themselves, line-based text
 * builders, a program runner with captured output and a controlled environment, locale probing and
 * switching, and a reader of a bitmap's header. RunProgram builds on TempDir, using one as a
 * private place for the child's output files that is removed when the call returns.
 */
#include "test_support.h"

#include <fcntl.h>
#include <locale.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace ballplate::testing {
namespace fs = std::filesystem;

TempDir::TempDir() {
  // mkdtemp replaces the trailing XXXXXX in the writable buffer with a unique name and creates the
  // folder, so path_ is set from the changed pattern.
  std::string pattern = (fs::temp_directory_path() / "ballplate-test-XXXXXX").native();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path_, ec);
}

void TempDir::Write(std::string_view name, std::string_view content) const {
  fs::path path = path_ / name;
  // name may hold subfolders: "a/b.txt" creates a first.
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string TempDir::Read(std::string_view name) const {
  std::ifstream in(path_ / name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool TempDir::Has(std::string_view name) const { return fs::exists(path_ / name); }

std::string Crlf(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

std::string VarText(const std::map<int, std::string>& lines) {
  std::vector<std::string> all(21, "0");
  // Numbers are 1-based, and at throws std::out_of_range for any outside 1..21. For example, {{3,
  // "x"}} gives "0", "0", "x" and then eighteen "0" lines, each ended by CR LF.
  for (const auto& [number, text] : lines) all.at(static_cast<size_t>(number - 1)) = text;
  return Crlf(all);
}

RunResult RunProgram(const std::string& exe, const std::vector<std::string>& args,
                     const std::vector<std::string>& env) {
  TempDir capture;
  fs::path out_path = capture / "stdout", err_path = capture / "stderr";

  std::vector<std::string> argv_text{exe};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers point into argv_text's strings, so argv_text must not change size afterwards.
  for (std::string& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // Programs run under the C locale unless the test says otherwise, so that
  // the tester's own locale does not change their number texts. Later
  // entries replace earlier ones of the same name.
  std::map<std::string, std::string> variables;
  // Entries are keyed by the text before the first '=', so a later entry of the same name replaces
  // an earlier one. An entry with no '=' is keyed by all of it.
  auto set = [&](const std::string& entry) { variables[entry.substr(0, entry.find('='))] = entry; };
  for (char** e = environ; *e != nullptr; ++e) set(*e);
  set("LC_ALL=C");
  // LC_ALL=C is set before this loop, so a test's own LC_ALL entry overrides it.
  for (const std::string& entry : env) set(entry);
  std::vector<std::string> env_text;
  // The map hands the entries to the child sorted by name, not in their given order.
  for (auto& [name, entry] : variables) env_text.push_back(entry);
  std::vector<char*> envp;
  for (std::string& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output and error go to files in capture rather than to pipes, so nothing
  // has to read them while the child runs.
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  RunResult result;
  // posix_spawn does not search PATH, so exe must be a path. When the spawn fails, status stays -1
  // and out and err stay empty.
  if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return result;
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child that did not exit normally, such as one ended by a signal, leaves status at -1.
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  // The files are read only after waitpid, once the child has finished writing them; capture
  // removes them at return.
  result.out = capture.Read("stdout");
  result.err = capture.Read("stderr");
  return result;
}

bool GermanLocaleInstalled() {
  // newlocale returns null when the locale is not installed; otherwise the handle is only probed
  // and freed.
  locale_t german = newlocale(LC_ALL_MASK, "de_DE.UTF-8", nullptr);
  if (german == nullptr) return false;
  freelocale(german);
  return true;
}

ScopedLcAll::ScopedLcAll(const char* value) {
  const char* old = std::getenv("LC_ALL");
  had_ = old != nullptr;
  // The value is copied because the setenv below may invalidate the pointer that getenv returned.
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
  // Each byte goes through unsigned char first, so bytes above 127 do not sign-extend into the
  // higher bits.
  auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
  // Little-endian: the bytes 0x36 0x01 0x00 0x00 read as 0x136, which is 310.
  return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}
}  // namespace

BmpInfo ReadBmpInfo(const std::string& bytes) {
  BmpInfo info;
  // The first 54 bytes are the file header and the classic info header, which hold every field
  // read below.
  if (bytes.size() < 54 || bytes.compare(0, 2, "BM") != 0) return info;
  // The size stored in the header must equal the bytes given, so a truncated or padded file is
  // reported invalid.
  if (Le32(bytes, 2) != bytes.size()) return info;
  info.width = static_cast<int>(Le32(bytes, 18));
  // The cast to int turns the height of a top-down bitmap into a negative number.
  info.height = static_cast<int>(Le32(bytes, 22));
  // The bit count is only the low 16 bits at offset 28; the upper half belongs to the following
  // field.
  info.bits = static_cast<int>(Le32(bytes, 28) & 0xFFFF);
  info.pixels_per_metre = Le32(bytes, 38);
  info.valid = true;
  return info;
}

}  // namespace ballplate::testing
