// Where the texts of a drawn page lie: each text's line box, from the top of
// its cell down by the font's ascent and descent, and as wide as its
// characters' advance widths, so that tests can ask whether two texts
// overlap or a text leaves the page.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "canvas.h"

namespace ballplate::testing {

struct TextBox {
  std::string text;
  double left = 0, top = 0, right = 0, bottom = 0;  // mm
};

// The boxes of the texts on a canvas, in the order they were printed.
std::vector<TextBox> TextBoxes(const Canvas& canvas);
// The boxes of the texts of a recorded page (--record).
std::vector<TextBox> RecordedTextBoxes(std::string_view record);

// The first two texts whose boxes overlap (touching is no overlap), as
// "\"5\" (14.36 9.55 16.93 12.70) overlaps \"[µm]\" (...)"; nothing when none do.
std::optional<std::string> FirstTextOverlap(const std::vector<TextBox>& boxes);

// The first text whose box reaches beyond a page of width x height mm.
std::optional<std::string> FirstTextOffPage(const std::vector<TextBox>& boxes, double width,
                                            double height);

}  // namespace ballplate::testing
