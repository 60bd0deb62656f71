#include "command_line.h"
#include "platewatch_report.h"

int main(int argc, char** argv) {
  return ballplate::ProgramMain(argc, argv, ballplate::PlatewatchLayout(),
                                ballplate::RunPlatewatchSteps);
}
