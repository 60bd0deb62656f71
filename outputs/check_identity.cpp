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
  if (::stat(folder.Find(measured_file).c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::int64_t>(info.st_mtime);
}

MeasuredTime MeasuredTimeOf(const RunOptions& options, const EvalFolder& folder,
                            std::string_view measured_file) {
  MeasuredTime measured{MeasuredAt(options, folder, measured_file), ""};
  if (!measured.seconds) return measured;
  if (options.measured_at && ParseIsoTime(*options.measured_at)) {
    measured.source = IsLocalIsoTime(*options.measured_at) ? "given as local time" : "as given";
  } else {
    measured.source = "time of " + std::string(measured_file);
  }
  return measured;
}

std::optional<Warning> FutureTimeWarning(const MeasuredTime& measured,
                                         std::string_view measured_file, std::int64_t now) {
  constexpr std::int64_t kDay = 86400;
  if (!measured.seconds || *measured.seconds <= now + kDay) return std::nullopt;
  const bool given = !measured.source.starts_with("time of ");
  return Warning{"future-time", given ? "--measured-at" : std::string(measured_file), 0,
                 (given ? "" : "its modification time ") + FormatUtc(*measured.seconds) + " (" +
                     measured.source + ") is more than a day after this computer's time, " +
                     FormatUtc(now) + "; the check is kept under it all the same"};
}

CheckIdentity IdentityOf(const RunOptions& options, const EvalFolder& folder,
                         std::string_view measured_file) {
  return CheckIdentity{MachineName(options), options.plate,
                       MeasuredTimeOf(options, folder, measured_file)};
}

PageHeader HeaderOf(const RunOptions& options, const EvalFolder& folder, std::string_view program,
                    std::string_view measured_file) {
  PageHeader header;
  header.program = program;
  if (const MeasuredTime measured = MeasuredTimeOf(options, folder, measured_file);
      measured.seconds) {
    header.measured_at = FormatUtc(*measured.seconds) + " (" + measured.source + ")";
  } else {
    header.measured_at = "unknown (no " + std::string(measured_file) + ")";
  }
  header.machine = MachineName(options);
  if (header.machine.empty()) header.machine = "unknown";
  header.plate = options.plate.value_or("not given");
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::absolute(folder.Dir(), ec);
  header.folder = TextAsUtf8((ec ? folder.Dir() : dir.lexically_normal()).native());
  return header;
}

}  // namespace ballplate
