/*
 * Builds the 5 x 5 grid plate for the ballmap tests, both as in-memory nominal and measured
 * positions and as file text. Every place comes from GridX and GridY, so the nominal file lines,
 * the MEAS_POS lines and the structures all agree.
 */
#include "ballmap_fixtures.h"

#include <cstdio>

#include "test_support.h"

namespace ballplate::testing {
namespace {

using ballmap::kSphereCount;
using ballmap::MeasuredPositions;
using ballmap::NominalSpheres;

std::string Decimal(double value) {
  char text[64];
  // Five decimals, so 100 becomes "100.00000".
  std::snprintf(text, sizeof text, "%.5f", value);
  return text;
}

}  // namespace

// Columns from the remainder, rows from the quotient: sphere 7 gives (7 - 1) % 5 = 1 and (7 - 1) /
// 5 = 1, so X = Y = 100; sphere 25 lies at (400, 400).
double GridX(int sphere) { return 100.0 * ((sphere - 1) % 5); }
double GridY(int sphere) { return 100.0 * ((sphere - 1) / 5); }

NominalSpheres GridNominal() {
  NominalSpheres nominal;
  for (int i = 1; i <= kSphereCount; ++i) {
    // The arrays are indexed by sphere number, starting at 1.
    nominal.NomX[static_cast<size_t>(i)] = GridX(i);
    nominal.NomY[static_cast<size_t>(i)] = GridY(i);
  }
  // Only the X extremes are set; they are the first and last grid columns.
  nominal.NomXMin = 0;
  nominal.NomXMax = 400;
  return nominal;
}

MeasuredPositions GridMeasured(double form) {
  MeasuredPositions measured;
  for (int i = 1; i <= kSphereCount; ++i) {
    measured.MeasX[static_cast<size_t>(i)] = GridX(i);
    measured.MeasY[static_cast<size_t>(i)] = GridY(i);
    measured.MeasForm[static_cast<size_t>(i)] = form;
  }
  return measured;
}

std::string NominalFileText(const std::vector<std::string>& sphere_lines) {
  // Nine header lines before the spheres; Crlf ends every line, the last included, with CR LF.
  std::vector<std::string> lines{"KUGELPLATTE;25", "", "TEMPERATUR;20.0", "EINHEIT;MM", "", "",
                                 "", "", "NR;X;Y;Z"};
  lines.insert(lines.end(), sphere_lines.begin(), sphere_lines.end());
  return Crlf(lines);
}

std::vector<std::string> GridSphereLines() {
  std::vector<std::string> lines;
  for (int i = 1; i <= kSphereCount; ++i) {
    lines.push_back(std::to_string(i) + ";" + Decimal(GridX(i)) + ";" + Decimal(GridY(i)) +
                    ";0.00000");
  }
  return lines;
}

std::vector<std::string> MeasPosLines(const MeasuredPositions& measured) {
  std::vector<std::string> lines;
  for (int i = 1; i <= kSphereCount; ++i) {
    const auto k = static_cast<size_t>(i);
    lines.push_back(Decimal(measured.MeasX[k]) + ";" + Decimal(measured.MeasY[k]) + ";0.00000;" +
                    Decimal(measured.MeasForm[k]));
  }
  return lines;
}

}  // namespace ballplate::testing
