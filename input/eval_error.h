// The one error type of an evaluation step.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace ballplate {

// Raised by a step that cannot go on. It carries the concrete cause, written
// like a compiler's message ("MEAS_POS.txt:7: field 4: \"0.0x2\" is not a
// number"); the failure sheet's message is the run's ErrText, not this text.
class EvalError : public std::runtime_error {
 public:
  explicit EvalError(const std::string& cause) : std::runtime_error(cause) {}
};

// "FILE: message".
[[noreturn]] void FailIn(std::string_view file, std::string_view message);
// "FILE:LINE: message".
[[noreturn]] void FailAt(std::string_view file, long line, std::string_view message);
// "FILE:LINE: field N: message".
[[noreturn]] void FailAtField(std::string_view file, long line, int field,
                              std::string_view message);

// The text in double quotes, with control characters shown as \xNN and cut
// after 60 characters, so that a cause stays one readable line.
std::string Quoted(std::string_view text);

// "\"text\" is not a number", with a note when the text starts with a UTF-8
// byte-order mark (a file saved as UTF-8 where Windows-1252 is read).
std::string NotANumber(std::string_view text);

// Whether the text starts with the UTF-8 byte-order mark EF BB BF.
bool StartsWithByteOrderMark(std::string_view text);

// The text with control characters shown as \xNN, whole and without quotes:
// what a message prints of a text that came from an input file, so that no
// escape sequence reaches the terminal.
std::string Printable(std::string_view text);

}  // namespace ballplate
