#include "text_lines.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace ballplate {

bool LineReader::Next(std::string_view* line) {
  if (rest_.empty()) return false;
  size_t cr = rest_.find('\r');
  if (cr == std::string_view::npos) {
    *line = rest_;
    rest_ = {};
  } else {
    *line = rest_.substr(0, cr);
    size_t next = cr + 1;
    if (next < rest_.size() && rest_[next] == '\n') ++next;
    rest_.remove_prefix(next);
  }
  ++line_number_;
  return true;
}

namespace {

// The length of the multi-byte UTF-8 sequence at the start of `text`, or 0.
size_t Utf8SequenceAt(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
  if (length == 0 || text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80 || byte > 0xBF) return 0;
  }
  return length;
}

}  // namespace

std::optional<Warning> EncodingWarning(std::string_view file, std::string_view text) {
  // Most files are ASCII throughout: eight bytes at a time find the first
  // byte beyond it, and the lines are counted only for a sequence found.
  constexpr uint64_t kHighBits = 0x8080808080808080ULL;
  size_t i = 0;
  while (i < text.size()) {
    if (text.size() - i >= 8) {
      uint64_t word = 0;
      std::memcpy(&word, text.data() + i, 8);
      if ((word & kHighBits) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(text[i]) >= 0x80 && Utf8SequenceAt(text.substr(i)) != 0) {
      const long line = 1 + static_cast<long>(std::count(text.begin(), text.begin() + i, '\r'));
      if (StartsWithByteOrderMark(text.substr(i))) {
        // An editor's mark of a file saved as UTF-8; one that stands later
        // comes from files joined into one.
        return Warning{"utf8", std::string(file), line,
                       std::string(i == 0 ? "starts with" : "holds") + " a " +
                           std::string(kByteOrderMarkAdvice)};
      }
      return Warning{"utf8", std::string(file), line,
                     "holds UTF-8 text; the file is read as Windows-1252, so letters beyond "
                     "ASCII come out as two or three others"};
    }
    ++i;
  }
  return std::nullopt;
}

bool StartsWithByteOrderMark(std::string_view text) {
  return text.substr(0, 3) == "\xEF\xBB\xBF";
}

std::string LineCount(size_t count) {
  return std::to_string(count) + (count == 1 ? " line" : " lines");
}

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  LineReader reader(text);
  std::string_view line;
  while (reader.Next(&line)) lines.push_back(line);
  return lines;
}

std::vector<std::string_view> SplitFields(std::string_view line, char separator) {
  std::vector<std::string_view> fields;
  if (line.empty()) return fields;
  size_t start = 0;
  while (true) {
    size_t end = line.find(separator, start);
    if (end == std::string_view::npos) {
      fields.push_back(line.substr(start));
      return fields;
    }
    fields.push_back(line.substr(start, end - start));
    start = end + 1;
  }
}

namespace {

// Code points of the bytes 0x80 to 0x9F; the five unassigned bytes keep their
// own value, as Windows does when it converts them.
constexpr char16_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

void AppendUtf8(std::string* out, char32_t code) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code >> 6)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | (code >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

}  // namespace

std::string Cp1252ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 && byte < 0xA0) {
      AppendUtf8(&out, kHighControls[byte - 0x80]);
    } else {
      AppendUtf8(&out, byte);
    }
  }
  return out;
}

namespace {

// How many bytes the UTF-8 sequence that `lead` starts has; 0 when it starts
// none.
size_t SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether `byte` may follow as the `index`-th byte (from 1) of the sequence
// that `lead` starts.
bool Continues(unsigned char lead, size_t index, unsigned char byte) {
  if (byte < 0x80 || byte > 0xBF) return false;
  if (index != 1) return true;
  if (lead == 0xE0) return byte >= 0xA0;
  if (lead == 0xED) return byte <= 0x9F;
  if (lead == 0xF0) return byte >= 0x90;
  if (lead == 0xF4) return byte <= 0x8F;
  return true;
}

}  // namespace

bool IsUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    const size_t length = SequenceLength(lead);
    if (length == 0 || i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      if (!Continues(lead, k, static_cast<unsigned char>(text[i + k]))) return false;
    }
    i += length;
  }
  return true;
}

std::string ValidUtf8(std::string_view text) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t length = SequenceLength(lead);
    if (length == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    size_t good = 1;
    while (good < length && i + good < text.size() &&
           Continues(lead, good, static_cast<unsigned char>(text[i + good]))) {
      ++good;
    }
    if (good == length) {
      out.append(text.substr(i, length));
    } else {
      // Cut short: the sequence so far is one replacement, and the byte that
      // cut it (if any) is read again as the start of what follows.
      out += kReplacement;
    }
    i += good;
  }
  return out;
}

std::string TextAsUtf8(std::string_view text) {
  return IsUtf8(text) ? std::string(text) : Cp1252ToUtf8(text);
}

}  // namespace ballplate
