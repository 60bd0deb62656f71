// The command line of both programs, in place of the original's window.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "evaluation_run.h"

namespace ballplate {

struct CommandLine {
  RunOptions run;
  // The options given on the command line, by name ("--machine").
  std::vector<std::string> given;
  std::optional<std::filesystem::path> config;  // --config FILE
  bool help = false;
  bool version = false;
  std::string error;  // not empty when the arguments are not usable
};

// Parses the arguments (without the program name). Without --dir the
// evaluation folder is the folder that holds the executable.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// Puts the lab's configuration `files` under the command line: a setting
// takes effect where neither the command line nor (for the machine and the
// history) the environment gave one; each setting's source goes into
// run.settings. Returns what is wrong ("FILE:LINE: ..."), or "".
// `geometry`: the program fits the plate's geometry (ballmap).
std::string ApplyLabConfig(CommandLine& command, bool geometry,
                           const std::vector<std::filesystem::path>& files);

// The text of --help; the geometry options only for a program that has them.
std::string UsageText(const std::string& program, bool geometry = false);

// main() of a program: parses the arguments (without the program name),
// then runs the evaluation.
int ProgramMain(const std::vector<std::string>& args, const ReportLayout& layout,
                ProgramRun& run);

}  // namespace ballplate
