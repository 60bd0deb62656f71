/*
 * Reads the measured positions file, where line n holds sphere n as X;Y;;FORM, into MeasX, MeasY
 * and MeasForm. Each number goes through the separator's comma rule and is rounded to 5 decimals.
 * A short line, a text that is no number or a 26th line raises EvalError through FailAt or
 * FailAtField. Spheres with no line keep the values a default MeasuredPositions holds.
 */
#include "measured_positions.h"

#include <string>
#include <vector>

#include "eval_error.h"
#include "evaluation_run.h"
#include "number_text.h"
#include "text_lines.h"

namespace ballplate {

MeasuredPositions ParseMeasuredPositions(std::string_view name, std::string_view text,
                                         const DecimalSeparator& separator) {
  MeasuredPositions measured;
  LineReader reader(text);
  std::string_view line;
  while (reader.Next(&line)) {
    const long number = reader.LineNumber();
    // The check comes before the fields are split, so any 26th line the reader yields fails,
    // whatever it holds.
    if (number > kSphereCount) {
      FailAt(name, number, "one line too many: the file ends with sphere 25 on line 25");
    }
    std::vector<std::string_view> fields = SplitFields(line, ';');
    if (fields.size() < 4) {
      FailAt(name, number,
             std::to_string(fields.size()) + (fields.size() == 1 ? " field" : " fields") +
                 "; a line needs at least 4 (X;Y;;FORM)");
    }
    auto value = [&](int field) {
      std::string_view written = fields[static_cast<size_t>(field - 1)];
      auto parsed = ParseRounded(ApplyCommaMark(written, separator), 5);
      if (!parsed) FailAtField(name, number, field, Quoted(written) + " is not a number");
      return *parsed;
    };
    // Field 3 must be there but is not read.
    const auto sphere = static_cast<size_t>(number);
    measured.MeasX[sphere] = value(1);
    measured.MeasY[sphere] = value(2);
    measured.MeasForm[sphere] = value(4);
  }
  return measured;
}

MeasuredPositions ReadMeasData(Evaluation& evaluation) {
  evaluation.ErrText = "FEHLER MIT DER MEAS_POS.TXT";
  return ParseMeasuredPositions(kMeasuredPositionsFile,
                                evaluation.folder.Read(kMeasuredPositionsFile),
                                evaluation.separator);
}

}  // namespace ballplate
