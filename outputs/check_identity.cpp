/*
 * Gathers who measured a check, on which machine and when, either as the identity the outputs
 * state or as the header of the annotated page. MeasuredAt and MeasuredAtSource each parse
 * --measured-at on their own, so they agree on whether the given time counts. HeaderOf calls both
 * itself rather than going through IdentityOf. It also fills in readable fallbacks ("unknown",
 * "not given") where the identity leaves the machine empty or the plate absent.
 */
#include "check_identity.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "iso_time.h"
#include "text_lines.h"

namespace ballplate {

std::string MachineName(const RunOptions& options) {
  if (options.machine) return *options.machine;  // UTF-8 since the command line
  if (const char* env = std::getenv("BALLPLATE_MACHINE"); env != nullptr && *env != '\0') {
    return TextAsUtf8(env);
  }
  char host[256] = {};
  // Passing one byte less than the buffer keeps the zeroed last byte as the end of the text even
  // when a long name is cut short; a failure gives "", which HeaderOf shows as "unknown".
  if (gethostname(host, sizeof host - 1) != 0) return "";
  return TextAsUtf8(host);
}

std::optional<std::int64_t> MeasuredAt(const RunOptions& options, const EvalFolder& folder,
                                       std::string_view measured_file) {
  // The command line has checked the text already; a text that is no time
  // counts as none given.
  if (options.measured_at) {
    if (auto seconds = ParseIsoTime(*options.measured_at)) return seconds;
  }
  struct stat info {};
  // Any failure of stat, a missing file among them, leaves the time unknown; st_mtime is taken in
  // whole seconds.
  if (::stat(folder.Find(measured_file).c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::int64_t>(info.st_mtime);
}

std::string MeasuredAtSource(const RunOptions& options, std::string_view measured_file,
                             bool known) {
  if (!known) return "";
  // Parsed again so that a --measured-at that is no time, which MeasuredAt passed over for the
  // file's time, is not called "as given".
  if (options.measured_at && ParseIsoTime(*options.measured_at)) return "as given";
  return "time of " + std::string(measured_file);
}

CheckIdentity IdentityOf(const RunOptions& options, const EvalFolder& folder,
                         std::string_view measured_file) {
  CheckIdentity identity;
  identity.machine = MachineName(options);
  identity.plate = options.plate;
  identity.measured_at = MeasuredAt(options, folder, measured_file);
  identity.measured_at_source =
      MeasuredAtSource(options, measured_file, identity.measured_at.has_value());
  return identity;
}

PageHeader HeaderOf(const RunOptions& options, const EvalFolder& folder, std::string_view program,
                    std::string_view measured_file) {
  PageHeader header;
  header.program = program;
  if (std::optional<std::int64_t> when = MeasuredAt(options, folder, measured_file)) {
    header.measured_at =
        FormatUtc(*when) + " (" + MeasuredAtSource(options, measured_file, true) + ")";
  } else {
    // Names the file that would have given the time, e.g. "unknown (no MESSDATA.txt)".
    header.measured_at = "unknown (no " + std::string(measured_file) + ")";
  }
  header.machine = MachineName(options);
  if (header.machine.empty()) header.machine = "unknown";
  header.plate = options.plate.value_or("not given");
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::absolute(folder.Dir(), ec);
  // When absolute fails, the folder is shown as given rather than as an empty path.
  header.folder = TextAsUtf8((ec ? folder.Dir() : dir.lexically_normal()).native());
  return header;
}

}  // namespace ballplate
