// VAR.txt: the evaluation variables that the measuring routine leaves.
#pragma once

#include <string>
#include <string_view>

#include "decimal_separator.h"

namespace ballplate {

class Evaluation;

// The lines of VAR.txt that the programs use, held as text; the step that
// uses a value converts it.
struct VarFile {
  std::string CountN;       // line 2, unchanged
  std::string MpeA;         // line 13, after the comma rule
  std::string MpeK;         // line 14, after the comma rule
  std::string NomFileName;  // line 16, exactly as written (Windows-1252)
  bool ChainMode = false;   // line 20 is exactly "KO" or "PA"
  std::string MonFactor;    // line 21, after the comma rule
};

// Reads the first 21 lines of `text`; raises EvalError (naming `name`) when
// there are fewer. Whatever follows line 21 is not looked at.
VarFile ParseVarFile(std::string_view name, std::string_view text,
                     const DecimalSeparator& separator);

// The step ReadVar: stores the program's message in ErrText, then reads
// VAR.txt from the evaluation folder into evaluation.var.
void ReadVar(Evaluation& evaluation, std::string_view message);

}  // namespace ballplate
