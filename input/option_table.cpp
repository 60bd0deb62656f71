#include "option_table.h"

#include <algorithm>
#include <vector>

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

namespace {

// The name an argument or option is compared by: "--json=x" is "json".
std::string_view Bare(std::string_view text) {
  text.remove_prefix(std::min(text.find_first_not_of('-'), text.size()));
  return text.substr(0, text.find('='));
}

// The optimal string alignment distance: insertions, deletions,
// substitutions and transpositions of neighbours, each one edit.
size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

std::string NearestName(std::string_view given, std::span<const std::string> names) {
  // An argument far longer than any name is no typo of one (and its table
  // would be large).
  constexpr size_t kLongest = 64;
  const std::string_view bare = Bare(given);
  if (bare.empty() || bare.size() > kLongest) return "";
  std::string nearest;
  size_t best = 3;
  for (const std::string& name : names) {
    const std::string_view candidate = Bare(name);
    const size_t allowed = candidate.size() <= 4 ? 1 : 2;
    const size_t distance = EditDistance(bare, candidate);
    if (distance <= allowed && distance < best) {
      best = distance;
      nearest = name;
    }
  }
  return nearest;
}

std::string UnknownArgument(std::string_view given, std::span<const std::string> names) {
  std::string message = "unknown argument \"" + std::string(given) + "\"";
  if (std::string nearest = NearestName(given, names); !nearest.empty()) {
    message += "; did you mean " + nearest + "?";
  }
  return message;
}

}  // namespace ballplate
