#include "argument_secrets.h"

#include <cctype>
#include <cstring>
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

// Hides the passwords of the URI that starts at `uri` (after its "://")
// within the argument `text`.
void HideInUri(char* text, size_t length, size_t uri) {
  const std::string_view rest(text + uri, length - uri);
  // The user's part ends at the first '@' before any '/', as libpq reads it.
  const size_t end = rest.find_first_of("@/");
  if (end != std::string_view::npos && rest[end] == '@') {
    const size_t colon = rest.substr(0, end).find(':');
    if (colon != std::string_view::npos) Blank(text, uri + colon + 1, uri + end);
  }
  const size_t query = rest.find('?');
  if (query == std::string_view::npos) return;
  for (size_t at = query; (at = FindIgnoringCase(rest, "password=", at)) != std::string_view::npos;) {
    const bool parameter = rest[at - 1] == '?' || rest[at - 1] == '&';
    at += std::strlen("password=");
    if (!parameter) continue;
    size_t value_end = rest.find_first_of("&#", at);
    if (value_end == std::string_view::npos) value_end = rest.size();
    Blank(text, uri + at, uri + value_end);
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
