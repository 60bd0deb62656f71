// One run of ballplate-trend: arguments in, signal lines and outputs out,
// the exit status back. main() only hands it the real history.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "history_store.h"

namespace ballplate::trend {

inline constexpr int kNoSignal = 0;
inline constexpr int kSignal = 1;
inline constexpr int kTrendError = 2;
inline constexpr int kTrendUsageError = 64;

// How the run reaches a history: open it (read only, never created; throws
// history::HistoryError) and show its name without a password.
struct HistoryAccess {
  std::function<std::unique_ptr<history::HistoryStore>(const std::string&)> open;
  std::function<std::string(const std::string&)> displayed;
};

// `env_history` is $BALLPLATE_HISTORY or null. Writes the signal lines to
// `out` and messages to `err`.
int TrendMain(const std::vector<std::string>& args, const char* env_history,
              const HistoryAccess& access, std::FILE* out, std::FILE* err);

}  // namespace ballplate::trend
