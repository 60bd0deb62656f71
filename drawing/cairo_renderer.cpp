#include "cairo_renderer.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <unistd.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <string>
#include <variant>

#include "direct_pixels.h"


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
    try {
      regular_ = Load(false);
      bold_ = Load(true);
    } catch (...) {
      // Nothing is kept of a failed load: the next page tries again.
      if (regular_ != nullptr) cairo_font_face_destroy(regular_);
      if (library_ != nullptr) FT_Done_FreeType(library_);
      throw;
    }
  }

  // Raises RenderError when the file is not installed or cannot be read: a
  // page in another font would not be the page.
  cairo_font_face_t* Load(bool bold) {
    const std::string path = FontFilePath(bold);
    FT_Face face = nullptr;
    // FreeType that cannot start, or a face it has no memory for, is a run
    // out of memory, not a font that cannot be read.
    if (library_ == nullptr) throw std::bad_alloc();
    const FT_Error error = FT_New_Face(library_, path.c_str(), 0, &face);
    if (error == FT_Err_Out_Of_Memory) throw std::bad_alloc();
    if (error != 0) throw RenderError("the font " + path + " cannot be read");
    // The face lives as long as the process, like the faces themselves.
    return cairo_ft_font_face_create_for_ft_face(face, 0);
  }

  FT_Library library_ = nullptr;
  cairo_font_face_t* regular_ = nullptr;
  cairo_font_face_t* bold_ = nullptr;
};

void SetColor(cairo_t* cr, Color color) {
  cairo_set_source_rgb(cr, color.r / 255.0, color.g / 255.0, color.b / 255.0);
}

// Draws recorded operations on a Cairo context whose units are `scale` per
// millimetre. On pixel surfaces (`snap`) lines are aliased and put on the
// pixel grid so that they stay crisp; on vector surfaces they are exact.
class Painter {
 public:
  // On a pixel surface that shows the picture rows from `first_row` on (the
  // context translated by as many rows), marks are set at those rows.
  // `direct`: on a pixel surface, mark sets and arcs have their pixels set
  // directly rather than stroked.
  Painter(cairo_t* cr, double scale, bool snap, long first_row = 0, bool direct = true)
      : cr_(cr), scale_(scale), snap_(snap), pen_unit_(scale * kMmPerInch / 96.0),
        first_row_(first_row), direct_(direct) {}

  // Whether the operation may have pixels within picture rows `top` to
  // `bottom` (end excluded): false only when all of it lies well outside.
  bool Touches(const DrawOp& op, long top, long bottom) const {
    double low = 0, high = 0;  // in pixels, y downwards
    if (const auto* line = std::get_if<LineOp>(&op)) {
      low = std::min(line->from.y, line->to.y) * scale_;
      high = std::max(line->from.y, line->to.y) * scale_;
    } else if (const auto* arc = std::get_if<ArcOp>(&op)) {
      low = (arc->centre.y - arc->radius) * scale_;
      high = (arc->centre.y + arc->radius) * scale_;
    } else if (const auto* text = std::get_if<TextOp>(&op)) {
      // A line of text lies within about one em below its top; two ems on
      // either side leave room for any glyph.
      double em = text->font.size * scale_ * kMmPerInch / 72.0;
      low = text->at.y * scale_ - 2 * em;
      high = text->at.y * scale_ + 3 * em;
    } else if (const auto* fill = std::get_if<FillOp>(&op)) {
      low = fill->from.y * scale_;
      high = fill->to.y * scale_;
    } else {
      return true;  // mark sets are cut per mark
    }
    // Pens are a few pixels wide at most; 16 pixels more is ample.
    const double margin = 16 + 4 * pen_unit_;
    return !(high + margin < static_cast<double>(top) || low - margin > static_cast<double>(bottom));
  }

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
    if (direct_ && snap_ && Ring(op, c, r)) return;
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

  // On a pixel surface a box covers the pixels whose centres lie in it, so
  // that boxes side by side neither overlap nor leave a gap.
  void operator()(const FillOp& op) {
    SetColor(cr_, op.color);
    double x0 = op.from.x * scale_, y0 = op.from.y * scale_;
    double x1 = op.to.x * scale_, y1 = op.to.y * scale_;
    if (snap_) {
      x0 = std::round(x0), y0 = std::round(y0), x1 = std::round(x1), y1 = std::round(y1);
    }
    if (op.round) {
      cairo_new_sub_path(cr_);
      cairo_arc(cr_, (x0 + x1) / 2, (y0 + y1) / 2, (x1 - x0) / 2, 0, 2 * M_PI);
    } else {
      cairo_rectangle(cr_, x0, y0, x1 - x0, y1 - y0);
    }
    cairo_fill(cr_);
  }

  // On a pixel surface the strokes of a mark set are parallel to the axes
  // and on the pixel grid, so the pixels they cover are exactly the boxes
  // around them; those are set directly (the same pixels as stroking them, at
  // a small fraction of the cost when there are hundreds of thousands of
  // marks). Vector surfaces get the strokes.
  void operator()(const CrossesOp& op) {
    SetPen(op.color, op.width_px);
    cairo_surface_t* surface = cairo_get_target(cr_);
    if (!direct_ || !snap_ || cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE) {
      for (const Point& p : op.centres) {
        Segment({p.x - op.half, p.y}, {p.x + op.half, p.y});
        Segment({p.x, p.y - op.half}, {p.x, p.y + op.half});
      }
      cairo_stroke(cr_);
      return;
    }
    cairo_surface_flush(surface);
    SetCrossPixels(Target(surface), op, scale_, width_);
    cairo_surface_mark_dirty(surface);
  }

 private:
  // On a pixel surface, sets the pixels of the arc directly; false, with
  // nothing done, for arcs left to Cairo.
  bool Ring(const ArcOp& op, Point c, double r) {
    cairo_surface_t* surface = cairo_get_target(cr_);
    if (cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE) return false;
    cairo_surface_flush(surface);
    const bool done = SetArcPixels(Target(surface), op, c, r, width_);
    if (done) cairo_surface_mark_dirty(surface);
    return done;
  }

  PixelTarget Target(cairo_surface_t* surface) const {
    return {cairo_image_surface_get_data(surface), cairo_image_surface_get_width(surface),
            cairo_image_surface_get_height(surface), cairo_image_surface_get_stride(surface),
            first_row_};
  }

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
  long first_row_;
  bool direct_;
  double width_ = 1;
};

void CheckStatus(cairo_status_t status) {
  if (status != CAIRO_STATUS_SUCCESS) {
    if (status == CAIRO_STATUS_NO_MEMORY) throw std::bad_alloc();
    throw RenderError(std::string("drawing failed: ") + cairo_status_to_string(status));
  }
}

// Paints the picture rows from `first_row` on into `band` (as many rows as it
// has), on a white background. Operations that lie wholly outside those rows
// are left out; each sets all the drawing state it uses, so leaving some out
// changes nothing for the others.
void PaintRows(const Canvas& canvas, double dpi, Raster* band, long first_row,
               PixelPaths paths = PixelPaths::kDirect) {
  std::fill(band->data.begin(), band->data.end(), uint8_t{0xFF});
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      band->data.data(), CAIRO_FORMAT_RGB24, band->width, band->height, band->stride);
  cairo_t* cr = cairo_create(surface);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
  cairo_set_font_options(cr, options);
  cairo_font_options_destroy(options);
  // A whole number of rows: every pixel lands where it lands on the whole
  // picture.
  cairo_translate(cr, 0, -static_cast<double>(first_row));

  Painter painter(cr, dpi / kMmPerInch, true, first_row, paths == PixelPaths::kDirect);
  const long last_row = first_row + band->height;
  try {
    for (const DrawOp& op : canvas.Ops()) {
      if (painter.Touches(op, first_row, last_row)) std::visit(painter, op);
    }
  } catch (...) {
    // A font that cannot be loaded: the context and surface go with it.
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    throw;
  }

  cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
  CheckStatus(status);
}

}  // namespace

Raster Render(const Canvas& canvas, double dpi, PixelPaths paths) {
  Raster raster;
  raster.width = PixelsFor(canvas.Width(), dpi);
  raster.height = PixelsFor(canvas.Height(), dpi);
  raster.stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, raster.width);
  raster.data.resize(static_cast<size_t>(raster.stride) * raster.height);
  PaintRows(canvas, dpi, &raster, 0, paths);
  return raster;
}

void RenderBands(const Canvas& canvas, double dpi, size_t band_bytes,
                 const std::function<void(const Raster& band, int first_row)>& take) {
  Raster band;
  band.width = PixelsFor(canvas.Width(), dpi);
  const int height = PixelsFor(canvas.Height(), dpi);
  band.stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, band.width);
  const size_t fit = band_bytes / static_cast<size_t>(std::max(band.stride, 1));
  const int band_rows = static_cast<int>(std::clamp<size_t>(fit, 1, static_cast<size_t>(std::max(height, 1))));
  for (int end = height; end > 0; end -= band_rows) {
    const int first_row = std::max(0, end - band_rows);
    band.height = end - first_row;
    band.data.resize(static_cast<size_t>(band.stride) * band.height);
    PaintRows(canvas, dpi, &band, first_row);
    take(band, first_row);
  }
}

std::string RenderPdf(const Canvas& canvas) { return PdfOf(canvas, PictureSheet(canvas)); }

std::string RenderPdf(const Canvas& canvas, const PdfPage& page) { return PdfOf(canvas, page); }

std::string FontFilePath(bool bold) {
  static const char* const kFolders[] = {
      "/usr/share/fonts/truetype/liberation2/",
      "/usr/share/fonts/truetype/liberation/",
  };
  const char* file = bold ? "LiberationSans-Bold.ttf" : "LiberationSans-Regular.ttf";
  for (const char* folder : kFolders) {
    std::string path = std::string(folder) + file;
    if (::access(path.c_str(), R_OK) == 0) return path;
  }
  throw RenderError(std::string("the font ") + file + " is not installed (package fonts-liberation2)");
}

}  // namespace ballplate
