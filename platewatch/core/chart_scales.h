// The scales of the monitoring chart: where a distance and a deviation lie on
// the canvas.
#pragma once

namespace ballplate::platewatch {

inline constexpr int kChartWidth = 280;   // mm
inline constexpr int kChartHeight = 138;  // mm
inline constexpr float kChartOriginX = 20;  // canvas x of distance 0
inline constexpr double kChartRight = kChartWidth - 10;  // right edge of the frame
inline constexpr int kTickSize = 2;  // mm; a point mark is this wide and high

struct ChartScales {
  double DistScale = 0;  // canvas mm per mm of distance
  double LimitSpan = 0;  // twice the permitted error at DistMax + 20, µm
  double DevTop = 0;     // upper end of the deviation axis, µm
  double DevBottom = 0;  // lower end, µm
  double DevRange = 0;
  float DevScale = 0;    // canvas mm per µm
  double ChartZeroY = 0; // canvas y of deviation 0

  // Canvas x of a distance (mm) and y of a deviation (µm).
  double X(double distance) const { return kChartOriginX + distance * DistScale; }
  double Y(double deviation) const { return ChartZeroY - deviation * DevScale; }
  double TopEdge() const { return Y(DevTop); }
  double BottomEdge() const { return Y(DevBottom); }
};

// The scales for the largest distance and the smallest and largest deviation,
// with the permitted error A + L/K and the sheet's margin factor. The axis
// ends at the limit A + (DistMax + 20)/K on each side, or 0.2 µm beyond the
// data where they go strictly past it. Raises EvalError on an arithmetic
// fault: K or the deviation range 0, a value beyond double precision, or a
// DevScale beyond single precision.
ChartScales ComputeChartScales(double dist_max, float dev_min, float dev_max, double mpe_a,
                               double mpe_k, double sheet_factor);

}  // namespace ballplate::platewatch
