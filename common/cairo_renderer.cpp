#include "cairo_renderer.h"

#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <cmath>
#include <cstdio>
#include <string>

#include "eval_error.h"

namespace ballplate {
namespace {

constexpr double kMmPerInch = 25.4;

// The text faces, loaded once from the font files so that the picture does
// not depend on what else the machine's font configuration offers.
class FontFaces {
 public:
  static FontFaces& Get() {
    static FontFaces faces;
    return faces;
  }
  cairo_font_face_t* Face(bool bold) { return bold ? bold_ : regular_; }

 private:
  FontFaces() {
    FT_Init_FreeType(&library_);
    regular_ = Load("LiberationSans-Regular.ttf", false);
    bold_ = Load("LiberationSans-Bold.ttf", true);
  }

  cairo_font_face_t* Load(const char* file, bool bold) {
    static const char* const kFolders[] = {
        "/usr/share/fonts/truetype/liberation2/",
        "/usr/share/fonts/truetype/liberation/",
    };
    for (const char* folder : kFolders) {
      std::string path = std::string(folder) + file;
      FT_Face face = nullptr;
      if (library_ != nullptr && FT_New_Face(library_, path.c_str(), 0, &face) == 0) {
        // The face lives as long as the process, like the faces themselves.
        return cairo_ft_font_face_create_for_ft_face(face, 0);
      }
    }
    std::fprintf(stderr, "warning: %s not found (package fonts-liberation2); using a system font\n",
                 file);
    return cairo_toy_font_face_create("Liberation Sans", CAIRO_FONT_SLANT_NORMAL,
                                      bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  }

  FT_Library library_ = nullptr;
  cairo_font_face_t* regular_ = nullptr;
  cairo_font_face_t* bold_ = nullptr;
};

void SetColor(cairo_t* cr, Color color) {
  cairo_set_source_rgb(cr, color.r / 255.0, color.g / 255.0, color.b / 255.0);
}

// Fills boxes of whole pixels straight into an RGB24 image surface.
class PixelBoxes {
 public:
  PixelBoxes(cairo_surface_t* surface, Color color)
      : data_(cairo_image_surface_get_data(surface)),
        width_(cairo_image_surface_get_width(surface)),
        height_(cairo_image_surface_get_height(surface)),
        stride_(cairo_image_surface_get_stride(surface)),
        pixel_(static_cast<uint32_t>(color.r) << 16 | static_cast<uint32_t>(color.g) << 8 |
               color.b) {}

  // The pixels of columns left to right and rows top to bottom, ends
  // excluded, cut to the picture.
  void Fill(long left, long top, long right, long bottom) {
    if (data_ == nullptr) return;
    left = std::clamp(left, 0L, static_cast<long>(width_));
    right = std::clamp(right, 0L, static_cast<long>(width_));
    top = std::clamp(top, 0L, static_cast<long>(height_));
    bottom = std::clamp(bottom, 0L, static_cast<long>(height_));
    for (long y = top; y < bottom; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(data_ + static_cast<size_t>(y) * stride_);
      for (long x = left; x < right; ++x) row[x] = pixel_;
    }
  }

 private:
  unsigned char* data_;
  int width_, height_, stride_;
  uint32_t pixel_;
};

// The pixel that holds the surface coordinate v, floor(v); values beyond a
// billion pixels (or not numbers) are held at a billion, which lies off
// every picture just the same.
long PixelOf(double v) {
  constexpr double kFar = 1e9;
  if (!(v > -kFar)) return -static_cast<long>(kFar);
  if (!(v < kFar)) return static_cast<long>(kFar);
  auto pixel = static_cast<long>(v);  // towards zero
  return static_cast<double>(pixel) > v ? pixel - 1 : pixel;
}

// Draws recorded operations on a Cairo context whose units are `scale` per
// millimetre. On pixel surfaces (`snap`) lines are aliased and put on the
// pixel grid so that they stay crisp; on vector surfaces they are exact.
class Painter {
 public:
  Painter(cairo_t* cr, double scale, bool snap)
      : cr_(cr), scale_(scale), snap_(snap), pen_unit_(scale * kMmPerInch / 96.0) {}

  void operator()(const LineOp& op) {
    SetPen(op.color, op.width_px);
    Segment(op.from, op.to);
    cairo_stroke(cr_);
  }

  void operator()(const ArcOp& op) {
    SetPen(op.color, op.width_px);
    cairo_set_line_cap(cr_, CAIRO_LINE_CAP_BUTT);
    Point c = Place(op.centre);
    double r = op.radius * scale_;
    cairo_new_sub_path(cr_);
    if (op.full) {
      cairo_arc(cr_, c.x, c.y, r, 0, 2 * M_PI);
    } else {
      // Counter-clockwise on the screen is the negative direction of Cairo's
      // y-down angles.
      cairo_arc_negative(cr_, c.x, c.y, r, -op.start, -op.end);
    }
    cairo_stroke(cr_);
  }

  void operator()(const TextOp& op) {
    cairo_set_font_face(cr_, FontFaces::Get().Face(op.font.bold));
    cairo_set_font_size(cr_, op.font.size * scale_ * kMmPerInch / 72.0);
    cairo_font_extents_t extents;
    cairo_font_extents(cr_, &extents);
    SetColor(cr_, op.color);
    cairo_move_to(cr_, op.at.x * scale_, op.at.y * scale_ + extents.ascent);
    cairo_show_text(cr_, op.text.c_str());
    cairo_new_path(cr_);
  }

  // On a pixel surface the strokes of a mark set are parallel to the axes
  // and on the pixel grid, so the pixels they cover are exactly the boxes
  // around them; those are set directly (the same pixels as stroking them, at
  // a small fraction of the cost when there are hundreds of thousands of
  // marks). Vector surfaces get the strokes.
  void operator()(const CrossesOp& op) {
    SetPen(op.color, op.width_px);
    cairo_surface_t* surface = cairo_get_target(cr_);
    if (!snap_ || cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE) {
      for (const Point& p : op.centres) {
        Segment({p.x - op.half, p.y}, {p.x + op.half, p.y});
        Segment({p.x, p.y - op.half}, {p.x, p.y + op.half});
      }
      cairo_stroke(cr_);
      return;
    }
    cairo_surface_flush(surface);
    PixelBoxes boxes(surface, op.color);
    // A stroke of odd width w lies on pixel centres, one of even width on
    // pixel corners (Place); either way it covers the pixels from its snapped
    // end minus w/2 to its other end plus (w + 1)/2, in whole pixels.
    const long w = std::lround(width_);
    const long before = w / 2, after = (w + 1) / 2;
    for (const Point& p : op.centres) {
      const long x = PixelOf(p.x * scale_), y = PixelOf(p.y * scale_);
      const long left = PixelOf((p.x - op.half) * scale_), right = PixelOf((p.x + op.half) * scale_);
      const long top = PixelOf((p.y - op.half) * scale_), bottom = PixelOf((p.y + op.half) * scale_);
      // Like Cairo's stroker, a stroke that snaps to a single point draws
      // nothing.
      if (left != right) boxes.Fill(left - before, y - before, right + after, y + after);
      if (top != bottom) boxes.Fill(x - before, top - before, x + after, bottom + after);
    }
    cairo_surface_mark_dirty(surface);
  }

 private:
  void SetPen(Color color, int width_px) {
    SetColor(cr_, color);
    double width = width_px * pen_unit_;
    if (snap_) width = static_cast<double>(std::max(1L, std::lround(width)));
    width_ = width;
    cairo_set_line_width(cr_, width);
    cairo_set_line_cap(cr_, CAIRO_LINE_CAP_SQUARE);
  }

  // On pixel surfaces a point on the pixel grid: pixel centres for odd
  // widths, pixel corners for even ones, so that lines cover whole pixels.
  Point Place(Point p) const {
    if (!snap_) return {p.x * scale_, p.y * scale_};
    double offset = (std::lround(width_) % 2 == 1) ? 0.5 : 0.0;
    return {std::floor(p.x * scale_) + offset, std::floor(p.y * scale_) + offset};
  }

  void Segment(Point from, Point to) {
    Point a = Place(from), b = Place(to);
    cairo_move_to(cr_, a.x, a.y);
    cairo_line_to(cr_, b.x, b.y);
  }

  cairo_t* cr_;
  double scale_;      // surface units per millimetre
  bool snap_;
  double pen_unit_;   // surface units per pixel of a 96-dpi picture
  double width_ = 1;
};

void CheckStatus(cairo_status_t status) {
  if (status != CAIRO_STATUS_SUCCESS) {
    throw EvalError(std::string("drawing failed: ") + cairo_status_to_string(status));
  }
}

cairo_status_t AppendBytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

void PaintAll(cairo_t* cr, const Canvas& canvas, double scale, bool snap) {
  Painter painter(cr, scale, snap);
  for (const DrawOp& op : canvas.Ops()) std::visit(painter, op);
}

}  // namespace

namespace {

constexpr size_t kHugePage = size_t{2} << 20;
// Pictures from this size on get huge pages; smaller ones (a 96-dpi page is
// about 2 MB) would only be rounded up to whole huge pages.
constexpr size_t kHugePictureSize = 4 * kHugePage;

}  // namespace

void* AllocatePictureMemory(size_t bytes) {
  if (bytes < kHugePictureSize) {
    void* memory = std::malloc(bytes == 0 ? 1 : bytes);
    if (memory == nullptr) throw std::bad_alloc();
    return memory;
  }
  // Whole huge pages, on a huge page boundary: the mapping is made one huge
  // page larger and the ends beyond the aligned part are given back.
  const size_t size = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* mapped = ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  auto start = reinterpret_cast<uintptr_t>(mapped);
  uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
  if (aligned > start) ::munmap(mapped, aligned - start);
  uintptr_t end = start + size + kHugePage;
  if (end > aligned + size) ::munmap(reinterpret_cast<void*>(aligned + size), end - aligned - size);
  // Only advice: without huge pages the picture takes ordinary ones.
  (void)::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

void FreePictureMemory(void* memory, size_t bytes) {
  if (bytes < kHugePictureSize) {
    std::free(memory);
    return;
  }
  const size_t size = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  ::munmap(memory, size);
}

int PixelsFor(double mm, double dpi) {
  return static_cast<int>(std::lround(mm * dpi / kMmPerInch));
}

Color Raster::Pixel(int x, int y) const {
  uint32_t value = 0;
  const uint8_t* p = data.data() + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4;
  value = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
          static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  return Color{static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8),
               static_cast<uint8_t>(value)};
}

Raster Render(const Canvas& canvas, double dpi) {
  Raster raster;
  raster.width = PixelsFor(canvas.Width(), dpi);
  raster.height = PixelsFor(canvas.Height(), dpi);
  raster.stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, raster.width);
  raster.data.assign(static_cast<size_t>(raster.stride) * raster.height, 0xFF);

  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      raster.data.data(), CAIRO_FORMAT_RGB24, raster.width, raster.height, raster.stride);
  cairo_t* cr = cairo_create(surface);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
  cairo_set_font_options(cr, options);
  cairo_font_options_destroy(options);

  PaintAll(cr, canvas, dpi / kMmPerInch, true);

  cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
  CheckStatus(status);
  return raster;
}

std::string RenderPdf(const Canvas& canvas) {
  constexpr double kPointsPerMm = 72.0 / kMmPerInch;
  std::string bytes;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(
      AppendBytes, &bytes, canvas.Width() * kPointsPerMm, canvas.Height() * kPointsPerMm);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  PaintAll(cr, canvas, kPointsPerMm, false);
  cairo_show_page(cr);
  cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  CheckStatus(status);
  return bytes;
}

std::string RenderPng(const Canvas& canvas, double dpi) {
  Raster raster = Render(canvas, dpi);
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      raster.data.data(), CAIRO_FORMAT_RGB24, raster.width, raster.height, raster.stride);
  std::string bytes;
  cairo_status_t status = cairo_surface_write_to_png_stream(surface, AppendBytes, &bytes);
  cairo_surface_destroy(surface);
  CheckStatus(status);
  return bytes;
}

}  // namespace ballplate
