/*
 * Reads VAR.txt by line position. ParseVarFile reads the first 21 lines and keeps six of them by
 * number; it fails, naming the file, when there are fewer. ReadVar stores the step's message in
 * ErrText before reading, so a failure while reading carries that message.
 */
#include "var_file.h"

#include "eval_error.h"
#include "evaluation_run.h"
#include "text_lines.h"

namespace ballplate {

VarFile ParseVarFile(std::string_view name, std::string_view text,
                     const DecimalSeparator& separator) {
  constexpr long kLinesRead = 21;
  VarFile var;
  LineReader reader(text);
  std::string_view line;
  for (long number = 1; number <= kLinesRead; ++number) {
    if (!reader.Next(&line)) {
      std::string message = number == 1 ? std::string("is empty")
                                        : "ends after line " + std::to_string(number - 1);
      message += "; " + std::to_string(kLinesRead) + " lines are needed";
      // The hint is added only when the text has LF but no CR at all; a file that mixes both gets
      // no hint.
      if (text.find('\n') != std::string_view::npos && text.find('\r') == std::string_view::npos) {
        message += " (its lines end with LF alone; a line ends with CR LF)";
      }
      FailIn(name, message);
    }
    switch (number) {
      case 2: var.CountN = line; break;
      case 13: var.MpeA = ApplyCommaMark(line, separator); break;
      case 14: var.MpeK = ApplyCommaMark(line, separator); break;
      case 16: var.NomFileName = line; break;
      case 20: var.ChainMode = line == "KO" || line == "PA"; break;
      case 21: var.MonFactor = ApplyCommaMark(line, separator); break;
      default: break;
    }
  }
  return var;
}

void ReadVar(Evaluation& evaluation, std::string_view message) {
  evaluation.ErrText = message;
  constexpr std::string_view kName = "VAR.txt";
  evaluation.var = ParseVarFile(kName, evaluation.folder.Read(kName), evaluation.separator);
}

}  // namespace ballplate
