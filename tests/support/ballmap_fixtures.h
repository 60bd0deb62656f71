// Small plates for the ballmap tests: the 5 x 5 grid of 100 mm pitch from
// (0, 0) to (400, 400), sphere 1 at the origin, rows of five with Y growing.
#pragma once

#include <string>
#include <vector>

#include "measured_positions.h"
#include "nominal_spheres.h"

namespace ballplate::testing {

// Plate X and Y of sphere i (1 to 25) on the grid.
double GridX(int sphere);
double GridY(int sphere);

ballmap::NominalSpheres GridNominal();
// Measured exactly at the nominal places, every form value `form` mm.
ballmap::MeasuredPositions GridMeasured(double form = 0.001);

// A nominal sphere file: 9 header lines, then the given sphere lines.
std::string NominalFileText(const std::vector<std::string>& sphere_lines);
// The sphere lines "i;X;Y;0" of the grid.
std::vector<std::string> GridSphereLines();
// MEAS_POS.txt lines "X;Y;0;FORM" of the measured values.
std::vector<std::string> MeasPosLines(const ballmap::MeasuredPositions& measured);

}  // namespace ballplate::testing
