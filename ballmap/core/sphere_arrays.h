// The plate's 25 spheres and the arrays that hold one value per sphere.
#pragma once

#include <array>

namespace ballplate::ballmap {

inline constexpr int kSphereCount = 25;

// Slot i holds sphere i (1 to 25); slot 0 is never used. A slot that no input
// line filled holds 0.
using SphereValues = std::array<double, kSphereCount + 1>;
using SphereSingles = std::array<float, kSphereCount + 1>;

}  // namespace ballplate::ballmap
