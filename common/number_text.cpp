#include "number_text.h"

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale.h>
#include <vector>

namespace ballplate {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number as written: value = digits x 10^exponent.
struct DecimalText {
  bool negative = false;
  std::string digits;  // at least one digit, leading zeros possible
  long exponent = 0;
};

std::optional<DecimalText> Scan(std::string_view text) {
  // Only spaces and tabs around the number are ignored; any other text left after it makes the
  // scan fail.
  size_t i = 0, n = text.size();
  while (i < n && IsBlank(text[i])) ++i;
  while (n > i && IsBlank(text[n - 1])) --n;
  DecimalText out;
  if (i < n && (text[i] == '+' || text[i] == '-')) out.negative = text[i++] == '-';
  long fraction_digits = 0;
  bool mark_seen = false;
  for (; i < n; ++i) {
    char c = text[i];
    if (IsDigit(c)) {
      out.digits.push_back(c);
      if (mark_seen) ++fraction_digits;
    } else if ((c == '.' || c == ',') && !mark_seen) {
      mark_seen = true;
    } else {
      break;
    }
  }
  // A lone sign or mark such as "-" or "." has no digits and is rejected, while ".5" is accepted.
  if (out.digits.empty()) return std::nullopt;
  long exponent = 0;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) exp_negative = text[i++] == '-';
    // An 'e' needs at least one digit after it, so "1e" and "1e+" fail.
    if (i == n || !IsDigit(text[i])) return std::nullopt;
    for (; i < n && IsDigit(text[i]); ++i) {
      // Far beyond any double; the value is then 0 or too large anyway.
      if (exponent < 100000) exponent = exponent * 10 + (text[i] - '0');
    }
    if (exp_negative) exponent = -exponent;
  }
  if (i != n) return std::nullopt;
  // Example: "12.34e2" gives digits "1234" and exponent 2 - 2 = 0, the value 1234.
  out.exponent = exponent - fraction_digits;
  return out;
}

std::optional<double> ToDouble(const DecimalText& number) {
  // Leading zeros change nothing and would only make the text longer.
  size_t first = number.digits.find_first_not_of('0');
  if (first == std::string::npos) return number.negative ? -0.0 : 0.0;
  std::string text = number.negative ? "-" : "";
  // Example: "-0012.5" has digits "00125" and exponent -1, which becomes the text "-125e-1".
  text.append(number.digits, first);
  text += 'e';
  text += std::to_string(number.exponent);
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // from_chars reports both ends of the range; only too large a value fails.
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
    // Under the C locale strtod_l returns a tiny or zero value for an underflow, while an overflow
    // returns infinity and is rejected.
    value = strtod_l(text.c_str(), nullptr, c_locale);
    if (std::isinf(value)) return std::nullopt;
    return value;
  }
  // The whole built text must be consumed, not just a leading part.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Rounds the written value to `decimals` places, half to even.
void RoundDecimal(DecimalText* number, int decimals) {
  // drop counts the written digits below the 10^-decimals place. Example: "1.2345" is digits
  // "12345", exponent -4; with 2 decimals drop = -2 + 4 = 2, three digits "123" stay, and the
  // first dropped '4' does not round up, giving 1.23.
  long drop = -static_cast<long>(decimals) - number->exponent;
  if (drop <= 0) return;
  std::string& digits = number->digits;
  bool up = false;
  if (drop <= static_cast<long>(digits.size())) {
    size_t keep = digits.size() - static_cast<size_t>(drop);
    char first_dropped = digits[keep];
    bool rest_nonzero = digits.find_first_not_of('0', keep + 1) != std::string::npos;
    bool last_kept_odd = keep > 0 && ((digits[keep - 1] - '0') % 2 == 1);
    // A tie goes to the even digit: "2.5" at 0 decimals keeps "2" because the 5 is followed only
    // by zeros and 2 is even, while "3.5" becomes 4.
    up = first_dropped > '5' || (first_dropped == '5' && (rest_nonzero || last_kept_odd));
    digits.resize(keep);
  } else {
    digits.clear();  // every written digit lies below half a unit of the last place
  }
  // Nothing kept stands for zero; "0.5" at 0 decimals keeps no digit, does not round up (the empty
  // last digit counts as even) and gives 0.
  if (digits.empty()) digits.push_back('0');
  if (up) {
    size_t k = digits.size();
    while (k > 0 && digits[k - 1] == '9') digits[--k] = '0';
    // All nines carry into a new leading digit: "999" rounded up becomes "1000".
    if (k == 0) {
      std::string carried(1, '1');
      carried += digits;
      digits.swap(carried);
    } else {
      ++digits[k - 1];
    }
  }
  // The value is now digits x 10^-decimals.
  number->exponent = -decimals;
}

}  // namespace

std::optional<double> ParseNumber(std::string_view text) {
  auto number = Scan(text);
  if (!number) return std::nullopt;
  return ToDouble(*number);
}

std::optional<double> ParseRounded(std::string_view text, int decimals) {
  auto number = Scan(text);
  if (!number) return std::nullopt;
  RoundDecimal(&*number, decimals);
  return ToDouble(*number);
}

double RoundHalfEven(double value, int decimals) {
  if (!std::isfinite(value)) return value;
  // printf rounds the exact binary value; under the default rounding mode an
  // exact tie goes to the even digit.
  int size = std::snprintf(nullptr, 0, "%.*f", decimals, value);
  // One more byte for the terminator that snprintf writes.
  std::vector<char> text(static_cast<size_t>(size) + 1);
  std::snprintf(text.data(), text.size(), "%.*f", decimals, value);
  double rounded = 0;
  std::from_chars(text.data(), text.data() + size, rounded);
  return rounded;
}

std::string FormatNumber(double value, char decimal_mark, int significant) {
  // Special values get fixed words, and both zeros show as "0".
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  if (value == 0) return "0";
  char buffer[64];
  // %e with significant - 1 places prints exactly `significant` digits, rounded by printf; only
  // the digits are kept, so the output uses decimal_mark and not whatever mark snprintf printed.
  std::snprintf(buffer, sizeof buffer, "%.*e", significant - 1, value);
  std::string_view text(buffer);
  std::string out = text[0] == '-' ? "-" : "";
  if (text[0] == '-') text.remove_prefix(1);
  size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (IsDigit(c)) digits.push_back(c);
  }
  int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  // Scientific form when the exponent reaches the number of significant digits or falls below -5.
  // Example with 7 digits: 1234567 stays "1234567", while 12345678 becomes "1.234568E+07".
  if (exponent >= significant || exponent < -5) {
    out += digits[0];
    if (digits.size() > 1) {
      out += decimal_mark;
      out.append(digits, 1);
    }
    char exp_text[16];
    std::snprintf(exp_text, sizeof exp_text, "E%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    return out + exp_text;
  }
  // Example: 0.00125 has exponent -3, so two zeros follow the mark before "125".
  if (exponent < 0) {
    out += '0';
    out += decimal_mark;
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out += digits;
    return out;
  }
  auto integer_digits = static_cast<size_t>(exponent) + 1;
  // Examples: digits "12" with exponent 3 give "1200"; digits "12345" with exponent 1 give
  // "12.345".
  if (digits.size() <= integer_digits) {
    out += digits;
    out.append(integer_digits - digits.size(), '0');
  } else {
    out.append(digits, 0, integer_digits);
    out += decimal_mark;
    out.append(digits, integer_digits);
  }
  return out;
}

std::string FormatSingle(float value, char decimal_mark) {
  // The float widens exactly to double, and seven significant digits are shown.
  return FormatNumber(static_cast<double>(value), decimal_mark, 7);
}

}  // namespace ballplate
