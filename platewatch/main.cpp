/*
 * Runs platewatch through ProgramMain with its layout and run steps.
 */
#include "command_line.h"
#include "platewatch_steps.h"

int main(int argc, char** argv) {
  ballplate::platewatch::PlatewatchRun run;
  return ballplate::ProgramMain(argc, argv, ballplate::platewatch::PlatewatchLayout(), run);
}
