// The plate's temperature: measured lengths and positions are taken back to
// 20 °C, the temperature a plate's nominal values hold at, with the plate's
// expansion coefficient: L20 = L (1 - alpha (T - 20) 10^-6).
#pragma once

#include <optional>

#include "json_writer.h"
#include "run_options.h"

namespace ballplate {

struct PlateTemperature {
  double temperature_c = 20;
  double cte_um_per_m_k = 0;  // alpha, µm/(m·K)
  // The factor a measured length is multiplied with.
  double Factor() const { return 1 - cte_um_per_m_k * (temperature_c - 20) * 1e-6; }
};

// With --plate-temperature and --plate-cte both, the correction; else none.
std::optional<PlateTemperature> PlateTemperatureOf(const RunOptions& options);

// The JSON's "temperature": null without a correction, else
// {"cte_um_per_m_k", "factor", "plate_temperature_c", "reference_c": 20}.
void WriteTemperature(JsonWriter& json, const std::optional<PlateTemperature>& temperature);

}  // namespace ballplate
