// What a program's steps found, as the outputs besides the bitmap read it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "canvas.h"
#include "csv_writer.h"
#include "decision_rule.h"
#include "history_store.h"
#include "json_writer.h"

namespace ballplate {

// Each program keeps the values its steps returned in a type of its own that
// implements this; the outputs read it once the steps are over, also after a
// failure, and then show what was found before it. An output that is not
// asked for is not made.
class RunResults {
 public:
  virtual ~RunResults() = default;
  // Writes the value of the JSON's "results": one object; {} by default.
  virtual void WriteJson(JsonWriter& json) const {
    json.StartObject();
    json.EndObject();
  }
  // Writes the CSV: the header row and a row per result found; by default
  // nothing (an empty file).
  virtual void WriteCsv(CsvWriter& /*csv*/) const {}
  // The lines of --summary (largest deviation, pairs outside the limit).
  virtual std::vector<std::string> Summary() const { return {}; }
  // A second page of the program's own (ballmap's geometry page), written to
  // --geometry-page when it was drawn; null otherwise.
  virtual const Canvas* SecondPage() const { return nullptr; }
  // The check's verdict by the decision rule, when the run got that far and
  // its limits were usable.
  virtual std::optional<Decision> Verdict() const { return std::nullopt; }
  // Fills a successful run's record for the history: the figures and the
  // streams of sphere or pair rows. By default neither.
  virtual void FillHistory(history::CheckRecord& /*record*/) const {}
};

}  // namespace ballplate
