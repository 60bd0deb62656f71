// NOM.txt's reader on any bytes, in pair and in chain mode. The input's first
// line (up to the first LF) is CountN, the rest is the file.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "eval_error.h"
#include "fuzz_input.h"
#include "nominal_distances.h"

namespace pw = ballplate::platewatch;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [count_n, content] = ballplate::fuzz::CutAt(ballplate::fuzz::AsText(data, size), "\n");
  for (bool chain_mode : {false, true}) {
    try {
      pw::NominalDistances nominal =
          pw::ParseNominalDistances("NOM.txt", std::string(content), count_n, chain_mode);
      const pw::PairSequence& sequence = nominal.sequence;
      // Every pair's indices stay within the arrays' bounds.
      if (sequence.RowCount + 1 > pw::kMaxPointIndex) std::abort();
      if (chain_mode && sequence.Size() > 0 && nominal.chain.empty()) std::abort();
      if (!chain_mode && nominal.texts.size() != sequence.Size()) std::abort();
    } catch (const ballplate::EvalError&) {
    }
  }
  return 0;
}
