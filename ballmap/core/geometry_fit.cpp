#include "geometry_fit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <optional>

namespace ballplate::ballmap {
namespace {

// The nominal centres count as lying on one line when their spread across
// the line is below this fraction of their spread along it (the ratio of
// the scatter matrix's eigenvalues is its square). Rounding leaves about
// 1e-8 on points that lie exactly on a slanted line.
constexpr double kLineWidthRatio = 1e-6;

// The fitted scale factors 1 + sx and 1 + sy must be above this: a map that
// squeezes the plate to nothing in a direction, or mirrors it, is no
// machine's reading of it. Rounding leaves about 1e-16 where the measured
// centres all coincide.
constexpr double kLeastScaleFactor = 1e-9;

constexpr const char* kOverflow = "the centres are too large to fit: a result of the fit overflows";

// The affine part of the six-parameter fit: the least-squares solution of
// (dx, dy) = t + G (x, y) for the deviations d = measured - nominal and the
// centred nominal coordinates, with (A'A)^-1 of the design A = [1 x y].
struct AffineFit {
  // solution[k][c]: column k (1, x, y) for coordinate c (X, Y); so
  // tx = [0][0], G11 = [1][0], G12 = [2][0], ty = [0][1], G21 = [1][1],
  // G22 = [2][1].
  std::array<std::array<double, 2>, 3> solution{};
  std::array<std::array<double, 3>, 3> inverse_normal{};
};

// Least squares of A beta = B for n rows of three columns and two right-hand
// sides by Householder reflections; nothing when a column is dependent on
// the ones before it.
std::optional<AffineFit> SolveAffine(std::vector<std::array<double, 3>> a,
                                     std::vector<std::array<double, 2>> b) {
  const size_t n = a.size();
  for (size_t j = 0; j < 3; ++j) {
    double scale = 0;
    for (size_t i = j; i < n; ++i) scale = std::max(scale, std::abs(a[i][j]));
    if (scale == 0) return std::nullopt;
    double norm_squared = 0;
    for (size_t i = j; i < n; ++i) norm_squared += (a[i][j] / scale) * (a[i][j] / scale);
    const double norm = scale * std::sqrt(norm_squared);
    const double alpha = a[j][j] > 0 ? -norm : norm;
    // The reflection I - 2 v v' / (v'v) with v = column - alpha e_j.
    std::vector<double> v(n, 0);
    v[j] = a[j][j] - alpha;
    double vv = v[j] * v[j];
    for (size_t i = j + 1; i < n; ++i) {
      v[i] = a[i][j];
      vv += v[i] * v[i];
    }
    if (vv == 0) return std::nullopt;
    for (size_t k = j + 1; k < 3; ++k) {
      double dot = 0;
      for (size_t i = j; i < n; ++i) dot += v[i] * a[i][k];
      const double f = 2 * dot / vv;
      for (size_t i = j; i < n; ++i) a[i][k] -= f * v[i];
    }
    for (size_t c = 0; c < 2; ++c) {
      double dot = 0;
      for (size_t i = j; i < n; ++i) dot += v[i] * b[i][c];
      const double f = 2 * dot / vv;
      for (size_t i = j; i < n; ++i) b[i][c] -= f * v[i];
    }
    a[j][j] = alpha;
    for (size_t i = j + 1; i < n; ++i) a[i][j] = 0;
  }

  AffineFit fit;
  // R beta = (Q'B) rows 0..2, by back substitution.
  for (size_t c = 0; c < 2; ++c) {
    for (size_t j = 3; j-- > 0;) {
      double sum = b[j][c];
      for (size_t k = j + 1; k < 3; ++k) sum -= a[j][k] * fit.solution[k][c];
      fit.solution[j][c] = sum / a[j][j];
    }
  }
  // (A'A)^-1 = R^-1 R^-T, R^-1 upper triangular.
  std::array<std::array<double, 3>, 3> r_inverse{};
  for (size_t j = 0; j < 3; ++j) {
    r_inverse[j][j] = 1 / a[j][j];
    for (size_t i = j; i-- > 0;) {
      double sum = 0;
      for (size_t k = i + 1; k <= j; ++k) sum += a[i][k] * r_inverse[k][j];
      r_inverse[i][j] = -sum / a[i][i];
    }
  }
  for (size_t i = 0; i < 3; ++i) {
    for (size_t k = 0; k < 3; ++k) {
      double sum = 0;
      for (size_t j = std::max(i, k); j < 3; ++j) sum += r_inverse[i][j] * r_inverse[k][j];
      fit.inverse_normal[i][k] = sum;
    }
  }
  return fit;
}

GeometryFitRefusal Refuse(std::string message) { return GeometryFitRefusal{std::move(message)}; }

// The residual summary of residual vectors already in `out.spheres`.
void Summarise(FitResiduals& out) {
  double sum_squares = 0;
  for (SphereResidual& r : out.spheres) {
    r.length_mm = std::hypot(r.dx_mm, r.dy_mm);
    sum_squares += r.dx_mm * r.dx_mm + r.dy_mm * r.dy_mm;
    if (r.length_mm > out.largest_mm || out.largest_sphere == 0) {
      out.largest_mm = r.length_mm;
      out.largest_sphere = r.sphere;
    }
  }
  out.rms_mm = std::sqrt(sum_squares / static_cast<double>(out.spheres.size()));
}

bool AllFinite(std::initializer_list<double> values) {
  for (double v : values) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

bool ResidualsFinite(const FitResiduals& residuals) {
  for (const SphereResidual& r : residuals.spheres) {
    if (!AllFinite({r.dx_mm, r.dy_mm, r.length_mm})) return false;
  }
  return AllFinite({residuals.rms_mm, residuals.largest_mm});
}

// "sphere 7: the measured X is not a finite number (nan)", or nothing.
std::optional<std::string> NonFinite(int sphere, const char* what, double value) {
  if (std::isfinite(value)) return std::nullopt;
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return "sphere " + std::to_string(sphere) + ": the " + what + " is not a finite number (" + text +
         ")";
}

}  // namespace

bool IsSignificant(const FitParameter& parameter) {
  return std::fabs(parameter.value) >= 2 * parameter.uncertainty;
}

FitParameter Scaled(const FitParameter& parameter, double factor) {
  return {parameter.value * factor, parameter.uncertainty * factor};
}

FitParameter InArcseconds(const FitParameter& microradians) {
  return Scaled(microradians, kArcsecondsPerMicroradian);
}

FitParameter InMicrometres(const FitParameter& millimetres) { return Scaled(millimetres, 1000); }

GeometryFitOutcome FitPlateGeometry(const NominalSpheres& nominal,
                                    const MeasuredPositions& measured, int sphere_count) {
  if (sphere_count < 4 || sphere_count > kSphereCount) {
    return Refuse("the fit needs the centres of 4 to " + std::to_string(kSphereCount) +
                  " spheres; " + std::to_string(sphere_count) + " are given");
  }
  const int n = sphere_count;
  const auto count = static_cast<size_t>(n);
  auto at = [](const SphereValues& values, int sphere) {
    return values[static_cast<size_t>(sphere)];
  };

  for (int i = 1; i <= n; ++i) {
    for (auto problem : {NonFinite(i, "nominal X", at(nominal.NomX, i)),
                         NonFinite(i, "nominal Y", at(nominal.NomY, i)),
                         NonFinite(i, "measured X", at(measured.MeasX, i)),
                         NonFinite(i, "measured Y", at(measured.MeasY, i))}) {
      if (problem) return Refuse(*problem);
    }
  }

  int distinct = 0;
  for (int i = 1; i <= n; ++i) {
    bool seen = false;
    for (int k = 1; k < i && !seen; ++k) {
      seen =
          at(nominal.NomX, k) == at(nominal.NomX, i) && at(nominal.NomY, k) == at(nominal.NomY, i);
    }
    if (!seen) ++distinct;
  }
  if (distinct < 4) {
    return Refuse("the nominal centres lie at " + std::to_string(distinct) +
                  (distinct == 1 ? " place" : " distinct places") +
                  ": the six parameters need 4 at least");
  }

  // Centred nominal coordinates and the deviations.
  double sum_x = 0, sum_y = 0;
  for (int i = 1; i <= n; ++i) {
    sum_x += at(nominal.NomX, i);
    sum_y += at(nominal.NomY, i);
  }
  const double cx = sum_x / n, cy = sum_y / n;
  std::vector<double> x(count), y(count), dx(count), dy(count);
  double sxx = 0, syy = 0, sxy = 0;
  for (int i = 1; i <= n; ++i) {
    const auto k = static_cast<size_t>(i - 1);
    x[k] = at(nominal.NomX, i) - cx;
    y[k] = at(nominal.NomY, i) - cy;
    dx[k] = at(measured.MeasX, i) - at(nominal.NomX, i);
    dy[k] = at(measured.MeasY, i) - at(nominal.NomY, i);
    sxx += x[k] * x[k];
    syy += y[k] * y[k];
    sxy += x[k] * y[k];
  }
  if (!AllFinite({cx, cy, sxx, syy, sxy})) {
    return Refuse("the nominal centres are too large to fit: their sums overflow");
  }

  // The spread of the nominal centres: the eigenvalues of their scatter
  // matrix; the smaller one is taken from the determinant, which keeps it
  // accurate when it is small.
  const double largest = (sxx + syy) / 2 + std::hypot((sxx - syy) / 2, sxy);
  if (!(largest > 0)) {
    return Refuse("the nominal centres are too close together to fit: their spread is 0");
  }
  const double smallest = (sxx * syy - sxy * sxy) / largest;
  const double line_limit = kLineWidthRatio * kLineWidthRatio * largest;
  if (!std::isfinite(smallest)) {
    return Refuse("the nominal centres are too large to fit: their sums overflow");
  }
  if (smallest <= line_limit) {
    if (syy <= line_limit) {
      return Refuse(
          "the nominal centres lie on one line along X: the scale of Y and the squareness "
          "cannot be told from the data");
    }
    if (sxx <= line_limit) {
      return Refuse(
          "the nominal centres lie on one line along Y: the scale of X and the plate's "
          "rotation cannot be told from the data");
    }
    return Refuse(
        "the nominal centres lie on one line: the scale across it and the squareness cannot "
        "be told from the data");
  }

  std::vector<std::array<double, 3>> design(count);
  std::vector<std::array<double, 2>> deviations(count);
  for (size_t k = 0; k < count; ++k) {
    design[k] = {1, x[k], y[k]};
    deviations[k] = {dx[k], dy[k]};
  }
  const std::optional<AffineFit> affine = SolveAffine(std::move(design), std::move(deviations));
  if (!affine) {
    return Refuse("the nominal centres do not span the plane: the fit has no unique solution");
  }
  const auto& beta = affine->solution;
  const double tx = beta[0][0], g11 = beta[1][0], g12 = beta[2][0];
  const double ty = beta[0][1], g21 = beta[1][1], g22 = beta[2][1];

  GeometryFit fit;
  fit.sphere_count = n;
  fit.degrees_of_freedom = 2 * n - 6;
  fit.centroid_x_mm = cx;
  fit.centroid_y_mm = cy;

  double rss = 0;
  for (int i = 1; i <= n; ++i) {
    const auto k = static_cast<size_t>(i - 1);
    SphereResidual r;
    r.sphere = i;
    r.dx_mm = dx[k] - tx - g11 * x[k] - g12 * y[k];
    r.dy_mm = dy[k] - ty - g21 * x[k] - g22 * y[k];
    rss += r.dx_mm * r.dx_mm + r.dy_mm * r.dy_mm;
    fit.residuals.spheres.push_back(r);
  }
  Summarise(fit.residuals);
  if (!AllFinite({tx, ty, g11, g12, g21, g22, rss})) return Refuse(kOverflow);
  const double s2 = rss / fit.degrees_of_freedom;
  fit.residual_sd_mm = std::sqrt(s2);

  // M = I + G split into S K R. Row 2 of M is (1 + sy) (sin r, cos r); row 1
  // rotated back by r is (1 + sx) (1, g). The small quantities are formed
  // from G's entries without subtracting 1 from a sum that holds it.
  const double m22 = 1 + g22;
  const double h = std::hypot(g21, m22);  // 1 + sy
  if (!(h > kLeastScaleFactor)) {
    return Refuse(
        "the measured centres are a flat image of the nominal ones: the fitted scale of Y is "
        "-100 %");
  }
  const double rotation = std::atan2(g21, m22);
  const double cos_r = std::cos(rotation), sin_r = std::sin(rotation);
  const double half_sin = std::sin(rotation / 2);
  const double cos_r_minus_1 = -2 * half_sin * half_sin;
  const double sy = (2 * g22 + g22 * g22 + g21 * g21) / (h + 1);
  const double sx = g11 * cos_r + cos_r_minus_1 - g12 * sin_r;
  const double q = 1 + sx;                           // 1 + sx
  const double p = (1 + g11) * sin_r + g12 * cos_r;  // (1 + sx) g
  if (!(q > kLeastScaleFactor)) {
    return Refuse(
        "the measured centres are a mirror image or a flat image of the nominal ones: the "
        "fitted scale of X is -100 % or less");
  }
  const double squareness = p / q;

  // First derivatives of (sx, sy, g, r) by (G11, G12) and by (G21, G22).
  const double dr_21 = m22 / (h * h), dr_22 = -g21 / (h * h);
  struct Gradient {
    double g11, g12, g21, g22;
  };
  const Gradient d_sx{cos_r, -sin_r, -p * dr_21, -p * dr_22};
  const Gradient d_sy{0, 0, g21 / h, m22 / h};
  const Gradient d_g{(sin_r - squareness * cos_r) / q, (cos_r + squareness * sin_r) / q,
                     (1 + squareness * squareness) * dr_21, (1 + squareness * squareness) * dr_22};
  const Gradient d_r{0, 0, dr_21, dr_22};
  const auto& v = affine->inverse_normal;
  // (G11, G12) and (G21, G22) have the same covariance s^2 V (V the x, y
  // block of (A'A)^-1) and none between them.
  auto uncertainty = [&](const Gradient& d) {
    auto quadratic = [&](double a, double b) {
      return a * a * v[1][1] + 2 * a * b * v[1][2] + b * b * v[2][2];
    };
    return std::sqrt(s2 * (quadratic(d.g11, d.g12) + quadratic(d.g21, d.g22)));
  };
  // The shift's column is (almost) orthogonal to the others, the coordinates
  // being centred; tx and ty share one uncertainty.
  const double u_shift = std::sqrt(s2 * v[0][0]);
  fit.shift_x_mm = {tx, u_shift};
  fit.shift_y_mm = {ty, u_shift};
  fit.scale_x_um_per_m = {1e6 * sx, 1e6 * uncertainty(d_sx)};
  fit.scale_y_um_per_m = {1e6 * sy, 1e6 * uncertainty(d_sy)};
  fit.squareness_urad = {1e6 * squareness, 1e6 * uncertainty(d_g)};
  fit.rotation_urad = {1e6 * rotation, 1e6 * uncertainty(d_r)};

  // The rigid fit: t is the mean deviation; the rotation turns the centred
  // nominal points onto the centred measured ones, x + e with e the
  // deviation less its mean.
  double mean_dx = 0, mean_dy = 0;
  for (size_t k = 0; k < count; ++k) {
    mean_dx += dx[k];
    mean_dy += dy[k];
  }
  mean_dx /= n;
  mean_dy /= n;
  double cross = 0, dot = 0;
  for (size_t k = 0; k < count; ++k) {
    const double ex = dx[k] - mean_dx, ey = dy[k] - mean_dy;
    cross += x[k] * ey - y[k] * ex;
    dot += x[k] * ex + y[k] * ey;
  }
  const double rigid_rotation = std::atan2(cross, (sxx + syy) + dot);
  const double rc_minus_1 = -2 * std::pow(std::sin(rigid_rotation / 2), 2);
  const double rs = std::sin(rigid_rotation);
  fit.rigid.shift_x_mm = mean_dx;
  fit.rigid.shift_y_mm = mean_dy;
  fit.rigid.rotation_urad = 1e6 * rigid_rotation;
  for (int i = 1; i <= n; ++i) {
    const auto k = static_cast<size_t>(i - 1);
    SphereResidual r;
    r.sphere = i;
    r.dx_mm = (dx[k] - mean_dx) - (rc_minus_1 * x[k] - rs * y[k]);
    r.dy_mm = (dy[k] - mean_dy) - (rs * x[k] + rc_minus_1 * y[k]);
    fit.rigid.residuals.spheres.push_back(r);
  }
  Summarise(fit.rigid.residuals);

  const bool finite =
      AllFinite({fit.shift_x_mm.value, fit.shift_x_mm.uncertainty, fit.shift_y_mm.value,
                 fit.shift_y_mm.uncertainty, fit.scale_x_um_per_m.value,
                 fit.scale_x_um_per_m.uncertainty, fit.scale_y_um_per_m.value,
                 fit.scale_y_um_per_m.uncertainty, fit.squareness_urad.value,
                 fit.squareness_urad.uncertainty, fit.rotation_urad.value,
                 fit.rotation_urad.uncertainty, fit.residual_sd_mm, fit.rigid.shift_x_mm,
                 fit.rigid.shift_y_mm, fit.rigid.rotation_urad}) &&
      ResidualsFinite(fit.residuals) && ResidualsFinite(fit.rigid.residuals);
  if (!finite) return Refuse(kOverflow);
  return fit;
}

std::string FixedText(double value, int decimals, char decimal_mark) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  std::string out = text;
  for (char& ch : out) {
    if (ch == '.') ch = decimal_mark;
  }
  // No sign on a value that rounds to zero.
  if (out[0] == '-' && out.find_first_of("123456789") == std::string::npos) out.erase(0, 1);
  return out;
}

std::string SignedFixedText(double value, int decimals, char decimal_mark) {
  std::string out = FixedText(value, decimals, decimal_mark);
  const bool zero = out.find_first_of("123456789") == std::string::npos;
  if (!zero && out[0] != '-') out.insert(0, "+");
  return out;
}

std::vector<std::string> GeometrySummary(const GeometryFit& fit, char decimal_mark) {
  auto value = [&](const FitParameter& p, int decimals, const char* unit) {
    return SignedFixedText(p.value, decimals, decimal_mark) + " " + unit + " ± " +
           FixedText(p.uncertainty, decimals, decimal_mark);
  };
  auto angle = [&](const FitParameter& urad) {
    return value(urad, 1, "µrad") + " (" + value(InArcseconds(urad), 2, "arcsec") + ")";
  };
  auto residuals = [&](const FitResiduals& r) {
    return "RMS " + FixedText(1000 * r.rms_mm, 2, decimal_mark) + " µm, largest " +
           FixedText(1000 * r.largest_mm, 2, decimal_mark) + " µm at sphere " +
           std::to_string(r.largest_sphere);
  };
  return {
      "scale X " + value(fit.scale_x_um_per_m, 1, "µm/m") + ", scale Y " +
          value(fit.scale_y_um_per_m, 1, "µm/m") + ", squareness " + angle(fit.squareness_urad),
      "plate shift X " + value(InMicrometres(fit.shift_x_mm), 2, "µm") + ", shift Y " +
          value(InMicrometres(fit.shift_y_mm), 2, "µm") + ", rotation " + angle(fit.rotation_urad),
      "residuals after the six-parameter fit: " + residuals(fit.residuals),
      "residuals after shift and rotation alone: " + residuals(fit.rigid.residuals),
  };
}

}  // namespace ballplate::ballmap
