#include "option_table.h"

#include <algorithm>

namespace ballplate {
namespace {

// An option's help starts in one column, under the further lines of help, when
// its "--name VALUE" is narrower than this; else two spaces after it.
constexpr size_t kLabelWidth = 14;
// The indent of the synopsis lines after the first, under "Usage: ".
constexpr std::string_view kSynopsisIndent = "       ";

std::string Label(const OptionHelp& option) {
  return option.TakesValue() ? option.name + " " + option.value : option.name;
}

// The option as the synopsis names it.
std::string SynopsisItem(const OptionHelp& option) {
  std::string item = option.synopsis_form;
  if (size_t at = item.find('%'); at != std::string::npos) item.replace(at, 1, Label(option));
  return item;
}

void AppendEntry(std::string* out, const std::string& label,
                 std::span<const std::string> lines) {
  *out += "  " + label;
  *out += label.size() < kLabelWidth ? std::string(kLabelWidth - label.size(), ' ') : "  ";
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) *out += std::string(2 + kLabelWidth, ' ');
    *out += lines[i] + "\n";
  }
}

}  // namespace

std::string SynopsisText(std::string_view program, std::span<const OptionHelp> options) {
  int last_line = 0;
  for (const OptionHelp& option : options) last_line = std::max(last_line, option.synopsis_line);
  std::string out = "Usage: " + std::string(program);
  for (int line = 1; line <= last_line; ++line) {
    std::string text;
    for (const OptionHelp& option : options) {
      if (option.synopsis_line != line) continue;
      if (!text.empty()) text += ' ';
      text += SynopsisItem(option);
    }
    if (text.empty()) continue;
    out += line == 1 ? " " : "\n" + std::string(kSynopsisIndent);
    out += text;
  }
  return out + "\n";
}

std::string OptionListText(std::span<const OptionHelp> options) {
  std::string out;
  for (bool last : {false, true}) {
    for (const OptionHelp& option : options) {
      if (option.listed_last == last) AppendEntry(&out, Label(option), option.lines);
    }
  }
  const std::string help[] = {"show this text"}, version[] = {"show the version"};
  AppendEntry(&out, "--help", help);
  AppendEntry(&out, "--version", version);
  return out;
}

}  // namespace ballplate
