#include <csignal>
#include <cstdlib>

#include "history_store.h"
#include "trend_run.h"

int main(int argc, char** argv) {
  using namespace ballplate;
  // A reader of the signal lines that leaves early costs them, not the outputs.
  std::signal(SIGPIPE, SIG_IGN);
  const trend::HistoryAccess access{
      [](const std::string& location) { return history::OpenHistoryForReading(location); },
      [](const std::string& location) { return history::Displayed(location); }};
  return trend::TrendMain(std::vector<std::string>(argv + 1, argv + argc),
                          std::getenv("BALLPLATE_HISTORY"), access, stdout, stderr);
}
