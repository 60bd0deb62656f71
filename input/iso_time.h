// Times as ISO 8601 text: read from the command line, written into the
// history and the trends, always in UTC when written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ballplate {

// Seconds since 1970-01-01T00:00:00Z of "YYYY-MM-DD", "YYYY-MM-DDTHH:MM",
// "YYYY-MM-DDTHH:MM:SS" (a blank may stand for the "T"; seconds may carry a
// fraction, which is dropped), followed by "Z", "+HH:MM", "-HH:MM", "+HHMM"
// or "+HH" for the offset from UTC, or by nothing for the local time zone.
// Nothing when the text is not such a time, names no real day or time, or
// lies outside the years 0000 to 9999 once in UTC.
std::optional<std::int64_t> ParseIsoTime(std::string_view text);

// Whether `text` is a time that ParseIsoTime reads in the local time zone
// (the TZ of the environment): one without an offset from UTC.
bool IsLocalIsoTime(std::string_view text);

// Days since 1970-01-01 of a day of the proleptic Gregorian calendar, and
// back (`day` may be null).
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day);
void CivilFromDays(std::int64_t days, std::int64_t* year, unsigned* month, unsigned* day);

// "2026-03-01T08:30:00Z".
std::string FormatUtc(std::int64_t seconds);

}  // namespace ballplate
