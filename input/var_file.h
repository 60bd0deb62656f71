// VAR.txt: the evaluation variables that the measuring routine leaves. Its
// name, the lines the programs use and how their texts become numbers are
// all here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "decimal_separator.h"
#include "warning.h"

namespace ballplate {

inline constexpr std::string_view kVarFileName = "VAR.txt";

// The lines of VAR.txt that the programs use (from 1), and how many are read.
namespace var_line {
inline constexpr long kCountN = 2;
inline constexpr long kMpeA = 13;
inline constexpr long kMpeK = 14;
inline constexpr long kNomFileName = 16;
inline constexpr long kChainMode = 20;
inline constexpr long kMonFactor = 21;
inline constexpr long kRead = 21;
}  // namespace var_line

// The lines of VAR.txt that the programs use, held as text; the step that
// uses a value converts it.
struct VarFile {
  std::string CountN;       // line 2, unchanged
  std::string MpeA;         // line 13, after the comma rule
  std::string MpeK;         // line 14, after the comma rule
  std::string NomFileName;  // line 16, exactly as written (Windows-1252)
  bool ChainMode = false;   // line 20 is exactly "KO" or "PA"
  std::string ModeText;     // line 20 as written
  std::string MonFactor;    // line 21, after the comma rule

  // The number values; each raises EvalError naming VAR.txt, the line and
  // the text ("VAR.txt:13: MpeA \"x\" is not a number").
  double MpeAValue() const;
  double MpeKValue() const;
  double MonFactorValue() const;
  // The same values, or nothing when the text is not a number.
  std::optional<double> MpeAIfNumber() const;
  std::optional<double> MpeKIfNumber() const;
  std::optional<double> MonFactorIfNumber() const;
};

// Reads the first 21 lines of `text`; raises EvalError (naming `name`) when
// there are fewer. Whatever follows line 21 is not looked at.
VarFile ParseVarFile(std::string_view name, std::string_view text,
                     const DecimalSeparator& separator);

// A warning ("mode-keyword") when line 20 differs from "KO" or "PA" only in
// letter case or blanks: pair mode is taken, though chain mode was likely
// meant.
std::optional<Warning> ModeKeywordWarning(const VarFile& var);

// Raises EvalError "VAR.txt:LINE: message".
[[noreturn]] void FailInVar(long line, std::string_view message);

// The number that `text`, the text of `line`, holds; raises EvalError
// "VAR.txt:LINE: WHAT \"text\" is not a number" otherwise.
double VarNumber(std::string_view text, long line, std::string_view what);

// CountN (line 2) as a whole number of 0 or more: a fractional or negative
// count has no meaning. Raises EvalError naming the line otherwise.
double ParseCountN(std::string_view count_n);

}  // namespace ballplate
