#include "eval_error.h"

#include <gtest/gtest.h>

#include <new>
#include <system_error>

namespace ballplate {
namespace {

// A cause quotes input files, which are Windows-1252: every piece of it is
// UTF-8, so that the history and the JSON can hold it.
TEST(EvalError, MakesEveryPieceOfItsCauseUtf8) {
  const EvalError error(Cause{.file = "Pr\xFC" "fung.txt", .line = 3, .field = 2,
                              .text = "1.5\xFF\xE4", .message = "\"1.5\xFF\xE4\" is not a number"});
  EXPECT_EQ(error.Where().file, "Pr\xC3\xBC" "fung.txt");
  EXPECT_EQ(error.Where().text, "1.5\xC3\xBF\xC3\xA4");
  EXPECT_STREQ(error.what(),
               "Pr\xC3\xBC" "fung.txt:3: field 2: \"1.5\xC3\xBF\xC3\xA4\" is not a number");
  // UTF-8 stays as it is.
  EXPECT_STREQ(EvalError("Me\xC3\x9F" "raum").what(), "Me\xC3\x9F" "raum");
}

TEST(EvalError, RunningOutOfResourcesIsToldApart) {
  const struct {
    const char* name;
    std::exception_ptr error;
    bool exhaustion;
    const char* text;
  } cases[] = {
      {"bad_alloc", std::make_exception_ptr(std::bad_alloc()), true, "out of memory"},
      {"bad_array_new_length", std::make_exception_ptr(std::bad_array_new_length()), true,
       "out of memory"},
      {"no threads", std::make_exception_ptr(std::system_error(
                         std::make_error_code(std::errc::resource_unavailable_try_again), "thread")),
       true, nullptr},
      {"no descriptors", std::make_exception_ptr(std::system_error(
                             std::make_error_code(std::errc::too_many_files_open), "open")),
       true, nullptr},
      {"no such file", std::make_exception_ptr(std::system_error(
                           std::make_error_code(std::errc::no_such_file_or_directory), "open")),
       false, nullptr},
      {"a cause", std::make_exception_ptr(EvalError("VAR.txt: not found")), false,
       "VAR.txt: not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      std::rethrow_exception(c.error);
    } catch (const std::exception& error) {
      EXPECT_EQ(IsResourceExhaustion(error), c.exhaustion);
      EXPECT_EQ(ExceptionText(error), c.text ? std::string(c.text) : std::string(error.what()));
    }
  }
}

// A message never quotes a character that cannot be seen: control
// characters and the invisible or steering ones of UTF-8 are escaped,
// visible letters beyond ASCII are kept.
TEST(Printable, ShowsWhatCannotBeSeen) {
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"a\tb\x1B[2J", "a\\x09b\\x1B[2J"},
      {"\xEF\xBB\xBF" "133.3", "\\uFEFF133.3"},                  // byte-order mark
      {"x\xE2\x80\x8By", "x\\u200By"},                            // zero-width space
      {"\xE2\x80\xAE" "evil", "\\u202Eevil"},                       // right-to-left override
      {"\xC2\x9B" "31m", "\\u009B31m"},                            // C1 CSI
      {"Me\xC3\x9F" "raum 2 \xC2\xB5m \xE2\x82\xAC", "Me\xC3\x9F" "raum 2 \xC2\xB5m \xE2\x82\xAC"},
      {"\xEF\xBB", "\xEF\xBB"},                                    // cut short: bytes as they are
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Printable(c.text), c.shown) << c.text;
    EXPECT_EQ(Quoted(c.text), "\"" + std::string(c.shown) + "\"");
  }
}

TEST(NotANumber, NamesAByteOrderMarkInsteadOfQuotingIt) {
  EXPECT_EQ(NotANumber("0.0x2"), "\"0.0x2\" is not a number");
  EXPECT_EQ(NotANumber("\xEF\xBB\xBF" "133.33167"),
            "\"133.33167\" starts with a UTF-8 byte-order mark: save the file without it");
  // Further on in the text it is quoted, escaped.
  EXPECT_EQ(NotANumber("1\xEF\xBB\xBF"), "\"1\\uFEFF\" is not a number");
}

}  // namespace
}  // namespace ballplate
