#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "argument_secrets.h"
#include "history_store.h"
#include "trend_run.h"

int main(int argc, char** argv) {
  using namespace ballplate;
  // The arguments are kept before their passwords are hidden from other
  // processes.
  const std::vector<std::string> args(argv + 1, argv + argc);
  HideArgumentSecrets(argc, argv);
  // A reader of the signal lines that leaves early costs them, not the outputs.
  std::signal(SIGPIPE, SIG_IGN);
  const trend::HistoryAccess access{
      [](const std::string& location) { return history::OpenHistoryForReading(location); },
      [](const std::string& location) { return history::Displayed(location); }};
  return trend::TrendMain(args, std::getenv("BALLPLATE_HISTORY"), access, stdout, stderr);
}
