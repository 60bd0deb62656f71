// Pixels at the edge: a few checks of the Cairo renderer and the bitmap file.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bmp_file.h"
#include "cairo_renderer.h"
#include "page_sizes.h"
#include "pixel_rows.h"
#include "raster.h"
#include "test_support.h"

namespace ballplate {
namespace {

TEST(Render, CanvasSizeBecomesPixelsAtTheResolution) {
  EXPECT_EQ(PixelsFor(kBallmapPageWidth, 96), 619);
  EXPECT_EQ(PixelsFor(kBallmapPageHeight, 96), 785);
  EXPECT_EQ(PixelsFor(kPlatewatchPageWidth, 96), 1059);
  EXPECT_EQ(PixelsFor(kPlatewatchPageHeight, 96), 529);
  Raster raster = Render(Canvas(kPlatewatchPageWidth, kPlatewatchPageHeight), 300);
  EXPECT_EQ(raster.width, PixelsFor(kPlatewatchPageWidth, 300));
  EXPECT_EQ(raster.height, PixelsFor(kPlatewatchPageHeight, 300));
  EXPECT_EQ(raster.Pixel(10, 10), kWhite);
}

TEST(Render, LinesAreOnePixelWideAndCrispAt96Dpi) {
  Canvas canvas(50, 50);
  double px = 25.4 / 96;  // one pixel in mm
  canvas.Line(10.2 * px, 20.2 * px, 30.2 * px, 20.2 * px, {200, 0, 0});
  Raster raster = Render(canvas, 96);
  EXPECT_EQ(raster.Pixel(20, 20), (Color{200, 0, 0}));
  EXPECT_EQ(raster.Pixel(20, 19), kWhite);
  EXPECT_EQ(raster.Pixel(20, 21), kWhite);
  EXPECT_EQ(raster.Pixel(10, 20), (Color{200, 0, 0}));
  EXPECT_EQ(raster.Pixel(30, 20), (Color{200, 0, 0}));
  EXPECT_EQ(raster.Pixel(32, 20), kWhite);

  Raster fine = Render(canvas, 192);  // two pixels wide at twice the resolution
  EXPECT_EQ(fine.Pixel(40, 40), (Color{200, 0, 0}));
  EXPECT_EQ(fine.Pixel(40, 39), (Color{200, 0, 0}));
  EXPECT_EQ(fine.Pixel(40, 41), kWhite);
  EXPECT_EQ(fine.Pixel(40, 38), kWhite);
}

TEST(Render, TextTopLiesAtTheCursor) {
  Canvas canvas(60, 20);
  canvas.SetFont({"Arial", 16, true});
  canvas.SetForeColor({255, 0, 0});
  canvas.PrintAt(5, 5, "HHHH");
  Raster raster = Render(canvas, 96);
  int top = -1, red = 0;
  for (int y = 0; y < raster.height && top < 0; ++y) {
    for (int x = 0; x < raster.width; ++x) {
      if (raster.Pixel(x, y) != kWhite) {
        top = y;
        break;
      }
    }
  }
  for (int y = 0; y < raster.height; ++y) {
    for (int x = 0; x < raster.width; ++x) red += raster.Pixel(x, y) == Color{255, 0, 0};
  }
  // The cell's top is at 5 mm (19 px); a capital starts a little below it.
  EXPECT_GE(top, PixelsFor(5, 96));
  EXPECT_LE(top, PixelsFor(5, 96) + 6);
  EXPECT_GT(red, 100);
}

TEST(EncodeBmp, WritesAnUncompressed24BitBitmap) {
  Canvas canvas(10, 10);
  canvas.Line(0, 0, 1, 0, {0, 0, 200});
  Raster raster = Render(canvas, 96);
  std::string bytes = EncodeBmp(raster, 96);
  testing::BmpInfo info = testing::ReadBmpInfo(bytes);
  ASSERT_TRUE(info.valid);
  EXPECT_EQ(info.width, 38);
  EXPECT_EQ(info.height, 38);
  EXPECT_EQ(info.bits, 24);
  EXPECT_EQ(info.pixels_per_metre, 3780u);
  // 38 pixels x 3 bytes = 114, padded to 116 per row; rows bottom-up.
  EXPECT_EQ(bytes.size(), 54u + 116u * 38u);
  size_t top_left = 54 + 116 * 37;
  EXPECT_EQ(static_cast<unsigned char>(bytes[top_left]), 200);  // blue first
  EXPECT_EQ(static_cast<unsigned char>(bytes[top_left + 2]), 0);
  EXPECT_EQ(static_cast<unsigned char>(bytes[54]), 255);
}

// Every way of converting a row gives the blue, green and red bytes of each
// pixel, for rows of any length (the vector ways do 4 or 8 pixels at a time
// and the rest one by one), and writes nothing beyond its spill.
TEST(ConvertRow, EveryWayGivesTheBytesOfEachPixel) {
  const RowConversion ways[] = {RowConversion::kPlain, RowConversion::kFourAtATime,
                                RowConversion::kEightAtATime};
  int tried = 0;
  for (RowConversion how : ways) {
    if (!CanConvert(how)) continue;
    ++tried;
    for (uint32_t width = 0; width <= 41; ++width) {
      SCOPED_TRACE("way " + std::to_string(static_cast<int>(how)) + ", width " +
                   std::to_string(width));
      std::vector<uint8_t> pixels(4 * static_cast<size_t>(width));
      for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 37 + 11);
      std::vector<char> row(3 * static_cast<size_t>(width) + kRowSpill + 8, '\x5A');
      ConvertRow(pixels.data(), row.data(), width, how);
      std::string expected;
      for (uint32_t x = 0; x < width; ++x) {
        for (int byte = 0; byte < 3; ++byte) expected += static_cast<char>(pixels[4 * x + byte]);
      }
      EXPECT_EQ(std::string(row.data(), 3 * static_cast<size_t>(width)), expected);
      EXPECT_EQ(std::string(row.end() - 8, row.end()), std::string(8, '\x5A'));

      // The same pixels as red, green and blue, for a PNG row: nothing
      // written past them.
      std::vector<char> rgb(3 * static_cast<size_t>(width) + 8, '\x5A');
      ConvertRowToRgb(pixels.data(), rgb.data(), width, how);
      std::string expected_rgb;
      for (uint32_t x = 0; x < width; ++x) {
        for (int byte = 2; byte >= 0; --byte) expected_rgb += static_cast<char>(pixels[4 * x + byte]);
      }
      EXPECT_EQ(std::string(rgb.data(), 3 * static_cast<size_t>(width)), expected_rgb);
      EXPECT_EQ(std::string(rgb.end() - 8, rgb.end()), std::string(8, '\x5A'));
    }
  }
  EXPECT_GE(tried, 1);
}

// The bitmap is written a few rows at a time; a picture of many such pieces
// must come out as the plain per-pixel encoding says.
TEST(EncodeBmp, APictureOfManyPiecesHasEveryPixelInPlace) {
  Canvas canvas(kPlatewatchPageWidth, kPlatewatchPageHeight);
  canvas.Line(0, 0, 280, 139.9, {0, 0, 200});
  canvas.Circle(100, 70, 50, {10, 200, 30});
  canvas.Crosses({{20, 20}, {279.9, 139.9}}, 1, {200, 0, 0});
  // Widths of 1059, 1070, 1092 and 3309 pixels: every remainder of a row
  // converted four pixels at a time.
  for (double dpi : {96.0, 97.0, 99.0, 300.0}) {
    SCOPED_TRACE(dpi);
    Raster raster = Render(canvas, dpi);
    std::string bytes = EncodeBmp(raster, dpi);
    const size_t row_size = (static_cast<size_t>(raster.width) * 3 + 3) / 4 * 4;
    ASSERT_EQ(bytes.size(), 54 + row_size * static_cast<size_t>(raster.height));
    size_t wrong = 0;
    for (int y = 0; y < raster.height; ++y) {
      const char* row = bytes.data() + 54 + row_size * static_cast<size_t>(raster.height - 1 - y);
      for (int x = 0; x < raster.width; ++x) {
        Color pixel = raster.Pixel(x, y);
        const auto* bgr = reinterpret_cast<const unsigned char*>(row + 3 * x);
        wrong += bgr[0] != pixel.b || bgr[1] != pixel.g || bgr[2] != pixel.r;
      }
      for (size_t pad = static_cast<size_t>(raster.width) * 3; pad < row_size; ++pad) {
        wrong += row[pad] != 0;
      }
    }
    EXPECT_EQ(wrong, 0u);
  }
}

// Bitmaps are rendered a band of rows at a time, each operation only in the
// bands it may reach; every band must hold the rows of the whole picture.
TEST(RenderBands, BandsHoldTheRowsOfTheWholePicture) {
  Canvas canvas(120, 60);
  canvas.Line(0, 0, 120, 60);
  canvas.Line(5, 30.02, 115, 30.02, {0, 200, 0});
  canvas.SetLineWidth(3);
  canvas.Line(60, 0.3, 60, 59.7, {0, 0, 200});
  canvas.SetLineWidth(1);
  canvas.Circle(30, 30, 25, {200, 0, 0});
  canvas.Arc(90, 20, 15, {0, 0, 0}, 0.5, 2.5);
  canvas.SetFont(Font{"Arial", 16, true});
  canvas.PrintAt(10, 12.7, "FEHLER BEI DER AUSWERTUNG");
  canvas.SetFont(Font{"Arial", 8, false});
  for (int k = 0; k < 12; ++k) canvas.PrintAt(2 + 9 * k, 3.3 * k + 0.17 * k * k, "ÜBERWACHUNG 1,5 µm");
  canvas.Crosses({{10, 0.2}, {50, 29.9}, {100, 59.8}, {70, 45.45}}, 1, {200, 0, 0});

  const Canvas canvases[] = {canvas, Canvas(120, 60)};
  for (const Canvas& picture : canvases) {
    for (double dpi : {96.0, 150.0, 300.0, 10.0}) {
      Raster whole = Render(picture, dpi);
      for (int rows : {1, 7, 64, 100000}) {
        SCOPED_TRACE(std::to_string(dpi) + " dpi, bands of " + std::to_string(rows) + " rows");
        int next_end = whole.height;  // bands come bottom first
        size_t differing = 0;
        RenderBands(picture, dpi, static_cast<size_t>(whole.stride) * rows,
                    [&](const Raster& band, int first_row) {
                      ASSERT_EQ(band.width, whole.width);
                      ASSERT_EQ(first_row + band.height, next_end);
                      next_end = first_row;
                      for (int y = 0; y < band.height; ++y) {
                        for (int x = 0; x < band.width; ++x) {
                          differing += band.Pixel(x, y) != whole.Pixel(x, first_row + y);
                        }
                      }
                    });
        EXPECT_EQ(next_end, 0);
        EXPECT_EQ(differing, 0u);
      }
      // The pieces fill whole pages of the file: all but the last are of one
      // size, a multiple of 4 KiB.
      std::string streamed;
      std::vector<size_t> pieces;
      WriteBmp(picture, dpi, [&](std::string_view piece) {
        streamed.append(piece);
        pieces.push_back(piece.size());
      });
      EXPECT_EQ(streamed, EncodeBmp(whole, dpi));
      pieces.pop_back();
      for (size_t size : pieces) {
        EXPECT_EQ(size, pieces.front());
        EXPECT_EQ(size % 4096, 0u);
      }
    }
  }
}

}  // namespace
}  // namespace ballplate
