#include "argument_secrets.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

namespace ballplate {
namespace {

// Where `word` starts in `text`, ignoring the case of ASCII letters, from
// `from` on; npos when nowhere.
size_t FindIgnoringCase(std::string_view text, std::string_view word, size_t from = 0) {
  for (size_t i = from; i + word.size() <= text.size(); ++i) {
    bool same = true;
    for (size_t k = 0; k < word.size() && same; ++k) {
      same = std::tolower(static_cast<unsigned char>(text[i + k])) ==
             std::tolower(static_cast<unsigned char>(word[k]));
    }
    if (same) return i;
  }
  return std::string_view::npos;
}

void Blank(char* text, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) text[i] = 'x';
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A parameter's name as libpq reads it: percent-decoded, in lower case.
std::string DecodedName(std::string_view name) {
  std::string out;
  for (size_t k = 0; k < name.size(); ++k) {
    if (name[k] == '%' && k + 2 < name.size() && HexDigit(name[k + 1]) >= 0 &&
        HexDigit(name[k + 2]) >= 0) {
      out += static_cast<char>(std::tolower(HexDigit(name[k + 1]) * 16 + HexDigit(name[k + 2])));
      k += 2;
    } else {
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(name[k])));
    }
  }
  return out;
}

// Hides the passwords of the URI that starts at `uri` (after its "://")
// within the argument `text`: the user's ("user:PASSWORD@", up to the last
// "@" before the path, so that an "@" in it hides the rest too), and the
// value of every parameter whose name (decoded) holds "password"
// (password=, sslpassword=, pass%77ord=).
void HideInUri(char* text, size_t length, size_t uri) {
  const std::string_view rest(text + uri, length - uri);
  const size_t authority_end = std::min(rest.find('/'), rest.size());
  const size_t at = rest.substr(0, authority_end).rfind('@');
  if (at != std::string_view::npos) {
    const size_t colon = rest.substr(0, at).find(':');
    if (colon != std::string_view::npos) Blank(text, uri + colon + 1, uri + at);
  }
  const size_t query = rest.find('?');
  if (query == std::string_view::npos) return;
  size_t begin = query + 1;
  while (begin < rest.size()) {
    size_t end = rest.find('&', begin);
    if (end == std::string_view::npos) end = rest.size();
    const std::string_view parameter = rest.substr(begin, end - begin);
    const size_t equals = parameter.find('=');
    if (equals != std::string_view::npos &&
        DecodedName(parameter.substr(0, equals)).find("password") != std::string::npos) {
      Blank(text, uri + begin + equals + 1, uri + end);
    }
    begin = end + 1;
  }
}

}  // namespace

void HideArgumentSecrets(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    char* text = argv[i];
    if (text == nullptr) continue;
    const size_t length = std::strlen(text);
    const std::string_view argument(text, length);
    for (std::string_view scheme : {"postgresql://", "postgres://"}) {
      for (size_t at = 0; (at = FindIgnoringCase(argument, scheme, at)) != std::string_view::npos;) {
        at += scheme.size();
        HideInUri(text, length, at);
      }
    }
  }
}

}  // namespace ballplate
