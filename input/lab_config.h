// The lab's configuration: the settings a lab makes once for all its runs
// (machine, history, decision rule, ...) in a TOML file, so that the
// measuring routine calls the programs without options. The system's file
// is read first, then the one named by --config or BALLPLATE_CONFIG; a later
// file's value replaces an earlier one's. The programs put the environment
// and their command line over it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ballplate {

// The system's configuration file; it may be missing.
std::filesystem::path SystemConfigFile();

// The files to read, in order: the system's file when it exists, then
// `option` (--config) or else the environment's BALLPLATE_CONFIG (`env`)
// when not empty; these two must exist.
std::vector<std::filesystem::path> ConfigFiles(const std::optional<std::filesystem::path>& option,
                                               const char* env);

// What a key holds.
enum class ConfigType {
  kText,         // a string
  kFlag,         // true or false
  kNumber,       // an integer or a float
  kWholeNumber,  // an integer
  kTextOrNumber  // a string or a number ("0.4+L/1000" or 0.4)
};

struct ConfigKey {
  std::string_view name;  // "verdict_exit"
  ConfigType type;
};

// Every key a configuration file may hold, in alphabetical order.
const std::vector<ConfigKey>& LabConfigKeys();

// A key's value as the file gave it, as an option's text would give it:
// "true" or "false" for a flag, the shortest text of a number.
struct ConfigSetting {
  std::string key;
  std::string text;
  std::filesystem::path file;
  long line = 0;
  // "FILE:LINE": where a message points.
  std::string Where() const;
};

class LabConfig {
 public:
  // Reads `files` in order. A file that cannot be read or is no TOML, a key
  // that is unknown or of the wrong type: EvalError naming the file, the
  // line and the key.
  static LabConfig Read(const std::vector<std::filesystem::path>& files);

  // The setting of `key` from the last file that has it, or null.
  const ConfigSetting* Find(std::string_view key) const;
  // All settings, in the order of LabConfigKeys.
  const std::vector<ConfigSetting>& Settings() const { return settings_; }

 private:
  std::vector<ConfigSetting> settings_;
};

}  // namespace ballplate
