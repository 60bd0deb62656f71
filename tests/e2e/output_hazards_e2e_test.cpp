// The outputs besides the bitmap through the real programs, where they could
// do harm: an output that names an input of the run, the bitmap, another
// output or something that is not a file is refused before anything is
// written (64); a character device or named pipe is written in place, a link
// is replaced and not written through; an output that cannot be written
// leaves the bitmap saved, exit status 3 and no temporary file. Runs with
// closed standard descriptors, a memory limit, a reader of the listing that
// leaves early, and a kill during the save end in a documented way too.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_support.h"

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
using testing::CopyExample;
using testing::FolderSnapshot;
using testing::Has;
using testing::ReadBmpInfo;
using testing::ReadFile;
using testing::RunLimits;
using testing::RunProgram;
using testing::RunResult;
using testing::TakeSnapshot;
using testing::TempDir;
using testing::WriteFile;

const char* const kBallmap = BALLMAP_EXE;
const char* const kPlatewatch = PLATEWATCH_EXE;
constexpr double kTimeLimit = 60;  // seconds, generous for the sanitizer build

std::string ProgramName(const std::string& program) { return fs::path(program).filename(); }
std::string BitmapOf(const std::string& program) {
  return program == kBallmap ? "FehlerAnalyse.bmp" : "Graphic.bmp";
}
const char* ExampleOf(const std::string& program) {
  return program == kBallmap ? "ballmap" : "platewatch-pair";
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Whether `bytes` are what the option writes: the JSON document, the CSV, a
// PDF, an SVG, a PNG or the record of the page.
bool LooksLike(const std::string& option, const std::string& bytes) {
  if (option == "--json") return !json::parse(bytes, nullptr, false).is_discarded();
  if (option == "--csv") return bytes.rfind("sphere,", 0) == 0 || bytes.rfind("i,j,", 0) == 0;
  if (option == "--pdf") return bytes.rfind("%PDF-", 0) == 0;
  if (option == "--svg") return Has(bytes, "<svg");
  if (option == "--png") return bytes.rfind("\x89PNG\r\n\x1a\n", 0) == 0;
  return !testing::RecordedTexts(bytes).empty();
}

// "char device 1:3", "named pipe", ..., or "missing": what a path is.
std::string KindOf(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return "missing";
  const std::string numbers =
      std::to_string(major(info.st_rdev)) + ":" + std::to_string(minor(info.st_rdev));
  if (S_ISCHR(info.st_mode)) return "char device " + numbers;
  if (S_ISBLK(info.st_mode)) return "block device " + numbers;
  if (S_ISFIFO(info.st_mode)) return "named pipe";
  if (S_ISLNK(info.st_mode)) return "link";
  if (S_ISDIR(info.st_mode)) return "folder";
  if (S_ISREG(info.st_mode)) return "file";
  return "other";
}

// Puts a device node back when a run has replaced it (a program that renamed
// a file over /dev/null would break the machine for everything else on it),
// and fails the test.
class DeviceGuard {
 public:
  explicit DeviceGuard(const fs::path& path) : path_(path) {
    if (::lstat(path.c_str(), &before_) != 0 || !S_ISCHR(before_.st_mode)) path_.clear();
  }
  ~DeviceGuard() {
    struct stat now {};
    if (path_.empty() || (::lstat(path_.c_str(), &now) == 0 && now.st_mode == before_.st_mode &&
                          now.st_rdev == before_.st_rdev)) {
      return;
    }
    ADD_FAILURE() << path_ << " is no longer the device it was; it is put back";
    ::unlink(path_.c_str());
    if (::mknod(path_.c_str(), before_.st_mode, before_.st_rdev) == 0) {
      ::chmod(path_.c_str(), before_.st_mode & 07777);
      if (::chown(path_.c_str(), before_.st_uid, before_.st_gid) != 0) ADD_FAILURE() << "chown";
    }
  }
  DeviceGuard(const DeviceGuard&) = delete;
  DeviceGuard& operator=(const DeviceGuard&) = delete;

 private:
  fs::path path_;
  struct stat before_ {};
};

// The names in a folder.
std::set<std::string> NamesIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

json ReadJson(const fs::path& path) { return json::parse(ReadFile(path), nullptr, false); }

// A pair-mode folder of `n` spheres on a square grid over a 400 mm plate;
// each distance is measured 1 µm per metre long, give or take half a µm.
void WritePairFolder(const fs::path& dir, int n) {
  const int columns = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
  const double pitch = 400.0 / std::max(columns - 1, 1);
  std::string nominal, measured = testing::Crlf({"MESSDATA", "I,J,DIST"});
  char line[80];
  for (int i = 1; i < n; ++i) {
    for (int j = i + 1; j <= n; ++j) {
      const double dx = ((j - 1) % columns - (i - 1) % columns) * pitch;
      const double dy = ((j - 1) / columns - (i - 1) / columns) * pitch;
      const double distance = std::hypot(dx, dy);
      std::snprintf(line, sizeof line, "%.5f\r\n", distance);
      nominal += line;
      const double off = ((i * 7 + j * 13) % 11 - 5) * 1e-4;
      std::snprintf(line, sizeof line, "%d,%d,%.5f\r\n", i, j, distance * (1 + 1e-6) + off);
      measured += line;
    }
  }
  WriteFile(dir / "VAR.txt",
            testing::VarText({{2, std::to_string(n)}, {13, "1.5"}, {14, "400"}, {21, "1.06"}}));
  WriteFile(dir / "NOM.txt", nominal);
  WriteFile(dir / "MESSDATA.txt", measured);
}

// ---------------------------------------------------------------------------
// The hazard table: every output option against every kind of harmful path.

// An evaluation folder "run" inside a folder of its own (where the program
// runs, so that paths are relative to it), which also holds a link "alias"
// to "run" and a file "victim.txt" that links point to.
class Scene {
 public:
  explicit Scene(const std::string& program) {
    fs::create_directory(Run());
    CopyExample(ExampleOf(program), Run());
    fs::create_directory_symlink("run", Outer() / "alias");
    WriteFile(Outer() / "victim.txt", "the file a link points to");
  }

  fs::path Outer() const { return outer_.Path(); }
  fs::path Run() const { return outer_ / "run"; }

 private:
  TempDir outer_;
};

// Makes what a row's path names; false when this machine does not allow it
// (the row is skipped).
using Make = std::function<bool(const Scene&)>;

struct Row {
  std::string what;
  std::string program;
  std::string option;
  // The output's path, relative to the scene's outer folder; "{outer}" stands
  // for that folder's absolute path.
  std::string path;
  Make make;
  int status;
  // All of stderr; "{path}" stands for the path as given.
  std::string err;
  // The JSON results' path when the option is not --json itself (another
  // output's path where the row is about two outputs).
  std::string json_path = "results.json";
  // The second output of a row about two outputs when the option is --json.
  std::string other_option, other_path;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.what; }

bool MakeNode(const fs::path& path, mode_t kind, dev_t device) {
  return ::mknod(path.c_str(), kind | 0666, device) == 0;
}

bool MakeSocket(const fs::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof address.sun_path) return false;
  std::strcpy(address.sun_path, path.c_str());
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

const std::vector<std::string> kOptions{"--json", "--csv", "--pdf", "--svg", "--png", "--record"};

std::vector<Row> HazardRows() {
  const std::string refused = "; nothing was written\n";
  std::vector<Row> rows{
      // An input of the run, found as the folder's lookup finds it.
      {"json names VAR.txt", kBallmap, "--json", "run/VAR.txt", nullptr, 64,
       "ballmap: --json {path} names the input VAR.txt of the run" + refused},
      {"pdf names MEAS_POS.txt, found ignoring case", kBallmap, "--pdf", "run/Meas_Pos.TXT",
       [](const Scene& s) {
         fs::rename(s.Run() / "MEAS_POS.txt", s.Run() / "Meas_Pos.TXT");
         return true;
       },
       64, "ballmap: --pdf {path} names the input MEAS_POS.txt of the run" + refused},
      {"csv names VAR.txt, which the folder holds as var.TXT", kPlatewatch, "--csv",
       "run/var.TXT",
       [](const Scene& s) {
         fs::rename(s.Run() / "VAR.txt", s.Run() / "var.TXT");
         return true;
       },
       64, "platewatch: --csv {path} names the input VAR.txt of the run" + refused},
      // The exact name of an input that the folder holds in another case: the
      // lookup takes the exact name first, so every later run would read the
      // output in the input's place.
      {"json takes the exact name of NOM.txt, which the folder holds as nom.TXT", kPlatewatch,
       "--json", "run/NOM.txt",
       [](const Scene& s) {
         fs::rename(s.Run() / "NOM.txt", s.Run() / "nom.TXT");
         return true;
       },
       64, "platewatch: --json {path} names the input NOM.txt of the run" + refused},
      {"svg names the nominal file of line 16, through dot and dot-dot", kBallmap, "--svg",
       "./run/../run/NOMINAL.TXT", nullptr, 64,
       "ballmap: --svg {path} names the input NOMINAL.TXT of the run" + refused},
      {"png names NOM.txt through a linked folder", kPlatewatch, "--png", "alias/NOM.txt", nullptr,
       64, "platewatch: --png {path} names the input NOM.txt of the run" + refused},
      {"record names MESSDATA.txt by its absolute path", kPlatewatch, "--record",
       "{outer}/run/MESSDATA.txt", nullptr, 64,
       "platewatch: --record {path} names the input MESSDATA.txt of the run" + refused},

      // The bitmap, in any letter case.
      {"json names the bitmap", kBallmap, "--json", "run/FehlerAnalyse.bmp", nullptr, 64,
       "ballmap: --json {path} names the bitmap FehlerAnalyse.bmp" + refused},
      {"csv names the bitmap in small letters", kBallmap, "--csv", "run/fehleranalyse.bmp", nullptr,
       64, "ballmap: --csv {path} names the bitmap FehlerAnalyse.bmp" + refused},
      {"pdf names the bitmap in capitals", kBallmap, "--pdf", "run/FEHLERANALYSE.BMP", nullptr, 64,
       "ballmap: --pdf {path} names the bitmap FehlerAnalyse.bmp" + refused},
      {"svg names the bitmap in small letters through a linked folder", kPlatewatch, "--svg",
       "alias/graphic.bmp", nullptr, 64,
       "platewatch: --svg {path} names the bitmap Graphic.bmp" + refused},
      {"png names the bitmap by its absolute path", kPlatewatch, "--png", "{outer}/run/Graphic.bmp",
       nullptr, 64, "platewatch: --png {path} names the bitmap Graphic.bmp" + refused},
      {"record names an earlier bitmap in another case", kPlatewatch, "--record",
       "run/GRAPHIC.bmp",
       [](const Scene& s) {
         WriteFile(s.Run() / "Graphic.bmp", "an earlier bitmap");
         return true;
       },
       64, "platewatch: --record {path} names the bitmap Graphic.bmp" + refused},

      // Two outputs that name one file.
      {"json and svg name one file", kBallmap, "--json", "./out.x", nullptr, 64,
       "ballmap: --svg out.x and --json ./out.x name the same file" + refused, "", "--svg",
       "out.x"},
      {"csv and json name one file through dot", kPlatewatch, "--csv", "run/./out.x", nullptr, 64,
       "platewatch: --csv run/./out.x and --json run/out.x name the same file" + refused,
       "run/out.x"},
      {"pdf and json name one file", kPlatewatch, "--pdf", "out.x", nullptr, 64,
       "platewatch: --pdf out.x and --json ./out.x name the same file" + refused, "./out.x"},
      {"svg and json name one file through dot-dot", kBallmap, "--svg", "run/../out.x", nullptr, 64,
       "ballmap: --svg run/../out.x and --json out.x name the same file" + refused, "out.x"},
      {"png and json name one file, absolute and relative", kPlatewatch, "--png", "{outer}/out.x",
       nullptr, 64,
       "platewatch: --png {path} and --json out.x name the same file" + refused, "out.x"},
      {"record and json name one file through a linked folder", kBallmap, "--record",
       "alias/out.x", nullptr, 64,
       "ballmap: --record alias/out.x and --json run/out.x name the same file" + refused,
       "run/out.x"},
  };

  // The kinds of path that any output may meet; the programs take turns.
  for (const std::string& option : kOptions) {
    const std::string name = option.substr(2);
    const char* program =
        option == "--csv" || option == "--pdf" || option == "--png" ? kPlatewatch : kBallmap;
    const std::string start = ProgramName(program) + ": " + option + " {path} ";
    // The cause after the name, which it does not repeat.
    const std::string failed = start + "could not be written: ";
    auto add = [&](const std::string& what, const std::string& path, Make make, int status,
                   const std::string& err) {
      rows.push_back({name + " " + what, program, option, path, std::move(make), status, err});
    };
    add("to a named pipe without reader", "run/pipe",
        [](const Scene& s) { return ::mkfifo((s.Run() / "pipe").c_str(), 0644) == 0; }, 3,
        failed + "is a named pipe that no one reads\n");
    add("to a device node in the folder", "run/null-device",
        [](const Scene& s) { return MakeNode(s.Run() / "null-device", S_IFCHR, makedev(1, 3)); },
        0, "");
    add("to dev null", "/dev/null", nullptr, 0, "");
    add("to a link out of the folder", "run/link",
        [](const Scene& s) {
          fs::create_symlink("../victim.txt", s.Run() / "link");
          return true;
        },
        0, "");
    add("in a missing folder", "run/missing/out", nullptr, 3,
        failed + "cannot write into the folder: No such file or directory\n");
    add("to dev full", "/dev/full", nullptr, 3, failed + "cannot write: No space left on device\n");
    add("names the evaluation folder", "run", nullptr, 64, start + "is a folder" + refused);
    add("names a socket", "listener.sock",
        [](const Scene& s) { return MakeSocket(s.Outer() / "listener.sock"); }, 64,
        start + "is a socket" + refused);
    add("names a block device", "disk",
        [](const Scene& s) { return MakeNode(s.Outer() / "disk", S_IFBLK, makedev(240, 0)); }, 64,
        start + "is a block device" + refused);
  }
  return rows;
}

class OutputHazard : public ::testing::TestWithParam<Row> {};

TEST_P(OutputHazard, RefusedWrittenInPlaceOrFailedWithTheBitmapSaved) {
  const Row& row = GetParam();
  Scene scene(row.program);
  if (row.make && !row.make(scene)) GTEST_SKIP() << "cannot make the row's path here";
  const std::string outer = scene.Outer().native();
  const std::string path = Replaced(row.path, "{outer}", outer);
  const std::string bitmap = BitmapOf(row.program);
  const bool json_asked = row.option != "--json";  // the results beside the output
  std::vector<std::string> args{"--dir", "run", row.option, path};
  if (json_asked) args.insert(args.end(), {"--json", row.json_path});
  if (!row.other_option.empty()) args.insert(args.end(), {row.other_option, row.other_path});

  const bool device = path.rfind("/dev/", 0) == 0;
  const std::string device_before = device ? KindOf(path) : "";
  DeviceGuard guard(device ? path : "");
  FolderSnapshot before = TakeSnapshot(scene.Outer());
  RunLimits limits;
  limits.seconds = kTimeLimit;
  limits.working_dir = scene.Outer();
  const RunResult result = RunProgram(row.program, args, {}, limits);
  ASSERT_FALSE(result.timed_out) << "still running after " << kTimeLimit << " s";
  EXPECT_EQ(result.status, row.status) << result.err;
  EXPECT_EQ(result.err, Replaced(row.err, "{path}", path));
  if (device) {
    EXPECT_EQ(KindOf(path), device_before);
  }

  FolderSnapshot after = TakeSnapshot(scene.Outer());
  if (row.status == 64) {
    // Refused before anything was written: no bitmap, no listing, nothing.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(after, before);
    return;
  }

  const std::string bitmap_key = (fs::path("run") / bitmap).string();
  ASSERT_TRUE(after.count(bitmap_key)) << "no bitmap saved";
  EXPECT_TRUE(ReadBmpInfo(ReadFile(scene.Run() / bitmap)).valid);
  // The written output, where it is a file of its own now: a link is
  // replaced by it, and the file the link named stays as it was.
  if (row.path == "run/link") {
    EXPECT_EQ(KindOf(scene.Run() / "link"), "file");
    const std::string bytes = ReadFile(scene.Run() / "link");
    EXPECT_TRUE(LooksLike(row.option, bytes)) << bytes.substr(0, 200);
    if (row.option == "--json") {
      EXPECT_EQ(ReadJson(scene.Run() / "link")["exit_status"], result.status);
    }
  }
  if (json_asked) {
    // The JSON, written last, states the run's own status and the output
    // that failed.
    const json doc = ReadJson(scene.Outer() / row.json_path);
    ASSERT_FALSE(doc.is_discarded());
    EXPECT_EQ(doc["outcome"], "report");
    EXPECT_EQ(doc["exit_status"], result.status);
    json failed = json::array();
    if (row.status == 3) {
      const std::string line = Replaced(row.err, "{path}", path);
      const std::string marker = "could not be written: ";
      const std::string cause = line.substr(line.find(marker) + marker.size());
      failed.push_back(
          {{"option", row.option}, {"path", path}, {"cause", cause.substr(0, cause.size() - 1)}});
    }
    EXPECT_EQ(doc["failed_outputs"], failed);
  }
  // Nothing else changed: the pipe and the device nodes are what they were,
  // the missing folder was not made, no temporary file is left.
  for (const std::string& written : {bitmap_key, std::string("run/link"), row.json_path}) {
    before.erase(written);
    after.erase(written);
  }
  EXPECT_EQ(after, before);
}

// "12_PdfAndJsonNameOneFile" from "pdf and json name one file".
std::string RowName(const std::string& what, size_t index) {
  std::string name;
  bool upper = true;
  for (char c : what) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
      upper = false;
    } else {
      upper = true;
    }
  }
  return std::to_string(index) + "_" + name;
}

std::string HazardRowName(const ::testing::TestParamInfo<Row>& row) {
  return RowName(row.param.what, row.index);
}

INSTANTIATE_TEST_SUITE_P(Rows, OutputHazard, ::testing::ValuesIn(HazardRows()), HazardRowName);

// ---------------------------------------------------------------------------
// A named pipe that is read gets the output's bytes.

// Reads a named pipe from before the program opens it until the test is done
// with it.
class PipeReader {
 public:
  explicit PipeReader(const fs::path& fifo)
      : fd_(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
    if (fd_ >= 0) thread_ = std::thread([this] { Read(); });
  }
  ~PipeReader() { Finish(); }
  bool Open() const { return fd_ >= 0; }

  // The bytes that came through, once the writer is gone.
  std::string Finish() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return bytes_;
  }

 private:
  void Read() {
    while (true) {
      pollfd ready{fd_, POLLIN, 0};
      const bool stopping = done_;
      if (::poll(&ready, 1, 10) > 0) {
        char buffer[65536];
        const ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got > 0) {
          bytes_.append(buffer, static_cast<size_t>(got));
          continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // no writer (yet)
      }
      if (stopping) return;  // the program has ended and the pipe is empty
    }
  }

  int fd_;
  std::atomic<bool> done_{false};
  std::string bytes_;
  std::thread thread_;
};

TEST(OutputHazard, NamedPipeWithAReaderGetsTheOutput) {
  for (const std::string& option : kOptions) {
    SCOPED_TRACE(option);
    Scene scene(kPlatewatch);
    const fs::path fifo = scene.Run() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    PipeReader reader(fifo);
    ASSERT_TRUE(reader.Open());
    RunLimits limits;
    limits.seconds = kTimeLimit;
    const RunResult result =
        RunProgram(kPlatewatch, {"--dir", scene.Run(), option, fifo}, {}, limits);
    const std::string bytes = reader.Finish();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(KindOf(fifo), "named pipe");
    EXPECT_TRUE(LooksLike(option, bytes)) << bytes.substr(0, 200);
    if (option == "--record") {
      // The same bytes as in a file.
      RunProgram(kPlatewatch, {"--dir", scene.Run(), option, scene.Outer() / "record.txt"});
      EXPECT_EQ(bytes, ReadFile(scene.Outer() / "record.txt"));
    }
  }
}

// ---------------------------------------------------------------------------
// A file system that is full.

// A small tmpfs mounted at `at` for the test's scope (root only).
class SmallFileSystem {
 public:
  SmallFileSystem(const fs::path& at, size_t bytes) : at_(at) {
    fs::create_directories(at);
    const std::string size = "size=" + std::to_string(bytes);
    mounted_ = ::geteuid() == 0 && ::mount("tmpfs", at.c_str(), "tmpfs", 0, size.c_str()) == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool Mounted() const { return mounted_; }
  size_t Free() const {
    struct statvfs info {};
    if (::statvfs(at_.c_str(), &info) != 0) return 0;
    return info.f_bavail * info.f_frsize;
  }
  // Fills it with a file "filler" until about `room` bytes are left.
  void LeaveRoom(size_t room) const {
    const size_t free = Free();
    ASSERT_GT(free, room);
    WriteFile(at_ / "filler", std::string(free - room, 'x'));
  }

 private:
  fs::path at_;
  bool mounted_ = false;
};

TEST(OutputHazard, FullFileSystemFailsTheOutputAndLeavesNoTemporaryFile) {
  TempDir outer;
  // The size of the bitmap, from a run on the normal disk.
  CopyExample("ballmap", outer.Path());
  ASSERT_EQ(RunProgram(kBallmap, {"--dir", outer.Path()}).status, 0);
  const size_t bitmap_size = ReadFile(outer / "FehlerAnalyse.bmp").size();

  struct Case {
    const char* what;
    size_t room;  // left on the file system before the run
    int status;
    std::string outcome, err;
  };
  const std::vector<Case> cases{
      {"the bitmap fits, the SVG does not", bitmap_size + 8192, 3, "report",
       "could not be written: "},
      {"not even the bitmap fits: the earlier one stays", 64 << 10, 2, "nothing_saved",
       "FEHLER BEIM ABSPEICHERN DER FEHLERANALYSE.BMP\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SmallFileSystem small(outer / "small", 4u << 20);
    if (!small.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    const fs::path run = outer / "small" / "run";
    fs::create_directory(run);
    CopyExample("ballmap", run);
    WriteFile(run / "FehlerAnalyse.bmp", "an earlier bitmap");
    small.LeaveRoom(c.room);
    const fs::path svg = run / "page.svg";
    const RunResult result = RunProgram(
        kBallmap, {"--dir", run, "--svg", svg, "--json", outer / "results.json"});
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_TRUE(Has(result.err, c.err)) << result.err;
    EXPECT_TRUE(Has(result.err, "No space left on device")) << result.err;
    const std::string bitmap = ReadFile(run / "FehlerAnalyse.bmp");
    if (c.status == 3) {
      EXPECT_TRUE(Has(result.err, "ballmap: --svg " + svg.native() + " could not be written: "));
      EXPECT_TRUE(ReadBmpInfo(bitmap).valid);
    } else {
      EXPECT_EQ(bitmap, "an earlier bitmap");
    }
    const std::set<std::string> expected{"FehlerAnalyse.bmp", "MEAS_POS.txt", "NOMINAL.TXT",
                                         "VAR.txt"};
    EXPECT_EQ(NamesIn(run), expected);
    const json doc = ReadJson(outer / "results.json");
    EXPECT_EQ(doc["outcome"], c.outcome);
    EXPECT_EQ(doc["exit_status"], result.status);
  }
}

// ---------------------------------------------------------------------------
// Exit statuses, and the JSON's account of them.

struct StatusRow {
  const char* what;
  const char* program;
  std::function<void(const fs::path& run)> make;
  std::vector<std::string> outputs;  // options and paths; "{run}" is the folder
  int status;
  const char* outcome;
  std::vector<std::string> failed;  // the options of the failed outputs
};

void PrintTo(const StatusRow& row, std::ostream* out) { *out << row.what; }

void WriteProtectBitmap(const fs::path& bitmap) {
  WriteFile(bitmap, "an earlier bitmap");
  fs::permissions(bitmap, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

std::vector<StatusRow> StatusRows() {
  auto no_nom = [](const fs::path& run) { fs::remove(run / "NOM.txt"); };
  auto protected_bitmap = [](const fs::path& run) {
    WriteProtectBitmap(run / "FehlerAnalyse.bmp");
  };
  return {
      {"report, every output written", kBallmap, nullptr,
       {"--pdf", "{run}/p.pdf", "--record", "{run}/r.txt"}, 0, "report", {}},
      {"report, a further output fails", kBallmap, nullptr,
       {"--png", "{run}/missing/p.png", "--svg", "{run}/s.svg"}, 3, "report", {"--png"}},
      {"failure sheet, every output written", kPlatewatch, no_nom,
       {"--svg", "{run}/s.svg", "--csv", "{run}/r.csv"}, 1, "failure_sheet", {}},
      {"failure sheet, two further outputs fail", kPlatewatch, no_nom,
       {"--pdf", "{run}/missing/p.pdf", "--record", "{run}/missing/r.txt"}, 3, "failure_sheet",
       {"--pdf", "--record"}},
      {"nothing saved, the CSV and the record of the painted sheet fail", kBallmap,
       protected_bitmap, {"--csv", "{run}/missing/r.csv", "--record", "{run}/missing/r.txt"}, 2,
       "nothing_saved", {"--csv", "--record"}},
      {"nothing saved, the page formats are not even tried", kBallmap, protected_bitmap,
       {"--pdf", "{run}/missing/p.pdf", "--png", "{run}/missing/p.png"}, 2, "nothing_saved", {}},
  };
}

class OutputHazardStatus : public ::testing::TestWithParam<StatusRow> {};

TEST_P(OutputHazardStatus, JsonStatesTheProcessStatus) {
  const StatusRow& row = GetParam();
  TempDir dir;
  const fs::path run = dir / "run";
  fs::create_directory(run);
  CopyExample(ExampleOf(row.program), run);
  if (row.make) row.make(run);
  std::vector<std::string> args{"--dir", run};
  for (const std::string& arg : row.outputs) args.push_back(Replaced(arg, "{run}", run.native()));
  args.insert(args.end(), {"--json", dir / "results.json"});
  const RunResult result = RunProgram(row.program, args);
  EXPECT_EQ(result.status, row.status) << result.err;
  const json doc = ReadJson(dir / "results.json");
  ASSERT_FALSE(doc.is_discarded());
  EXPECT_EQ(doc["outcome"], row.outcome);
  EXPECT_EQ(doc["exit_status"], result.status);
  std::vector<std::string> failed;
  for (const json& output : doc["failed_outputs"]) {
    failed.push_back(output["option"]);
    const std::string message = ProgramName(row.program) + ": " +
                                output["option"].get<std::string>() + " " +
                                output["path"].get<std::string>() + " could not be written: " +
                                output["cause"].get<std::string>() + "\n";
    EXPECT_TRUE(Has(result.err, message)) << result.err;
  }
  EXPECT_EQ(failed, row.failed);
  const std::string bitmap = ReadFile(run / BitmapOf(row.program));
  EXPECT_EQ(ReadBmpInfo(bitmap).valid, row.status != 2);
}

std::string StatusRowName(const ::testing::TestParamInfo<StatusRow>& row) {
  return RowName(row.param.what, row.index);
}

INSTANTIATE_TEST_SUITE_P(Rows, OutputHazardStatus, ::testing::ValuesIn(StatusRows()),
                         StatusRowName);

// The listing on standard output is a further output too: a reader that
// leaves after the first line (`| head -1`) ends the run with status 3, not
// with SIGPIPE.
TEST(OutputHazard, ListingReaderThatLeavesGivesStatusThree) {
  TempDir dir;
  WritePairFolder(dir.Path(), 100);  // 4950 lines, more than a pipe holds
  RunLimits limits;
  limits.seconds = kTimeLimit;
  limits.stdout_pipe_bytes = 16;
  const RunResult result =
      RunProgram(kPlatewatch, {"--dir", dir.Path(), "--json", dir / "r.json"}, {}, limits);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.status, 3) << result.err;
  EXPECT_EQ(result.out.rfind("1 TO 2 = ", 0), 0u) << result.out;
  EXPECT_TRUE(Has(result.err, "platewatch: the listing on standard output could not be written: "))
      << result.err;
  EXPECT_TRUE(ReadBmpInfo(dir.Read("Graphic.bmp")).valid);
  const json doc = ReadJson(dir / "r.json");
  EXPECT_EQ(doc["outcome"], "report");
  EXPECT_EQ(doc["exit_status"], 3);
  ASSERT_EQ(doc["failed_outputs"].size(), 1u);
  EXPECT_EQ(doc["failed_outputs"][0]["option"], "listing");
  EXPECT_EQ(doc["failed_outputs"][0]["path"], "standard output");
  EXPECT_EQ(doc["failed_outputs"][0]["cause"], std::strerror(EPIPE));
}

// ---------------------------------------------------------------------------
// Closed standard descriptors: no file the run opens takes their place.

struct ClosedRow {
  const char* program;
  bool failing;  // a run that ends with the failure sheet (and writes to stderr)
  int fd;
  // The text font's files are hidden from the program: the renderer, which
  // loads them while the bitmap is being written, says so on stderr.
  bool without_fonts = false;
};

void PrintTo(const ClosedRow& row, std::ostream* out) {
  *out << ProgramName(row.program) << (row.failing ? " failing" : " report") << " fd " << row.fd
       << (row.without_fonts ? " without fonts" : "");
}

class OutputHazardClosedDescriptor : public ::testing::TestWithParam<ClosedRow> {};

TEST_P(OutputHazardClosedDescriptor, SameBitmapAndStatusAsWithIt) {
  const ClosedRow& row = GetParam();
  auto run = [&](const TempDir& dir, std::vector<int> closed) {
    CopyExample(ExampleOf(row.program), dir.Path());
    if (row.failing) fs::remove(dir / (row.program == kBallmap ? "MEAS_POS.txt" : "NOM.txt"));
    RunLimits limits;
    limits.closed_fds = std::move(closed);
    if (row.without_fonts) {
      limits.hidden_folders = {"/usr/share/fonts/truetype/liberation2",
                               "/usr/share/fonts/truetype/liberation"};
    }
    return RunProgram(row.program, {"--dir", dir.Path(), "--json", dir / "r.json"}, {}, limits);
  };
  TempDir normal_dir, closed_dir;
  const RunResult normal = run(normal_dir, {});
  if (row.without_fonts && normal.status == 125) {
    GTEST_SKIP() << "cannot hide the fonts from the program here (needs root)";
  }
  if (row.without_fonts) {
    ASSERT_TRUE(Has(normal.err, "LiberationSans-Regular.ttf")) << normal.err;
  } else {
    ASSERT_EQ(normal.status, row.failing ? 1 : 0) << normal.err;
  }
  const RunResult closed = run(closed_dir, {row.fd});
  EXPECT_EQ(closed.status, normal.status) << closed.err;
  // The same files, the bitmap byte for byte (or no bitmap in either), and
  // no temporary file.
  EXPECT_EQ(NamesIn(closed_dir.Path()), NamesIn(normal_dir.Path()));
  const std::string bitmap = BitmapOf(row.program);
  if (normal_dir.Has(bitmap)) {
    EXPECT_TRUE(ReadBmpInfo(closed_dir.Read(bitmap)).valid);
    EXPECT_TRUE(testing::SameBytes(closed_dir / bitmap, normal_dir / bitmap));
  }
  const json doc = ReadJson(closed_dir / "r.json");
  ASSERT_FALSE(doc.is_discarded());
  EXPECT_EQ(doc["exit_status"], closed.status);
  EXPECT_EQ(closed.err, row.fd == 2 ? "" : normal.err);
  EXPECT_EQ(closed.out, row.fd == 1 ? "" : normal.out);
}

std::vector<ClosedRow> ClosedRows() {
  std::vector<ClosedRow> rows;
  for (const char* program : {kBallmap, kPlatewatch}) {
    for (bool failing : {false, true}) {
      for (int fd : {0, 1, 2}) rows.push_back({program, failing, fd});
    }
  }
  rows.push_back({kBallmap, false, 2, true});
  rows.push_back({kPlatewatch, true, 2, true});
  return rows;
}

// "ballmapFailingClosedStderr".
std::string ClosedRowName(const ::testing::TestParamInfo<ClosedRow>& row) {
  const char* fds[] = {"Stdin", "Stdout", "Stderr"};
  return ProgramName(row.param.program) + (row.param.failing ? "Failing" : "Report") + "Closed" +
         fds[row.param.fd] + (row.param.without_fonts ? "WithoutFonts" : "");
}

INSTANTIATE_TEST_SUITE_P(Rows, OutputHazardClosedDescriptor, ::testing::ValuesIn(ClosedRows()),
                         ClosedRowName);

// ---------------------------------------------------------------------------
// A run whose memory is limited (RLIMIT_AS) ends with a status, whatever
// does not fit.

// Runs platewatch on the pair folder `run` (with --json and --summary) with
// `limit` bytes of address space, checks that it ended with an exit status
// that its files agree with, and returns the status. The JSON goes beside
// `run`.
int MemoryLimitedRunStatus(const fs::path& run, uint64_t limit) {
  const fs::path outer = run.parent_path();
  const fs::path results = outer / "results.json";
  fs::remove(results);
  fs::remove(run / "Graphic.bmp");
  RunLimits limits;
  limits.seconds = kTimeLimit;
  limits.address_space = limit;
  const RunResult result =
      RunProgram(kPlatewatch, {"--dir", run, "--json", results, "--summary"}, {}, limits);
  const std::string shown = "status " + std::to_string(result.status) + ", signal " +
                            std::to_string(result.signal) + ": " + result.err.substr(0, 2000);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.signal, 0) << shown;
  EXPECT_TRUE(result.status >= 0 && result.status <= 3) << shown;
  if (result.status != 2) {
    EXPECT_TRUE(ReadBmpInfo(ReadFile(run / "Graphic.bmp")).valid) << shown;
  }
  if (result.status >= 2) {
    EXPECT_TRUE(Has(result.err, "out of memory")) << shown;
  }
  // The JSON, when it could be made, states the status.
  if (fs::exists(results)) {
    EXPECT_TRUE(Has(ReadFile(results).substr(0, 4096),
                    "\"exit_status\": " + std::to_string(result.status) + ","));
  }
  // No temporary file of the JSON or the bitmap.
  for (const std::string& name : NamesIn(outer)) {
    EXPECT_TRUE(name == "run" || name == "results.json") << name;
  }
  for (const std::string& name : NamesIn(run)) {
    EXPECT_TRUE(name == "Graphic.bmp" || name == "MESSDATA.txt" || name == "NOM.txt" ||
                name == "VAR.txt")
        << name;
  }
  if (result.status == 0 || result.status == 3) {
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 499500);
  }
  if (result.status == 3 && !fs::exists(results)) {
    EXPECT_TRUE(Has(result.err, "platewatch: --json " + results.native() +
                                    " could not be written: out of memory\n"))
        << shown;
  }
  return result.status;
}

// The largest pair folder, 499500 pairs, with about 700 MB: the run fits;
// the JSON of half a million pairs must fit or fail as a further output.
// Then limits that let the run fail at different steps: each ends with a
// status too, never with an abort.
TEST(OutputHazard, MemoryLimitedLargeRunEndsWithAStatus) {
#ifdef BALLPLATE_WITH_ASAN
  GTEST_SKIP() << "AddressSanitizer's shadow memory makes an address space limit meaningless";
#else
  TempDir outer;
  const fs::path run = outer / "run";
  WritePairFolder(run, 1000);
  {
    SCOPED_TRACE("700 MB");
    const int status = MemoryLimitedRunStatus(run, 700ull << 20);
    EXPECT_TRUE(status == 0 || status == 3) << status;
  }
  for (uint64_t megabytes : {24, 36, 300}) {
    SCOPED_TRACE(std::to_string(megabytes) + " MB");
    MemoryLimitedRunStatus(run, megabytes << 20);
  }
#endif
}

// ---------------------------------------------------------------------------
// A save that is killed leaves the earlier bitmap or the whole new one, and no
// temporary file.

// Whether the process has a file open in `folder` that is not one of its
// inputs: the bitmap being written.
bool WritingInto(int pid, const fs::path& folder, const std::set<std::string>& inputs) {
  std::error_code ec;
  const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (fs::directory_iterator it(fds, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code link_ec;
    const fs::path target = fs::read_symlink(it->path(), link_ec);
    if (!link_ec && target.parent_path() == folder && !inputs.count(target.filename())) return true;
  }
  return false;
}

// Whether the process has ended (and waits to be collected).
bool Ended(int pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t name_end = stat.rfind(')');
  return name_end == std::string::npos || stat.substr(name_end + 2, 1) == "Z";
}

TEST(OutputHazard, KilledSaveLeavesTheEarlierOrTheNewBitmap) {
  TempDir outer;
  // The complete 1200-dpi bitmap, and an earlier one of 96 dpi.
  const fs::path reference = outer / "reference";
  fs::create_directory(reference);
  CopyExample("ballmap", reference);
  ASSERT_EQ(RunProgram(kBallmap, {"--dir", reference, "--dpi", "1200"}).status, 0);
  const fs::path run = outer / "run";
  fs::create_directory(run);
  CopyExample("ballmap", run);
  ASSERT_EQ(RunProgram(kBallmap, {"--dir", run}).status, 0);
  const std::string earlier = ReadFile(run / "FehlerAnalyse.bmp");
  const fs::path folder = fs::canonical(run);
  const std::set<std::string> inputs{"VAR.txt", "NOMINAL.TXT", "MEAS_POS.txt"};
  const std::set<std::string> names{"FehlerAnalyse.bmp", "MEAS_POS.txt", "NOMINAL.TXT", "VAR.txt"};

  int kept_earlier = 0;
  constexpr int kAfterTheEnd = -1;
  for (int delay_ms : {0, 0, 5, 20, 50, 150, kAfterTheEnd}) {
    SCOPED_TRACE("killed " + std::to_string(delay_ms) + " ms after the save began");
    WriteFile(run / "FehlerAnalyse.bmp", earlier);
    RunLimits limits;
    limits.seconds = kTimeLimit;
    limits.on_start = [&](int pid) {
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      auto waiting = [&] { return !Ended(pid) && std::chrono::steady_clock::now() < give_up; };
      if (delay_ms == kAfterTheEnd) {
        while (waiting()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      } else {
        while (!WritingInto(pid, folder, inputs) && waiting()) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      }
      ::kill(pid, SIGKILL);
    };
    const RunResult result = RunProgram(kBallmap, {"--dir", run, "--dpi", "1200"}, {}, limits);
    EXPECT_TRUE(result.signal == SIGKILL || result.status == 0) << result.err;
    EXPECT_EQ(NamesIn(run), names);
    if (fs::file_size(run / "FehlerAnalyse.bmp") == earlier.size()) {
      EXPECT_NE(delay_ms, kAfterTheEnd);
      EXPECT_EQ(ReadFile(run / "FehlerAnalyse.bmp"), earlier);
      ++kept_earlier;
    } else {
      EXPECT_TRUE(testing::SameBytes(run / "FehlerAnalyse.bmp", reference / "FehlerAnalyse.bmp"));
    }
  }
  // At least one kill came while the new bitmap was being written.
  EXPECT_GT(kept_earlier, 0);
  RecordProperty("kills_during_the_save", kept_earlier);
}

// ---------------------------------------------------------------------------
// A bitmap without write permission is kept, also from root.

TEST(OutputHazard, WriteProtectedBitmapIsNotReplaced) {
  struct Case {
    const char* program;
    bool failing;
    std::string err;
  };
  const std::vector<Case> cases{
      {kBallmap, false,
       "FEHLER BEIM ABSPEICHERN DER FEHLERANALYSE.BMP\n"
       "ballmap: FehlerAnalyse.bmp: is write-protected; it is not replaced\n"},
      {kPlatewatch, true,
       "platewatch: the failure sheet could not be saved: Graphic.bmp: is write-protected; it is "
       "not replaced\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ProgramName(c.program));
    TempDir dir;
    CopyExample(ExampleOf(c.program), dir.Path());
    if (c.failing) fs::remove(dir / "NOM.txt");
    const fs::path bitmap = dir / BitmapOf(c.program);
    WriteProtectBitmap(bitmap);
    const RunResult result = RunProgram(c.program, {"--dir", dir.Path(), "--json", dir / "r.json"});
    EXPECT_EQ(result.status, 2);
    EXPECT_TRUE(Has(result.err, c.err)) << result.err;
    EXPECT_EQ(ReadFile(bitmap), "an earlier bitmap");
    EXPECT_EQ(fs::status(bitmap).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(ReadJson(dir / "r.json")["exit_status"], 2);
  }
}

// ---------------------------------------------------------------------------
// Names of the bitmap in another letter case: one name where the measuring
// routine looks.

TEST(OutputHazard, CaseVariantsOfTheBitmapGoAfterTheSave) {
  {
    SCOPED_TRACE("platewatch report: an old file and a link in other cases");
    TempDir outer;
    const fs::path run = outer / "run";
    fs::create_directory(run);
    CopyExample("platewatch-pair", run);
    WriteFile(run / "GRAPHIC.BMP", "an old report");
    WriteFile(outer / "victim.txt", "the file a link points to");
    fs::create_symlink("../victim.txt", run / "graphic.BMP");
    ASSERT_EQ(RunProgram(kPlatewatch, {"--dir", run}).status, 0);
    EXPECT_TRUE(ReadBmpInfo(ReadFile(run / "Graphic.bmp")).valid);
    EXPECT_EQ(NamesIn(run),
              (std::set<std::string>{"Graphic.bmp", "MESSDATA.txt", "NOM.txt", "VAR.txt"}));
    EXPECT_EQ(ReadFile(outer / "victim.txt"), "the file a link points to");
  }
  {
    SCOPED_TRACE("ballmap failure sheet: an old file in small letters");
    TempDir dir;
    CopyExample("ballmap", dir.Path());
    fs::remove(dir / "MEAS_POS.txt");
    dir.Write("fehleranalyse.bmp", "an old report");
    ASSERT_EQ(RunProgram(kBallmap, {"--dir", dir.Path()}).status, 1);
    EXPECT_TRUE(ReadBmpInfo(dir.Read("FehlerAnalyse.bmp")).valid);
    EXPECT_FALSE(dir.Has("fehleranalyse.bmp"));
  }
  {
    SCOPED_TRACE("a folder named like the bitmap stays");
    TempDir dir;
    CopyExample("platewatch-pair", dir.Path());
    dir.Write("GRAPHIC.BMP/inside.txt", "kept");
    ASSERT_EQ(RunProgram(kPlatewatch, {"--dir", dir.Path()}).status, 0);
    EXPECT_TRUE(ReadBmpInfo(dir.Read("Graphic.bmp")).valid);
    EXPECT_EQ(dir.Read("GRAPHIC.BMP/inside.txt"), "kept");
  }
}

// ---------------------------------------------------------------------------
// Control bytes of input texts reach stderr escaped, not raw (a terminal
// would obey them).

TEST(OutputHazard, ControlBytesOfInputsAreEscapedOnStderr) {
  TempDir dir;
  CopyExample("ballmap", dir.Path());
  dir.Write("VAR.txt", testing::VarText({{2, "25"}, {13, "1.5"}, {14, "400"},
                                         {16, "NO\x1B[2JMINAL"}, {20, ""}, {21, "0.5"}}));
  const RunResult result = RunProgram(kBallmap, {"--dir", dir.Path()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "ballmap: FEHLER BEI DER AUSWERTUNG: FEHLER MIT DER NO\\x1B[2JMINAL.TXT\n"
            "ballmap: NO\\x1B[2JMINAL.TXT: not found in the evaluation folder\n");
  EXPECT_EQ(result.err.find('\x1B'), std::string::npos);
}

}  // namespace
}  // namespace ballplate
