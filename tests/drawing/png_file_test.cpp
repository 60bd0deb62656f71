// The PNG encoder, read back by Cairo's reader (libpng) and by a small
// reader of our own for pictures taller than Cairo takes: the same pixels as
// the renderer's, palette rows while the page has at most 256 colours.
#include "png_file.h"

#include <gtest/gtest.h>

#include <cairo.h>
#include <libdeflate.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cairo_renderer.h"
#include "raster.h"

namespace ballplate {
namespace {

constexpr double kPx96 = 25.4 / 96;  // one pixel at 96 dpi, in mm

uint32_t Be32(std::string_view bytes, size_t at) {
  auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

struct Chunk {
  std::string type, data;
  uint32_t crc = 0;
};

// The chunks after the signature; fails the test on a truncated file.
std::vector<Chunk> ChunksOf(std::string_view png) {
  std::vector<Chunk> chunks;
  EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
  size_t at = 8;
  while (at < png.size()) {
    if (png.size() - at < 12 || png.size() - at - 12 < Be32(png, at)) {
      ADD_FAILURE() << "a chunk runs past the end of the file at byte " << at;
      break;
    }
    const uint32_t size = Be32(png, at);
    chunks.push_back({std::string(png.substr(at + 4, 4)), std::string(png.substr(at + 8, size)),
                      Be32(png, at + 8 + size)});
    at += 12 + size;
  }
  return chunks;
}

const Chunk* Find(const std::vector<Chunk>& chunks, std::string_view type) {
  for (const Chunk& chunk : chunks) {
    if (chunk.type == type) return &chunk;
  }
  return nullptr;
}

// 0xRRGGBB pixels, row after row.
struct Pixels {
  int width = 0, height = 0;
  std::vector<uint32_t> rgb;
};

Pixels PixelsOf(const Raster& raster) {
  Pixels out{raster.width, raster.height, {}};
  out.rgb.reserve(static_cast<size_t>(raster.width) * raster.height);
  for (int y = 0; y < raster.height; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(raster.data.data() + static_cast<size_t>(y) * raster.stride);
    for (int x = 0; x < raster.width; ++x) out.rgb.push_back(row[x] & 0xFFFFFF);
  }
  return out;
}

// The file as Cairo reads it; 0 x 0 when it cannot.
Pixels CairoRead(const std::string& png) {
  std::string_view rest = png;
  cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(
      [](void* closure, unsigned char* data, unsigned int length) {
        auto* left = static_cast<std::string_view*>(closure);
        if (left->size() < length) return CAIRO_STATUS_READ_ERROR;
        std::memcpy(data, left->data(), length);
        left->remove_prefix(length);
        return CAIRO_STATUS_SUCCESS;
      },
      &rest);
  Pixels out;
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
    EXPECT_EQ(cairo_image_surface_get_format(surface), CAIRO_FORMAT_RGB24) << "an alpha channel";
    Raster raster;
    raster.width = cairo_image_surface_get_width(surface);
    raster.height = cairo_image_surface_get_height(surface);
    raster.stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    raster.data.assign(data, data + static_cast<size_t>(raster.stride) * raster.height);
    out = PixelsOf(raster);
  } else {
    ADD_FAILURE() << "Cairo cannot read the file: " << cairo_status_to_string(cairo_surface_status(surface));
  }
  cairo_surface_destroy(surface);
  return out;
}

// The file read here: 8-bit palette or RGB rows, any of the five filters.
// Used where Cairo cannot hold the picture (more than 32767 rows).
Pixels OwnRead(const std::string& png) {
  const std::vector<Chunk> chunks = ChunksOf(png);
  Pixels out;
  const Chunk* header = Find(chunks, "IHDR");
  if (header == nullptr || header->data.size() != 13) {
    ADD_FAILURE() << "no IHDR";
    return out;
  }
  out.width = static_cast<int>(Be32(header->data, 0));
  out.height = static_cast<int>(Be32(header->data, 4));
  const int type = header->data[9];
  EXPECT_EQ(header->data[8], 8);
  EXPECT_TRUE(type == 2 || type == 3) << type;
  const Chunk* palette = Find(chunks, "PLTE");
  if (type == 3 && palette == nullptr) {
    ADD_FAILURE() << "a palette picture without PLTE";
    return out;
  }
  std::string packed;
  for (const Chunk& chunk : chunks) {
    if (chunk.type == "IDAT") packed += chunk.data;
  }
  const size_t bpp = type == 3 ? 1 : 3;
  const size_t row_size = 1 + bpp * static_cast<size_t>(out.width);
  std::vector<uint8_t> raw(row_size * static_cast<size_t>(out.height));
  libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
  const libdeflate_result result =
      libdeflate_zlib_decompress(decompressor, packed.data(), packed.size(), raw.data(), raw.size(), nullptr);
  libdeflate_free_decompressor(decompressor);
  if (result != LIBDEFLATE_SUCCESS) {
    ADD_FAILURE() << "the rows do not inflate to " << raw.size() << " bytes: " << result;
    return {};
  }
  std::vector<uint8_t> previous(row_size - 1, 0);
  for (int y = 0; y < out.height; ++y) {
    uint8_t* row = raw.data() + static_cast<size_t>(y) * row_size;
    const uint8_t filter = row[0];
    uint8_t* line = row + 1;
    for (size_t i = 0; i < row_size - 1; ++i) {
      const int a = i >= bpp ? line[i - bpp] : 0, b = previous[i], c = i >= bpp ? previous[i - bpp] : 0;
      int predicted = 0;
      switch (filter) {
        case 0: break;
        case 1: predicted = a; break;
        case 2: predicted = b; break;
        case 3: predicted = (a + b) / 2; break;
        case 4: {
          const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default:
          ADD_FAILURE() << "row " << y << " has filter " << int{filter};
          return {};
      }
      line[i] = static_cast<uint8_t>(line[i] + predicted);
    }
    for (int x = 0; x < out.width; ++x) {
      if (type == 2) {
        out.rgb.push_back(uint32_t{line[3 * x]} << 16 | uint32_t{line[3 * x + 1]} << 8 | line[3 * x + 2]);
        continue;
      }
      const size_t at = 3 * size_t{line[x]};
      if (at + 3 > palette->data.size()) {
        ADD_FAILURE() << "index " << int{line[x]} << " beyond the palette at " << x << "," << y;
        return {};
      }
      auto entry = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(palette->data[at + i])); };
      out.rgb.push_back(entry(0) << 16 | entry(1) << 8 | entry(2));
    }
    previous.assign(line, line + row_size - 1);
  }
  return out;
}

// Fails the test with the first differing pixel and how many differ.
void ExpectSamePixels(const Pixels& got, const Pixels& want) {
  ASSERT_EQ(got.width, want.width);
  ASSERT_EQ(got.height, want.height);
  ASSERT_EQ(got.rgb.size(), want.rgb.size());
  size_t differ = 0, first = 0;
  for (size_t i = 0; i < got.rgb.size(); ++i) {
    if (got.rgb[i] != want.rgb[i] && differ++ == 0) first = i;
  }
  EXPECT_EQ(differ, 0u) << "first at x " << first % want.width << ", y " << first / want.width << ": #"
                        << std::hex << got.rgb[first] << " instead of #" << want.rgb[first];
}

size_t ColoursOf(const Pixels& pixels) { return std::set<uint32_t>(pixels.rgb.begin(), pixels.rgb.end()).size(); }

// The k-th of a run of colours that are all different and none white.
Color NthColour(int k) {
  return {static_cast<uint8_t>(k % 256), static_cast<uint8_t>(40 + 7 * (k / 256)), static_cast<uint8_t>(90 + k % 7)};
}

// Full-width rows in `count` colours from colour `first` on, one pixel row
// each, from pixel row `top` down.
void ColourRows(Canvas* canvas, int top, int first, int count) {
  for (int k = 0; k < count; ++k) {
    const double y = (top + k + 0.2) * kPx96;
    canvas->Line(0, y, canvas->Width(), y, NthColour(first + k));
  }
}

// Columns in `count` colours from colour `first` on, from pixel column
// `left` to the right, between pixel rows `top` and `bottom`: a row meets
// its colours one after the other.
void ColourColumns(Canvas* canvas, int left, int first, int count, int top, int bottom) {
  for (int k = 0; k < count; ++k) {
    const double x = (left + k + 0.2) * kPx96;
    canvas->Line(x, (top + 0.2) * kPx96, x, (bottom + 0.2) * kPx96, NthColour(first + k));
  }
}

struct Page {
  const char* name;
  double width_mm, height_mm;
  std::function<void(Canvas*)> draw;
  size_t colours;  // in the rendered picture, white included
  char colour_type;
};

// Band sizes follow the renderer's 1 MB bands: a page 100 mm wide at 96 dpi
// has 378 pixels, 693 rows a band; 700 mm is 2646 rows, four bands.
const Page kPages[] = {
    {"a few colours: lines, a circle and text", 60, 40,
     [](Canvas* c) {
       c->Line(2, 2, 58, 38, {200, 0, 0});
       c->Line(2, 38, 58, 2, {0, 200, 0});
       c->Circle(30, 20, 12, {0, 0, 200});
       c->SetForeColor(kBlack);
       c->PrintAt(5, 5, "Ag 12,5");
     },
     0, 3},
    {"300 colours in the top rows of four bands, a few in the bottom ones", 100, 700,
     [](Canvas* c) {
       ColourRows(c, 0, 0, 300);
       ColourRows(c, 1000, 0, 5);       // already in the palette
       ColourColumns(c, 10, 300, 20, 2600, 2640);  // the first to be indexed
       c->Line(0, 0, 100, 700, {200, 0, 0});
     },
     322, 2},
    {"the 257th colour in the bottom band", 100, 700,
     [](Canvas* c) {
       ColourRows(c, 2300, 0, 300);
       ColourRows(c, 10, 0, 40);
     },
     301, 2},
    {"256 colours", 100, 30,
     [](Canvas* c) { ColourColumns(c, 20, 0, 255, 5, 100); },
     256, 3},
    {"257 colours, the last met in the middle of a row", 100, 30,
     [](Canvas* c) { ColourColumns(c, 20, 0, 256, 5, 100); },
     257, 2},
};

TEST(RenderPng, HoldsTheRenderersPixels) {
  for (const Page& page : kPages) {
    SCOPED_TRACE(page.name);
    Canvas canvas(page.width_mm, page.height_mm);
    page.draw(&canvas);
    const Pixels want = PixelsOf(Render(canvas, 96));
    if (page.colours != 0) {
      ASSERT_EQ(ColoursOf(want), page.colours) << "the page is not drawn as meant";
    } else {
      ASSERT_LE(ColoursOf(want), 256u);
    }
    const std::string png = RenderPng(canvas, 96);
    const std::vector<Chunk> chunks = ChunksOf(png);
    ASSERT_FALSE(chunks.empty());
    ASSERT_EQ(chunks.front().type, "IHDR");
    ASSERT_EQ(chunks.front().data.size(), 13u);
    EXPECT_EQ(Be32(chunks.front().data, 0), static_cast<uint32_t>(PixelsFor(page.width_mm, 96)));
    EXPECT_EQ(Be32(chunks.front().data, 4), static_cast<uint32_t>(PixelsFor(page.height_mm, 96)));
    EXPECT_EQ(chunks.front().data[9], page.colour_type);
    const Chunk* palette = Find(chunks, "PLTE");
    if (page.colour_type == 3) {
      ASSERT_NE(palette, nullptr);
      EXPECT_EQ(palette->data.size(), 3 * ColoursOf(want));
    } else {
      EXPECT_EQ(palette, nullptr);
    }
    ExpectSamePixels(CairoRead(png), want);
    ExpectSamePixels(OwnRead(png), want);
  }
}

// The renderer hands the bands in from the bottom up; the image takes them
// in any order: here from the top down, so that each page meets its 257th
// colour from the other end.
TEST(PngImage, TakesTheBandsInAnyOrder) {
  for (const Page& page : kPages) {
    SCOPED_TRACE(page.name);
    Canvas canvas(page.width_mm, page.height_mm);
    page.draw(&canvas);
    std::vector<std::pair<Raster, int>> bands;
    RenderBands(canvas, 96, 256 << 10, [&](const Raster& band, int first_row) { bands.emplace_back(band, first_row); });
    PngImage image(PixelsFor(page.width_mm, 96), PixelsFor(page.height_mm, 96), 96);
    for (auto band = bands.rbegin(); band != bands.rend(); ++band) image.Band(band->first, band->second);
    const std::string png = image.Encode();
    EXPECT_EQ(png[8 + 8 + 9], page.colour_type);  // IHDR's colour type
    ExpectSamePixels(CairoRead(png), PixelsOf(Render(canvas, 96)));
  }
}

// The same bands make the same file whether their RGB rows are compressed
// as they come or at the end, and whether a second thread makes it; a maker
// left without all of its bands (a bitmap whose save failed half way) ends
// without waiting for them.
TEST(PngOnThread, MakesTheSameFileAndStopsWhenBandsAreMissing) {
  for (const Page& page : kPages) {
    SCOPED_TRACE(page.name);
    Canvas canvas(page.width_mm, page.height_mm);
    page.draw(&canvas);
    const int width = PixelsFor(page.width_mm, 96), height = PixelsFor(page.height_mm, 96);
    std::vector<std::pair<Raster, int>> bands;
    RenderBands(canvas, 96, 256 << 10, [&](const Raster& band, int first_row) { bands.emplace_back(band, first_row); });
    PngImage at_end(width, height, 96), at_once(width, height, 96);
    PngOnThread maker(width, height, 96);
    for (const auto& [band, first_row] : bands) {
      at_end.Band(band, first_row);
      at_once.Band(band, first_row, true);
      maker.Band(band, first_row);
    }
    const std::string png = at_end.Encode();
    ExpectSamePixels(CairoRead(png), PixelsOf(Render(canvas, 96)));
    EXPECT_EQ(at_once.Encode(), png);
    EXPECT_EQ(maker.File().get(), png);
  }
  const Page& page = kPages[1];  // four bands
  Canvas canvas(page.width_mm, page.height_mm);
  page.draw(&canvas);
  std::vector<std::pair<Raster, int>> bands;
  RenderBands(canvas, 96, 256 << 10, [&](const Raster& band, int first_row) { bands.emplace_back(band, first_row); });
  ASSERT_GT(bands.size(), 2u);
  PngOnThread unfinished(PixelsFor(page.width_mm, 96), PixelsFor(page.height_mm, 96), 96);
  unfinished.Band(bands.front().first, bands.front().second);
}

TEST(RenderPng, ChunksAreInOrderWithTheirChecksums) {
  Canvas canvas(100, 700);  // four bands, 257 colours
  ColourRows(&canvas, 0, 0, 257);
  for (const std::string& png : {RenderPng(canvas, 96), RenderPng(Canvas(40, 30), 96)}) {
    const std::vector<Chunk> chunks = ChunksOf(png);
    ASSERT_GE(chunks.size(), 4u);
    std::string order;
    for (const Chunk& chunk : chunks) {
      SCOPED_TRACE(chunk.type);
      const std::string covered = chunk.type + chunk.data;
      EXPECT_EQ(chunk.crc, libdeflate_crc32(0, covered.data(), covered.size()));
      if (order.empty() || order.substr(order.size() - 4) != chunk.type) order += chunk.type;
    }
    EXPECT_TRUE(order == "IHDRpHYsIDATIEND" || order == "IHDRpHYsPLTEIDATIEND") << order;
    EXPECT_TRUE(chunks.back().data.empty());
  }
}

TEST(RenderPng, StatesTheResolutionInPixelsPerMetre) {
  const struct {
    double dpi;
    uint32_t per_metre;  // dpi / 0.0254, rounded
  } kCases[] = {{96, 3780}, {300, 11811}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.dpi);
    const std::vector<Chunk> chunks = ChunksOf(RenderPng(Canvas(10, 10), c.dpi));
    const Chunk* resolution = Find(chunks, "pHYs");
    ASSERT_NE(resolution, nullptr);
    ASSERT_EQ(resolution->data.size(), 9u);
    EXPECT_EQ(Be32(resolution->data, 0), c.per_metre);
    EXPECT_EQ(Be32(resolution->data, 4), c.per_metre);
    EXPECT_EQ(resolution->data[8], 1) << "the unit is the metre";
    EXPECT_EQ(Be32(Find(chunks, "IHDR")->data, 0), static_cast<uint32_t>(PixelsFor(10, c.dpi)));
  }
}

TEST(RenderPng, EncodesAPictureTallerThanOneCairoSurface) {
  Canvas canvas(20, 9000);  // 76 x 34016 pixels at 96 dpi
  const double bottom = (34000 + 0.2) * kPx96;
  canvas.Line(0, 0.2 * kPx96, 20, 0.2 * kPx96, {200, 0, 0});
  canvas.Line(0, bottom, 20, bottom, {0, 0, 200});
  canvas.Line(37.2 * kPx96, 0, 37.2 * kPx96, 9000, {0, 200, 0});
  const std::string png = RenderPng(canvas, 96);

  // The renderer's pixels, in bands of a few rows.
  Pixels want{PixelsFor(20, 96), PixelsFor(9000, 96), {}};
  ASSERT_EQ(want.height, 34016);
  want.rgb.resize(static_cast<size_t>(want.width) * want.height);
  RenderBands(canvas, 96, 64 << 10, [&](const Raster& band, int first_row) {
    const Pixels part = PixelsOf(band);
    std::copy(part.rgb.begin(), part.rgb.end(), want.rgb.begin() + static_cast<size_t>(first_row) * want.width);
  });
  const Pixels got = OwnRead(png);
  ExpectSamePixels(got, want);
  ASSERT_EQ(got.rgb.size(), want.rgb.size());
  EXPECT_EQ(got.rgb[5], 0xC80000u);                                   // the top row
  EXPECT_EQ(got.rgb[34000u * got.width + 5], 0x0000C8u);              // near the bottom
  EXPECT_EQ(got.rgb[20000u * got.width + 37], 0x00C800u);              // the middle
  EXPECT_EQ(got.rgb[20000u * got.width + 5], 0xFFFFFFu);
}

}  // namespace
}  // namespace ballplate
