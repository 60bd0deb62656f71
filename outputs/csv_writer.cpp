/*
 * Builds CSV text row by row in a buffer and hands it to the sink when a row ends with 64 KiB or
 * more held, and on Finish. Every field call goes first through Separate, which puts a comma
 * before each field but the first of its row. EndRow appends the fields set by EndEveryRowWith,
 * then CR LF. The first row gets the header's fields and every later row the values'.
 */
#include "csv_writer.h"

#include <charconv>
#include <cmath>

namespace ballplate {

std::string CsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string InertCsvField(std::string_view text) {
  if (text.empty() || std::string_view("=+-@\t\r").find(text.front()) == std::string_view::npos) {
    return CsvField(text);
  }
  // A text with a risky start is always quoted, whatever else it holds, so that the apostrophe
  // stays inside the field: -5 becomes "'-5".
  std::string out = "\"'";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

void CsvWriter::Separate() {
  if (row_started_) buffer_ += ',';
  row_started_ = true;
}

void CsvWriter::Text(std::string_view text) {
  Separate();
  buffer_ += CsvField(text);
}

void CsvWriter::InertText(std::string_view text) {
  Separate();
  buffer_ += InertCsvField(text);
}

void CsvWriter::Double(double value) {
  Separate();
  // A value that is not finite still takes its place in the row, as an empty field.
  if (!std::isfinite(value)) return;
  char text[32];
  auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  buffer_.append(text, end);
}

void CsvWriter::Single(float value) {
  Separate();
  if (!std::isfinite(value)) return;
  char text[32];
  auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  buffer_.append(text, end);
}

void CsvWriter::Int(long value) {
  Separate();
  char text[24];
  auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  buffer_.append(text, end);
}

void CsvWriter::Bool(bool value) {
  Separate();
  buffer_ += value ? "true" : "false";
}

void CsvWriter::Empty() { Separate(); }

void CsvWriter::EndEveryRowWith(std::vector<std::string> header,
                                std::vector<std::string> values) {
  header_end_ = std::move(header);
  row_end_ = std::move(values);
}

void CsvWriter::EndRow() {
  // The header's fields end only the first row ended; from then on header_written_ stays true and
  // every row gets the values'.
  for (const std::string& field : header_written_ ? row_end_ : header_end_) {
    Separate();
    buffer_ += field;
  }
  header_written_ = true;
  buffer_ += "\r\n";
  row_started_ = false;
  // Drained only at a row's end, so each piece before Finish ends with a whole row.
  if (buffer_.size() >= kSize) Drain();
}

void CsvWriter::Drain() {
  if (buffer_.empty()) return;
  sink_(buffer_);
  buffer_.clear();
}

void CsvWriter::Finish() { Drain(); }

}  // namespace ballplate
