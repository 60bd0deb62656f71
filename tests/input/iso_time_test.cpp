#include "iso_time.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace ballplate {
namespace {

TEST(IsoTime, ReadsTheFormsAndOffsets) {
  struct Case {
    const char* text;
    std::int64_t seconds;
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2026-03-01T08:30:00Z", 1772353800},
      {"2026-03-01 08:30Z", 1772353800},
      {"2026-03-01T08:30:00.75Z", 1772353800},
      {"2026-03-01T09:30:00+01:00", 1772353800},
      {"2026-03-01T03:30-0500", 1772353800},
      {"2026-03-01T10:30:00+02", 1772353800},
      {"2024-02-29T00:00:00Z", 1709164800},
      {"2000-01-01Z", 946684800},
      {"0000-01-01T00:00:00Z", -62167219200},
      {"9999-12-31T23:59:59Z", 253402300799},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseIsoTime(c.text), std::optional<std::int64_t>(c.seconds)) << c.text;
    EXPECT_EQ(ParseIsoTime(FormatUtc(c.seconds)), std::optional<std::int64_t>(c.seconds));
  }
  EXPECT_EQ(FormatUtc(1772353800), "2026-03-01T08:30:00Z");
  EXPECT_EQ(FormatUtc(-1), "1969-12-31T23:59:59Z");
}

TEST(IsoTime, WithoutAnOffsetIsLocalTime) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  EXPECT_EQ(ParseIsoTime("2026-03-01T09:30:00"), std::optional<std::int64_t>(1772353800));
  EXPECT_EQ(ParseIsoTime("2026-07-01T10:30"), ParseIsoTime("2026-07-01T08:30Z"));
  for (const char* local : {"2026-03-01", "2026-03-01T09:30", "2026-03-01 09:30:00.5"}) {
    EXPECT_TRUE(IsLocalIsoTime(local)) << local;
  }
  for (const char* not_local : {"2026-03-01T09:30Z", "2026-03-01T09:30:00+01:00",
                                "2026-03-01T09:30-0500", "2026-03-01T09:30+01", "yesterday"}) {
    EXPECT_FALSE(IsLocalIsoTime(not_local)) << not_local;
  }
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

TEST(IsoTime, RefusesWhatIsNoTime) {
  for (const char* text : {"", "2026", "2026-3-1", "2026-02-29", "2026-13-01", "2026-04-31",
                           "2026-03-01T24:00", "2026-03-01T08:60", "2026-03-01T08:30:61Z",
                           "2026-03-01T08", "2026-03-01T08:30:00.Z", "2026-03-01T08:30Zx",
                           "2026-03-01T08:30+1", "2026-03-01T08:30+01:60", "yesterday",
                           "2026-03-01T08:30:00 Z",
                           // Outside the years 0000 to 9999 once in UTC.
                           "0000-01-01T00:30:00+01:00", "9999-12-31T23:30:00-01:00"}) {
    EXPECT_FALSE(ParseIsoTime(text)) << text;
  }
}

}  // namespace
}  // namespace ballplate
