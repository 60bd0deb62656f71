// Lines and fields of the input text files.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "warning.h"

namespace ballplate {

// Reads a text one line at a time. A line ends at CR or at CR LF; a line feed
// alone is part of the line. A line end after the last line adds no line, so
// "a\r\n" is one line and "a\r\n\r\n" two, the second empty.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : rest_(text) {}
  // Returns false at the end of the text; otherwise stores the next line.
  bool Next(std::string_view* line);
  // Number of the line that Next returned last (1 for the first).
  long LineNumber() const { return line_number_; }

 private:
  std::string_view rest_;
  long line_number_ = 0;
};

// Calls visit(number, line) for the lines of `text` in order, by the rule of
// LineReader, numbered from 1.
template <typename Visit>
void ForEachLine(std::string_view text, Visit&& visit) {
  LineReader reader(text);
  std::string_view line;
  while (reader.Next(&line)) visit(reader.LineNumber(), line);
}

// The same for lines 1 to `last` only. Returns the number of lines of the
// text, counted no further than last + 1: below `last` when the text ends
// early, above it when a line follows line `last`.
template <typename Visit>
long ForEachLine(std::string_view text, long last, Visit&& visit) {
  LineReader reader(text);
  std::string_view line;
  while (reader.Next(&line)) {
    if (reader.LineNumber() > last) break;
    visit(reader.LineNumber(), line);
  }
  return reader.LineNumber();
}

// All lines of a text, by the rule of LineReader.
std::vector<std::string_view> SplitLines(std::string_view text);

// Splits at every separator: "" has no fields, "a;" has two ("a" and "").
std::vector<std::string_view> SplitFields(std::string_view line, char separator);

// "1 line", "2 lines": a count of lines as causes write it.
std::string LineCount(size_t count);

// A warning ("utf8") when a text that is read as Windows-1252 looks like
// UTF-8: the first multi-byte UTF-8 sequence of the text, named by its line;
// the UTF-8 byte-order mark by its name ("NOM.txt:1: starts with a UTF-8
// byte-order mark: save the file without it"), at the start or further on.
// Nothing for ASCII or Windows-1252 text.
std::optional<Warning> EncodingWarning(std::string_view file, std::string_view text);

// What a warning and a cause say of the UTF-8 byte-order mark after "starts
// with" or "holds": what it is and what to do.
inline constexpr std::string_view kByteOrderMarkAdvice =
    "UTF-8 byte-order mark: save the file without it";

// Whether the text starts with the UTF-8 byte-order mark EF BB BF.
bool StartsWithByteOrderMark(std::string_view text);

// Text of the Windows-1252 code page as UTF-8 (for drawing and file names).
std::string Cp1252ToUtf8(std::string_view text);

// Whether the bytes are UTF-8 (RFC 3629: no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool IsUtf8(std::string_view text);

// `text` with every byte sequence that is not UTF-8 replaced by U+FFFD: the
// bytes of a sequence cut short become one U+FFFD and the byte that cut it is
// read again; a byte that starts no sequence becomes one U+FFFD.
std::string ValidUtf8(std::string_view text);

// Text from outside (an argument, the environment, a folder's name, an input
// file) as valid UTF-8: unchanged when it is UTF-8 already, else read as
// Windows-1252. Called once where the text enters; a path keeps its bytes
// for opening files, and only the text shown or recorded of it goes through.
std::string TextAsUtf8(std::string_view text);

}  // namespace ballplate
