// The nominal sphere file: the nominal centres of the plate's spheres.
#pragma once

#include <string>
#include <string_view>

#include "decimal_separator.h"
#include "sphere_arrays.h"

namespace ballplate::ballmap {


struct NominalSpheres {
  SphereValues NomX{};  // mm
  SphereValues NomY{};  // mm
  // Smallest and largest nominal X, seeded with 100 and 0: NomXMin is never
  // above 100, NomXMax never below 0.
  double NomXMin = 100;
  double NomXMax = 0;
  int spheres_given = 0;  // sphere lines in the file
};

// Parses the file's text: 9 header lines (lines 1 and 3 with at least two
// fields), then one line "number;X;Y[;...]" per sphere, at most 25. Fewer
// sphere lines leave the other spheres at 0. Raises EvalError naming `name`,
// the line and the field.
NominalSpheres ParseNominalSpheres(std::string_view name, std::string_view text,
                                   const DecimalSeparator& separator);

// The file that line 16 of VAR.txt names: the name as written (Windows-1252,
// given here as UTF-8) followed by ".TXT".
std::string NominalFileName(std::string_view nom_file_name);

}  // namespace ballplate::ballmap
