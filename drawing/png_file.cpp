#include "png_file.h"

#include <libdeflate.h>

#include <array>
#include <cstdint>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "cairo_renderer.h"
#include "pixel_rows.h"
#include "raster.h"

namespace ballplate {
namespace {

// A page is mostly paper: level 4 packs it nearly as small as libdeflate's
// default level 6, in three quarters of the time, and faster than the
// lowest levels, which do badly on long runs of one colour.
constexpr int kLevel = 4;

// The compressed rows go into IDAT chunks of at most this size.
constexpr size_t kChunkData = size_t{1} << 20;

// A band of rendered rows is about this large.
constexpr size_t kBandBytes = size_t{1} << 20;

void Put32(std::string* out, uint32_t value) {
  const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                         static_cast<char>(value >> 8), static_cast<char>(value)};
  out->append(bytes, 4);
}

void PutChunk(std::string* out, const char type[4], std::string_view data) {
  Put32(out, static_cast<uint32_t>(data.size()));
  const size_t start = out->size();
  out->append(type, 4);
  out->append(data);
  Put32(out, libdeflate_crc32(0, out->data() + start, out->size() - start));
}

// The colours of a picture in the order they were first met, while there are
// at most 256 of them: a page of lines and text in a few colours has fewer,
// and its rows then take one byte a pixel instead of three.
class Palette {
 public:
  static constexpr int kFull = -1;

  // The index of `rgb` (0x00RRGGBB), added if new; kFull when it would be
  // the 257th colour.
  int IndexOf(uint32_t rgb) {
    size_t slot = (rgb * 2654435761u) >> (32 - kSlotBits);
    while (true) {
      Slot& entry = slots_[slot];
      if (entry.index < 0) {
        if (colours_.size() == 256) return kFull;
        entry = {rgb, static_cast<int>(colours_.size())};
        colours_.push_back(rgb);
        return entry.index;
      }
      if (entry.rgb == rgb) return entry.index;
      slot = (slot + 1) & (slots_.size() - 1);
    }
  }

  const std::vector<uint32_t>& Colours() const { return colours_; }

 private:
  static constexpr int kSlotBits = 10;
  struct Slot {
    uint32_t rgb = 0;
    int index = -1;
  };
  std::array<Slot, size_t{1} << kSlotBits> slots_{};
  std::vector<uint32_t> colours_;
};

}  // namespace

// The rows of the file before compression, each a filter byte (0, none) and
// the pixels: palette indices while the palette holds, red, green and blue
// bytes after. Rows may come in any order.
class PngImage::Rows {
 public:
  Rows(int width, int height) : width_(width), height_(height) {
    rows_.reset(new uint8_t[RowSize() * static_cast<size_t>(height_)]);
  }

  // Picture row `y` of native 0x00RRGGBB pixels.
  void Row(const uint32_t* pixels, int y) {
    if (indexed_ && IndexRow(pixels, y)) return;
    if (indexed_) ToRgb();
    uint8_t* out = RowAt(y);
    out[0] = 0;
    ConvertRowToRgb(reinterpret_cast<const uint8_t*>(pixels), reinterpret_cast<char*>(out + 1),
                    static_cast<uint32_t>(width_));
  }

  int Width() const { return width_; }
  int Height() const { return height_; }
  bool Indexed() const { return indexed_; }
  const Palette& Colours() const { return palette_; }
  std::string_view Bytes() const {
    return {reinterpret_cast<const char*>(rows_.get()), RowSize() * static_cast<size_t>(height_)};
  }
  void Release() { rows_.reset(); }

 private:
  size_t RowSize() const { return 1 + (indexed_ ? 1 : 3) * static_cast<size_t>(width_); }
  uint8_t* RowAt(int y) { return rows_.get() + static_cast<size_t>(y) * RowSize(); }

  // False, with the row left unfinished, when it has a 257th colour.
  bool IndexRow(const uint32_t* pixels, int y) {
    uint8_t* out = RowAt(y);
    *out++ = 0;
    uint32_t last = 0xFFFFFFFF;
    int last_index = 0;
    for (int x = 0; x < width_; ++x) {
      const uint32_t rgb = pixels[x] & 0xFFFFFF;
      if (rgb != last) {
        last_index = palette_.IndexOf(rgb);
        if (last_index == Palette::kFull) return false;
        last = rgb;
      }
      out[x] = static_cast<uint8_t>(last_index);
    }
    done_.push_back(y);
    return true;
  }

  // Rewrites the rows written so far with three bytes a pixel.
  void ToRgb() {
    std::unique_ptr<uint8_t[]> indexed = std::move(rows_);
    const size_t indexed_size = RowSize();
    indexed_ = false;
    rows_.reset(new uint8_t[RowSize() * static_cast<size_t>(height_)]);
    const std::vector<uint32_t>& colours = palette_.Colours();
    for (int y : done_) {
      const uint8_t* in = indexed.get() + static_cast<size_t>(y) * indexed_size + 1;
      uint8_t* out = RowAt(y);
      *out++ = 0;
      for (int x = 0; x < width_; ++x) {
        const uint32_t rgb = colours[in[x]];
        out[0] = static_cast<uint8_t>(rgb >> 16);
        out[1] = static_cast<uint8_t>(rgb >> 8);
        out[2] = static_cast<uint8_t>(rgb);
        out += 3;
      }
    }
    done_.clear();
  }

  int width_, height_;
  bool indexed_ = true;
  Palette palette_;
  std::vector<int> done_;  // the rows written as indices
  // Not cleared when made: every byte of it is written before it is read.
  std::unique_ptr<uint8_t[]> rows_;
};

PngImage::PngImage(int width, int height, double dpi)
    : rows_(std::make_unique<Rows>(width, height)), dpi_(dpi) {}

PngImage::~PngImage() = default;

void PngImage::Band(const Raster& band, int first_row) {
  for (int row = 0; row < band.height; ++row) {
    const auto* pixels =
        reinterpret_cast<const uint32_t*>(band.data.data() + static_cast<size_t>(row) * band.stride);
    rows_->Row(pixels, first_row + row);
  }
}

PngOnThread::PngOnThread(int width, int height, double dpi)
    : image_(width, height, dpi), height_(height) {
  try {
    thread_ = std::thread([this] { Work(); });
  } catch (const std::system_error&) {
    // No second thread to be had: the work is done as the bands come.
  }
}

PngOnThread::~PngOnThread() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  ready_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void PngOnThread::Band(const Raster& band, int first_row) {
  if (!thread_.joinable()) {
    image_.Band(band, first_row);
    return;
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    bands_.emplace_back(band, first_row);
  }
  ready_.notify_one();
}

std::future<std::string> PngOnThread::File() {
  if (thread_.joinable()) return file_.get_future();
  return std::async(std::launch::deferred, [this] { return image_.Encode(); });
}

void PngOnThread::Work() {
  try {
    int rows = 0;
    while (rows < height_) {
      std::unique_lock<std::mutex> lock(mutex_);
      ready_.wait(lock, [this] { return closed_ || !bands_.empty(); });
      if (bands_.empty()) return;  // closed before every row came
      const auto [band, first_row] = std::move(bands_.front());
      bands_.pop_front();
      lock.unlock();
      image_.Band(band, first_row);
      rows += band.height;
    }
    file_.set_value(image_.Encode());
  } catch (...) {
    file_.set_exception(std::current_exception());
  }
}

std::string RenderPng(const Canvas& canvas, double dpi) {
  PngImage image(PixelsFor(canvas.Width(), dpi), PixelsFor(canvas.Height(), dpi), dpi);
  RenderBands(canvas, dpi, kBandBytes,
              [&](const Raster& band, int first_row) { image.Band(band, first_row); });
  return image.Encode();
}

std::string PngImage::Encode() {
  Rows& rows = *rows_;
  const int width = rows.Width(), height = rows.Height();

  std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
      libdeflate_alloc_compressor(kLevel), libdeflate_free_compressor);
  if (!compressor) throw std::bad_alloc();
  const std::string_view raw = rows.Bytes();
  const size_t bound = libdeflate_zlib_compress_bound(compressor.get(), raw.size());
  // Only what the compressor writes is read, so the buffer is not cleared.
  std::unique_ptr<char[]> packed_bytes(new char[bound]);
  const size_t packed_size =
      libdeflate_zlib_compress(compressor.get(), raw.data(), raw.size(), packed_bytes.get(), bound);
  if (packed_size == 0) throw std::bad_alloc();
  rows.Release();
  const std::string_view packed(packed_bytes.get(), packed_size);

  std::string png("\x89PNG\r\n\x1a\n", 8);
  png.reserve(png.size() + 25 + 21 + 12 + 3 * 256 + packed.size() +
              12 * (packed.size() / kChunkData + 1) + 12);
  std::string header;
  Put32(&header, static_cast<uint32_t>(width));
  Put32(&header, static_cast<uint32_t>(height));
  header.push_back('\x08');                          // 8 bits a sample or index
  header.push_back(rows.Indexed() ? '\x03' : '\x02');  // palette, or RGB
  header.append(3, '\0');  // deflate, filters chosen per row, no interlace
  PutChunk(&png, "IHDR", header);
  const uint32_t pixels_per_metre = PixelsPerMetre(dpi_);
  std::string resolution;
  Put32(&resolution, pixels_per_metre);
  Put32(&resolution, pixels_per_metre);
  resolution.push_back('\x01');  // the unit is the metre
  PutChunk(&png, "pHYs", resolution);
  if (rows.Indexed()) {
    std::string palette;
    for (uint32_t rgb : rows.Colours().Colours()) {
      palette.push_back(static_cast<char>(rgb >> 16));
      palette.push_back(static_cast<char>(rgb >> 8));
      palette.push_back(static_cast<char>(rgb));
    }
    PutChunk(&png, "PLTE", palette);
  }
  for (size_t at = 0; at < packed.size(); at += kChunkData) {
    PutChunk(&png, "IDAT", packed.substr(at, kChunkData));
  }
  PutChunk(&png, "IEND", {});
  return png;
}

}  // namespace ballplate
