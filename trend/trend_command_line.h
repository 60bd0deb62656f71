// The command line of ballplate-trend.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "trend_report.h"

namespace ballplate::trend {

struct TrendCommand {
  std::string history;  // --history, else $BALLPLATE_HISTORY
  TrendOptions options;
  // The times as given, for the page and the JSON.
  std::string since, until, baseline_since, baseline_until;
  std::string png, svg, pdf, csv, json, html;  // empty: not asked for
  int dpi = 96;
  bool signals = false;  // --signals: the detailed signal lines too
  bool help = false;
  bool version = false;
  std::string error;  // not empty when the arguments are not usable
};

// Parses the arguments (without the program name); `env_history` is the
// value of BALLPLATE_HISTORY, or null.
TrendCommand ParseTrendCommandLine(const std::vector<std::string>& args, const char* env_history);

std::string TrendUsageText();

}  // namespace ballplate::trend
