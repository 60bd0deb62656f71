// Numbers read from the input files and numbers written as text.
//
// Reading is the same under every locale: "." or "," marks the fraction (at
// most one of them), an optional sign, an optional exponent, blanks around the
// number; no digit grouping. Writing takes the decimal mark as a parameter.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ballplate {

// The number a text holds, or nothing when the text is not a number or its
// value does not fit a double. A value too small for a double reads as 0.
std::optional<double> ParseNumber(std::string_view text);

// Like ParseNumber, but the decimal value written in the text is first rounded
// to `decimals` places, an exact half going to the even digit: "0.123455"
// rounds to 0.12346 and "0.123445" to 0.12344 at five places.
std::optional<double> ParseRounded(std::string_view text, int decimals);

// A computed value rounded to `decimals` places; its exact binary value
// decides, and an exact half goes to the even digit.
double RoundHalfEven(double value, int decimals);

// Short general form: at most `significant` digits (15 for double values, 7
// for single-precision ones), no trailing zeros, no grouping, `decimal_mark`
// as separator, "-" before negative values; exponent form ("1E+15",
// "1.5E-07") when the value is 1E+significant or more, or below 1E-05.
std::string FormatNumber(double value, char decimal_mark, int significant = 15);

// The same for a single-precision value (7 significant digits).
std::string FormatSingle(float value, char decimal_mark);

// The most characters FormatSingle writes ("-1.234567E-45" and the like).
inline constexpr size_t kMaxSingleText = 16;

// FormatSingle's text written to `out`, which has room for kMaxSingleText
// characters; returns the end of the text. Does not allocate for the values
// a listing holds.
char* FormatSingleTo(char* out, float value, char decimal_mark);

}  // namespace ballplate
