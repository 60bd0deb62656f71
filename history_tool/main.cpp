#include <pwd.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "argument_secrets.h"
#include "eval_error.h"
#include "history_tool.h"
#include "lab_config.h"
#include "text_lines.h"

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
  // The history: --history, else the environment's, else the lab's
  // configuration's.
  const char* history = std::getenv("BALLPLATE_HISTORY");
  std::string configured;
  if (history == nullptr || *history == '\0') {
    try {
      const ballplate::LabConfig config = ballplate::LabConfig::Read(
          ballplate::ConfigFiles(std::nullopt, std::getenv("BALLPLATE_CONFIG")));
      if (const ballplate::ConfigSetting* setting = config.Find("history")) {
        configured = setting->text;
        history = configured.c_str();
      }
    } catch (const ballplate::EvalError& error) {
      std::fprintf(stderr, "ballplate-history: %s\n", ballplate::Printable(error.what()).c_str());
      return 64;
    }
  }
  return ballplate::history_tool::HistoryToolMain(args, history, user, stdout, stderr);
}
