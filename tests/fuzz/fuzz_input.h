// Helpers of the fuzz targets: one input cut into the parts a target needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace ballplate::fuzz {

inline std::string_view AsText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The text before the first `separator` and the text after it; without a
// separator the whole text is the head and the rest is empty.
struct Cut {
  std::string_view head, rest;
};
inline Cut CutAt(std::string_view text, std::string_view separator) {
  size_t at = text.find(separator);
  if (at == std::string_view::npos) return {text, {}};
  return {text.substr(0, at), text.substr(at + separator.size())};
}

// The parts of a text between the separators, at most `parts` of them (the
// last part keeps any further separators).
inline std::vector<std::string_view> SplitParts(std::string_view text, std::string_view separator,
                                                size_t parts) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < parts) {
    size_t at = text.find(separator);
    if (at == std::string_view::npos) break;
    out.push_back(text.substr(0, at));
    text.remove_prefix(at + separator.size());
  }
  out.push_back(text);
  return out;
}

}  // namespace ballplate::fuzz
