// ballplate-history: looking after a history of checks. It lists checks,
// shows one, copies a history into another (SQLite and PostgreSQL, either
// way), corrects a check's identity with an audit trail, verifies a history
// and exports a selection for an auditor.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace ballplate::history_tool {

// Exit statuses.
inline constexpr int kDone = 0;
inline constexpr int kProblemsFound = 1;  // verify found something wrong
inline constexpr int kFailed = 2;         // a history or a file failed
inline constexpr int kUsageError = 64;

// Runs the program on `args` (without the program's name); `env_history`
// is BALLPLATE_HISTORY (or null); `user` names who amends. Lines go to `out`
// and `err`.
int HistoryToolMain(const std::vector<std::string>& args, const char* env_history,
                    const std::string& user, std::FILE* out, std::FILE* err);

// The help text.
std::string UsageText();

}  // namespace ballplate::history_tool
