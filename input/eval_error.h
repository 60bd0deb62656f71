// The one error type of an evaluation step.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ballplate {

// The concrete cause of a failure in its pieces: where (the file as the
// program names it, the line and field, each from 1; 0 where not known), the
// text of the input that failed (when one did) and what is wrong with it.
struct Cause {
  std::string file;
  long line = 0;
  int field = 0;
  std::optional<std::string> text;
  std::string message;

  // "FILE:LINE: field N: message", with the pieces that are known.
  std::string Text() const;
};

// Raised by a step that cannot go on. It carries the concrete cause, written
// like a compiler's message ("MEAS_POS.txt:7: field 4: \"0.0x2\" is not a
// number"); the failure sheet's message is the run's ErrText, not this text.
class EvalError : public std::runtime_error {
 public:
  // A cause that names no place: the whole text is the message.
  explicit EvalError(const std::string& cause) : EvalError(Cause{.message = cause}) {}
  // Every piece of the cause is made valid UTF-8 (TextAsUtf8): a cause
  // quotes input files, which are Windows-1252.
  explicit EvalError(Cause cause) : EvalError(Utf8Cause(std::move(cause)), 0) {}

  const Cause& Where() const { return cause_; }

 private:
  EvalError(Cause cause, int) : std::runtime_error(cause.Text()), cause_(std::move(cause)) {}
  static Cause Utf8Cause(Cause cause);

  Cause cause_;
};

// "FILE: message".
[[noreturn]] void FailIn(std::string_view file, std::string_view message);
// "FILE:LINE: message".
[[noreturn]] void FailAt(std::string_view file, long line, std::string_view message);
// "FILE:LINE: field N: message".
[[noreturn]] void FailAtField(std::string_view file, long line, int field,
                              std::string_view message);
// "FILE:LINE: field N: WHAT \"text\" is not a number" (NotANumber), keeping
// the text in the cause; `field` 0 for a line that is one value, `what` ""
// for none.
[[noreturn]] void FailNotANumber(std::string_view file, long line, int field,
                                 std::string_view text, std::string_view what = "");

// The text in double quotes, with control characters shown as \xNN (and
// the invisible ones of UTF-8 as \uNNNN, as Printable shows them) and cut
// after 60 bytes, so that a cause stays one readable line.
std::string Quoted(std::string_view text);

// "\"text\" is not a number"; for a text that starts with the UTF-8
// byte-order mark (a file saved as UTF-8 where Windows-1252 is read), what
// the mark is instead, and the text after it: "\"0.00018\" starts with a
// UTF-8 byte-order mark: save the file without it".
std::string NotANumber(std::string_view text);

// What a message says of an exception: "out of memory" for std::bad_alloc
// (whose own text is the library's name of it), else its text.
std::string ExceptionText(const std::exception& error);

// Whether an exception means that the process ran out of a resource (memory,
// threads, file descriptors) rather than that the check or an output failed:
// such a run saves and records nothing.
bool IsResourceExhaustion(const std::exception& error);

// The text with control characters shown as \xNN, whole and without quotes:
// what a message prints of a text that came from an input file, so that no
// escape sequence reaches the terminal. The characters of UTF-8 that show
// nothing or steer the terminal or the text's direction (C1 controls, the
// byte-order mark, zero-width and direction marks) are shown as \uNNNN, so
// that a message never quotes a character that cannot be seen.
std::string Printable(std::string_view text);

}  // namespace ballplate
