// Helpers of the platewatch tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "eval_error.h"

namespace ballplate::testing {

// The cause that `run` raises as EvalError; fails the test when it raises
// none.
template <typename Run>
std::string CauseOf(Run&& run) {
  try {
    run();
  } catch (const EvalError& error) {
    return error.what();
  }
  ADD_FAILURE() << "no EvalError raised";
  return "";
}

}  // namespace ballplate::testing
