// What Ballmap's steps hand on to each other during a run.
#pragma once

#include <numbers>

#include "error_analysis.h"
#include "measured_positions.h"
#include "nominal_spheres.h"
#include "sphere_map_plot.h"

namespace ballplate::ballmap {

struct BallmapState {
  float PiValue = std::numbers::pi_v<float>;  // pi in single precision
  NominalSpheres nominal;                     // ReadNom
  SphereMap map;                              // PlotSpheres
  MeasuredPositions measured;                 // ReadMeasData
  ErrorAnalysis analysis;                     // ComputeDev
};

// How far a run got: each stage's values are in the state once it is done.
enum class BallmapStage { kNone, kNominal, kMeasured, kAnalysed };

}  // namespace ballplate::ballmap
