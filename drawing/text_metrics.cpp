#include "text_metrics.h"

#include <array>

namespace ballplate {
namespace {

// A printable ASCII character's advance in thousandths of an em: its own,
// and the widest of its class (what a text within its place reckons with).
struct Advance {
  int exact;
  int at_most;
};

// From ' ' to '~'.
constexpr std::array<Advance, 95> kAscii{{
    {278, 278}, {278, 278}, {355, 584}, {556, 584}, {556, 584}, {889, 889}, {667, 667}, {191, 278},  //  !"#$%&'
    {333, 333}, {333, 333}, {389, 584}, {584, 584}, {278, 278}, {333, 333}, {278, 278}, {278, 278},  // ()*+,-./
    {556, 556}, {556, 556}, {556, 556}, {556, 556}, {556, 556}, {556, 556}, {556, 556}, {556, 556},  // 01234567
    {556, 556}, {556, 556}, {278, 278}, {278, 278}, {584, 584}, {584, 584}, {584, 584}, {556, 584},  // 89:;<=>?
    {1015, 1015}, {667, 778}, {667, 778}, {722, 778}, {722, 778}, {667, 778}, {611, 778}, {778, 778},  // @ABCDEFG
    {722, 778}, {278, 278}, {500, 500}, {667, 778}, {556, 778}, {833, 833}, {722, 778}, {778, 778},  // HIJKLMNO
    {667, 778}, {778, 778}, {722, 778}, {667, 778}, {611, 778}, {722, 778}, {667, 778}, {944, 944},  // PQRSTUVW
    {667, 778}, {667, 778}, {611, 778}, {278, 278}, {278, 278}, {278, 278}, {469, 584}, {556, 584},  // XYZ[\]^_
    {333, 333}, {556, 556}, {556, 556}, {500, 556}, {556, 556}, {556, 556}, {278, 333}, {556, 556},  // `abcdefg
    {556, 556}, {222, 333}, {222, 333}, {500, 556}, {222, 333}, {833, 833}, {556, 556}, {556, 556},  // hijklmno
    {556, 556}, {556, 556}, {333, 333}, {500, 556}, {278, 333}, {556, 556}, {500, 556}, {722, 722},  // pqrstuvw
    {500, 556}, {500, 556}, {500, 556}, {334, 334}, {260, 278}, {334, 334}, {584, 584},  // xyz{|}~
}};

// The advance of a character beyond ASCII: those the pages print, and a
// full em for any other.
int WideAdvance(char32_t code) {
  switch (code) {
    case U'µ':
      return 576;
    case U'±':
      return 549;
    case U'·':
      return 333;
    case U'°':
      return 400;
    case U'²':
      return 333;
    case U'−':
      return 584;
    default:
      return 1000;
  }
}

// The next code point of UTF-8 text from `i` on; invalid bytes count as one
// character each.
char32_t NextCodePoint(std::string_view text, size_t& i) {
  const auto byte = static_cast<unsigned char>(text[i++]);
  int more = 0;
  char32_t code = byte;
  if (byte >= 0xF0) {
    more = 3;
    code = byte & 0x07u;
  } else if (byte >= 0xE0) {
    more = 2;
    code = byte & 0x0Fu;
  } else if (byte >= 0xC0) {
    more = 1;
    code = byte & 0x1Fu;
  }
  for (; more > 0 && i < text.size(); --more) {
    code = (code << 6) | (static_cast<unsigned char>(text[i++]) & 0x3Fu);
  }
  return code;
}

// Whether `c` starts a character of UTF-8 text.
bool StartsCharacter(char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }

}  // namespace

double TextWidthMm(std::string_view text, const Font& font) {
  double thousandths = 0;
  for (size_t i = 0; i < text.size();) {
    const char32_t code = NextCodePoint(text, i);
    thousandths += code >= U' ' && code <= U'~' ? kAscii[code - U' '].exact : WideAdvance(code);
  }
  // The bold face is up to a tenth wider (its digits are not).
  if (font.bold) thousandths *= 1.1;
  return thousandths / 1000 * font.size * kMmPerPoint;
}

double TextWidthAtMost(std::string_view text, const Font& font) {
  double thousandths = 0;
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x80) {
      // A control character counts as the widest punctuation.
      thousandths += u >= ' ' && u <= '~' ? kAscii[u - ' '].at_most : 584;
    } else if (StartsCharacter(c)) {
      thousandths += 1000;
    }
  }
  const double mm = thousandths / 1000 * font.size * 25.4 / 72;
  return font.bold ? mm * 1.1 : mm;
}

std::string FittedText(std::string text, const Font& font, double width, bool keep_end) {
  if (TextWidthAtMost(text, font) <= width) return text;
  // The longest start (or end) of the text, cut between characters, that
  // fits with "..." beside it; found by halving, since a shorter piece is
  // never wider, so that a text of megabytes takes a few dozen measures.
  const size_t n = text.size();
  if (!keep_end) {
    // The piece text[0, Cut(m)), Cut(m) the start of the character at m.
    auto cut = [&](size_t m) {
      while (m > 0 && !StartsCharacter(text[m])) --m;
      return m;
    };
    auto fits = [&](size_t m) {
      const size_t c = cut(m);
      return c == 0 || TextWidthAtMost(text.substr(0, c) + "...", font) <= width;
    };
    size_t lo = 0, hi = n;  // fits(lo); the whole text does not fit
    while (hi - lo > 1) {
      const size_t mid = lo + (hi - lo) / 2;
      (fits(mid) ? lo : hi) = mid;
    }
    const size_t c = cut(lo);
    if (c > 0) return text.substr(0, c) + "...";
  } else {
    // The piece text[Cut(m), n), Cut(m) the first character start from m on.
    auto cut = [&](size_t m) {
      while (m < n && !StartsCharacter(text[m])) ++m;
      return m;
    };
    auto fits = [&](size_t m) {
      const size_t c = cut(m);
      return c == n || TextWidthAtMost("..." + text.substr(c), font) <= width;
    };
    size_t lo = 0, hi = n;  // the whole text does not fit; fits(hi)
    while (hi - lo > 1) {
      const size_t mid = lo + (hi - lo) / 2;
      (fits(mid) ? hi : lo) = mid;
    }
    const size_t c = cut(hi);
    if (c < n) return "..." + text.substr(c);
  }
  // Nothing of the text fits: the dots alone, where they do.
  return TextWidthAtMost("...", font) <= width ? "..." : "";
}

std::vector<std::string> WrappedText(std::string_view text, const Font& font, double width) {
  std::vector<std::string> lines;
  std::string line;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(start, end - start);
    start = end + 1;
    if (word.empty()) continue;
    const std::string longer = line.empty() ? std::string(word) : line + " " + std::string(word);
    if (TextWidthAtMost(longer, font) <= width) {
      line = longer;
      continue;
    }
    if (!line.empty()) lines.push_back(std::move(line));
    line = FittedText(std::string(word), font, width, false);
  }
  if (!line.empty() || lines.empty()) lines.push_back(std::move(line));
  return lines;
}

double TextLineHeightMm(double points) { return (0.905 + 0.212) * points * kMmPerPoint; }

}  // namespace ballplate
