// Turns a recorded canvas into pixels with Cairo.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "canvas.h"

namespace ballplate {

// Memory for pictures. Large ones are mapped on their own and offered huge
// pages where the system has them, so that a picture of tens of megabytes
// (300 dpi and more) does not take one page fault per 4 KiB.
void* AllocatePictureMemory(size_t bytes);
void FreePictureMemory(void* memory, size_t bytes);

template <typename T>
struct PictureAllocator {
  using value_type = T;
  PictureAllocator() = default;
  template <typename U>
  PictureAllocator(const PictureAllocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(AllocatePictureMemory(n * sizeof(T))); }
  void deallocate(T* p, size_t n) { FreePictureMemory(p, n * sizeof(T)); }
  template <typename U>
  bool operator==(const PictureAllocator<U>&) const { return true; }
};

// Pixels of one picture, 32 bits each (0x00RRGGBB in native byte order).
struct Raster {
  int width = 0, height = 0;
  int stride = 0;  // bytes per row
  std::vector<uint8_t, PictureAllocator<uint8_t>> data;
  Color Pixel(int x, int y) const;
};

// round(mm x dpi / 25.4).
int PixelsFor(double mm, double dpi);

// Renders the canvas at `dpi` on its white background: lines one pixel wide
// at 96 dpi (scaled with the resolution) and not blurred, text "Arial" in
// Liberation Sans loaded from its file.
Raster Render(const Canvas& canvas, double dpi);

// The page as a one-page vector PDF at its size in millimetres; text stays
// text.
std::string RenderPdf(const Canvas& canvas);

// The page as a PNG file at `dpi`, the same pixels as the bitmap.
std::string RenderPng(const Canvas& canvas, double dpi);

}  // namespace ballplate
