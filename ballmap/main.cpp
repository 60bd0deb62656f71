#include <string>
#include <vector>

#include "argument_secrets.h"
#include "ballmap_steps.h"
#include "command_line.h"

int main(int argc, char** argv) {
  // The arguments are kept before their passwords are hidden from other
  // processes.
  const std::vector<std::string> args(argv + 1, argv + argc);
  ballplate::HideArgumentSecrets(argc, argv);
  ballplate::ballmap::BallmapRun run;
  return ballplate::ProgramMain(args, ballplate::ballmap::BallmapLayout(), run);
}
