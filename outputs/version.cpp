#include "version.h"

// Both come from CMake (cmake/GitCommit.cmake) as definitions of the library
// ballplate_version, which holds this file alone, so that a new commit
// rebuilds nothing else.
#ifndef BALLPLATE_VERSION
#define BALLPLATE_VERSION "0.0.0"
#endif
#ifndef BALLPLATE_COMMIT
#define BALLPLATE_COMMIT ""
#endif

namespace ballplate {

const char* ProgramVersion() { return BALLPLATE_VERSION; }

const char* ProgramCommit() { return BALLPLATE_COMMIT; }

std::string VersionLine(const std::string& program) {
  std::string line = program + " " + ProgramVersion();
  if (*ProgramCommit() != '\0') line += std::string(" (git ") + ProgramCommit() + ")";
  return line;
}

}  // namespace ballplate
