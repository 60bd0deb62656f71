// The text metrics that place texts by their width.
#include "text_metrics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ballplate {
namespace {

TEST(TextWidthMm, ArialAdvanceWidths) {
  const Font regular{"Arial", 10, false};
  // Digits 0.556 em each; "+" 0.584, "." 0.278; 10 pt = 3.528 mm.
  EXPECT_NEAR(TextWidthMm("0123456789", regular), 5.56 * 10 * kMmPerPoint, 1e-12);
  EXPECT_NEAR(TextWidthMm("+4.2", regular), (0.584 + 0.556 + 0.278 + 0.556) * 10 * kMmPerPoint,
              1e-12);
  EXPECT_NEAR(TextWidthMm("µm", regular), (0.576 + 0.833) * 10 * kMmPerPoint, 1e-12);
  // A character the table does not know: a full em.
  EXPECT_NEAR(TextWidthMm("€", regular), 10 * kMmPerPoint, 1e-12);
  EXPECT_NEAR(TextWidthMm("value", Font{"Arial", 10, true}), 1.1 * TextWidthMm("value", regular),
              1e-12);
  EXPECT_EQ(TextWidthMm("", regular), 0);
}

// A text kept within its place by the upper estimate is never wider than
// its advances: every printable character, alone and in bold.
TEST(TextWidthAtMost, NeverBelowTheAdvanceWidths) {
  for (const bool bold : {false, true}) {
    const Font font{"Arial", 8.25, bold};
    for (char c = ' '; c <= '~'; ++c) {
      SCOPED_TRACE(std::string(1, c));
      EXPECT_GE(TextWidthAtMost(std::string(1, c), font) + 1e-9,
                TextWidthMm(std::string(1, c), font));
    }
    EXPECT_GE(TextWidthAtMost("µ±·°²−€", font) + 1e-9, TextWidthMm("µ±·°²−€", font));
  }
}

TEST(WrappedText, BrokenAtSpacesWithinTheWidth) {
  const Font font{"Arial", 10, false};
  const double word = TextWidthAtMost("abcd", font);
  const double two_words = TextWidthAtMost("abcd abcd", font);
  struct Case {
    const char* text;
    double width;
    std::vector<std::string> lines;
  } cases[] = {
      {"abcd abcd abcd", two_words, {"abcd abcd", "abcd"}},
      {"abcd abcd abcd", two_words - 0.01, {"abcd", "abcd", "abcd"}},
      {"abcd  abcd ", word, {"abcd", "abcd"}},  // runs of spaces break once
      {"", word, {""}},
      {"abcdabcdabcd abcd", two_words, {FittedText("abcdabcdabcd", font, two_words, false), "abcd"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(WrappedText(c.text, font, c.width), c.lines);
  }
}

// The longest start (or end) that fits with "...", cut between characters:
// against cutting one character at a time, and on a text of megabytes.
TEST(FittedText, LongestPieceThatFits) {
  const Font font{"Arial", 8.25, true};
  auto one_at_a_time = [&](std::string text, double width, bool keep_end) {
    if (TextWidthAtMost(text, font) <= width) return text;
    std::string body = text;
    while (!body.empty()) {
      size_t cut = keep_end ? 1 : body.size() - 1;
      if (keep_end) {
        while (cut < body.size() && (body[cut] & 0xc0) == 0x80) ++cut;
        body.erase(0, cut);
      } else {
        while (cut > 0 && (body[cut] & 0xc0) == 0x80) --cut;
        body.erase(cut);
      }
      const std::string shown = keep_end ? "..." + body : body + "...";
      if (TextWidthAtMost(shown, font) <= width) return shown;
    }
    return std::string();
  };
  for (const char* text : {"/labs/checks/2026/plate-17", "Plätte µm ±0,5 °C", "W", "iiiiWWWW"}) {
    for (double width : {0.0, 2.0, 5.0, 9.5, 14.0, 30.0, 100.0}) {
      for (bool keep_end : {false, true}) {
        SCOPED_TRACE(std::string(text) + " " + std::to_string(width) + (keep_end ? " end" : ""));
        EXPECT_EQ(FittedText(text, font, width, keep_end), one_at_a_time(text, width, keep_end));
      }
    }
  }
  const std::string huge(10'000'000, '7');
  const std::string start = FittedText(huge, font, 100, false);
  EXPECT_EQ(start, one_at_a_time(start.substr(0, 200), 100, false));
  EXPECT_EQ(FittedText(huge, font, 100, true), "..." + start.substr(0, start.size() - 3));
}

}  // namespace
}  // namespace ballplate
