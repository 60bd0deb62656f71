#include "command_line.h"
#include "platewatch_steps.h"

int main(int argc, char** argv) {
  using namespace ballplate;
  return ProgramMain(argc, argv, platewatch::PlatewatchLayout(), platewatch::RunPlatewatchSteps);
}
