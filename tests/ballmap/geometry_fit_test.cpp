#include "geometry_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ballmap_fixtures.h"
#include "measured_positions.h"
#include "nominal_spheres.h"
#include "test_support.h"

namespace ballplate::ballmap {
namespace {

using testing::GridMeasured;
using testing::GridNominal;

const DecimalSeparator kPoint = DecimalSeparatorFor(".");

// The parameters a synthetic plate is built from, in the fit's units.
struct Truth {
  double tx_um = 0, ty_um = 0;
  double sx = 0, sy = 0;  // µm/m
  double g = 0, r = 0;    // µrad
};

// A normal random number generator that gives the same numbers everywhere:
// splitmix64 and the Box-Muller transform.
class Noise {
 public:
  explicit Noise(uint64_t seed) : state_(seed) {}
  double Normal() {
    const double u1 = Uniform(), u2 = Uniform();
    return std::sqrt(-2 * std::log(u1)) * std::cos(2 * std::numbers::pi * u2);
  }

 private:
  double Uniform() {  // in (0, 1)
    state_ += 0x9E3779B97F4A7C15ull;
    uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return (static_cast<double>(z >> 11) + 0.5) / 9007199254740992.0;
  }
  uint64_t state_;
};

// The measured centres of spheres 1 to `count` of `nominal` by the model
// MeasXY = c + t + S K R (NomXY - c), c the nominal centroid, plus normal
// noise of `noise_mm` per coordinate. The deviation S K R - I is formed
// without subtracting 1 from a sum that holds it.
MeasuredPositions Synthetic(const NominalSpheres& nominal, const Truth& truth, double noise_mm = 0,
                            uint64_t seed = 1, int count = kSphereCount) {
  double cx = 0, cy = 0;
  for (int i = 1; i <= count; ++i) {
    cx += nominal.NomX[static_cast<size_t>(i)];
    cy += nominal.NomY[static_cast<size_t>(i)];
  }
  cx /= count;
  cy /= count;
  const double sx = truth.sx * 1e-6, sy = truth.sy * 1e-6;
  const double g = truth.g * 1e-6, r = truth.r * 1e-6;
  const double cos_minus_1 = -2 * std::sin(r / 2) * std::sin(r / 2);
  const double e11 = (1 + sx) * (cos_minus_1 + g * std::sin(r)) + sx;
  const double e12 = (1 + sx) * (g * std::cos(r) - std::sin(r));
  const double e21 = (1 + sy) * std::sin(r);
  const double e22 = (1 + sy) * cos_minus_1 + sy;
  Noise noise(seed);
  MeasuredPositions measured = GridMeasured();
  for (int i = 1; i <= count; ++i) {
    const auto k = static_cast<size_t>(i);
    const double x = nominal.NomX[k] - cx, y = nominal.NomY[k] - cy;
    const double dx = truth.tx_um / 1000 + e11 * x + e12 * y + noise_mm * noise.Normal();
    const double dy = truth.ty_um / 1000 + e21 * x + e22 * y + noise_mm * noise.Normal();
    measured.MeasX[k] = nominal.NomX[k] + dx;
    measured.MeasY[k] = nominal.NomY[k] + dy;
  }
  return measured;
}

GeometryFit FitOf(const NominalSpheres& nominal, const MeasuredPositions& measured,
                  int count = kSphereCount) {
  GeometryFitOutcome outcome = FitPlateGeometry(nominal, measured, count);
  if (const auto* refusal = std::get_if<GeometryFitRefusal>(&outcome)) {
    ADD_FAILURE() << "refused: " << refusal->message;
    return {};
  }
  return std::get<GeometryFit>(outcome);
}

std::string RefusalOf(const NominalSpheres& nominal, const MeasuredPositions& measured,
                      int count = kSphereCount) {
  GeometryFitOutcome outcome = FitPlateGeometry(nominal, measured, count);
  if (const auto* refusal = std::get_if<GeometryFitRefusal>(&outcome)) return refusal->message;
  ADD_FAILURE() << "fitted, not refused";
  return "";
}

// The fixtures' grid with nominal values that are not round, as a real
// plate's calibration gives them: each centre off the grid by a few µm.
NominalSpheres CalibratedGrid() {
  NominalSpheres nominal = GridNominal();
  for (int i = 1; i <= kSphereCount; ++i) {
    const auto k = static_cast<size_t>(i);
    nominal.NomX[k] += 0.00137 * std::sin(1.3 * i);
    nominal.NomY[k] -= 0.00211 * std::cos(0.7 * i);
  }
  return nominal;
}

struct TruthCase {
  const char* name;
  Truth truth;
};

const TruthCase kTruths[] = {
    {"none", {}},
    {"shift X", {.tx_um = 3.5}},
    {"shift Y", {.ty_um = -2.25}},
    {"large shift", {.tx_um = 5123.4, .ty_um = -812.5}},
    {"scale X", {.sx = 4.7}},
    {"scale Y", {.sy = -3.2}},
    {"squareness", {.g = 6.1}},
    {"rotation", {.r = -2.9}},
    {"rotation 3 mrad", {.r = 3000}},
    {"all", {.tx_um = 1.2, .ty_um = -0.7, .sx = 2.1, .sy = -0.8, .g = 4.2, .r = 12.5}},
    {"all, rotated +3 mrad",
     {.tx_um = 1.2, .ty_um = -0.7, .sx = 2.1, .sy = -0.8, .g = 4.2, .r = 3012.5}},
    {"all, rotated -4.5 mrad",
     {.tx_um = -40, .ty_um = 25, .sx = -7.5, .sy = 11, .g = -9.3, .r = -4500}},
    {"large errors", {.tx_um = 10, .ty_um = 20, .sx = 150, .sy = -220, .g = 300, .r = 2000}},
};

void ExpectRecovered(const GeometryFit& fit, const Truth& truth, double tolerance) {
  EXPECT_NEAR(1000 * fit.shift_x_mm.value, truth.tx_um, tolerance);
  EXPECT_NEAR(1000 * fit.shift_y_mm.value, truth.ty_um, tolerance);
  EXPECT_NEAR(fit.scale_x_um_per_m.value, truth.sx, tolerance);
  EXPECT_NEAR(fit.scale_y_um_per_m.value, truth.sy, tolerance);
  EXPECT_NEAR(fit.squareness_urad.value, truth.g, tolerance);
  EXPECT_NEAR(fit.rotation_urad.value, truth.r, tolerance);
}

TEST(FitPlateGeometry, RecoversTheParametersOfASyntheticPlate) {
  const struct {
    const char* name;
    NominalSpheres nominal;
  } plates[] = {{"grid", GridNominal()}, {"calibrated grid", CalibratedGrid()}};
  for (const auto& plate : plates) {
    for (const TruthCase& c : kTruths) {
      SCOPED_TRACE(std::string(plate.name) + ", " + c.name);
      const GeometryFit fit = FitOf(plate.nominal, Synthetic(plate.nominal, c.truth));
      // µm, µm/m and µrad.
      ExpectRecovered(fit, c.truth, 1e-9);
      EXPECT_LT(fit.residuals.largest_mm, 1e-12);
      EXPECT_LT(fit.residual_sd_mm, 1e-12);
      EXPECT_EQ(fit.sphere_count, 25);
      EXPECT_EQ(fit.degrees_of_freedom, 44);
    }
  }
}

TEST(FitPlateGeometry, CentroidIsTheNominalOne) {
  const GeometryFit fit = FitOf(CalibratedGrid(), Synthetic(CalibratedGrid(), kTruths[9].truth));
  double cx = 0, cy = 0;
  for (int i = 1; i <= kSphereCount; ++i) {
    cx += CalibratedGrid().NomX[static_cast<size_t>(i)];
    cy += CalibratedGrid().NomY[static_cast<size_t>(i)];
  }
  EXPECT_NEAR(fit.centroid_x_mm, cx / 25, 1e-12);
  EXPECT_NEAR(fit.centroid_y_mm, cy / 25, 1e-12);
}

// With noise of 0.3 µm per coordinate on the 5 x 5 grid of 100 mm pitch
// (sum of the centred x^2 = 500000 mm^2): u(sx) = u(sy) = u(r) = 0.3 µm /
// sqrt(500000 mm^2) = 0.424 µm/m (µrad), u(g) = sqrt(2) of that, u(shift) =
// 0.3 µm / sqrt(25) = 0.06 µm; s estimates the 0.3 µm.
TEST(FitPlateGeometry, NoiseStaysWithinTheUncertainties) {
  const double sigma_mm = 0.0003;
  const double u_line = 0.3 / std::sqrt(500000.0) * 1000;
  uint64_t seed = 7;
  for (const TruthCase& c : kTruths) {
    SCOPED_TRACE(c.name);
    const GeometryFit fit =
        FitOf(GridNominal(), Synthetic(GridNominal(), c.truth, sigma_mm, ++seed));
    const struct {
      const char* name;
      FitParameter fitted;
      double truth, expected_u;
    } parameters[] = {
        {"tx", InMicrometres(fit.shift_x_mm), c.truth.tx_um, 0.06},
        {"ty", InMicrometres(fit.shift_y_mm), c.truth.ty_um, 0.06},
        {"sx", fit.scale_x_um_per_m, c.truth.sx, u_line},
        {"sy", fit.scale_y_um_per_m, c.truth.sy, u_line},
        {"g", fit.squareness_urad, c.truth.g, std::sqrt(2.0) * u_line},
        {"r", fit.rotation_urad, c.truth.r, u_line},
    };
    for (const auto& p : parameters) {
      SCOPED_TRACE(p.name);
      EXPECT_LE(std::abs(p.fitted.value - p.truth), 3 * p.fitted.uncertainty);
      EXPECT_GT(p.fitted.uncertainty, 0.75 * p.expected_u);
      EXPECT_LT(p.fitted.uncertainty, 1.25 * p.expected_u);
    }
    EXPECT_GT(fit.residual_sd_mm, 0.75 * sigma_mm);
    EXPECT_LT(fit.residual_sd_mm, 1.25 * sigma_mm);
    // RSS = s^2 (2n - 6) = RMS^2 n.
    EXPECT_NEAR(fit.residuals.rms_mm, fit.residual_sd_mm * std::sqrt(44.0 / 25), 1e-15);
  }
}

// The uncertainties agree with the scatter of the parameters over many
// noisy plates, also on a plate whose coordinates are correlated (spheres
// 1 to 13: two rows and three) and turned by 5 mrad.
TEST(FitPlateGeometry, UncertaintiesMatchTheScatterOfRepeatedFits) {
  const Truth truth{.tx_um = 2, .ty_um = -1, .sx = 3, .sy = -2, .g = 5, .r = 5000};
  const int count = 13;
  const int runs = 600;
  double sum[6] = {}, sum_squares[6] = {}, u_squares[6] = {};
  for (int run = 0; run < runs; ++run) {
    const GeometryFit fit = FitOf(
        GridNominal(),
        Synthetic(GridNominal(), truth, 0.0005, 1000 + static_cast<uint64_t>(run), count), count);
    const FitParameter p[6] = {InMicrometres(fit.shift_x_mm), InMicrometres(fit.shift_y_mm),
                               fit.scale_x_um_per_m,          fit.scale_y_um_per_m,
                               fit.squareness_urad,           fit.rotation_urad};
    for (int k = 0; k < 6; ++k) {
      sum[k] += p[k].value;
      sum_squares[k] += p[k].value * p[k].value;
      u_squares[k] += p[k].uncertainty * p[k].uncertainty;
    }
  }
  const char* names[6] = {"tx", "ty", "sx", "sy", "g", "r"};
  const double truths[6] = {truth.tx_um, truth.ty_um, truth.sx, truth.sy, truth.g, truth.r};
  for (int k = 0; k < 6; ++k) {
    SCOPED_TRACE(names[k]);
    const double mean = sum[k] / runs;
    const double scatter = std::sqrt((sum_squares[k] - runs * mean * mean) / (runs - 1));
    const double u = std::sqrt(u_squares[k] / runs);
    // 600 runs know a standard deviation to about 3 %.
    EXPECT_NEAR(scatter / u, 1, 0.12);
    EXPECT_NEAR(mean, truths[k], 4 * u / std::sqrt(runs));
  }
}

// Each convention made physical: the plate and the machine as they are,
// and the centres as the machine reads them.
TEST(FitPlateGeometry, SignsFollowTheConventions) {
  const NominalSpheres nominal = GridNominal();
  const double c = 200;  // the grid's centroid in X and Y
  struct Case {
    const char* name;
    // Machine reading of a true point (x, y), mm.
    std::function<std::pair<double, double>(double, double)> read;
    double tx_um, ty_um, sx, sy, g, r;
  } cases[] = {
      {"the machine reads long in X: 400 mm read 400.002 mm",
       [&](double x, double y) {
         return std::pair{c + (x - c) * (1 + 5e-6), y};
       },
       0, 0, 5, 0, 0, 0},
      {"the machine reads short in Y",
       [&](double x, double y) {
         return std::pair{x, c + (y - c) * (1 - 3e-6)};
       },
       0, 0, 0, -3, 0, 0},
      {"the machine's Y axis leans 10 µrad towards -X: its axes are 90° + 10 µrad apart",
       [&](double x, double y) {
         // (x, y) = X' (1, 0) + Y' (-sin a, cos a), relative to the centroid.
         const double a = 10e-6;
         const double yy = (y - c) / std::cos(a);
         return std::pair{c + (x - c) + yy * std::sin(a), c + yy};
       },
       0, 0, 0, 0, 10, 0},
      {"the machine's Y axis leans 10 µrad towards +X: its axes are 90° - 10 µrad apart",
       [&](double x, double y) {
         const double a = -10e-6;
         const double yy = (y - c) / std::cos(a);
         return std::pair{c + (x - c) + yy * std::sin(a), c + yy};
       },
       0, 0, 0, 0, -10, 0},
      {"the plate lies turned 50 µrad counter-clockwise",
       [&](double x, double y) {
         const double a = 50e-6;
         return std::pair{c + std::cos(a) * (x - c) - std::sin(a) * (y - c),
                          c + std::sin(a) * (x - c) + std::cos(a) * (y - c)};
       },
       0, 0, 0, 0, 0, 50},
      {"the plate lies 2 µm towards +X and 1 µm towards -Y",
       [&](double x, double y) {
         return std::pair{x + 0.002, y - 0.001};
       },
       2, -1, 0, 0, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    MeasuredPositions measured = GridMeasured();
    for (int i = 1; i <= kSphereCount; ++i) {
      const auto s = static_cast<size_t>(i);
      std::tie(measured.MeasX[s], measured.MeasY[s]) = k.read(nominal.NomX[s], nominal.NomY[s]);
    }
    const GeometryFit fit = FitOf(nominal, measured);
    // Second-order terms (1 / cos a - 1 = 5e-11) stay below 1e-4 in these units.
    EXPECT_NEAR(1000 * fit.shift_x_mm.value, k.tx_um, 1e-6);
    EXPECT_NEAR(1000 * fit.shift_y_mm.value, k.ty_um, 1e-6);
    EXPECT_NEAR(fit.scale_x_um_per_m.value, k.sx, 1e-4);
    EXPECT_NEAR(fit.scale_y_um_per_m.value, k.sy, 1e-4);
    EXPECT_NEAR(fit.squareness_urad.value, k.g, 1e-4);
    EXPECT_NEAR(fit.rotation_urad.value, k.r, 1e-4);
  }
}

TEST(FitPlateGeometry, SquarenessReadsASphereAboveTheCentroidTowardsPlusX) {
  // Spheres in the top row read +X, those in the bottom row -X: g > 0.
  MeasuredPositions measured = GridMeasured();
  for (int i = 1; i <= kSphereCount; ++i) {
    const auto s = static_cast<size_t>(i);
    measured.MeasX[s] += 1e-5 * (measured.MeasY[s] - 200);
  }
  const GeometryFit fit = FitOf(GridNominal(), measured);
  EXPECT_NEAR(fit.squareness_urad.value, 10, 1e-9);
  EXPECT_NEAR(fit.rotation_urad.value, 0, 1e-9);
}

TEST(FitPlateGeometry, ResidualsAreTheMeasuredLessTheFittedCentres) {
  // A plate with scale and rotation, and sphere 17 off by (3, -4) µm.
  const Truth truth{.sx = 5, .g = -3, .r = 2000};
  MeasuredPositions measured = Synthetic(GridNominal(), truth);
  measured.MeasX[17] += 0.003;
  measured.MeasY[17] -= 0.004;
  const GeometryFit fit = FitOf(GridNominal(), measured);

  ASSERT_EQ(fit.residuals.spheres.size(), 25u);
  double sum_x = 0, sum_y = 0, sum_squares = 0;
  for (size_t k = 0; k < 25; ++k) {
    const SphereResidual& r = fit.residuals.spheres[k];
    EXPECT_EQ(r.sphere, static_cast<int>(k) + 1);
    EXPECT_NEAR(r.length_mm, std::hypot(r.dx_mm, r.dy_mm), 1e-18);
    sum_x += r.dx_mm;
    sum_y += r.dy_mm;
    sum_squares += r.length_mm * r.length_mm;
  }
  // Least squares with a shift: the residuals sum to zero.
  EXPECT_NEAR(sum_x, 0, 1e-15);
  EXPECT_NEAR(sum_y, 0, 1e-15);
  EXPECT_NEAR(fit.residuals.rms_mm, std::sqrt(sum_squares / 25), 1e-18);
  EXPECT_EQ(fit.residuals.largest_sphere, 17);
  // The fit takes its share of sphere 17's offset: its leverage on the grid
  // is 1/25 + 100^2/500000 + 100^2/500000 = 0.08 (it lies at (-100, 100)
  // from the centroid), so 0.92 of the offset is left.
  const SphereResidual& r17 = fit.residuals.spheres[16];
  EXPECT_EQ(fit.residuals.largest_mm, r17.length_mm);
  EXPECT_NEAR(r17.dx_mm, 0.92 * 0.003, 1e-13);
  EXPECT_NEAR(r17.dy_mm, 0.92 * -0.004, 1e-13);
  // Sphere 13 at the centroid: only the shift's share, 1/25 of the offset.
  EXPECT_NEAR(fit.residuals.spheres[12].dx_mm, -0.003 / 25, 1e-13);
  EXPECT_NEAR(fit.residuals.spheres[12].dy_mm, 0.004 / 25, 1e-13);

  // The rigid fit keeps the scale error in its residuals: spheres at the
  // left and right edges are read outwards. Its rotation is r - g / 2 on
  // the square grid, and sphere 17 adds (x ey - y ex) / sum(x^2 + y^2) =
  // (-100 x -0.004 - 100 x 0.003) / 1000000 = 0.1 µrad.
  EXPECT_NEAR(fit.rigid.rotation_urad, 2000 + 1.5 + 0.1, 0.05);
  EXPECT_GT(fit.rigid.residuals.rms_mm, fit.residuals.rms_mm);
  EXPECT_LT(fit.rigid.residuals.spheres[0].dx_mm, -0.0005);  // sphere 1, x = 0
  EXPECT_GT(fit.rigid.residuals.spheres[4].dx_mm, 0.0005);   // sphere 5, x = 400
}

TEST(FitPlateGeometry, RigidFitOfAPlateThatOnlyMoved) {
  const struct {
    const char* name;
    Truth truth;
  } cases[] = {
      {"at rest", {}},
      {"shifted and turned 4 mrad", {.tx_um = 12.5, .ty_um = -3, .r = 4000}},
      {"turned -50 mrad", {.r = -50000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const GeometryFit fit = FitOf(CalibratedGrid(), Synthetic(CalibratedGrid(), c.truth));
    EXPECT_NEAR(1000 * fit.rigid.shift_x_mm, c.truth.tx_um, 1e-9);
    EXPECT_NEAR(1000 * fit.rigid.shift_y_mm, c.truth.ty_um, 1e-9);
    EXPECT_NEAR(fit.rigid.rotation_urad, c.truth.r, 1e-9);
    EXPECT_LT(fit.rigid.residuals.largest_mm, 1e-12);
    ExpectRecovered(fit, c.truth, 1e-9);
  }
}

TEST(FitPlateGeometry, RigidResidualsOfAScaleErrorAlone) {
  // Read 10 µm/m long in X and Y: no rotation, and each rigid residual is
  // 1e-5 times the sphere's place from the centroid (to the rounding of the
  // measured coordinates, 1e-13 mm).
  const GeometryFit fit = FitOf(GridNominal(), Synthetic(GridNominal(), {.sx = 10, .sy = 10}));
  EXPECT_NEAR(fit.rigid.rotation_urad, 0, 1e-9);
  for (const SphereResidual& r : fit.rigid.residuals.spheres) {
    SCOPED_TRACE(r.sphere);
    EXPECT_NEAR(r.dx_mm, 1e-5 * (testing::GridX(r.sphere) - 200), 1e-13);
    EXPECT_NEAR(r.dy_mm, 1e-5 * (testing::GridY(r.sphere) - 200), 1e-13);
  }
  // The corners are 200 sqrt(2) mm out: 2.83 µm; RMS over the grid:
  // sqrt(2 x 500000 / 25) mm x 1e-5 = 2 µm.
  EXPECT_NEAR(fit.rigid.residuals.largest_mm, 0.002 * std::sqrt(2.0), 1e-13);
  EXPECT_NEAR(fit.rigid.residuals.rms_mm, 0.002, 1e-13);
}

TEST(FitPlateGeometry, FitsOnlyTheSpheresItIsGiven) {
  // Spheres 1 to 12 measured; the slots beyond hold 0 and even a NaN.
  const Truth truth{.tx_um = 1, .sx = 3, .sy = -2, .g = 4, .r = 1500};
  const NominalSpheres nominal = CalibratedGrid();
  MeasuredPositions measured = Synthetic(nominal, truth, 0, 1, 12);
  for (size_t k = 13; k <= 25; ++k) measured.MeasX[k] = measured.MeasY[k] = 0;
  measured.MeasX[20] = std::numeric_limits<double>::quiet_NaN();
  const GeometryFit fit = FitOf(nominal, measured, 12);
  ExpectRecovered(fit, truth, 1e-9);
  EXPECT_EQ(fit.sphere_count, 12);
  EXPECT_EQ(fit.degrees_of_freedom, 18);
  EXPECT_EQ(fit.residuals.spheres.size(), 12u);
  EXPECT_EQ(fit.rigid.residuals.spheres.size(), 12u);

  // Four spheres not on one line are the least.
  const GeometryFit four = FitOf(nominal, Synthetic(nominal, truth, 0, 1, 7), 7);
  ExpectRecovered(four, truth, 1e-9);
}

NominalSpheres Placed(double (*x)(int), double (*y)(int)) {
  NominalSpheres nominal;
  for (int i = 1; i <= kSphereCount; ++i) {
    nominal.NomX[static_cast<size_t>(i)] = x(i);
    nominal.NomY[static_cast<size_t>(i)] = y(i);
  }
  return nominal;
}

TEST(FitPlateGeometry, RefusesDataThatCannotBeFitted) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  auto with = [](auto change) {
    return [change] {
      NominalSpheres nominal = GridNominal();
      MeasuredPositions measured = GridMeasured();
      change(nominal, measured);
      return std::pair{nominal, measured};
    };
  };
  struct Case {
    const char* name;
    std::function<std::pair<NominalSpheres, MeasuredPositions>()> data;
    int count;
    const char* message;
  } cases[] = {
      {"three spheres", with([](auto&, auto&) {}), 3,
       "the fit needs the centres of 4 to 25 spheres; 3 are given"},
      {"no spheres", with([](auto&, auto&) {}), 0,
       "the fit needs the centres of 4 to 25 spheres; 0 are given"},
      {"26 spheres", with([](auto&, auto&) {}), 26,
       "the fit needs the centres of 4 to 25 spheres; 26 are given"},
      {"measured X not a number", with([&](auto&, auto& m) { m.MeasX[7] = nan; }), 25,
       "sphere 7: the measured X is not a finite number (nan)"},
      {"measured Y infinite", with([&](auto&, auto& m) { m.MeasY[25] = -inf; }), 25,
       "sphere 25: the measured Y is not a finite number (-inf)"},
      {"nominal Y infinite", with([&](auto& n, auto&) { n.NomY[3] = inf; }), 25,
       "sphere 3: the nominal Y is not a finite number (inf)"},
      {"nominal X not a number", with([&](auto& n, auto&) { n.NomX[1] = nan; }), 25,
       "sphere 1: the nominal X is not a finite number (nan)"},
      {"no nominal lines: every centre at (0, 0)",
       [] {
         return std::pair{NominalSpheres{}, GridMeasured()};
       },
       25, "the nominal centres lie at 1 place: the six parameters need 4 at least"},
      {"three places, repeated",
       [] {
         return std::pair{Placed([](int i) { return 100.0 * (i % 3 == 1); },
                                 [](int i) { return 100.0 * (i % 3 == 2); }),
                          GridMeasured()};
       },
       25, "the nominal centres lie at 3 distinct places: the six parameters need 4 at least"},
      {"one line along X",
       [] {
         return std::pair{Placed([](int i) { return 16.0 * i; }, [](int) { return 50.0; }),
                          GridMeasured()};
       },
       25,
       "the nominal centres lie on one line along X: the scale of Y and the squareness cannot "
       "be told from the data"},
      {"one line along Y",
       [] {
         return std::pair{Placed([](int) { return -3.0; }, [](int i) { return 0.1 * i; }),
                          GridMeasured()};
       },
       25,
       "the nominal centres lie on one line along Y: the scale of X and the plate's rotation "
       "cannot be told from the data"},
      {"one slanted line",
       [] {
         return std::pair{Placed([](int i) { return 0.1 * i; }, [](int i) { return 0.3 * i + 7; }),
                          GridMeasured()};
       },
       25,
       "the nominal centres lie on one line: the scale across it and the squareness cannot be "
       "told from the data"},
      {"the first row of five alone", with([](auto&, auto&) {}), 5,
       "the nominal centres lie on one line along X: the scale of Y and the squareness cannot "
       "be told from the data"},
      {"a mirror image in X", with([](auto&, auto& m) {
         for (size_t k = 1; k <= 25; ++k) m.MeasX[k] = 400 - m.MeasX[k];
       }),
       25,
       "the measured centres are a mirror image or a flat image of the nominal ones: the fitted "
       "scale of X is -100 % or less"},
      {"no measured lines: every measured centre at (0, 0)",
       with([](auto&, auto& m) { m = MeasuredPositions{}; }), 25,
       "the measured centres are a flat image of the nominal ones: the fitted scale of Y is "
       "-100 %"},
      {"measured centres on one line along X", with([](auto&, auto& m) {
         for (size_t k = 1; k <= 25; ++k) m.MeasY[k] = 3;
       }),
       25,
       "the measured centres are a flat image of the nominal ones: the fitted scale of Y is "
       "-100 %"},
      {"measured centres on one line along Y", with([](auto&, auto& m) {
         for (size_t k = 1; k <= 25; ++k) m.MeasX[k] = 3;
       }),
       25,
       "the measured centres are a mirror image or a flat image of the nominal ones: the fitted "
       "scale of X is -100 % or less"},
      {"nominal centres 1e-168 mm apart", with([](auto& n, auto&) {
         for (size_t k = 1; k <= 25; ++k) {
           n.NomX[k] *= 1e-170;
           n.NomY[k] *= 1e-170;
         }
       }),
       25, "the nominal centres are too close together to fit: their spread is 0"},
      {"nominal centres too large", with([](auto& n, auto&) {
         for (size_t k = 1; k <= 25; ++k) n.NomX[k] *= 1e305;
       }),
       25, "the nominal centres are too large to fit: their sums overflow"},
      {"measured centres too large", with([](auto&, auto& m) { m.MeasY[4] = 1e300; }), 25,
       "the centres are too large to fit: a result of the fit overflows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [nominal, measured] = c.data();
    EXPECT_EQ(RefusalOf(nominal, measured, c.count), c.message);
  }
}

TEST(FitPlateGeometry, FitsAPlateNarrowButNotOnOneLine) {
  // Two rows 1 mm apart along a plate 400 mm long: far wider than the
  // line's limit. Without noise the fit recovers the parameters; with noise
  // the scale of Y is as uncertain as the narrow spread in Y makes it: the
  // uncertainties of sx and sy stand as the square roots of the diagonal of
  // the inverse of the centred scatter matrix [Sxx Sxy; Sxy Syy], that is as
  // sqrt(Syy) to sqrt(Sxx).
  const NominalSpheres nominal =
      Placed([](int i) { return 16.0 * i; }, [](int i) { return i % 2 == 0 ? 1.0 : 0.0; });
  const Truth truth{.sx = 3, .sy = -2, .g = 4, .r = 50};
  ExpectRecovered(FitOf(nominal, Synthetic(nominal, truth)), truth, 1e-6);

  const GeometryFit fit = FitOf(nominal, Synthetic(nominal, truth, 0.0003, 3));
  double cx = 0, cy = 0;
  for (size_t k = 1; k <= 25; ++k) {
    cx += nominal.NomX[k] / 25;
    cy += nominal.NomY[k] / 25;
  }
  double sxx = 0, syy = 0;
  for (size_t k = 1; k <= 25; ++k) {
    sxx += (nominal.NomX[k] - cx) * (nominal.NomX[k] - cx);
    syy += (nominal.NomY[k] - cy) * (nominal.NomY[k] - cy);
  }
  EXPECT_NEAR(fit.scale_y_um_per_m.uncertainty / fit.scale_x_um_per_m.uncertainty,
              std::sqrt(sxx / syy), 1e-3 * std::sqrt(sxx / syy));
  EXPECT_GT(fit.scale_y_um_per_m.uncertainty, 100 * fit.scale_x_um_per_m.uncertainty);
  EXPECT_LE(std::abs(fit.scale_y_um_per_m.value - truth.sy), 3 * fit.scale_y_um_per_m.uncertainty);
}

TEST(GeometryFixedText, SignsDecimalsAndMark) {
  struct Case {
    double value;
    int decimals;
    char mark;
    const char* plain;
    const char* signed_text;
  } cases[] = {
      {2.14, 1, '.', "2.1", "+2.1"},    {-0.8, 1, '.', "-0.8", "-0.8"},
      {-0.04, 1, '.', "0.0", "0.0"},    {0, 2, ',', "0,00", "0,00"},
      {-0.004, 2, ',', "0,00", "0,00"}, {0.815, 2, ',', "0,81", "+0,81"},
      {2.25, 1, '.', "2.2", "+2.2"},    {1234.5678, 2, ',', "1234,57", "+1234,57"},
      {-7, 0, '.', "-7", "-7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(FixedText(c.value, c.decimals, c.mark), c.plain);
    EXPECT_EQ(SignedFixedText(c.value, c.decimals, c.mark), c.signed_text);
  }
}

TEST(GeometrySummary, LinesWithUnitsAndUncertainties) {
  GeometryFit fit;
  fit.scale_x_um_per_m = {2.14, 0.31};
  fit.scale_y_um_per_m = {-0.79, 0.3};
  fit.squareness_urad = {4.2, 0.6};
  fit.rotation_urad = {-12.34, 0.43};
  fit.shift_x_mm = {0.00123, 0.00031};
  fit.shift_y_mm = {-0.00045, 0.00031};
  fit.residuals.rms_mm = 0.00142;
  fit.residuals.largest_mm = 0.003054;
  fit.residuals.largest_sphere = 17;
  fit.rigid.residuals.rms_mm = 0.002011;
  fit.rigid.residuals.largest_mm = 0.0041;
  fit.rigid.residuals.largest_sphere = 5;
  EXPECT_EQ(GeometrySummary(fit, '.'),
            (std::vector<std::string>{
                "scale X +2.1 µm/m ± 0.3, scale Y -0.8 µm/m ± 0.3, squareness +4.2 µrad ± 0.6 "
                "(+0.87 arcsec ± 0.12)",
                "plate shift X +1.23 µm ± 0.31, shift Y -0.45 µm ± 0.31, rotation -12.3 µrad ± "
                "0.4 (-2.55 arcsec ± 0.09)",
                "residuals after the six-parameter fit: RMS 1.42 µm, largest 3.05 µm at sphere 17",
                "residuals after shift and rotation alone: RMS 2.01 µm, largest 4.10 µm at "
                "sphere 5",
            }));
  EXPECT_EQ(GeometrySummary(fit, ',')[0],
            "scale X +2,1 µm/m ± 0,3, scale Y -0,8 µm/m ± 0,3, squareness +4,2 µrad ± 0,6 "
            "(+0,87 arcsec ± 0,12)");
}

TEST(GeometryFitParameterUnits, ArcsecondsAndMicrometres) {
  const FitParameter arcsec =
      InArcseconds({1e6 * std::numbers::pi / 648000, 2e6 * std::numbers::pi / 648000});
  EXPECT_NEAR(arcsec.value, 1, 1e-15);
  EXPECT_NEAR(arcsec.uncertainty, 2, 1e-15);
  const FitParameter um = InMicrometres({0.0012, -0.0003});
  EXPECT_DOUBLE_EQ(um.value, 1.2);
  EXPECT_DOUBLE_EQ(um.uncertainty, -0.3);
}

// The bundled example plate. Its figures were checked against a separate
// Gauss-Newton fit in the named parameters.
TEST(FitPlateGeometry, ExamplePlate) {
  const std::filesystem::path folder = testing::ExampleFolder("ballmap");
  const NominalSpheres nominal =
      ParseNominalSpheres("NOMINAL.TXT", testing::ReadFile(folder / "NOMINAL.TXT"), kPoint);
  const MeasuredPositions measured =
      ParseMeasuredPositions("MEAS_POS.txt", testing::ReadFile(folder / "MEAS_POS.txt"), kPoint);
  const GeometryFit fit = FitOf(nominal, measured);

  const struct {
    const char* name;
    FitParameter fitted;
    double value, uncertainty;
  } parameters[] = {
      {"shift X, µm", InMicrometres(fit.shift_x_mm), -0.1000, 0.11752},
      {"shift Y, µm", InMicrometres(fit.shift_y_mm), 0.7992, 0.11752},
      {"scale X, µm/m", fit.scale_x_um_per_m, -4.37799, 0.83100},
      {"scale Y, µm/m", fit.scale_y_um_per_m, 4.60202, 0.83100},
      {"squareness, µrad", fit.squareness_urad, 3.90804, 1.17521},
      {"rotation, µrad", fit.rotation_urad, -1.06000, 0.83099},
  };
  for (const auto& p : parameters) {
    SCOPED_TRACE(p.name);
    EXPECT_NEAR(p.fitted.value, p.value, 1e-5);
    EXPECT_NEAR(p.fitted.uncertainty, p.uncertainty, 1e-5);
  }
  EXPECT_NEAR(fit.residual_sd_mm, 0.00058760, 1e-8);
  EXPECT_NEAR(fit.residuals.rms_mm, 0.00077954, 1e-8);
  EXPECT_NEAR(fit.residuals.largest_mm, 0.00145047, 1e-8);
  EXPECT_EQ(fit.residuals.largest_sphere, 2);
  EXPECT_NEAR(fit.rigid.rotation_urad, -3.01400, 1e-5);
  EXPECT_NEAR(fit.rigid.residuals.rms_mm, 0.00125193, 1e-8);
  EXPECT_NEAR(fit.rigid.residuals.largest_mm, 0.00217593, 1e-8);
  EXPECT_EQ(fit.rigid.residuals.largest_sphere, 4);
  EXPECT_EQ(GeometrySummary(fit, '.'),
            (std::vector<std::string>{
                "scale X -4.4 µm/m ± 0.8, scale Y +4.6 µm/m ± 0.8, squareness +3.9 µrad ± 1.2 "
                "(+0.81 arcsec ± 0.24)",
                "plate shift X -0.10 µm ± 0.12, shift Y +0.80 µm ± 0.12, rotation -1.1 µrad ± "
                "0.8 (-0.22 arcsec ± 0.17)",
                "residuals after the six-parameter fit: RMS 0.78 µm, largest 1.45 µm at sphere 2",
                "residuals after shift and rotation alone: RMS 1.25 µm, largest 2.18 µm at "
                "sphere 4",
            }));
}

}  // namespace
}  // namespace ballplate::ballmap
