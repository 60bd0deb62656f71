// The plate geometry fit: how the plate lay (shift, rotation) told apart
// from the machine's errors across the plane (scale error of X and of Y,
// squareness error between X and Y) and the local errors left after both.
//
// The model
// ---------
// Each fitted sphere i has a nominal centre (NomX, NomY) and a measured centre
// (MeasX, MeasY), in mm, in the plate's X/Y with Y up. Let (cx, cy) be the
// centroid of the fitted nominal centres and x = NomX - cx, y = NomY - cy.
// The six-parameter model reads
//
//   (MeasX, MeasY) = (cx + tx, cy + ty) + S K R (x, y)
//
//   S = | 1+sx   0   |   K = | 1  g |   R = | cos r  -sin r |
//       |  0    1+sy |       | 0  1 |       | sin r   cos r |
//
// and, to first order in the small parameters,
//
//   MeasX = NomX + tx + sx x + (g - r) y
//   MeasY = NomY + ty + r x  + sy y
//
// with
//   tx, ty  the plate's shift: the fitted measured place of its nominal
//           centroid less the nominal one, which is the mean of MeasX - NomX
//           and of MeasY - NomY (mm, also given in µm);
//   r       the plate's rotation, counter-clockwise positive: the angle from
//           the machine's X axis to the plate's X direction (µrad, also
//           given in arcseconds);
//   sx      the scale error of X, positive when the machine reads long in X:
//           a distance of L along X reads L (1 + sx) (µm/m, 1e-6);
//   sy      the scale error of Y, positive when the machine reads long in Y
//           (µm/m);
//   g       the squareness error, positive when the angle between the
//           machine's +X and +Y axes is larger than 90 degrees (it is
//           90 degrees + atan g). Such a machine reads a right angle of the
//           plate as smaller than 90 degrees: a sphere above the centroid is
//           read displaced towards +X (µrad, also given in arcseconds).
// The machine's X axis is the reference of the angles: the squareness error
// is put on the Y axis, and the rotation is the plate's angle to X. Angles
// in µrad (1e-6 rad) are also given in arcseconds: 1 µrad = 0.206265".
// All four are positive as drawn: +X to the right, +Y up, counter-clockwise
// positive.
//
// Every fitted map that keeps the plate's orientation (not mirrored, not
// flat) has exactly one such set of parameters, so the fit is linear: it
// finds the affine map (MeasX, MeasY) = (cx + tx, cy + ty) + M (x, y) of
// least squares by Householder reflections on the centred coordinates and
// splits M into S K R. A plate rotated by a few mrad therefore shows no
// scale error of its cos r - 1.
//
// Uncertainties: the residual of sphere i is its measured centre less the
// fitted one, RSS the sum of the squared residual lengths over the n fitted
// spheres, and s^2 = RSS / (2n - 6). The standard uncertainty of each
// parameter is the square root of s^2 times its diagonal element of (J'J)^-1,
// J the derivative of the model's 2n coordinates by (tx, ty, sx, sy, g, r)
// at the fitted values; it is computed as the covariance s^2 N^-1 of the
// affine map's six entries carried through the first derivatives of the
// split into S K R, which is the same. The shift is uncorrelated with the
// other five parameters: its uncertainty is s / sqrt(n).
//
// The residual RMS is the root mean square of the residual vectors'
// lengths, sqrt(RSS / n); s is the standard deviation of one coordinate,
// so the RMS is sqrt((2n - 6) / n) s (1.33 s for 25 spheres).
//
// The rigid fit, shift and rotation alone, takes S = K = identity and fits
// (MeasX, MeasY) = (cx + tx, cy + ty) + R (x, y) by least squares (exact in
// closed form for any angle); its residuals keep the machine's scale and
// squareness errors with the local ones. On a square plate its rotation is
// about r - g / 2, half-way between the angles of the plate's X and Y
// directions as the machine reads them.
//
// Data the fit refuses, each with a message that names the cause: fewer than
// 4 spheres, a value that is not a finite number, nominal centres at fewer
// than 4 distinct places, on one line (their spread across it below 1e-6 of
// their spread along it) or too close together for their squares, results
// that overflow, and a measured plate that is a mirror image of the nominal
// one or flat (a fitted scale factor 1 + sx or 1 + sy of 1e-9 or less).
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "measured_positions.h"
#include "nominal_spheres.h"
#include "sphere_arrays.h"

namespace ballplate::ballmap {

// 1 µrad in arcseconds: 0.000001 x 180 x 3600 / pi.
inline constexpr double kArcsecondsPerMicroradian = 0.20626480624709636;

// A fitted parameter and its standard uncertainty, both in the same unit.
struct FitParameter {
  double value = 0;
  double uncertainty = 0;
};

// Whether the parameter differs from zero beyond its expanded uncertainty
// (k = 2): |value| >= 2 u. One that does not is "not significant (k = 2)":
// the data do not tell it from no error at all.
bool IsSignificant(const FitParameter& parameter);

// The same parameter in another unit: both numbers times `factor`.
FitParameter Scaled(const FitParameter& parameter, double factor);
// A parameter in µrad as arcseconds.
FitParameter InArcseconds(const FitParameter& microradians);
// A parameter in mm as µm.
FitParameter InMicrometres(const FitParameter& millimetres);

// A sphere's residual: its measured centre less the fitted one.
struct SphereResidual {
  int sphere = 0;        // 1 to 25
  double dx_mm = 0;      // in X
  double dy_mm = 0;      // in Y
  double length_mm = 0;  // length of the vector (dx, dy)
};

struct FitResiduals {
  std::vector<SphereResidual> spheres;  // one per fitted sphere, in sphere order
  double rms_mm = 0;                    // sqrt(sum of length^2 / n)
  double largest_mm = 0;                // the longest residual
  int largest_sphere = 0;               // its sphere (the first of equal ones)
};

// Shift and rotation alone.
struct RigidFit {
  double shift_x_mm = 0, shift_y_mm = 0;
  double rotation_urad = 0;
  FitResiduals residuals;
};

struct GeometryFit {
  int sphere_count = 0;        // n, the spheres 1 to n fitted
  int degrees_of_freedom = 0;  // 2n - 6
  double centroid_x_mm = 0;    // the nominal centroid (cx, cy)
  double centroid_y_mm = 0;
  FitParameter shift_x_mm, shift_y_mm;              // tx, ty
  FitParameter scale_x_um_per_m, scale_y_um_per_m;  // sx, sy
  FitParameter squareness_urad;                     // g
  FitParameter rotation_urad;                       // r
  double residual_sd_mm = 0;                        // s = sqrt(RSS / (2n - 6))
  FitResiduals residuals;                           // after the six-parameter fit
  RigidFit rigid;                                   // shift and rotation alone
};

// Why the data cannot be fitted, as one sentence for the user.
struct GeometryFitRefusal {
  std::string message;
};

using GeometryFitOutcome = std::variant<GeometryFit, GeometryFitRefusal>;

// Fits spheres 1 to `sphere_count`; the slots beyond are not read. A folder
// may give fewer lines than 25: the caller passes the number of spheres that
// both files give, since a slot that no line filled holds 0 and would count
// as a sphere at (0, 0). Data that cannot be fitted give a refusal, not an
// EvalError: the run goes on without the fit.
GeometryFitOutcome FitPlateGeometry(const NominalSpheres& nominal,
                                    const MeasuredPositions& measured,
                                    int sphere_count = kSphereCount);

// The value with its sign and `decimals` places, `decimal_mark` as the mark:
// "+2.1", "-0.8"; a value that rounds to zero has no sign ("0.0").
std::string SignedFixedText(double value, int decimals, char decimal_mark);
// The same without a "+" ("0.3").
std::string FixedText(double value, int decimals, char decimal_mark);

// The fit in four lines of text (the first two shown here on two lines
// each):
//   scale X +2.1 µm/m ± 0.3, scale Y -0.8 µm/m ± 0.3,
//     squareness +4.2 µrad ± 0.6 (+0.87 arcsec ± 0.12)
//   plate shift X +1.23 µm ± 0.31, shift Y -0.45 µm ± 0.31,
//     rotation +12.3 µrad ± 0.4 (+2.54 arcsec ± 0.09)
//   residuals after the six-parameter fit: RMS 1.42 µm, largest 3.05 µm at sphere 17
//   residuals after shift and rotation alone: RMS 2.01 µm, largest 4.10 µm at sphere 5
// µm with 2 decimals, µm/m and µrad with 1, arcseconds with 2; "±" is
// followed by the standard uncertainty.
std::vector<std::string> GeometrySummary(const GeometryFit& fit, char decimal_mark);

}  // namespace ballplate::ballmap
