#include "cairo_renderer.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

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

class Painter {
 public:
  Painter(cairo_t* cr, double dpi) : cr_(cr), scale_(dpi / kMmPerInch), unit_px_(dpi / 96.0) {}

  void operator()(const LineOp& op) {
    SetPen(op.color, op.width_px);
    Segment(op.from, op.to);
    cairo_stroke(cr_);
  }

  void operator()(const ArcOp& op) {
    SetPen(op.color, op.width_px);
    cairo_set_line_cap(cr_, CAIRO_LINE_CAP_BUTT);
    Point c = Snap(op.centre);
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

  void operator()(const CrossesOp& op) {
    SetPen(op.color, op.width_px);
    for (const Point& p : op.centres) {
      Segment({p.x - op.half, p.y}, {p.x + op.half, p.y});
      Segment({p.x, p.y - op.half}, {p.x, p.y + op.half});
    }
    cairo_stroke(cr_);
  }

 private:
  void SetPen(Color color, int width_px) {
    SetColor(cr_, color);
    width_ = std::max(1L, std::lround(width_px * unit_px_));
    cairo_set_line_width(cr_, static_cast<double>(width_));
    cairo_set_line_cap(cr_, CAIRO_LINE_CAP_SQUARE);
  }

  // A point on the pixel grid: pixel centres for odd widths, pixel corners
  // for even ones, so that straight lines cover whole pixels.
  Point Snap(Point p) const {
    double offset = (width_ % 2 == 1) ? 0.5 : 0.0;
    return {std::floor(p.x * scale_) + offset, std::floor(p.y * scale_) + offset};
  }

  void Segment(Point from, Point to) {
    Point a = Snap(from), b = Snap(to);
    cairo_move_to(cr_, a.x, a.y);
    cairo_line_to(cr_, b.x, b.y);
  }

  cairo_t* cr_;
  double scale_;    // pixels per millimetre
  double unit_px_;  // pixels per pixel of a 96-dpi picture
  long width_ = 1;
};

}  // namespace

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

  Painter painter(cr, dpi);
  for (const DrawOp& op : canvas.Ops()) std::visit(painter, op);

  cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    throw EvalError(std::string("drawing failed: ") + cairo_status_to_string(status));
  }
  return raster;
}

}  // namespace ballplate
