// The JSON writer: invalid UTF-8 replaced exactly as nlohmann-json's dump
// with error_handler_t::replace replaces it (the results' JSON was made that
// way before it was streamed), numbers that read back to their value.
#include "json_writer.h"
#include "text_lines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ballplate {
namespace {

using nlohmann::json;

// What nlohmann-json makes of `text`: dumped with invalid bytes replaced,
// then read back.
std::string NlohmannReplaced(const std::string& text) {
  const std::string dumped = json(text).dump(-1, ' ', false, json::error_handler_t::replace);
  return json::parse(dumped).get<std::string>();
}

std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      out += "\\x";
      out += digits[byte >> 4];
      out += digits[byte & 15];
    }
  }
  return out;
}

TEST(ValidUtf8, ReplacesAsNlohmannJsonDoes) {
  const std::string long_ascii(509, 'a');
  const std::vector<std::string> cases = {
      "",
      "plain ASCII",
      std::string("nul\0inside", 10),
      "\x7F",
      // Whole sequences of two, three and four bytes, at their limits.
      "\xC2\x80", "\xDF\xBF", "\xC3\xA4", "\xE0\xA0\x80", "\xE2\x82\xAC", "\xEF\xBF\xBF",
      "\xED\x9F\xBF", "\xEE\x80\x80", "\xF0\x90\x80\x80", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF",
      // Bytes that start nothing.
      "\x80", "\xBF", "\x80\x80\x80", "a\x80" "b", "\xC0", "\xC1", "\xF5", "\xF8", "\xFB", "\xFC",
      "\xFE", "\xFF", "\xFF\xFE\xFD", "\xF5\x80\x80\x80", "\xFF\xBF",
      // Overlong forms.
      "\xC0\x80", "\xC1\xBF", "\xE0\x80\x80", "\xE0\x9F\xBF", "\xF0\x80\x80\x80",
      "\xF0\x8F\xBF\xBF",
      // Surrogates, and what lies above U+10FFFF.
      "\xED\xA0\x80", "\xED\xBF\xBF", "\xED\xAF\xBF\xED\xBF\xBF", "\xF4\x90\x80\x80",
      "\xF4\xBF\xBF\xBF",
      // Sequences cut short at the end.
      "\xC3", "\xE2", "\xE2\x82", "\xF0", "\xF0\x9F", "\xF0\x9F\x98", "ok\xE2\x82",
      "\xE0\xA0", "\xED\x9F", "\xF4\x8F\xBF",
      // Cut by an ASCII byte, which is kept.
      "\xC3" "A", "\xE2\x82" "A", "\xE2" "A", "\xF0\x9F\x98" "A", "\xF0" "A\xF0\x9F" "B",
      "\xE2\x82\n", "\xC3\"", "\xE2\\",
      // Cut by the lead byte of a whole sequence, which is kept.
      "\xE2\xC3\xA4", "\xF0\x9F\xE2\x82\xAC", "\xC3\xF0\x9F\x98\x80", "\xE2\x82\xE2\x82\xAC",
      // Cut by a byte that starts nothing.
      "\xE2\x82\xFF", "\xC3\xC0", "\xF0\x9F\x98\xF5",
      // Windows-1252 texts as the input files hold them.
      "Gr\xF6\xDF" "e", "\xC4\xD6\xDC\xE4\xF6\xFC\xDF", "50\xB0" "C", "\x80 5", "Platte \x96 1",
      // Around the 512 bytes that nlohmann-json buffers at a time.
      long_ascii + "\xE2\x82\xAC" + "b", long_ascii + "\xE2\x82" + "b", long_ascii + "\xFF\xFF",
      long_ascii + "ab\xF0\x9F\x98" + std::string(20, 'c'),
      long_ascii + std::string(10, '\x80'),
  };
  for (const std::string& text : cases) {
    EXPECT_EQ(Hex(ValidUtf8(text)), Hex(NlohmannReplaced(text))) << "input " << Hex(text);
  }
}

// The rule in a few words, so that both sides of the comparison above are
// held to it: a sequence cut short is one U+FFFD and the byte that cut it is
// read again; a byte that starts nothing (or can go no further) is one U+FFFD.
TEST(ValidUtf8, KnownReplacements) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string text, valid;
  } cases[] = {
      {"\xC3\xA4", "\xC3\xA4"},
      {"\xE2\x82" "A", r + "A"},
      {"\xF0\x9F\x98", r},
      {"\xE2\xC3\xA4", r + "\xC3\xA4"},
      {"\xC0\x80", r + r},
      {"\xE0\x80\x80", r + r + r},
      {"\xED\xA0\x80", r + r + r},
      {"\xF4\x90\x80\x80", r + r + r + r},
      {"Gr\xF6\xDF" "e", "Gr" + r + r + "e"},
      {"\xFF\x41", r + "A"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Hex(ValidUtf8(c.text)), Hex(c.valid)) << "input " << Hex(c.text);
    EXPECT_EQ(Hex(NlohmannReplaced(c.text)), Hex(c.valid)) << "input " << Hex(c.text);
  }
}

TEST(ValidUtf8, ReplacesAsNlohmannJsonDoesOnPseudoRandomBytes) {
  // Bytes drawn mostly from the ones that matter: ASCII, continuation bytes,
  // the lead bytes and their edge values, bytes that start nothing.
  const std::vector<unsigned char> interesting = {
      'a',  '"',  '\\', 0x00, 0x1F, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1,
      0xC2, 0xC3, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5,
      0xF7, 0xF8, 0xFE, 0xFF};
  std::mt19937 random(20261215);
  std::uniform_int_distribution<int> any_byte(0, 255);
  std::uniform_int_distribution<size_t> pick(0, interesting.size() - 1);
  std::uniform_int_distribution<int> length(0, 24);
  std::uniform_int_distribution<int> long_length(480, 560);
  std::uniform_int_distribution<int> coin(0, 3);
  int failures = 0;
  for (int n = 0; n < 4000 && failures < 10; ++n) {
    const int size = n % 50 == 0 ? long_length(random) : length(random);
    std::string text;
    for (int k = 0; k < size; ++k) {
      text += static_cast<char>(coin(random) == 0 ? any_byte(random) : interesting[pick(random)]);
    }
    const std::string ours = ValidUtf8(text), theirs = NlohmannReplaced(text);
    if (ours != theirs) {
      ++failures;
      ADD_FAILURE() << "input " << Hex(text) << "\n  ValidUtf8 " << Hex(ours)
                    << "\n  nlohmann  " << Hex(theirs);
    }
  }
}

std::string Document(const std::function<void(JsonWriter&)>& write) {
  std::string out;
  ByteSink sink = [&](std::string_view piece) { out.append(piece); };
  JsonWriter writer(sink);
  write(writer);
  writer.Finish();
  return out;
}

TEST(JsonWriter, ValuesReadBackAsWritten) {
  const std::vector<double> doubles = {0.0,    400.0, 133.33167, -0.00283, 0.1 + 0.2,
                                       1e-300, 1e300, 5e-324,    -1.5e-7,  2.5000040500000003};
  const std::string text = Document([&](JsonWriter& writer) {
    writer.StartObject();
    writer.Key("doubles");
    writer.StartArray();
    for (double value : doubles) writer.Double(value);
    writer.EndArray();
    writer.Key("single");
    writer.Single(0.55f);
    writer.Key("not finite");
    writer.StartArray();
    writer.Double(std::numeric_limits<double>::quiet_NaN());
    writer.Double(-std::numeric_limits<double>::infinity());
    writer.EndArray();
    writer.Key("ints");
    writer.StartArray();
    writer.Int(std::numeric_limits<int64_t>::min());
    writer.Unsigned(std::numeric_limits<uint64_t>::max());
    writer.EndArray();
    writer.Key("text \xC3\xA4");
    writer.String("Gr\xF6\xDF" "e \"quoted\"\n");
    writer.Key("flags");
    writer.StartArray();
    writer.Bool(true);
    writer.Null();
    writer.EndArray();
    writer.EndObject();
  });
  ASSERT_EQ(text.back(), '\n');
  const json doc = json::parse(text);
  ASSERT_EQ(doc["doubles"].size(), doubles.size());
  for (size_t k = 0; k < doubles.size(); ++k) {
    EXPECT_EQ(doc["doubles"][k].get<double>(), doubles[k]) << k;
  }
  EXPECT_EQ(static_cast<float>(doc["single"].get<double>()), 0.55f);
  EXPECT_TRUE(doc["not finite"][0].is_null());
  EXPECT_TRUE(doc["not finite"][1].is_null());
  EXPECT_EQ(doc["ints"][0].get<int64_t>(), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(doc["ints"][1].get<uint64_t>(), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(doc["text \xC3\xA4"], "Gr\xEF\xBF\xBD\xEF\xBF\xBD" "e \"quoted\"\n");
  EXPECT_EQ(doc["flags"], json::parse("[true, null]"));
}

TEST(JsonWriter, SingleIsTheShortestTextThatReadsBackToTheFloat) {
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {0.55f, "0.55"},
      {-0.00283f, "-0.00283"},
      {100.0f, "100.0"},
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {1e20f, "1e+20"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = Document([&](JsonWriter& writer) {
      writer.StartArray();
      writer.Single(c.value);
      writer.EndArray();
    });
    EXPECT_EQ(text, std::string("[\n  ") + c.text + "\n]\n");
    const json doc = json::parse(text);
    if (std::isfinite(c.value)) {
      EXPECT_EQ(static_cast<float>(doc[0].get<double>()), c.value);
    }
  }
}

TEST(JsonWriter, ALargeDocumentReachesTheSinkInPieces) {
  size_t pieces = 0;
  std::string out;
  ByteSink sink = [&](std::string_view piece) {
    ++pieces;
    out.append(piece);
  };
  {
    JsonWriter writer(sink);
    writer.StartArray();
    for (int k = 0; k < 30000; ++k) writer.Int(k);
    writer.EndArray();
    writer.Finish();
  }
  EXPECT_GT(pieces, 1u);
  const json doc = json::parse(out);
  ASSERT_EQ(doc.size(), 30000u);
  EXPECT_EQ(doc[29999], 29999);
}

}  // namespace
}  // namespace ballplate
