// How wide a text is drawn, without a font at hand: the advance widths of
// Arial (and of Liberation Sans, which draws it with the same metrics) in
// one table, for every page that places a text by its width.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "canvas.h"

namespace ballplate {

inline constexpr double kMmPerPoint = 25.4 / 72;

// The width of `text` (UTF-8) in `font`, in mm, from the advance widths of
// its characters: the printable ASCII characters and the few others the
// pages print (µ ± · ° ² −), a full em for any other. A bold face counts a
// tenth wider.
double TextWidthMm(std::string_view text, const Font& font);

// A width in mm that `text` does not exceed in `font` at any resolution:
// each ASCII character at the widest advance of its class (digits, narrow
// and wide letters, punctuation), a full em for a character beyond ASCII,
// a bold face a tenth wider. For texts that must stay within their place.
double TextWidthAtMost(std::string_view text, const Font& font);

// `text` shortened with "..." until TextWidthAtMost puts it within `width`:
// its end kept when `keep_end` (a path names its file by its last parts),
// else its start. A character is never split.
std::string FittedText(std::string text, const Font& font, double width, bool keep_end);

// `text` broken at its spaces into lines within `width`, as many as it
// takes; a word wider than a line alone is shortened with "...". An empty
// text is one empty line.
std::vector<std::string> WrappedText(std::string_view text, const Font& font, double width);

// The height of a text line in mm, from the ascent (0.905 em) to the
// descent (0.212 em) of a font of `points`.
double TextLineHeightMm(double points);

}  // namespace ballplate
