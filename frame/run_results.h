// The results that a program's steps hand to the outputs besides the bitmap.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "canvas.h"
#include "csv_writer.h"
#include "history_store.h"
#include "json_writer.h"

namespace ballplate {

// The steps set the writers once, at their start, over data that they fill
// in as they go (and that lives as long as the writers), so that the
// outputs show the results computed so far, also after a failure.
struct RunResults {
  // Writes the value of the JSON's "results": one object. Unset: {}.
  std::function<void(JsonWriter&)> write_json;
  // Writes the CSV: the header row and a row per result computed so far.
  // Unset: an empty file.
  std::function<void(CsvWriter&)> write_csv;
  // Lines of --summary (largest deviation, pairs outside the limit).
  std::vector<std::string> summary;
  // A second page of the program's own (ballmap's geometry page), written
  // to --geometry-page when it was drawn.
  std::optional<Canvas> second_page;
  // Fills a successful run's record for the history: the figures and the
  // streams of sphere or pair rows, from the data the steps keep. Unset: the
  // record has neither.
  std::function<void(history::CheckRecord&)> fill_history;
};

}  // namespace ballplate
