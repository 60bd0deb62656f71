#include "command_line.h"

#include <charconv>
#include <cstdio>

#ifndef BALLPLATE_VERSION
#define BALLPLATE_VERSION "0.0.0"
#endif

namespace ballplate {
namespace {

constexpr int kMinDpi = 10;
constexpr int kMaxDpi = 1200;

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine out;
  bool dir_given = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    std::string value;
    bool has_value = false;
    if (size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      has_value = true;
    }
    auto take_value = [&]() -> bool {
      if (has_value) return true;
      if (i + 1 >= args.size()) {
        out.error = "option " + arg + " needs a value";
        return false;
      }
      value = args[++i];
      return true;
    };
    if (arg == "--help" || arg == "-h") {
      out.help = true;
    } else if (arg == "--version") {
      out.version = true;
    } else if (arg == "--dir") {
      if (!take_value()) return out;
      if (value.empty()) {
        out.error = "option --dir needs a folder";
        return out;
      }
      out.run.dir = value;
      dir_given = true;
    } else if (arg == "--dpi") {
      if (!take_value()) return out;
      int dpi = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), dpi);
      if (ec != std::errc() || end != value.data() + value.size() || dpi < kMinDpi || dpi > kMaxDpi) {
        out.error = "option --dpi needs a whole number from " + std::to_string(kMinDpi) + " to " +
                    std::to_string(kMaxDpi) + ", not \"" + value + "\"";
        return out;
      }
      out.run.dpi = dpi;
    } else if (arg == "--record" || arg == "--json" || arg == "--pdf" || arg == "--svg" ||
               arg == "--png") {
      if (!take_value()) return out;
      if (value.empty()) {
        out.error = "option " + arg + " needs a file name";
        return out;
      }
      auto& target = arg == "--record" ? out.run.record_file
                     : arg == "--json" ? out.run.json_file
                     : arg == "--pdf"  ? out.run.pdf_file
                     : arg == "--svg"  ? out.run.svg_file
                                       : out.run.png_file;
      target = value;
    } else if (arg == "--summary") {
      out.run.summary = true;
    } else {
      out.error = "unknown argument \"" + args[i] + "\"";
      return out;
    }
  }
  if (!dir_given) out.run.dir = ExecutableFolder();
  return out;
}

std::string UsageText(const std::string& program) {
  return "Usage: " + program + " [--dir DIR] [--dpi N] [--json FILE] [--pdf FILE] [--svg FILE]\n"
         "       [--png FILE] [--summary] [--record FILE]\n"
         "Evaluates the measurement files in the evaluation folder and saves the report\n"
         "bitmap there (the failure sheet when a step fails).\n"
         "\n"
         "  --dir DIR     the evaluation folder (default: the folder of the program)\n"
         "  --dpi N       resolution of the bitmap, " + std::to_string(kMinDpi) + " to " +
         std::to_string(kMaxDpi) + " (default 96)\n"
         "  --json FILE   write the results, their inputs and the outcome as JSON\n"
         "  --pdf FILE    write the page as a vector PDF\n"
         "  --svg FILE    write the page as SVG\n"
         "  --png FILE    write the page as PNG at the bitmap's resolution\n"
         "  --summary     print a short summary of the results on stderr\n"
         "  --record FILE write the drawing operations of the picture as text to FILE\n"
         "  --help        show this text\n"
         "  --version     show the version\n"
         "\n"
         "Exit status: 0 report saved, 1 failure sheet saved, 2 nothing saved or a\n"
         "further output could not be written, 64 unusable arguments.\n";
}

int ProgramMain(int argc, char** argv, const ReportLayout& layout, const Steps& steps) {
  std::vector<std::string> args(argv + 1, argv + argc);
  CommandLine command = ParseCommandLine(args);
  if (!command.error.empty()) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", layout.program.c_str(),
                 command.error.c_str(), layout.program.c_str());
    return kUsageError;
  }
  if (command.help) {
    std::fputs(UsageText(layout.program).c_str(), stdout);
    return 0;
  }
  if (command.version) {
    std::printf("%s %s\n", layout.program.c_str(), BALLPLATE_VERSION);
    return 0;
  }
  return RunEvaluation(layout, command.run, steps);
}

}  // namespace ballplate
