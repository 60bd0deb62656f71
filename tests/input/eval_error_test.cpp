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

}  // namespace
}  // namespace ballplate
