#include "eval_error.h"

#include <cstdio>
#include <new>
#include <system_error>
#include <utility>

#include "text_lines.h"

namespace ballplate {

std::string Cause::Text() const {
  std::string out;
  if (!file.empty()) {
    out = file;
    if (line > 0) out += ":" + std::to_string(line);
    out += ": ";
  }
  if (field > 0) out += "field " + std::to_string(field) + ": ";
  return out + message;
}

Cause EvalError::Utf8Cause(Cause cause) {
  cause.file = TextAsUtf8(cause.file);
  if (cause.text) cause.text = TextAsUtf8(*cause.text);
  cause.message = TextAsUtf8(cause.message);
  return cause;
}

std::string ExceptionText(const std::exception& error) {
  if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return "out of memory";
  return error.what();
}

bool IsResourceExhaustion(const std::exception& error) {
  if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return true;
  if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
    const std::error_code code = system->code();
    return code == std::errc::not_enough_memory ||
           code == std::errc::resource_unavailable_try_again ||
           code == std::errc::too_many_files_open ||
           code == std::errc::too_many_files_open_in_system;
  }
  return false;
}

void FailIn(std::string_view file, std::string_view message) {
  throw EvalError(Cause{.file = std::string(file), .message = std::string(message)});
}

void FailAt(std::string_view file, long line, std::string_view message) {
  throw EvalError(
      Cause{.file = std::string(file), .line = line, .message = std::string(message)});
}

void FailAtField(std::string_view file, long line, int field, std::string_view message) {
  throw EvalError(Cause{.file = std::string(file), .line = line, .field = field,
                        .message = std::string(message)});
}

void FailNotANumber(std::string_view file, long line, int field, std::string_view text,
                    std::string_view what) {
  std::string message = what.empty() ? NotANumber(text) : std::string(what) + " " + NotANumber(text);
  throw EvalError(Cause{.file = std::string(file), .line = line, .field = field,
                        .text = std::string(text), .message = std::move(message)});
}

namespace {

// The code point of an invisible or steering character of UTF-8 at the
// start of `text` with its length in bytes, or {0, 0}: C1 controls
// (U+0080-U+009F), the soft hyphen, zero-width and direction marks
// (U+200B-U+200F, U+202A-U+202E, U+2060-U+2064, U+2066-U+2069), the line
// and paragraph separators and the byte-order mark U+FEFF.
std::pair<char32_t, size_t> InvisibleAt(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  if (text.size() >= 2 && byte(0) == 0xC2 && (byte(1) <= 0x9F || byte(1) == 0xAD) &&
      byte(1) >= 0x80) {
    return {byte(1), 2};
  }
  if (text.size() < 3 || (byte(0) != 0xE2 && byte(0) != 0xEF) || (byte(1) & 0xC0) != 0x80 ||
      (byte(2) & 0xC0) != 0x80) {
    return {0, 0};
  }
  const char32_t code = (char32_t{byte(0)} & 0x0F) << 12 | (char32_t{byte(1)} & 0x3F) << 6 |
                        (char32_t{byte(2)} & 0x3F);
  const bool invisible = (code >= 0x200B && code <= 0x200F) || (code >= 0x2028 && code <= 0x202E) ||
                         (code >= 0x2060 && code <= 0x2064) || (code >= 0x2066 && code <= 0x2069) ||
                         code == 0xFEFF;
  return invisible ? std::pair<char32_t, size_t>{code, 3} : std::pair<char32_t, size_t>{0, 0};
}

// Appends the character at the start of `text` as a message shows it;
// returns how many bytes it took.
size_t AppendShown(std::string& out, std::string_view text) {
  const auto byte = static_cast<unsigned char>(text[0]);
  char escape[8];
  if (byte < 0x20 || byte == 0x7f) {
    std::snprintf(escape, sizeof escape, "\\x%02X", byte);
    out += escape;
    return 1;
  }
  if (byte >= 0xC2) {
    if (const auto [code, length] = InvisibleAt(text); length > 0) {
      std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(code));
      out += escape;
      return length;
    }
  }
  out += text[0];
  return 1;
}

}  // namespace

std::string NotANumber(std::string_view text) {
  if (StartsWithByteOrderMark(text)) {
    return Quoted(text.substr(3)) + " starts with a " + std::string(kByteOrderMarkAdvice);
  }
  return Quoted(text) + " is not a number";
}

std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) i += AppendShown(out, text.substr(i));
  return out;
}

std::string Quoted(std::string_view text) {
  constexpr size_t kMaxShown = 60;
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    if (i >= kMaxShown) {
      out += "...";
      break;
    }
    i += AppendShown(out, text.substr(i));
  }
  out += "\"";
  return out;
}

}  // namespace ballplate
