#include "number_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>

namespace ballplate {
namespace {

TEST(ParseNumber, ReadsTheSameUnderEveryLocale) {
  struct Case {
    const char* text;
    std::optional<double> value;
  } cases[] = {
      {"0.25", 0.25},       {"0,25", 0.25},     {"  12.5 ", 12.5},  {"\t-3", -3},
      {"+7", 7},            {"-0.5e2", -50},    {"1,5E-3", 0.0015}, {"2e+3", 2000},
      {".5", 0.5},          {"5.", 5},          {"007", 7},         {"-0", 0},
      {"1e-400", 0},        {"100.00012345678", 100.00012345678},
      {"", std::nullopt},   {"   ", std::nullopt}, {"abc", std::nullopt},
      {"1.2.3", std::nullopt}, {"1.2,3", std::nullopt}, {"1 000", std::nullopt},
      {"0.0x2", std::nullopt}, {"1e", std::nullopt},  {"e5", std::nullopt},
      {"-", std::nullopt},  {".", std::nullopt},  {"1e400", std::nullopt},
      {"nan", std::nullopt}, {"inf", std::nullopt}, {"12;", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseNumber(c.text), c.value);
  }
}

TEST(ParseRounded, RoundsTheWrittenDecimalHalfToEven) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {
      {"0.123455", 0.12346},  {"0.123445", 0.12344},   {"0.1234451", 0.12345},
      {"0,123465", 0.12346},  {"-0.123455", -0.12346}, {"2.5e-5", 0.00002},
      {"3.5e-5", 0.00004},    {"0.000004", 0},         {"0.0000051", 0.00001},
      {"9.999995", 10},       {"12.5", 12.5},          {"150.25", 150.25},
      {"1.23456565e2", 123.45656}, {"100.00012345678", 100.00012},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseRounded(c.text, 5), c.value);
  }
  EXPECT_EQ(ParseRounded("x", 5), std::nullopt);
}

TEST(RoundHalfEven, RoundsTheExactBinaryValue) {
  EXPECT_EQ(RoundHalfEven(1.125, 2), 1.12);  // exact half in binary
  EXPECT_EQ(RoundHalfEven(0.875, 2), 0.88);
  EXPECT_EQ(RoundHalfEven(13.25, 1), 13.2);
  EXPECT_EQ(RoundHalfEven(13.35, 1), 13.3);  // 13.35 is a little below the half
  EXPECT_EQ(RoundHalfEven(2, 2), 2);
  EXPECT_EQ(RoundHalfEven(-2.675, 2), -2.67);
}

TEST(FormatNumber, WritesTheShortGeneralForm) {
  struct Case {
    double value;
    char mark;
    int digits;
    const char* text;
  } cases[] = {
      {13.3, '.', 15, "13.3"},
      {13.3, ',', 15, "13,3"},
      {13.0, '.', 15, "13"},
      {0, '.', 15, "0"},
      {-0.0, '.', 15, "0"},
      {-2.5, ',', 15, "-2,5"},
      {0.6000000000000001, '.', 15, "0.6"},
      {1.0 / 3.0, '.', 15, "0.333333333333333"},
      {123456789012345.0, '.', 15, "123456789012345"},
      {1e15, '.', 15, "1E+15"},
      {0.0001, '.', 15, "0.0001"},
      {0.00001, '.', 15, "0.00001"},
      {0.0000015, ',', 15, "1,5E-06"},
      {-0.1234567891, '.', 7, "-0.1234568"},
      {2.5, '.', 7, "2.5"},
      {1234567.8, '.', 7, "1234568"},
      {12345678, '.', 7, "1.234568E+07"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FormatNumber(c.value, c.mark, c.digits), c.text);
  }
  EXPECT_EQ(FormatSingle(0.1f, '.'), "0.1");
  EXPECT_EQ(FormatSingle(static_cast<float>(1000 * (100.0025 - 100.0)), ','), "2,5");
}

// Plain decimals take a path of their own; a text with an exponent takes the
// general one. Both must give the same double for the same written value.
TEST(ParseNumber, PlainDecimalsReadAsTheirExponentForm) {
  const char* cases[] = {
      "0",  "-0",     "12.90191",  "0,00001",   "9007199254740993",  // 2^53 + 1
      "0.1", "123456789.123456789", "-999.999995", "0.30000000000000004",
      "1234567890123456789", "12345678901234567890", "0.0000000000000000000000001",
      "+5.", ".5",  "\t 42", "8589973000.000005",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    std::string general = std::string(text) + "e0";
    EXPECT_EQ(ParseNumber(text), ParseNumber(general));
    EXPECT_EQ(ParseRounded(text, 5), ParseRounded(general, 5));
    EXPECT_EQ(ParseRounded(text, 0), ParseRounded(general, 0));
  }

  std::mt19937_64 random(11);
  for (int k = 0; k < 200000; ++k) {
    // Up to 20 digits with the mark anywhere, the shapes of measured data
    // and a good many exact halves at five decimals.
    int length = 1 + static_cast<int>(random() % 20);
    std::string text = random() % 2 ? "-" : "";
    int mark_at = static_cast<int>(random() % static_cast<unsigned>(length + 1));
    for (int d = 0; d < length; ++d) {
      if (d == mark_at) text += random() % 2 ? '.' : ',';
      unsigned pick = static_cast<unsigned>(random() % 13);
      text += static_cast<char>('0' + (pick >= 10 ? (pick == 10 ? 5 : 0) : pick));
    }
    std::string general = text + "e0";
    std::optional<double> fast = ParseNumber(text), plain = ParseNumber(general);
    std::optional<double> fast5 = ParseRounded(text, 5), plain5 = ParseRounded(general, 5);
    ASSERT_TRUE(fast && fast5) << text;
    ASSERT_EQ(std::bit_cast<uint64_t>(*fast), std::bit_cast<uint64_t>(*plain)) << text;
    ASSERT_EQ(std::bit_cast<uint64_t>(*fast5), std::bit_cast<uint64_t>(*plain5)) << text;
  }
}

// FormatSingle writes the listing's numbers with integer arithmetic; it must
// write what the general form of 7 significant digits writes.
TEST(FormatSingle, WritesWhatTheGeneralFormWrites) {
  const float cases[] = {
      0.0f,        -0.0f,      1.0f,       -0.34f,      2.5f,        0.1f,
      9.9999995f,  9.999999f,  99999.99f,  1e-5f,       9.99999e-6f, 1.0000001e-5f,
      1e7f,        9999999.0f, 9999999.5f, 8388608.0f,  8388607.5f,  16777216.0f,
      1e-45f,      1e-38f,     3.4e38f,    -1234.5675f, 0.12345675f, 1.2345675f,
      std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
      std::numeric_limits<float>::quiet_NaN(),
  };
  for (float value : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(FormatSingle(value, '.'), FormatNumber(value, '.', 7));
    EXPECT_EQ(FormatSingle(value, ','), FormatNumber(value, ',', 7));
  }

  // Deviations in µm as the listing has them, then every kind of float.
  std::mt19937 random(5);
  std::uniform_real_distribution<double> micrometres(-50, 50);
  std::uniform_int_distribution<uint32_t> bits;
  for (int k = 0; k < 300000; ++k) {
    float value = k % 2 ? static_cast<float>(micrometres(random))
                        : std::bit_cast<float>(bits(random));
    ASSERT_EQ(FormatSingle(value, ','), FormatNumber(value, ',', 7)) << std::hexfloat << value;
  }
  // Floats spread evenly over whole binades, where the carries are, and the
  // exact halves at the 8th digit (123456.75, 1234567.5).
  for (float start : {1.0f, 0.001f, 1000.0f, 65536.0f, 1048576.0f}) {
    uint32_t first = std::bit_cast<uint32_t>(start);
    for (uint32_t b = first; b < first + (1u << 23); b += 61) {
      float value = std::bit_cast<float>(b);
      ASSERT_EQ(FormatSingle(value, '.'), FormatNumber(value, '.', 7)) << std::hexfloat << value;
    }
  }
}

}  // namespace
}  // namespace ballplate
