// The results that a program's steps hand to the outputs besides the bitmap.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ballplate {

struct RunResults {
  // The program's results for --json, filled by the steps as they compute
  // them (unrounded values next to the texts the page shows).
  nlohmann::json json = nlohmann::json::object();
  // Lines of --summary (largest deviation, pairs outside the limit).
  std::vector<std::string> summary;
};

}  // namespace ballplate
