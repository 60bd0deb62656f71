#include "command_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <new>
#include <optional>
#include <string_view>

#include "iso_time.h"
#include "output_guard.h"
#include "version.h"

namespace ballplate {
namespace {

constexpr int kMinDpi = 10;
constexpr int kMaxDpi = 1200;

// The field of `run` that an output option names, or none for other options.
std::optional<std::filesystem::path>* OutputFile(RunOptions& run, std::string_view option) {
  if (option == "--record") return &run.record_file;
  if (option == "--json") return &run.json_file;
  if (option == "--pdf") return &run.pdf_file;
  if (option == "--svg") return &run.svg_file;
  if (option == "--png") return &run.png_file;
  if (option == "--csv") return &run.csv_file;
  if (option == "--geometry-page") return &run.geometry_page;
  return nullptr;
}

// The field of `run` that a text option names, or none for other options.
std::optional<std::string>* TextOption(RunOptions& run, std::string_view option) {
  if (option == "--machine") return &run.machine;
  if (option == "--plate") return &run.plate;
  if (option == "--measured-at") return &run.measured_at;
  if (option == "--history") return &run.history;
  return nullptr;
}

// The resolution of --dpi, or nothing when the text is not a whole number
// within the limits.
std::optional<int> DpiOf(const std::string& value) {
  int dpi = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), dpi);
  if (ec != std::errc() || end != value.data() + value.size() || dpi < kMinDpi || dpi > kMaxDpi) {
    return std::nullopt;
  }
  return dpi;
}

// Walks the arguments one option at a time: "--name value" or "--name=value".
class ArgumentReader {
 public:
  explicit ArgumentReader(const std::vector<std::string>& args) : args_(args) {}

  // Takes the next option; false at the end.
  bool Next() {
    if (next_ >= args_.size()) return false;
    current_ = next_++;
    option_ = args_[current_];
    inline_value_.reset();
    if (size_t eq = option_.find('='); option_.rfind("--", 0) == 0 && eq != std::string::npos) {
      inline_value_ = option_.substr(eq + 1);
      option_ = option_.substr(0, eq);
    }
    return true;
  }

  const std::string& Option() const { return option_; }
  const std::string& Argument() const { return args_[current_]; }

  // The option's value: after "=", or the next argument. Nothing when the
  // option is the last argument.
  std::optional<std::string> Value() {
    if (inline_value_) return inline_value_;
    if (next_ >= args_.size()) return std::nullopt;
    return args_[next_++];
  }

 private:
  const std::vector<std::string>& args_;
  size_t next_ = 0, current_ = 0;
  std::string option_;
  std::optional<std::string> inline_value_;
};

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine out;
  bool dir_given = false;
  ArgumentReader reader(args);
  auto fail = [&](std::string message) {
    out.error = std::move(message);
    return out;
  };
  while (reader.Next()) {
    const std::string& arg = reader.Option();
    if (arg == "--help" || arg == "-h") {
      out.help = true;
      continue;
    }
    if (arg == "--version") {
      out.version = true;
      continue;
    }
    if (arg == "--summary") {
      out.run.summary = true;
      continue;
    }
    if (arg == "--strict") {
      out.run.strict = true;
      continue;
    }
    if (arg == "--geometry") {
      out.run.geometry = true;
      continue;
    }
    if (arg == "--annotate") {
      out.run.annotate = true;
      continue;
    }
    std::optional<std::filesystem::path>* output = OutputFile(out.run, arg);
    std::optional<std::string>* text = TextOption(out.run, arg);
    if (arg != "--dir" && arg != "--dpi" && output == nullptr && text == nullptr) {
      return fail("unknown argument \"" + reader.Argument() + "\"");
    }
    std::optional<std::string> value = reader.Value();
    if (!value) return fail("option " + arg + " needs a value");
    if (text != nullptr) {
      if (value->empty()) return fail("option " + arg + " needs a value");
      if (arg == "--measured-at" && !ParseIsoTime(*value)) {
        return fail("option --measured-at needs an ISO 8601 time (2026-03-01T08:30:00Z), not \"" +
                    *value + "\"");
      }
      *text = *value;
    } else if (arg == "--dir") {
      if (value->empty()) return fail("option --dir needs a folder");
      out.run.dir = *value;
      dir_given = true;
    } else if (arg == "--dpi") {
      std::optional<int> dpi = DpiOf(*value);
      if (!dpi) {
        return fail("option --dpi needs a whole number from " + std::to_string(kMinDpi) + " to " +
                    std::to_string(kMaxDpi) + ", not \"" + *value + "\"");
      }
      out.run.dpi = *dpi;
    } else {
      if (value->empty()) return fail("option " + arg + " needs a file name");
      if (arg == "--geometry-page" && !PageFormatOf(*value)) {
        return fail("option --geometry-page needs a name ending in .png, .svg or .pdf, not \"" +
                    *value + "\"");
      }
      *output = *value;
      if (arg == "--geometry-page") out.run.geometry = true;
    }
  }
  if (!dir_given) out.run.dir = ExecutableFolder();
  return out;
}

std::optional<std::string> PageFormatOf(const std::filesystem::path& path) {
  std::string ending = path.extension().string();
  for (char& c : ending) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ending == ".png" || ending == ".svg" || ending == ".pdf") return ending.substr(1);
  return std::nullopt;
}

std::string UsageText(const std::string& program, bool geometry) {
  return "Usage: " + program + " [--dir DIR] [--dpi N] [--json FILE] [--csv FILE] [--pdf FILE]\n"
         "       [--svg FILE] [--png FILE] [--summary] [--strict] [--record FILE]\n"
         "       [--annotate] [--machine NAME] [--plate ID] [--measured-at TIME]\n"
         "       [--history DB]\n"
         + std::string(geometry ? "       [--geometry] [--geometry-page FILE]\n" : "") +
         "Evaluates the measurement files in the evaluation folder and saves the report\n"
         "bitmap there (the failure sheet when a step fails).\n"
         "\n"
         "  --dir DIR     the evaluation folder (default: the folder of the program)\n"
         "  --dpi N       resolution of the bitmap, " + std::to_string(kMinDpi) + " to " +
         std::to_string(kMaxDpi) + " (default 96)\n"
         "  --json FILE   write the results, their inputs and the outcome as JSON\n"
         "  --csv FILE    write the results as CSV, a row per sphere or pair\n"
         "  --pdf FILE    write the page as a vector PDF\n"
         "  --svg FILE    write the page as SVG\n"
         "  --png FILE    write the page as PNG at the bitmap's resolution\n"
         "  --summary     print a short summary of the results on stderr\n"
         "  --strict      fail the run (failure sheet, exit 1) on any warning\n"
         + std::string(geometry ? "  --geometry    fit the plate's geometry (scale errors, squareness, residuals)\n"
                                  "                into the JSON, the CSV and the summary\n"
                                  "  --geometry-page FILE  the geometry fit's page, .png, .svg or .pdf\n"
                                : "") +
         "  --annotate    add a header (machine, plate, time, folder) and a footer\n"
         "                (verdict, largest values, legend) to the page\n"
         "  --machine NAME  the machine checked (default: $BALLPLATE_MACHINE, else the\n"
         "                host name)\n"
         "  --plate ID    the ball plate used\n"
         "  --measured-at TIME  when the check was measured, ISO 8601 (default: the\n"
         "                measured file's modification time)\n"
         "  --history DB  add the check to a history: an SQLite file or a\n"
         "                postgresql:// URI (default: $BALLPLATE_HISTORY)\n"
         "  --record FILE write the drawing operations of the picture as text to FILE\n"
         "  --help        show this text\n"
         "  --version     show the version\n"
         "\n"
         "Outputs are replaced atomically; an output that names an input of the run, the\n"
         "bitmap or another output is refused before anything is written. A character\n"
         "device or named pipe (/dev/stdout) is written in place.\n"
         "\n"
         "Exit status: 0 report saved, 1 failure sheet saved, 2 nothing saved, 3 the\n"
         "bitmap saved but a further output (or the listing) not, 64 unusable arguments.\n";
}

namespace {

// Opens /dev/null on each of the standard descriptors that is closed, so
// that no file the run opens later takes its number (and a message meant
// for stderr lands in a bitmap).
void OpenClosedStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = ::open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

int Run(int argc, char** argv, const ReportLayout& layout, const Steps& steps) {
  std::vector<std::string> args(argv + 1, argv + argc);
  CommandLine command = ParseCommandLine(args);
  if (!command.error.empty()) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", layout.program.c_str(),
                 command.error.c_str(), layout.program.c_str());
    return kUsageError;
  }
  if (command.help) {
    std::fputs(UsageText(layout.program, layout.has_geometry).c_str(), stdout);
    return 0;
  }
  if (command.version) {
    std::printf("%s\n", VersionLine(layout.program).c_str());
    return 0;
  }
  if (command.run.geometry && !layout.has_geometry) {
    std::fprintf(stderr, "%s: %s has no geometry fit (--geometry, --geometry-page)\nTry '%s --help'.\n",
                 layout.program.c_str(), layout.program.c_str(), layout.program.c_str());
    return kUsageError;
  }
  if (std::string conflict = OutputConflict(command.run, layout); !conflict.empty()) {
    std::fprintf(stderr, "%s: %s; nothing was written\n", layout.program.c_str(),
                 conflict.c_str());
    return kUsageError;
  }
  return RunEvaluation(layout, command.run, steps);
}

}  // namespace

int ProgramMain(int argc, char** argv, const ReportLayout& layout, const Steps& steps) {
  OpenClosedStandardStreams();
  // A reader of the listing that goes away makes a write fail with EPIPE,
  // which the run reports, instead of ending the process unseen.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    return Run(argc, argv, layout, steps);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: out of memory\n", layout.program.c_str());
    return kNothingSaved;
  }
}

}  // namespace ballplate
