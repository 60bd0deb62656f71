#include "png_file.h"

#include <emmintrin.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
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

// A page is mostly paper: level 4 packs its palette indices nearly as small
// as libdeflate's default level 6, in three quarters of the time, and faster
// than the lowest levels, which do badly on long runs of one colour.
constexpr int kLevel = 4;

// zlib's level for the RGB pieces: as small as libdeflate's level 4 once
// filtered, and as fast.
constexpr int kPieceLevel = 2;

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

// The compressor of the RGB pieces: zlib's deflate, which unlike
// libdeflate can end a piece without ending the stream, so that each band is
// compressed on its own as it comes and the pieces are joined in picture
// order at the end.
class PieceCompressor {
 public:
  PieceCompressor() {
    if (deflateInit2(&stream_, kPieceLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw std::bad_alloc();
    }
  }
  ~PieceCompressor() { deflateEnd(&stream_); }
  PieceCompressor(const PieceCompressor&) = delete;
  PieceCompressor& operator=(const PieceCompressor&) = delete;

  // `raw` as raw deflate that refers to nothing before it: ended with a
  // final block when `last`, else with an empty stored block, so that the
  // next piece starts on a byte.
  std::string Piece(std::string_view raw, bool last) {
    deflateReset(&stream_);
    // The room is kept from piece to piece and never cleared: only what
    // deflate writes is read.
    const size_t bound = deflateBound(&stream_, raw.size()) + 16;
    if (bound > room_size_) {
      room_.reset(new char[bound]);
      room_size_ = bound;
    }
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
    stream_.avail_in = static_cast<uInt>(raw.size());
    std::string out;
    while (true) {
      stream_.next_out = reinterpret_cast<Bytef*>(room_.get());
      stream_.avail_out = static_cast<uInt>(room_size_);
      const int result = deflate(&stream_, last ? Z_FINISH : Z_SYNC_FLUSH);
      if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
        throw std::bad_alloc();
      }
      out.append(room_.get(), room_size_ - stream_.avail_out);
      // Done when deflate left room: all is flushed, or the stream ended.
      if (result == Z_STREAM_END || (!last && stream_.avail_out > 0)) return out;
    }
  }

 private:
  z_stream stream_{};
  std::unique_ptr<char[]> room_;
  size_t room_size_ = 0;
};

// row - above, byte by byte: the Up filter.
void SubtractRow(const uint8_t* row, const uint8_t* above, uint8_t* out, size_t size) {
  size_t i = 0;
  for (; i + 16 <= size; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi8(a, b));
  }
  for (; i < size; ++i) out[i] = static_cast<uint8_t>(row[i] - above[i]);
}

}  // namespace

// The rows of the file. While the page has at most 256 colours they are
// kept as palette indices (a filter byte 0, none, and an index a pixel) and
// compressed whole at the end. RGB rows are never kept whole: each band's
// are filtered (the first row none, the others up) and compressed at once
// into a piece of their own, and a band that came while the palette held is
// made again from its indices if the page turns out to need RGB. Bands may
// come in any order.
class PngImage::Rows {
 public:
  Rows(int width, int height) : width_(width), height_(height) {
    indices_.reset(new uint8_t[IndexRowSize() * static_cast<size_t>(height_)]);
  }

  // The rows of `band`, starting at picture row `first_row`.
  void Band(const Raster& band, int first_row, bool compress_now) {
    auto pixels = [&](int row) {
      return reinterpret_cast<const uint32_t*>(band.data.data() +
                                               static_cast<size_t>(row) * band.stride);
    };
    Piece piece{first_row, band.height, false, false, {}, 1};
    if (indexed_) {
      int row = 0;
      while (row < band.height && IndexRow(pixels(row), first_row + row)) ++row;
      piece.indexed = row == band.height;
      indexed_ = piece.indexed;
    }
    if (!piece.indexed || compress_now) {
      Compress(piece, [&](int row, char* rgb) {
        ConvertRowToRgb(reinterpret_cast<const uint8_t*>(pixels(row)), rgb,
                        static_cast<uint32_t>(width_));
      });
    }
    pieces_.push_back(std::move(piece));
  }

  int Width() const { return width_; }
  int Height() const { return height_; }
  bool Indexed() const { return indexed_; }
  const Palette& Colours() const { return palette_; }

  // The palette indices of every row, each row led by its filter byte.
  std::string_view Indices() const {
    return {reinterpret_cast<const char*>(indices_.get()),
            IndexRowSize() * static_cast<size_t>(height_)};
  }

  // The RGB rows as one zlib stream: the pieces in picture order, those not
  // yet made made now from their indices.
  std::string RgbStream() {
    const std::vector<uint32_t>& colours = palette_.Colours();
    for (Piece& piece : pieces_) {
      if (piece.compressed) continue;
      Compress(piece, [&](int row, char* rgb) {
        const uint8_t* in = indices_.get() +
                            static_cast<size_t>(piece.first_row + row) * IndexRowSize() + 1;
        for (int x = 0; x < width_; ++x) {
          const uint32_t colour = colours[in[x]];
          *rgb++ = static_cast<char>(colour >> 16);
          *rgb++ = static_cast<char>(colour >> 8);
          *rgb++ = static_cast<char>(colour);
        }
      });
    }
    std::sort(pieces_.begin(), pieces_.end(),
              [](const Piece& a, const Piece& b) { return a.first_row < b.first_row; });
    // Deflate with a 32 KB window, compressed fast; the header's check bits.
    std::string stream("\x78\x5E", 2);
    uLong adler = 1;
    for (const Piece& piece : pieces_) {
      stream += piece.deflated;
      adler = adler32_combine(adler, piece.adler,
                              static_cast<z_off_t>(RgbRowSize() * static_cast<size_t>(piece.rows)));
    }
    Put32(&stream, static_cast<uint32_t>(adler));
    return stream;
  }

  void Release() {
    indices_.reset();
    pieces_.clear();
    filtered_.clear();
    filtered_.shrink_to_fit();
  }

 private:
  struct Piece {
    int first_row, rows;
    bool indexed;     // every row is among the indices
    bool compressed;  // `deflated` holds the RGB rows
    std::string deflated;
    uint32_t adler;   // of the filtered rows
  };

  size_t IndexRowSize() const { return 1 + static_cast<size_t>(width_); }
  size_t RgbRowSize() const { return 1 + 3 * static_cast<size_t>(width_); }

  // False, with the row left unfinished, when it has a 257th colour.
  bool IndexRow(const uint32_t* pixels, int y) {
    uint8_t* out = indices_.get() + static_cast<size_t>(y) * IndexRowSize();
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
    return true;
  }

  // Filters the piece's RGB rows, which `row_rgb(row, out)` writes, and
  // compresses them.
  template <typename RowRgb>
  void Compress(Piece& piece, const RowRgb& row_rgb) {
    const size_t pixels_size = 3 * static_cast<size_t>(width_);
    filtered_.resize(RgbRowSize() * static_cast<size_t>(piece.rows));
    std::vector<uint8_t> row(pixels_size), above(pixels_size);
    for (int r = 0; r < piece.rows; ++r) {
      uint8_t* out = filtered_.data() + static_cast<size_t>(r) * RgbRowSize();
      row_rgb(r, reinterpret_cast<char*>(row.data()));
      if (r == 0) {
        out[0] = 0;  // the row above is another piece's
        std::copy(row.begin(), row.end(), out + 1);
      } else {
        out[0] = 2;
        SubtractRow(row.data(), above.data(), out + 1, pixels_size);
      }
      row.swap(above);
    }
    const std::string_view raw(reinterpret_cast<const char*>(filtered_.data()), filtered_.size());
    if (!compressor_) compressor_ = std::make_unique<PieceCompressor>();
    piece.deflated = compressor_->Piece(raw, piece.first_row + piece.rows == height_);
    piece.adler = libdeflate_adler32(1, raw.data(), raw.size());
    piece.compressed = true;
  }

  int width_, height_;
  bool indexed_ = true;
  Palette palette_;
  // Not cleared when made: every byte of a row is written before it is read.
  std::unique_ptr<uint8_t[]> indices_;
  std::vector<Piece> pieces_;
  std::vector<uint8_t> filtered_;  // a piece's rows before compression
  std::unique_ptr<PieceCompressor> compressor_;
};

PngImage::PngImage(int width, int height, double dpi)
    : rows_(std::make_unique<Rows>(width, height)), dpi_(dpi) {}

PngImage::~PngImage() = default;

void PngImage::Band(const Raster& band, int first_row, bool compress_now) {
  rows_->Band(band, first_row, compress_now);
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
  // Into the memory of a band already made into rows, when there is one:
  // memory that is new to the process costs more to fill than the copy.
  Raster copy;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!spare_.empty()) {
      copy = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  copy.width = band.width;
  copy.height = band.height;
  copy.stride = band.stride;
  copy.data.assign(band.data.begin(), band.data.end());
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    bands_.emplace_back(std::move(copy), first_row);
    rows_handed_ += band.height;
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
      auto [band, first_row] = std::move(bands_.front());
      bands_.pop_front();
      // While bands are still being rendered this thread has time to spare:
      // it compresses the band's RGB rows in case the page turns out to have
      // more than 256 colours, which otherwise would all be compressed after
      // the last band. Once every band is in, only what is needed is done.
      const bool more_to_come = rows_handed_ < height_;
      lock.unlock();
      image_.Band(band, first_row, more_to_come);
      rows += band.height;
      lock.lock();
      spare_.push_back(std::move(band));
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

  std::string packed;
  if (rows.Indexed()) {
    std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
        libdeflate_alloc_compressor(kLevel), libdeflate_free_compressor);
    if (!compressor) throw std::bad_alloc();
    const std::string_view raw = rows.Indices();
    const size_t bound = libdeflate_zlib_compress_bound(compressor.get(), raw.size());
    // Only what the compressor writes is read, so the buffer is not cleared.
    std::unique_ptr<char[]> bytes(new char[bound]);
    const size_t packed_size =
        libdeflate_zlib_compress(compressor.get(), raw.data(), raw.size(), bytes.get(), bound);
    if (packed_size == 0) throw std::bad_alloc();
    packed.assign(bytes.get(), packed_size);
  } else {
    packed = rows.RgbStream();
  }
  const bool indexed = rows.Indexed();
  const std::vector<uint32_t> colours = rows.Colours().Colours();
  rows.Release();

  std::string png("\x89PNG\r\n\x1a\n", 8);
  png.reserve(png.size() + 25 + 21 + 12 + 3 * 256 + packed.size() +
              12 * (packed.size() / kChunkData + 1) + 12);
  std::string header;
  Put32(&header, static_cast<uint32_t>(width));
  Put32(&header, static_cast<uint32_t>(height));
  header.push_back('\x08');                          // 8 bits a sample or index
  header.push_back(indexed ? '\x03' : '\x02');  // palette, or RGB
  header.append(3, '\0');  // deflate, filters chosen per row, no interlace
  PutChunk(&png, "IHDR", header);
  const uint32_t pixels_per_metre = PixelsPerMetre(dpi_);
  std::string resolution;
  Put32(&resolution, pixels_per_metre);
  Put32(&resolution, pixels_per_metre);
  resolution.push_back('\x01');  // the unit is the metre
  PutChunk(&png, "pHYs", resolution);
  if (indexed) {
    std::string palette;
    for (uint32_t rgb : colours) {
      palette.push_back(static_cast<char>(rgb >> 16));
      palette.push_back(static_cast<char>(rgb >> 8));
      palette.push_back(static_cast<char>(rgb));
    }
    PutChunk(&png, "PLTE", palette);
  }
  for (size_t at = 0; at < packed.size(); at += kChunkData) {
    PutChunk(&png, "IDAT", std::string_view(packed).substr(at, kChunkData));
  }
  PutChunk(&png, "IEND", {});
  return png;
}

}  // namespace ballplate
