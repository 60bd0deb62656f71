// A CSV file (RFC 4180) written as it is produced: fields separated by
// commas, rows ended by CR LF, a field quoted when it holds a comma, a quote
// or a line break. Numbers are written with "." whatever the locale, as the
// shortest text that reads back to the same value.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "eval_folder.h"

namespace ballplate {

class CsvWriter {
 public:
  // Hands the text to `sink` in pieces of some 64 KiB.
  explicit CsvWriter(const ByteSink& sink) : sink_(sink) { buffer_.reserve(kSize); }
  CsvWriter(const CsvWriter&) = delete;
  CsvWriter& operator=(const CsvWriter&) = delete;

  void Text(std::string_view text);
  // A text from outside (a machine's name, a folder, a cause) that a
  // spreadsheet must not run as a formula: see InertCsvField.
  void InertText(std::string_view text);
  void Double(double value);        // empty when not finite
  void Single(float value);         // the shortest text of the float
  void Int(long value);
  void Bool(bool value);            // "true" or "false"
  void Empty();                     // an empty field
  void EndRow();
  // Fields that end every row from now on: `header` the first row's (the
  // header), `values` every other's; each already a field as written.
  void EndEveryRowWith(std::vector<std::string> header, std::vector<std::string> values);

  // Hands the rest to the sink.
  void Finish();

 private:
  void Separate();
  void Drain();

  static constexpr size_t kSize = 1 << 16;
  const ByteSink& sink_;
  std::string buffer_;
  bool row_started_ = false;
  bool header_written_ = false;
  std::vector<std::string> header_end_, row_end_;
};

// The field as RFC 4180 writes it: quoted (with quotes doubled) when it holds
// a comma, a quote, CR or LF; as it is otherwise.
std::string CsvField(std::string_view text);

// A text field that a spreadsheet shows as text: one that starts with '=',
// '+', '-', '@', a tab or CR (which a spreadsheet may run as a formula) gets
// a single quote in front and is quoted ("'=1+2"); any other is CsvField.
std::string InertCsvField(std::string_view text);

}  // namespace ballplate
