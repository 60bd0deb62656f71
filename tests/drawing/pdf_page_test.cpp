// The PDF page read back: rendered by pdftoppm and looked at pixel by pixel.
#include <gtest/gtest.h>

#include <cairo.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cairo_renderer.h"
#include "canvas.h"
#include "test_support.h"

namespace ballplate {
namespace {

namespace fs = std::filesystem;
using testing::RunProgram;
using testing::TempDir;

std::string FindTool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    const fs::path candidate = fs::path(folder.empty() ? "." : folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.native();
  }
  return "";
}

// A rendered page: its size and, for one colour, the box of the pixels that
// have it (left, top, right, bottom; -1 when none has).
struct Rendered {
  int width = 0, height = 0;
  int left = -1, top = -1, right = -1, bottom = -1;
  size_t count = 0;
};

// Renders the PDF at `dpi` without smoothing and finds the pixels of `color`.
Rendered RenderAndFind(const std::string& pdf, double dpi, Color color) {
  Rendered found;
  const std::string pdftoppm = FindTool("pdftoppm");
  if (pdftoppm.empty()) {
    ADD_FAILURE() << "pdftoppm (poppler-utils) is missing";
    return found;
  }
  TempDir dir;
  dir.Write("page.pdf", pdf);
  auto run = RunProgram(pdftoppm, {"-r", std::to_string(dpi), "-aa", "no", "-aaVector", "no",
                                   "-png", "-singlefile", (dir / "page.pdf").native(),
                                   (dir / "page").native()});
  EXPECT_EQ(run.status, 0) << run.err;
  cairo_surface_t* surface = cairo_image_surface_create_from_png((dir / "page.png").c_str());
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    ADD_FAILURE() << "pdftoppm wrote no PNG";
    cairo_surface_destroy(surface);
    return found;
  }
  cairo_surface_flush(surface);
  found.width = cairo_image_surface_get_width(surface);
  found.height = cairo_image_surface_get_height(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const uint32_t want = uint32_t{color.r} << 16 | uint32_t{color.g} << 8 | color.b;
  for (int y = 0; y < found.height; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < found.width; ++x) {
      if ((row[x] & 0xFFFFFF) != want) continue;
      if (found.count++ == 0) {
        found.left = found.right = x;
        found.top = found.bottom = y;
      }
      found.left = std::min(found.left, x);
      found.right = std::max(found.right, x);
      found.top = std::min(found.top, y);
      found.bottom = std::max(found.bottom, y);
    }
  }
  cairo_surface_destroy(surface);
  return found;
}

constexpr Color kRed{200, 0, 0};

// A 50 x 20 mm picture with one thick red line at 10 mm from the top.
Canvas LinePicture() {
  Canvas canvas(50, 20);
  canvas.SetLineWidth(4);
  canvas.Line(5, 10, 45, 10, kRed);
  return canvas;
}

TEST(PdfPage, PictureAtItsTrueSizeOnAGivenSheet) {
  const Canvas canvas = LinePicture();
  struct Case {
    const char* name;
    PdfPage sheet;
  };
  const Case cases[] = {
      {"own size", PictureSheet(canvas)},
      {"A4 with margins", {210, 297, {20, 30}}},
  };
  constexpr double kDpi = 254;  // 10 pixels per millimetre
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Rendered page = RenderAndFind(RenderPdf(canvas, c.sheet), kDpi, kRed);
    EXPECT_NEAR(page.width, c.sheet.width_mm * 10, 1);
    EXPECT_NEAR(page.height, c.sheet.height_mm * 10, 1);
    ASSERT_GT(page.count, 0u);
    const double x = c.sheet.picture_origin_mm.x * 10, y = c.sheet.picture_origin_mm.y * 10;
    // 4 pixels of a 96-dpi picture are about 10.6 of these; square caps.
    EXPECT_NEAR(page.left, x + 50 - 5.3, 1.5);
    EXPECT_NEAR(page.right, x + 450 + 5.3, 1.5);
    EXPECT_NEAR(page.top, y + 100 - 5.3, 1.5);
    EXPECT_NEAR(page.bottom, y + 100 + 5.3, 1.5);
  }
  EXPECT_EQ(RenderPdf(canvas), RenderPdf(canvas, PictureSheet(canvas)));
}

}  // namespace
}  // namespace ballplate
