// The sphere form chart "KUGELFORM" above sphere 21 of the map.
#pragma once

#include "canvas.h"
#include "error_analysis.h"
#include "measured_positions.h"
#include "nominal_spheres.h"
#include "sphere_map_plot.h"

namespace ballplate::ballmap {


inline constexpr Color kBarRed{200, 0, 0};

// Micrometres of form that one report centimetre of the axis stands for: the
// smallest of 0.25, 0.5, 0.75, 1, 2, 5, 10, 20, 50, ... whose top axis value
// (3.2 x the scale) is not below the largest form value. Raises EvalError for
// a form value beyond every scale (about 1.6e308 µm).
double FormUmPerCm(double meas_form_max_um);

// The chart's origin: the left end of its baseline, 5 mm left of and 22 mm
// above sphere 21's place on the map.
Point FormOrigin(const SphereMap& map, const NominalSpheres& nominal);

// Draws the axes, ticks, one red bar per sphere (its form value high, below
// the baseline when negative), the sphere numbers, the unit "[µm]", the title,
// the scale caption in red and the four axis values.
void DrawFormChart(Canvas& canvas, const SphereMap& map, const NominalSpheres& nominal,
                   const MeasuredPositions& measured, const ErrorAnalysis& analysis,
                   double sheet_factor, char decimal_mark);

}  // namespace ballplate::ballmap
