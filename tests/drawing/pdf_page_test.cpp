// The PDF page read back: rendered by pdftoppm and compared with the bitmap,
// its text read by pdftotext and its fonts listed by pdffonts.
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
#include "raster.h"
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

// A page rendered by pdftoppm without smoothing: 0xRRGGBB per pixel.
struct Image {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

uint32_t Rgb(Color color) { return uint32_t{color.r} << 16 | uint32_t{color.g} << 8 | color.b; }

// At `dpi`, or scaled to `width` x `height` pixels when those are given (the
// bitmap's size, which rounds where pdftoppm does not).
Image RenderPdfPage(const std::string& pdf, double dpi, int width = 0, int height = 0) {
  Image image;
  const std::string pdftoppm = FindTool("pdftoppm");
  if (pdftoppm.empty()) {
    ADD_FAILURE() << "pdftoppm (poppler-utils) is missing";
    return image;
  }
  TempDir dir;
  dir.Write("page.pdf", pdf);
  std::vector<std::string> args = {"-r", std::to_string(dpi), "-aa", "no", "-aaVector", "no"};
  if (width > 0) args.insert(args.end(), {"-scale-to-x", std::to_string(width), "-scale-to-y", std::to_string(height)});
  args.insert(args.end(), {"-png", "-singlefile", (dir / "page.pdf").native(), (dir / "page").native()});
  auto run = RunProgram(pdftoppm, args);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");  // no complaint about the file
  cairo_surface_t* surface = cairo_image_surface_create_from_png((dir / "page.png").c_str());
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
    cairo_surface_flush(surface);
    image.width = cairo_image_surface_get_width(surface);
    image.height = cairo_image_surface_get_height(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < image.height; ++y) {
      const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
      for (int x = 0; x < image.width; ++x) image.pixels.push_back(row[x] & 0xFFFFFF);
    }
  } else {
    ADD_FAILURE() << "pdftoppm wrote no PNG";
  }
  cairo_surface_destroy(surface);
  return image;
}

Image FromRaster(const Raster& raster) {
  Image image{raster.width, raster.height, {}};
  for (int y = 0; y < raster.height; ++y) {
    for (int x = 0; x < raster.width; ++x) image.pixels.push_back(Rgb(raster.Pixel(x, y)));
  }
  return image;
}

// The box of the pixels that `keep` picks (left, top, right, bottom; all -1
// when there are none) and how many there are.
struct Found {
  int left = -1, top = -1, right = -1, bottom = -1;
  size_t count = 0;
};

template <typename Keep>
Found Find(const Image& image, Keep keep) {
  Found found;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      if (!keep(image.At(x, y))) continue;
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
  return found;
}

Found FindColor(const Image& image, Color color) {
  return Find(image, [want = Rgb(color)](uint32_t rgb) { return rgb == want; });
}

// The share of the pixels of `color` in `a` that have one of that colour in
// `b` within one pixel.
double NearShare(const Image& a, const Image& b, Color color) {
  const uint32_t want = Rgb(color);
  size_t count = 0, near = 0;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      if (a.At(x, y) != want) continue;
      ++count;
      bool found = false;
      for (int dy = -1; dy <= 1 && !found; ++dy) {
        for (int dx = -1; dx <= 1 && !found; ++dx) {
          const int nx = x + dx, ny = y + dy;
          found = nx >= 0 && ny >= 0 && nx < b.width && ny < b.height && b.At(nx, ny) == want;
        }
      }
      near += found;
    }
  }
  return count == 0 ? 0.0 : static_cast<double>(near) / static_cast<double>(count);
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
    const Image page = RenderPdfPage(RenderPdf(canvas, c.sheet), kDpi);
    EXPECT_NEAR(page.width, c.sheet.width_mm * 10, 1);
    EXPECT_NEAR(page.height, c.sheet.height_mm * 10, 1);
    const Found red = FindColor(page, kRed);
    ASSERT_GT(red.count, 0u);
    const double x = c.sheet.picture_origin_mm.x * 10, y = c.sheet.picture_origin_mm.y * 10;
    // 4 pixels of a 96-dpi picture are about 10.6 of these; square caps.
    EXPECT_NEAR(red.left, x + 50 - 5.3, 1.5);
    EXPECT_NEAR(red.right, x + 450 + 5.3, 1.5);
    EXPECT_NEAR(red.top, y + 100 - 5.3, 1.5);
    EXPECT_NEAR(red.bottom, y + 100 + 5.3, 1.5);
  }
  EXPECT_EQ(RenderPdf(canvas), RenderPdf(canvas, PictureSheet(canvas)));
}

// Each picture's strokes in colours of their own; the PDF rendered at the
// bitmap's resolution has the bitmap's pixels of each colour within a pixel.
TEST(PdfPage, ShowsTheBitmapsStrokes) {
  constexpr Color kBlue{0, 0, 200}, kGreen{0, 160, 0};
  struct Case {
    const char* name;
    Canvas canvas;
    std::vector<Color> colors;
  };
  std::vector<Case> cases;
  {
    Canvas canvas(60, 40);
    canvas.Line(5, 5, 55, 5, kRed);
    canvas.Line(5, 8, 55, 30, kBlue);
    canvas.SetLineWidth(3);
    canvas.Line(5, 35, 55, 35, kGreen);
    canvas.Line(50, 10, 50, 30, kGreen);
    cases.push_back({"lines of two widths", canvas, {kRed, kBlue, kGreen}});
  }
  {
    Canvas canvas(60, 40);
    canvas.Circle(15, 15, 10, kRed);
    canvas.Arc(40, 20, 12, kBlue, 0.3, 2.5);     // counter-clockwise, less than half a turn
    canvas.Arc(40, 20, 6, kGreen, -1.0, 3.9);    // more than half a turn
    canvas.SetLineWidth(2);
    canvas.Circle(15, 30, 4, kBlue);
    cases.push_back({"arcs and circles", canvas, {kRed, kBlue, kGreen}});
  }
  {
    Canvas canvas(60, 40);
    std::vector<Point> centres;
    for (int i = 0; i < 6; ++i) centres.push_back({8.0 + 8 * i, 10.0 + 3 * i});
    canvas.Crosses(centres, 1.2, kRed);
    canvas.SetLineWidth(2);
    canvas.Crosses({{10, 32}, {30, 32.4}}, 2, kGreen);
    cases.push_back({"crosses", canvas, {kRed, kGreen}});
  }
  {
    // So many marks that the content is written in several pieces: the
    // last of them, alone at the bottom, still has the mark set's pen.
    Canvas canvas(60, 40);
    std::vector<Point> centres;
    for (int i = 0; i < 150000; ++i) centres.push_back({10.0 + 20 * (i % 2), 10.0});
    centres.push_back({30, 34});
    canvas.Crosses(centres, 1.5, kBlue);
    canvas.Line(5, 38, 55, 38, kRed);  // after the marks: the page's pen again
    cases.push_back({"a mark set over several pieces of content", canvas, {kBlue, kRed}});
  }
  {
    // A band across the page with a line over it, and a disc that clears
    // the lines under it for a cross.
    Canvas canvas(60, 40);
    canvas.FillBox(0, 0, 60, 12, kRed);
    canvas.Line(5, 6, 55, 6, kGreen);
    canvas.Line(5, 25, 55, 25, kGreen);
    canvas.FillDisc(30, 25, 6, kBlue);
    canvas.Crosses({{30, 25}}, 2, kRed);
    cases.push_back({"filled boxes and discs", canvas, {kRed, kBlue, kGreen}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Image bitmap = FromRaster(Render(c.canvas, 96));
    const Image page = RenderPdfPage(RenderPdf(c.canvas), 96, bitmap.width, bitmap.height);
    ASSERT_EQ(page.width, bitmap.width);
    ASSERT_EQ(page.height, bitmap.height);
    for (Color color : c.colors) {
      SCOPED_TRACE(ColorText(color));
      EXPECT_GT(FindColor(bitmap, color).count, 20u);
      EXPECT_GE(NearShare(bitmap, page, color), 0.97);
      EXPECT_GE(NearShare(page, bitmap, color), 0.97);
    }
  }
}

TEST(PdfPage, TextStaysTextInEmbeddedFaces) {
  const std::string pdftotext = FindTool("pdftotext"), pdffonts = FindTool("pdffonts");
  ASSERT_FALSE(pdftotext.empty()) << "pdftotext (poppler-utils) is missing";
  Canvas canvas(120, 40);
  const std::vector<std::string> texts = {"Länge ± 0.5 [µm]", "ÜBERWACHUNGSFAKTOR", "ΔL Ωx"};
  canvas.PrintAt(5, 5, texts[0]);
  canvas.SetFontBold(true);
  canvas.PrintAt(5, 15, texts[1]);
  canvas.SetFontBold(false);
  canvas.PrintAt(5, 25, texts[2]);
  TempDir dir;
  dir.Write("page.pdf", RenderPdf(canvas));
  auto text = RunProgram(pdftotext, {(dir / "page.pdf").native(), "-"});
  ASSERT_EQ(text.status, 0) << text.err;
  for (const std::string& line : texts) EXPECT_NE(text.out.find(line), std::string::npos) << text.out;

  // Both faces embedded as subsets with their characters.
  auto fonts = RunProgram(pdffonts, {(dir / "page.pdf").native()});
  ASSERT_EQ(fonts.status, 0) << fonts.err;
  EXPECT_EQ(testing::CountOf(fonts.out, "yes yes yes"), 2u) << fonts.out;
  EXPECT_TRUE(testing::Has(fonts.out, "+LiberationSans ")) << fonts.out;
  EXPECT_TRUE(testing::Has(fonts.out, "+LiberationSans-Bold ")) << fonts.out;
}

TEST(PdfPage, TextLiesWhereTheBitmapHasIt) {
  Canvas canvas(60, 20);
  canvas.SetFont({"Arial", 16, true});
  canvas.PrintAt(5, 5, "HHHH");
  const auto ink = [](uint32_t rgb) { return (rgb & 0xFF) < 128; };
  const Raster raster = Render(canvas, 96);
  const Found bitmap = Find(FromRaster(raster), ink);
  const Found page = Find(RenderPdfPage(RenderPdf(canvas), 96, raster.width, raster.height), ink);
  ASSERT_GT(bitmap.count, 0u);
  // The bitmap's glyphs are hinted to whole pixels, the page's are not.
  EXPECT_NEAR(page.left, bitmap.left, 2);
  EXPECT_NEAR(page.top, bitmap.top, 2);
  EXPECT_NEAR(page.right, bitmap.right, 2);
  EXPECT_NEAR(page.bottom, bitmap.bottom, 2);
}

}  // namespace
}  // namespace ballplate
