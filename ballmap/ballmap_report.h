// Ballmap's report: its page, the state its steps share and their order.
#pragma once

#include <numbers>

#include "error_analysis.h"
#include "evaluation_run.h"
#include "measured_positions.h"
#include "nominal_spheres.h"
#include "sphere_map_plot.h"

namespace ballplate {

const ReportLayout& BallmapLayout();

// What Ballmap's steps hand on to each other during a run.
struct BallmapState {
  float PiValue = std::numbers::pi_v<float>;  // pi in single precision
  NominalSpheres nominal;                     // ReadNom
  SphereMap map;                              // PlotSpheres
  MeasuredPositions measured;                 // ReadMeasData
  ErrorAnalysis analysis;                     // ComputeDev
};

// The steps of a Ballmap run, in order; the last one saves the report.
void RunBallmapSteps(Evaluation& evaluation);

}  // namespace ballplate
