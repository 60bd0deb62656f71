/*
 * Turns each printed text into a rectangle in millimetres, then finds the first pair of rectangles
 * that overlap or the first one that leaves the page. Boxes come either from a canvas's text
 * operations or from parsing the text lines of a --record output. Both routes end in BoxOf, so the
 * two sources measure texts the same way. The overlap and off-page checks take the boxes in the
 * order given and report only the first hit, formatted by Describe.
 */
#include "text_boxes.h"

#include <cstdio>
#include <cstdlib>

#include "text_metrics.h"

namespace ballplate::testing {
namespace {

// Arial and Liberation Sans: ascent and descent in ems.
constexpr double kLineEms = 0.905 + 0.212;
// Boxes that share less than this (mm) only touch: coordinates are single
// precision and recorded to a thousandth.
constexpr double kTouch = 1e-3;

// The box's top is the text's anchor y, and its height is ascent plus descent, 1.117 em: a 10 pt
// font gives 11.17 points, turned into mm by kMmPerPoint. The width comes from TextWidthMm, so it
// follows the font's advance widths.
TextBox BoxOf(double x, double y, const std::string& text, const Font& font) {
  return {text, x, y, x + TextWidthMm(text, font), y + kLineEms * font.size * kMmPerPoint};
}

std::string Describe(const TextBox& box) {
  char place[96];
  // snprintf truncates rather than overflows when the four coordinates need more than the 96
  // characters.
  std::snprintf(place, sizeof place, " (%.2f %.2f %.2f %.2f)", box.left, box.top, box.right,
                box.bottom);
  return "\"" + box.text + "\"" + place;
}

}  // namespace

std::vector<TextBox> TextBoxes(const Canvas& canvas) {
  std::vector<TextBox> boxes;
  for (const DrawOp& op : canvas.Ops()) {
    if (const auto* text = std::get_if<TextOp>(&op)) {
      boxes.push_back(BoxOf(text->at.x, text->at.y, text->text, text->font));
    }
  }
  return boxes;
}

std::vector<TextBox> RecordedTextBoxes(std::string_view record) {
  // text X Y "FONT" SIZE [bold] #RRGGBB "TEXT"
  std::vector<TextBox> boxes;
  size_t start = 0;
  while (start < record.size()) {
    size_t end = record.find('\n', start);
    if (end == std::string_view::npos) end = record.size();
    const std::string line(record.substr(start, end - start));
    start = end + 1;
    // rfind from position 0 only tests the prefix, so every line that does not start with "text "
    // is skipped.
    if (line.rfind("text ", 0) != 0) continue;
    const char* p = line.c_str() + 5;
    char* rest = nullptr;
    const double x = std::strtod(p, &rest);
    const double y = std::strtod(rest, &rest);
    const size_t font_open = line.find('"');
    const size_t font_close = line.find('"', font_open + 1);
    Font font;
    font.name = line.substr(font_open + 1, font_close - font_open - 1);
    font.size = std::strtod(line.c_str() + font_close + 1, &rest);
    // The bold flag is read from the characters just after the size that strtod stopped at.
    font.bold = std::string_view(rest).substr(0, 5) == " bold";
    // The text's opening quote is searched after the " #" colour, so the text itself may contain
    // quotes.
    const size_t text_open = line.find('"', line.find(" #", font_close));
    // Takes everything up to the last character, which is taken to be the closing quote. For
    // example, `text 10 20 "Arial" 12 bold #000000 "5"` gives x 10, y 20, Arial 12 bold, and the
    // text 5.
    const std::string text = line.substr(text_open + 1, line.size() - text_open - 2);
    boxes.push_back(BoxOf(x, y, text, font));
  }
  return boxes;
}

std::optional<std::string> FirstTextOverlap(const std::vector<TextBox>& boxes) {
  for (size_t i = 0; i < boxes.size(); ++i) {
    for (size_t j = i + 1; j < boxes.size(); ++j) {
      const TextBox& a = boxes[i];
      const TextBox& b = boxes[j];
      // Two boxes are apart when one lies wholly left of or above the other, with kTouch slack. A
      // right edge of 10.0005 and a left edge of 10 count as apart, while 10.002 and 10 overlap.
      const bool apart = a.right <= b.left + kTouch || b.right <= a.left + kTouch ||
                         a.bottom <= b.top + kTouch || b.bottom <= a.top + kTouch;
      if (!apart) return Describe(a) + " overlaps " + Describe(b);
    }
  }
  return std::nullopt;
}

std::optional<std::string> FirstTextOffPage(const std::vector<TextBox>& boxes, double width,
                                            double height) {
  for (const TextBox& box : boxes) {
    // The page edges get the same kTouch slack, so a box ending 0.0005 mm past the width still
    // counts as on the page.
    if (box.left < -kTouch || box.top < -kTouch || box.right > width + kTouch ||
        box.bottom > height + kTouch) {
      return Describe(box);
    }
  }
  return std::nullopt;
}

}  // namespace ballplate::testing
