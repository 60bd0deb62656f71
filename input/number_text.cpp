#include "number_text.h"

#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdint>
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

// Powers of ten that a double holds exactly.
constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int kMaxExactPower = 22;
constexpr uint64_t kMaxExactInteger = uint64_t{1} << 53;

constexpr uint64_t Pow10(int n) {
  uint64_t value = 1;
  for (int k = 0; k < n; ++k) value *= 10;
  return value;
}

// A number written plainly: [blanks][sign]digits[mark digits][blanks], no
// exponent, at most 19 digits, so that the digits make one integer.
struct PlainDecimal {
  bool negative = false;
  uint64_t digits = 0;      // the written digits as one integer
  int fraction_digits = 0;  // how many of them follow the mark
};

// Reads the texts that nearly every input file holds without building
// strings. Returns nothing for every other text, which the general path
// (Scan) then decides, also whether it is a number at all.
std::optional<PlainDecimal> ScanPlain(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end && IsBlank(*p)) ++p;
  while (end > p && IsBlank(end[-1])) --end;
  PlainDecimal out;
  if (p < end && (*p == '+' || *p == '-')) out.negative = *p++ == '-';
  // Digits, at most one mark, digits, and nothing else. Beyond 19 digits the
  // integer overflows; such a text is refused below.
  const char* q = p;
  const char* mark = nullptr;
  uint64_t digits = 0;
  for (; q < end && IsDigit(*q); ++q) digits = digits * 10 + static_cast<uint64_t>(*q - '0');
  if (q < end && (*q == '.' || *q == ',')) {
    mark = q++;
    for (; q < end && IsDigit(*q); ++q) digits = digits * 10 + static_cast<uint64_t>(*q - '0');
  }
  if (q != end) return std::nullopt;
  const long count = (end - p) - (mark != nullptr ? 1 : 0);
  if (count == 0 || count > 19) return std::nullopt;
  out.digits = digits;
  out.fraction_digits = mark != nullptr ? static_cast<int>(end - mark - 1) : 0;
  return out;
}

// The value of digits x 10^-fraction_digits when a single division gives it
// correctly rounded (both operands exact), as the general path would;
// nothing otherwise.
std::optional<double> ExactQuotient(const PlainDecimal& number) {
  if (number.digits > kMaxExactInteger || number.fraction_digits > kMaxExactPower) {
    return std::nullopt;
  }
  double value = static_cast<double>(number.digits) / kExactPowers[number.fraction_digits];
  return number.negative ? -value : value;
}

// Rounds the written value to `decimals` places, half to even, on the integer
// of its digits: the same as RoundDecimal on the digit text.
void RoundPlain(PlainDecimal* number, int decimals) {
  if (number->fraction_digits <= decimals) return;
  uint64_t unit = Pow10(number->fraction_digits - decimals);  // at most 10^19
  uint64_t kept = number->digits / unit, dropped = number->digits % unit;
  uint64_t half = unit / 2;
  if (dropped > half || (dropped == half && kept % 2 == 1)) ++kept;
  number->digits = kept;
  number->fraction_digits = decimals;
}

std::optional<DecimalText> Scan(std::string_view text) {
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
  if (out.digits.empty()) return std::nullopt;
  long exponent = 0;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) exp_negative = text[i++] == '-';
    if (i == n || !IsDigit(text[i])) return std::nullopt;
    for (; i < n && IsDigit(text[i]); ++i) {
      // Far beyond any double; the value is then 0 or too large anyway.
      if (exponent < 100000) exponent = exponent * 10 + (text[i] - '0');
    }
    if (exp_negative) exponent = -exponent;
  }
  if (i != n) return std::nullopt;
  out.exponent = exponent - fraction_digits;
  return out;
}

std::optional<double> ToDouble(const DecimalText& number) {
  // Leading zeros change nothing and would only make the text longer.
  size_t first = number.digits.find_first_not_of('0');
  if (first == std::string::npos) return number.negative ? -0.0 : 0.0;
  std::string text = number.negative ? "-" : "";
  text.append(number.digits, first);
  text += 'e';
  text += std::to_string(number.exponent);
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // from_chars reports both ends of the range; only too large a value fails.
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
    value = strtod_l(text.c_str(), nullptr, c_locale);
    if (std::isinf(value)) return std::nullopt;
    return value;
  }
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Rounds the written value to `decimals` places, half to even.
void RoundDecimal(DecimalText* number, int decimals) {
  long drop = -static_cast<long>(decimals) - number->exponent;
  if (drop <= 0) return;
  std::string& digits = number->digits;
  bool up = false;
  if (drop <= static_cast<long>(digits.size())) {
    size_t keep = digits.size() - static_cast<size_t>(drop);
    char first_dropped = digits[keep];
    bool rest_nonzero = digits.find_first_not_of('0', keep + 1) != std::string::npos;
    bool last_kept_odd = keep > 0 && ((digits[keep - 1] - '0') % 2 == 1);
    up = first_dropped > '5' || (first_dropped == '5' && (rest_nonzero || last_kept_odd));
    digits.resize(keep);
  } else {
    digits.clear();  // every written digit lies below half a unit of the last place
  }
  if (digits.empty()) digits.push_back('0');
  if (up) {
    size_t k = digits.size();
    while (k > 0 && digits[k - 1] == '9') digits[--k] = '0';
    if (k == 0) {
      std::string carried(1, '1');
      carried += digits;
      digits.swap(carried);
    } else {
      ++digits[k - 1];
    }
  }
  number->exponent = -decimals;
}

}  // namespace

std::optional<double> ParseNumber(std::string_view text) {
  if (std::optional<PlainDecimal> plain = ScanPlain(text)) {
    if (std::optional<double> value = ExactQuotient(*plain)) return value;
  }
  auto number = Scan(text);
  if (!number) return std::nullopt;
  return ToDouble(*number);
}

std::optional<double> ParseRounded(std::string_view text, int decimals) {
  if (decimals >= 0 && decimals <= kMaxExactPower) {
    if (std::optional<PlainDecimal> plain = ScanPlain(text)) {
      RoundPlain(&*plain, decimals);
      if (std::optional<double> value = ExactQuotient(*plain)) return value;
    }
  }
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
  std::vector<char> text(static_cast<size_t>(size) + 1);
  std::snprintf(text.data(), text.size(), "%.*f", decimals, value);
  double rounded = 0;
  std::from_chars(text.data(), text.data() + size, rounded);
  return rounded;
}

std::string FormatNumber(double value, char decimal_mark, int significant) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  if (value == 0) return "0";
  char buffer[64];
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
  if (exponent < 0) {
    out += '0';
    out += decimal_mark;
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out += digits;
    return out;
  }
  auto integer_digits = static_cast<size_t>(exponent) + 1;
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

namespace {

// A single-precision value rounded to 7 significant digits, as "%.6e" writes
// it: value ~ digits x 10^(exponent - 6), digits from 1000000 to 9999999.
struct SevenDigits {
  uint32_t digits = 0;
  int exponent = 0;
};

// The rounding done on integers for the values a listing holds, 1E-05 up to
// below 1E+07 in size: the value is m x 2^-shift (m < 2^24), and
// m x 10^q x 2^-shift, with q chosen so that its integer part has 7 digits,
// is exact in 64 bits. Nothing for other values (and for 0, infinities, NaN
// and subnormal values), which take the general path.
std::optional<SevenDigits> RoundToSevenDigits(float value) {
  const auto bits = std::bit_cast<uint32_t>(value);
  const int biased = static_cast<int>((bits >> 23) & 0xFF);
  if (biased == 0 || biased == 0xFF) return std::nullopt;
  const uint64_t m = (bits & 0x7FFFFF) | 0x800000;
  const int shift = 150 - biased;  // |value| = m x 2^-shift
  if (shift < 1 || shift > 63) return std::nullopt;
  // 2^(23 - shift) <= |value| < 2^(24 - shift): the decimal exponent is
  // about (23 - shift) x log10(2), which q starts from and then corrects.
  const int scaled_log = (23 - shift) * 30103;
  const int decimal_exponent = scaled_log >= 0 ? scaled_log / 100000 : -((-scaled_log + 99999) / 100000);
  int q = 6 - decimal_exponent;
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (q < 0 || q > 11) return std::nullopt;  // 10^11 x 2^24 < 2^64
    const uint64_t scaled = m * Pow10(q);
    uint64_t digits = scaled >> shift;
    if (digits >= 10000000) {
      --q;
      continue;
    }
    if (digits < 1000000) {
      ++q;
      continue;
    }
    const uint64_t rest = scaled & ((uint64_t{1} << shift) - 1);
    const uint64_t half = uint64_t{1} << (shift - 1);
    int exponent = 6 - q;
    if (rest > half || (rest == half && digits % 2 == 1)) {
      if (++digits == 10000000) {
        digits = 1000000;
        ++exponent;
      }
    }
    return SevenDigits{static_cast<uint32_t>(digits), exponent};
  }
  return std::nullopt;
}

char* AppendChars(char* out, const char* text, size_t count) {
  for (size_t k = 0; k < count; ++k) *out++ = text[k];
  return out;
}

// The short general form of digits x 10^(exponent - 6), as FormatNumber lays
// it out for 7 significant digits.
char* LayOutSevenDigits(char* out, bool negative, SevenDigits number, char decimal_mark) {
  char digits[8];
  uint32_t rest = number.digits;
  for (int k = 6; k >= 0; --k) {
    digits[k] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  }
  size_t count = 7;
  while (count > 1 && digits[count - 1] == '0') --count;
  const int exponent = number.exponent;
  if (negative) *out++ = '-';
  if (exponent >= 7 || exponent < -5) {
    *out++ = digits[0];
    if (count > 1) {
      *out++ = decimal_mark;
      out = AppendChars(out, digits + 1, count - 1);
    }
    const int size = exponent < 0 ? -exponent : exponent;
    *out++ = 'E';
    *out++ = exponent < 0 ? '-' : '+';
    *out++ = static_cast<char>('0' + size / 10);
    *out++ = static_cast<char>('0' + size % 10);
    return out;
  }
  if (exponent < 0) {
    *out++ = '0';
    *out++ = decimal_mark;
    for (int k = 0; k < -exponent - 1; ++k) *out++ = '0';
    return AppendChars(out, digits, count);
  }
  const auto integer_digits = static_cast<size_t>(exponent) + 1;
  if (count <= integer_digits) {
    out = AppendChars(out, digits, count);
    for (size_t k = count; k < integer_digits; ++k) *out++ = '0';
    return out;
  }
  out = AppendChars(out, digits, integer_digits);
  *out++ = decimal_mark;
  return AppendChars(out, digits + integer_digits, count - integer_digits);
}

}  // namespace

char* FormatSingleTo(char* out, float value, char decimal_mark) {
  if (std::optional<SevenDigits> number = RoundToSevenDigits(value)) {
    return LayOutSevenDigits(out, std::signbit(value), *number, decimal_mark);
  }
  std::string text = FormatNumber(static_cast<double>(value), decimal_mark, 7);
  return AppendChars(out, text.data(), text.size());
}

std::string FormatSingle(float value, char decimal_mark) {
  char text[kMaxSingleText];
  return std::string(text, FormatSingleTo(text, value, decimal_mark));
}

}  // namespace ballplate
