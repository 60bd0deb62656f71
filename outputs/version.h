// The version of the programs and the commit they were built from.
#pragma once

#include <string>

namespace ballplate {

// The release version, "0.1.0" (the project's VERSION in CMakeLists.txt).
const char* ProgramVersion();

// The commit the programs were built from, "1a2b3c4", with "-dirty" when the
// checkout had changes when the build was configured; "" when the source was
// not a git checkout.
const char* ProgramCommit();

// The line that --version prints: "ballmap 0.1.0 (git 1a2b3c4)", or
// "ballmap 0.1.0" without a commit.
std::string VersionLine(const std::string& program);

}  // namespace ballplate
