#include "ballmap_steps.h"
#include "command_line.h"

int main(int argc, char** argv) {
  ballplate::ballmap::BallmapRun run;
  return ballplate::ProgramMain(argc, argv, ballplate::ballmap::BallmapLayout(), run);
}
