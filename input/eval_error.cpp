#include "eval_error.h"

#include <cstdio>
#include <new>
#include <system_error>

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

void AppendShown(std::string& out, char c) {
  auto byte = static_cast<unsigned char>(c);
  if (byte < 0x20 || byte == 0x7f) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", byte);
    out += hex;
  } else {
    out += c;
  }
}

}  // namespace

bool StartsWithByteOrderMark(std::string_view text) {
  return text.substr(0, 3) == "\xEF\xBB\xBF";
}

std::string NotANumber(std::string_view text) {
  std::string out = Quoted(text) + " is not a number";
  if (StartsWithByteOrderMark(text)) out += " (the file starts with a UTF-8 byte-order mark)";
  return out;
}

std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) AppendShown(out, c);
  return out;
}

std::string Quoted(std::string_view text) {
  constexpr size_t kMaxShown = 60;
  std::string out = "\"";
  size_t shown = 0;
  for (char c : text) {
    if (shown == kMaxShown) {
      out += "...";
      break;
    }
    AppendShown(out, c);
    ++shown;
  }
  out += "\"";
  return out;
}

}  // namespace ballplate
