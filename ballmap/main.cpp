#include "ballmap_steps.h"
#include "command_line.h"

int main(int argc, char** argv) {
  using namespace ballplate;
  return ProgramMain(argc, argv, ballmap::BallmapLayout(), ballmap::RunBallmapSteps);
}
