// The VAR.txt reader on any bytes: either the variables or an EvalError.
#include <cstdint>
#include <string_view>

#include "eval_error.h"
#include "var_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const char* mark : {".", ","}) {
    try {
      ballplate::ParseVarFile("VAR.txt", text, ballplate::DecimalSeparatorFor(mark));
    } catch (const ballplate::EvalError&) {
    }
  }
  return 0;
}
