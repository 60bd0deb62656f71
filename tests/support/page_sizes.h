// The programs' pages in mm, as their layouts make them, for tests that draw
// on a page of the right size without a run (checked against the layouts in
// frame/evaluation_run_test.cpp).
#pragma once

namespace ballplate {

inline constexpr double kBallmapPageWidth = 163.78;
inline constexpr double kBallmapPageHeight = 207.70;
inline constexpr double kPlatewatchPageWidth = 280.19;
inline constexpr double kPlatewatchPageHeight = 139.96;

}  // namespace ballplate
