// The plate geometry page: the plate's nominal grid with every sphere's
// residual vector after the six-parameter fit, magnified, and the fitted
// parameters as a table.
#pragma once

#include <string_view>

#include "canvas.h"
#include "geometry_fit.h"
#include "nominal_spheres.h"
#include "page_bands.h"
#include "text_metrics.h"

namespace ballplate::ballmap {

// The page: A4 portrait, in mm.
inline constexpr double kGeometryPageWidth = 210;
inline constexpr double kGeometryPageHeight = 297;

inline constexpr Color kGeometryGridGrey{170, 170, 170};
inline constexpr Color kGeometryPointBlue{0, 0, 200};
inline constexpr Color kGeometryResidualRed{200, 0, 0};

// The square of the page that the plate is drawn in (mm from the top left):
// the nominal centres span at most kGeometryPlotSize - 2 kGeometryPlotMargin
// of it, centred, at the same scale in X and Y; the margin leaves room for
// the longest vector (1.5 cm) and the sphere numbers.
inline constexpr double kGeometryPlotLeft = 45;
inline constexpr double kGeometryPlotTop = 46;
inline constexpr double kGeometryPlotSize = 120;
inline constexpr double kGeometryPlotMargin = 20;

// Micrometres of residual that one centimetre of vector stands for: the
// smallest value of the series 1, 2, 5 times a power of ten at which the
// largest residual is drawn 1.5 cm long at most; 1 when all residuals are 0.
double ResidualUmPerCm(double largest_um);

// The text that marks a parameter of the table that is not significant
// (IsSignificant).
inline constexpr const char* kNotSignificant = "not significant (k = 2)";

// Draws the page on `canvas`, which must be at least kGeometryPageWidth x
// kGeometryPageHeight mm (std::invalid_argument otherwise), in this order:
// the title, the check's identity (`identity`, as on the annotated page) and
// the line below it, the fit's description; the plot's frame, the nominal
// grid (neighbours in the rows of five joined, grey), a ring at every nominal
// centre (blue), the residual vectors from the nominal centres with their
// arrowheads (red, magnified ResidualUmPerCm), the sphere numbers
// (diagonally beside the centre, away from the vector), the X and Y arrows
// of the plate; the scale bar with its caption "1 cm = N µm";
// the table of parameters (name, value, standard uncertainty, unit, and
// kNotSignificant where it applies); the residual lines of both fits; the
// model and its signs; what a compensation of the machine would take: the
// corrections of the scales and the squareness (each error with its sign
// reversed, the scales also as a factor) and how they are applied. Numbers
// carry `decimal_mark`.
void DrawGeometryPage(Canvas& canvas, const NominalSpheres& nominal, const GeometryFit& fit,
                      const PageHeader& identity, char decimal_mark);

}  // namespace ballplate::ballmap
