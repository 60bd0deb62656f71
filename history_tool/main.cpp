#include <pwd.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "argument_secrets.h"
#include "history_tool.h"

int main(int argc, char** argv) {
  // The arguments are kept before their passwords are hidden from other
  // processes.
  const std::vector<std::string> args(argv + 1, argv + argc);
  ballplate::HideArgumentSecrets(argc, argv);
  std::signal(SIGPIPE, SIG_IGN);
  // Who amends: the system's name of the user the program runs as, which
  // the environment cannot change.
  std::string user = "uid " + std::to_string(::geteuid());
  if (const passwd* entry = ::getpwuid(::geteuid()); entry != nullptr && entry->pw_name != nullptr) {
    user = entry->pw_name;
  }
  return ballplate::history_tool::HistoryToolMain(args, std::getenv("BALLPLATE_HISTORY"), user,
                                                  stdout, stderr);
}
