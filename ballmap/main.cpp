#include "ballmap_report.h"
#include "command_line.h"

int main(int argc, char** argv) {
  return ballplate::ProgramMain(argc, argv, ballplate::BallmapLayout(), ballplate::RunBallmapSteps);
}
