// A whole platewatch run on any folder: the input holds VAR.txt, NOM.txt and
// MESSDATA.txt, separated by "~~~\n". The listing goes to /dev/null.
#include <cstdint>

#include "fuzz_run.h"
#include "platewatch_steps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ballplate::fuzz::RunFolder::Get().Run(ballplate::fuzz::AsText(data, size),
                                        {"VAR.txt", "NOM.txt", "MESSDATA.txt"},
                                        ballplate::platewatch::PlatewatchLayout(),
                                        ballplate::platewatch::PlatewatchRun{});
  return 0;
}
