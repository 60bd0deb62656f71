// A whole ballmap run on any folder: the input holds VAR.txt, the nominal
// sphere file and MEAS_POS.txt, separated by "~~~\n". The nominal file is
// always NOMINAL.TXT; line 16 of VAR.txt decides whether the run finds it.
#include <cstdint>

#include "ballmap_steps.h"
#include "fuzz_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ballplate::fuzz::RunFolder::Get().Run(ballplate::fuzz::AsText(data, size),
                                        {"VAR.txt", "NOMINAL.TXT", "MEAS_POS.txt"},
                                        ballplate::ballmap::BallmapLayout(),
                                        ballplate::ballmap::BallmapRun{});
  return 0;
}
