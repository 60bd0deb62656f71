/*
 * Reads the lab's TOML files into one list holding at most one setting per key. For each file,
 * Read checks for a regular file of at most 1 MiB, reads it whole and parses it with toml++.
 * KeyNamed finds each top-level key's type in LabConfigKeys, and TextOf turns the value into text.
 * A later file's setting replaces an earlier one in place; at the end the list is sorted into the
 * order of LabConfigKeys. Every problem leaves through Fail as an EvalError naming the file and
 * line.
 */
#include "lab_config.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <sstream>
#include <system_error>

#include "eval_error.h"
#include "number_text.h"
#include "text_lines.h"

namespace ballplate {
namespace {

const ConfigKey* KeyNamed(std::string_view name) {
  const std::vector<ConfigKey>& keys = LabConfigKeys();
  const auto found = std::find_if(keys.begin(), keys.end(),
                                  [&](const ConfigKey& key) { return key.name == name; });
  // A linear search; null for a name the table does not hold.
  return found == keys.end() ? nullptr : &*found;
}

std::string_view TypeWords(ConfigType type) {
  switch (type) {
    case ConfigType::kText: return "a string in quotes";
    case ConfigType::kFlag: return "true or false";
    case ConfigType::kNumber: return "a number";
    case ConfigType::kWholeNumber: return "a whole number";
    case ConfigType::kTextOrNumber: return "a string in quotes or a number";
  }
  return "";
}

[[noreturn]] void Fail(const std::filesystem::path& file, long line, const std::string& message) {
  throw EvalError(Cause{.file = TextAsUtf8(file.native()), .line = line, .message = message});
}

// The value's text, or nothing when the node is not of `type`.
std::optional<std::string> TextOf(const toml::node& node, ConfigType type) {
  // An integer counts for every numeric type, a float only where a fractional number is allowed,
  // so 3.0 for dpi is refused.
  const bool number_wanted = type == ConfigType::kNumber || type == ConfigType::kTextOrNumber;
  if (const auto* text = node.as_string(); text && (type == ConfigType::kText ||
                                                    type == ConfigType::kTextOrNumber)) {
    return text->get();
  }
  if (const auto* flag = node.as_boolean(); flag && type == ConfigType::kFlag) {
    return flag->get() ? "true" : "false";
  }
  if (const auto* integer = node.as_integer();
      integer && (number_wanted || type == ConfigType::kWholeNumber)) {
    return std::to_string(integer->get());
  }
  if (const auto* real = node.as_floating_point(); real && number_wanted) {
    // TOML allows inf and nan, which no setting takes.
    if (!std::isfinite(real->get())) return std::nullopt;
    // 17 significant digits are enough for the text to read back as the same double.
    return FormatNumber(real->get(), '.', 17);
  }
  return std::nullopt;
}

constexpr std::uintmax_t kMaxConfigBytes = 1 << 20;

std::string ReadWholeFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  if (in) content << in.rdbuf();
  // errno is read at once, before another call can change it; without one the message is a plain
  // "read error".
  if (!in || in.bad()) {
    const int error = errno;
    throw std::runtime_error(error != 0 ? std::generic_category().message(error) : "read error");
  }
  return content.str();
}

}  // namespace

std::filesystem::path SystemConfigFile() { return "/etc/ballplate/ballplate.toml"; }

std::vector<std::filesystem::path> ConfigFiles(const std::optional<std::filesystem::path>& option,
                                               const char* env) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  const std::filesystem::path system = SystemConfigFile();
  // An error while checking counts as absence, since the system file is optional.
  if (std::filesystem::exists(system, ec)) files.push_back(system);
  // --config wins over the environment, and an empty BALLPLATE_CONFIG counts as unset. Neither
  // file is checked here, so a missing one fails later in Read.
  if (option) {
    files.push_back(*option);
  } else if (env != nullptr && *env != '\0') {
    files.emplace_back(env);
  }
  return files;
}

const std::vector<ConfigKey>& LabConfigKeys() {
  static const std::vector<ConfigKey> keys = {
      {"annotate", ConfigType::kFlag},
      {"check_interval_days", ConfigType::kWholeNumber},
      {"dpi", ConfigType::kWholeNumber},
      {"geometry", ConfigType::kFlag},
      {"history", ConfigType::kText},
      {"machine", ConfigType::kText},
      {"plate", ConfigType::kText},
      {"plate_cte", ConfigType::kNumber},
      {"plate_temperature", ConfigType::kNumber},
      {"strict", ConfigType::kFlag},
      {"summary", ConfigType::kFlag},
      {"uncertainty", ConfigType::kTextOrNumber},
      {"verdict_exit", ConfigType::kFlag},
  };
  return keys;
}

std::string ConfigSetting::Where() const {
  return TextAsUtf8(file.native()) + ":" + std::to_string(line);
}

LabConfig LabConfig::Read(const std::vector<std::filesystem::path>& files) {
  LabConfig config;
  for (const std::filesystem::path& file : files) {
    // Only a regular file of a sensible size: a named pipe would wait for
    // ever, a device never end.
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(file, ec);
    // When status itself reports an error, the type check is skipped and reading the file reports
    // the trouble.
    if (!ec && status.type() != std::filesystem::file_type::regular) {
      Fail(file, 0, "the configuration file is not a regular file");
    }
    // file_size returns the largest uintmax_t on error, so the second !ec keeps an error from
    // passing as too large a file.
    if (!ec && std::filesystem::file_size(file, ec) > kMaxConfigBytes && !ec) {
      Fail(file, 0, "the configuration file is larger than " +
                        std::to_string(kMaxConfigBytes >> 20) + " MiB");
    }
    std::string content;
    try {
      content = ReadWholeFile(file);
    } catch (const std::exception& error) {
      Fail(file, 0, "the configuration file cannot be read: " + ExceptionText(error));
    }
    toml::table table;
    try {
      table = toml::parse(content, file.native());
    } catch (const toml::parse_error& error) {
      Fail(file, static_cast<long>(error.source().begin.line),
           "not a TOML file: " + std::string(error.description()));
    }
    for (auto&& [name, node] : table) {
      // The line of the key's name, which Where and every message about this key point to.
      const long line = static_cast<long>(name.source().begin.line);
      const std::string key(name.str());
      const ConfigKey* known = KeyNamed(key);
      // Fail throws, so `known` is never null below.
      if (known == nullptr) Fail(file, line, "unknown key \"" + TextAsUtf8(key) + "\"");
      std::optional<std::string> text = TextOf(node, known->type);
      if (!text) {
        Fail(file, line, "the key \"" + key + "\" needs " + std::string(TypeWords(known->type)));
      }
      ConfigSetting setting{key, std::move(*text), file, line};
      auto kept = std::find_if(config.settings_.begin(), config.settings_.end(),
                               [&](const ConfigSetting& s) { return s.key == key; });
      // One setting per key: a later file overwrites the earlier one's text, file and line.
      if (kept != config.settings_.end()) {
        *kept = std::move(setting);
      } else {
        config.settings_.push_back(std::move(setting));
      }
    }
  }
  const std::vector<ConfigKey>& keys = LabConfigKeys();
  // Every stored key was found in the table, so rank is an index below its size and distinct per
  // setting, which fixes the order despite std::sort being unstable.
  auto rank = [&](const ConfigSetting& s) {
    return std::find_if(keys.begin(), keys.end(),
                        [&](const ConfigKey& k) { return k.name == s.key; }) - keys.begin();
  };
  std::sort(config.settings_.begin(), config.settings_.end(),
            [&](const ConfigSetting& a, const ConfigSetting& b) { return rank(a) < rank(b); });
  return config;
}

// Keys are unique in settings_, so the one match comes from the last file that set the key.
const ConfigSetting* LabConfig::Find(std::string_view key) const {
  for (const ConfigSetting& setting : settings_) {
    if (setting.key == key) return &setting;
  }
  return nullptr;
}

}  // namespace ballplate
