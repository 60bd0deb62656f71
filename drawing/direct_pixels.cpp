#include "direct_pixels.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace ballplate {
namespace {

// Fills boxes of whole pixels in one colour.
class PixelBoxes {
 public:
  PixelBoxes(const PixelTarget& target, Color color)
      : target_(target),
        pixel_(static_cast<uint32_t>(color.r) << 16 | static_cast<uint32_t>(color.g) << 8 |
               color.b) {}

  // The pixels of columns left to right and picture rows top to bottom, ends
  // excluded, cut to the target.
  void Fill(long left, long top, long right, long bottom) {
    if (target_.data == nullptr) return;
    top -= target_.first_row;
    bottom -= target_.first_row;
    left = std::clamp(left, 0L, static_cast<long>(target_.width));
    right = std::clamp(right, 0L, static_cast<long>(target_.width));
    top = std::clamp(top, 0L, static_cast<long>(target_.height));
    bottom = std::clamp(bottom, 0L, static_cast<long>(target_.height));
    for (long y = top; y < bottom; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(target_.data + static_cast<size_t>(y) * target_.stride);
      for (long x = left; x < right; ++x) row[x] = pixel_;
    }
  }

 private:
  const PixelTarget& target_;
  uint32_t pixel_;
};

}  // namespace

long PixelOf(double v) {
  constexpr double kFar = 1e9;
  if (!(v > -kFar)) return -static_cast<long>(kFar);
  if (!(v < kFar)) return static_cast<long>(kFar);
  auto pixel = static_cast<long>(v);  // towards zero
  return static_cast<double>(pixel) > v ? pixel - 1 : pixel;
}

bool SetArcPixels(const PixelTarget& target, const ArcOp& op, Point c, double r, double pen_width) {
  const double half = pen_width / 2;
  const double inner = r - half, outer = r + half;
  if (!(r >= 8) || !(inner > 0) || !(outer < 1e6) || !std::isfinite(c.x) || !std::isfinite(c.y) ||
      std::fabs(c.x) > 1e6 || std::fabs(c.y) > 1e6) {
    return false;
  }
  // The sweep counter-clockwise from `start`, as Cairo takes the angles.
  double sweep = 2 * M_PI;
  if (!op.full) {
    if (!std::isfinite(op.start) || !std::isfinite(op.end)) return false;
    sweep = op.end - op.start;
    if (sweep < 0) sweep += 2 * M_PI * std::ceil(-sweep / (2 * M_PI));
    if (!(sweep > 0)) return false;
  }
  const bool whole = sweep >= 2 * M_PI;
  // Directions of the ends, y upwards.
  const double au = std::cos(op.start), av = std::sin(op.start);
  const double bu = std::cos(op.start + sweep), bv = std::sin(op.start + sweep);
  const bool wide = sweep > M_PI;
  // Cairo places the ends on a grid of 1/256 pixel: a pixel centre that
  // close to an end's line counts as on it, and on it counts as within.
  const double on_line = r / 256;
  auto within = [&](double u, double v) {
    if (whole) return true;
    // r times the distances from the lines of the ends, positive towards
    // the arc.
    const bool after_start = au * v - av * u >= -on_line;
    const bool before_end = u * bv - v * bu >= -on_line;
    // Up to half a turn: after the start and before the end; more: not in
    // the turn left over from the end back to the start.
    return wide ? (after_start || before_end) : (after_start && before_end);
  };

  PixelBoxes boxes(target, op.color);
  const long band_top = target.first_row;
  const long band_bottom = target.first_row + target.height;
  // `c` is in picture rows; the target's rows start at `first_row`.
  const long top = std::max(band_top, PixelOf(c.y - outer));
  const long bottom = std::min(band_bottom - 1, PixelOf(c.y + outer));
  for (long y = top; y <= bottom; ++y) {
    const double dy = static_cast<double>(y) + 0.5 - c.y;
    if (std::fabs(dy) > outer) continue;
    const double reach_out = std::sqrt(outer * outer - dy * dy);
    const double reach_in = std::fabs(dy) < inner ? std::sqrt(inner * inner - dy * dy) : -1;
    // Columns whose centres lie within [c.x - reach_out, c.x + reach_out]
    // and outside (c.x - reach_in, c.x + reach_in).
    const long left = static_cast<long>(std::ceil(c.x - reach_out - 0.5));
    const long right = static_cast<long>(std::floor(c.x + reach_out - 0.5));
    long hole_left = right + 1, hole_right = right;  // none
    if (reach_in >= 0) {
      hole_left = static_cast<long>(std::floor(c.x - reach_in - 0.5)) + 1;
      hole_right = static_cast<long>(std::ceil(c.x + reach_in - 0.5)) - 1;
    }
    auto span = [&](long from, long to) {
      if (from > to) return;
      if (whole) {
        boxes.Fill(from, y, to + 1, y + 1);
        return;
      }
      for (long x = from; x <= to; ++x) {
        if (within(static_cast<double>(x) + 0.5 - c.x, -dy)) boxes.Fill(x, y, x + 1, y + 1);
      }
    };
    span(left, std::min(right, hole_left - 1));
    span(std::max(left, hole_right + 1), right);
  }
  return true;
}

void SetCrossPixels(const PixelTarget& target, const CrossesOp& op, double scale, double pen_width) {
  PixelBoxes boxes(target, op.color);
  const long band_top = target.first_row;
  const long band_bottom = target.first_row + target.height;
  // A stroke of odd width w lies on pixel centres, one of even width on
  // pixel corners (the renderer's Place); either way it covers the pixels
  // from its snapped end minus w/2 to its other end plus (w + 1)/2, in whole
  // pixels.
  const long w = std::lround(pen_width);
  const long before = w / 2, after = (w + 1) / 2;
  // No mark reaches further from its centre row than this.
  const long reach = PixelOf(std::fabs(op.half) * scale) + w + 2;
  for (const Point& p : op.centres) {
    const long y = PixelOf(p.y * scale);
    if (y + reach < band_top || y - reach >= band_bottom) continue;
    const long x = PixelOf(p.x * scale);
    const long left = PixelOf((p.x - op.half) * scale), right = PixelOf((p.x + op.half) * scale);
    const long top = PixelOf((p.y - op.half) * scale), bottom = PixelOf((p.y + op.half) * scale);
    // Like Cairo's stroker, a stroke that snaps to a single point draws
    // nothing.
    if (left != right) boxes.Fill(left - before, y - before, right + after, y + after);
    if (top != bottom) boxes.Fill(x - before, top - before, x + after, bottom + after);
  }
}

}  // namespace ballplate
