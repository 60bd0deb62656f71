#include "check_identity.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "iso_time.h"

namespace ballplate {

std::string MachineName(const RunOptions& options) {
  if (options.machine) return *options.machine;
  if (const char* env = std::getenv("BALLPLATE_MACHINE"); env != nullptr && *env != '\0') {
    return env;
  }
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) return "";
  return host;
}

std::optional<std::int64_t> MeasuredAt(const RunOptions& options, const EvalFolder& folder,
                                       std::string_view measured_file) {
  // The command line has checked the text already; a text that is no time
  // counts as none given.
  if (options.measured_at) {
    if (auto seconds = ParseIsoTime(*options.measured_at)) return seconds;
  }
  struct stat info {};
  if (::stat(folder.Find(measured_file).c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::int64_t>(info.st_mtime);
}

}  // namespace ballplate
