/*
 * Converts between ISO 8601 text and seconds since 1970-01-01T00:00:00Z. ParseAnyIsoTime walks the
 * text with Digits and Take, which share a position that moves only on a match. It turns the
 * fields into seconds through DaysFromCivil, or through mktime when no offset follows.
 * ParseIsoTime keeps only results within the years 0000 to 9999, and IsLocalIsoTime reuses both.
 * FormatUtc goes the other way through CivilFromDays.
 */
#include "iso_time.h"

#include <cctype>
#include <cstdio>
#include <ctime>

namespace ballplate {
namespace {

// Reads `count` digits at `pos` into `value`.
bool Digits(std::string_view text, size_t& pos, int count, int& value) {
  // Never reads past the end; on a non-digit `pos` stays put, though `value` may already hold the
  // digits before it.
  if (pos + count > text.size()) return false;
  value = 0;
  for (int k = 0; k < count; ++k) {
    char c = text[pos + k];
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    value = value * 10 + (c - '0');
  }
  pos += count;
  return true;
}

bool Take(std::string_view text, size_t& pos, char c) {
  if (pos < text.size() && text[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

bool LeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // `m` must lie in 1 to 12, which the caller checks first. February 2000 has 29 days, February
  // 1900 has 28.
  return m == 2 && LeapYear(y) ? 29 : kDays[m - 1];
}

}  // namespace

std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  // Years are counted from March, so a leap day falls at the end of the counted year and January
  // and February belong to the year before. Trace for 1970-01-01: year 1969, era 4, yoe 369, doy
  // 306, doe 135080, and 4 x 146097 + 135080 - 719468 = 0.
  year -= month <= 2;
  // Floor division, so years before 0 land in a negative era of 400 years (146097 days) and yoe
  // stays in 0 to 399.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(year - era * 400);
  const unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t days, std::int64_t* year, unsigned* month, unsigned* day) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *month = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<std::int64_t>(yoe) + era * 400 + (*month <= 2);
  // Only the day may be left out; `year` and `month` are always written.
  if (day != nullptr) *day = doy - (153 * mp + 2) / 5 + 1;
}

namespace {

// A time within the years 0000 to 9999 in UTC: what the history stores as
// text of a fixed width, so that its texts sort in time order.
std::optional<std::int64_t> WithinFourDigitYears(std::int64_t seconds) {
  // Computed once: the first second of 0000-01-01 and the last second of 9999-12-31.
  static const std::int64_t first = DaysFromCivil(0, 1, 1) * 86400;
  static const std::int64_t last = DaysFromCivil(9999, 12, 31) * 86400 + 86399;
  if (seconds < first || seconds > last) return std::nullopt;
  return seconds;
}

std::optional<std::int64_t> ParseAnyIsoTime(std::string_view text, bool* local_time) {
  size_t pos = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!Digits(text, pos, 4, year) || !Take(text, pos, '-') || !Digits(text, pos, 2, month) ||
      !Take(text, pos, '-') || !Digits(text, pos, 2, day)) {
    return std::nullopt;
  }
  // Refuses days that do not exist, such as 2023-02-29, before any time is read.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return std::nullopt;
  // A date alone stands for midnight, since hour, minute and second stay 0.
  if (Take(text, pos, 'T') || Take(text, pos, 't') || Take(text, pos, ' ')) {
    if (!Digits(text, pos, 2, hour) || !Take(text, pos, ':') || !Digits(text, pos, 2, minute)) {
      return std::nullopt;
    }
    if (Take(text, pos, ':')) {
      if (!Digits(text, pos, 2, second)) return std::nullopt;
      if (Take(text, pos, '.') || Take(text, pos, ',')) {
        // The fraction's digits are skipped, but at least one must follow the mark.
        size_t start = pos;
        while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) ++pos;
        if (pos == start) return std::nullopt;
      }
    }
    // Ranges are checked after reading, so 24:00 and a second of 60 are refused.
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  }
  const std::int64_t local =
      DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  *local_time = pos == text.size();
  if (*local_time) {
    // No offset: the local time of this machine.
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // -1 lets mktime decide whether daylight saving time applies on that day.
    parts.tm_isdst = -1;
    std::time_t t = std::mktime(&parts);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    return static_cast<std::int64_t>(t);
  }
  if (Take(text, pos, 'Z') || Take(text, pos, 'z')) {
    return pos == text.size() ? std::optional<std::int64_t>(local) : std::nullopt;
  }
  int sign = 0;
  if (Take(text, pos, '+')) sign = 1;
  else if (Take(text, pos, '-')) sign = -1;
  else return std::nullopt;
  int offset_hours = 0, offset_minutes = 0;
  if (!Digits(text, pos, 2, offset_hours)) return std::nullopt;
  // After the hours, minutes may follow with or without a colon, so "+0130" and "+01:30" are both
  // read.
  if (pos < text.size()) {
    Take(text, pos, ':');
    if (!Digits(text, pos, 2, offset_minutes)) return std::nullopt;
  }
  if (pos != text.size() || offset_hours > 23 || offset_minutes > 59) return std::nullopt;
  // An offset east of UTC is subtracted: "2026-03-01T08:30+01" gives 07:30 UTC.
  return local - sign * (offset_hours * 3600 + offset_minutes * 60);
}

}  // namespace

std::optional<std::int64_t> ParseIsoTime(std::string_view text) {
  bool local_time = false;
  const std::optional<std::int64_t> seconds = ParseAnyIsoTime(text, &local_time);
  return seconds ? WithinFourDigitYears(*seconds) : std::nullopt;
}

bool IsLocalIsoTime(std::string_view text) {
  bool local_time = false;
  // The range check comes first, so text outside the four-digit years never counts as local; the
  // second parse only sets the flag.
  return ParseIsoTime(text) && ParseAnyIsoTime(text, &local_time) && local_time;
}

std::string FormatUtc(std::int64_t seconds) {
  // Division truncates toward zero, so a negative rest moves into the day before: -1 becomes day
  // -1 with 86399 seconds, 1969-12-31T23:59:59Z.
  std::int64_t days = seconds / 86400, rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  std::int64_t y = 0;
  unsigned m = 0, d = 0;
  CivilFromDays(days, &y, &m, &d);
  char text[40];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02d:%02d:%02dZ", static_cast<long long>(y), m, d,
                static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                static_cast<int>(rest % 60));
  return text;
}

}  // namespace ballplate
