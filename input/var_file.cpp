#include "var_file.h"

#include <cctype>
#include <cmath>

#include "eval_error.h"
#include "number_text.h"
#include "text_lines.h"

namespace ballplate {

VarFile ParseVarFile(std::string_view name, std::string_view text,
                     const DecimalSeparator& separator) {
  VarFile var;
  const long lines = ForEachLine(text, var_line::kRead, [&](long number, std::string_view line) {
    switch (number) {
      case var_line::kCountN: var.CountN = line; break;
      case var_line::kMpeA: var.MpeA = ApplyCommaMark(line, separator); break;
      case var_line::kMpeK: var.MpeK = ApplyCommaMark(line, separator); break;
      case var_line::kNomFileName: var.NomFileName = line; break;
      case var_line::kChainMode:
        // Only the exact texts count, so "ko" or " KO" leaves ChainMode false, which
        // ModeKeywordWarning reports.
        var.ChainMode = line == "KO" || line == "PA";
        var.ModeText = line;
        break;
      case var_line::kMonFactor: var.MonFactor = ApplyCommaMark(line, separator); break;
      default: break;
    }
  });
  if (lines < var_line::kRead) {
    std::string message =
        lines == 0 ? std::string("is empty") : "ends after line " + std::to_string(lines);
    message += "; " + std::to_string(var_line::kRead) + " lines are needed";
    if (text.find('\n') != std::string_view::npos && text.find('\r') == std::string_view::npos) {
      message += " (its lines end with LF alone; a line ends with CR LF)";
    }
    FailIn(name, message);
  }
  return var;
}

std::optional<Warning> ModeKeywordWarning(const VarFile& var) {
  if (var.ChainMode) return std::nullopt;
  std::string word;
  // Blanks anywhere are dropped and letters upper-cased, so " k o" becomes "KO"; an exact "KO"
  // never gets here, having returned above.
  for (char c : var.ModeText) {
    if (c == ' ' || c == '\t') continue;
    word += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  if (word != "KO" && word != "PA") return std::nullopt;
  return Warning{"mode-keyword", std::string(kVarFileName), var_line::kChainMode,
                 "line 20 " + Quoted(var.ModeText) + " is not \"KO\" or \"PA\" exactly: pair mode "
                 "is taken, not the chain mode that \"" + word + "\" names"};
}

void FailInVar(long line, std::string_view message) { FailAt(kVarFileName, line, message); }

double VarNumber(std::string_view text, long line, std::string_view what) {
  std::optional<double> value = ParseNumber(text);
  if (!value) FailNotANumber(kVarFileName, line, 0, text, what);
  return *value;
}

double ParseCountN(std::string_view count_n) {
  const double value = VarNumber(count_n, var_line::kCountN, "CountN");
  // The whole-number test comes first, so "-2.5" is reported as not whole rather than negative;
  // "-3" passes it and fails the next test.
  if (value != std::floor(value)) {
    FailInVar(var_line::kCountN, "CountN " + Quoted(count_n) + " is not a whole number");
  }
  if (value < 0) FailInVar(var_line::kCountN, "CountN " + Quoted(count_n) + " is negative");
  return value;
}

double VarFile::MpeAValue() const { return VarNumber(MpeA, var_line::kMpeA, "MpeA"); }
double VarFile::MpeKValue() const { return VarNumber(MpeK, var_line::kMpeK, "MpeK"); }
double VarFile::MonFactorValue() const {
  return VarNumber(MonFactor, var_line::kMonFactor, "MonFactor");
}
// These do not raise, for callers that go on when a line holds no number.
std::optional<double> VarFile::MpeAIfNumber() const { return ParseNumber(MpeA); }
std::optional<double> VarFile::MpeKIfNumber() const { return ParseNumber(MpeK); }
std::optional<double> VarFile::MonFactorIfNumber() const { return ParseNumber(MonFactor); }

}  // namespace ballplate
