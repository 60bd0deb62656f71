#include "pdf_file.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include <libdeflate.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "cairo_renderer.h"
#include "page_numbers.h"

namespace ballplate {
namespace {

constexpr double kPointsPerMm = 72.0 / 25.4;
// Pens are as wide as so many pixels of a 96-dpi picture.
constexpr double kPointsPerPixel = 72.0 / 96.0;
// Mark sets are written in whole hundredths of a point (3.5 micrometres).
constexpr double kMarkUnitsPerPoint = 100;
// Crosses per stroke: one path per stroke keeps a viewer's work in pieces.
constexpr size_t kCrossesPerStroke = 2048;
// The content is written as a series of streams of about this size, each
// compressed on its own while the next is written.
constexpr size_t kContentPieceBytes = size_t{2} << 20;
// Mark sets are large and their numbers repetitive: the fastest compression
// already takes most of it off.
constexpr int kContentCompression = 1;
// The fonts' subsets: level 4 packs a page's two within 1% of level 6's size
// (20.2 KB against 20.1 KB for ballmap's PDF) in two thirds of the time.
constexpr int kFontCompression = 4;

[[noreturn]] void Fail(const std::string& cause) { throw RenderError("drawing failed: " + cause); }

void AppendInt(std::string& out, long value) {
  char text[24];
  auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  out.append(text, end);
}

// Writes the integer at `at` and returns the end of its digits; two digits
// at a time, from the last one back.
char* PutInt(char* at, long value) {
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  unsigned long rest = static_cast<unsigned long>(value);
  if (value < 0) {
    *at++ = '-';
    rest = 0 - rest;
  }
  int digits = rest < 10 ? 1 : rest < 100 ? 2 : rest < 1000 ? 3 : rest < 10000 ? 4 : 5;
  for (unsigned long above = rest / 100000; above > 0; above /= 10) ++digits;
  char* const end = at + digits;
  char* last = end;
  while (rest >= 100) {
    last -= 2;
    std::memcpy(last, kPairs + 2 * (rest % 100), 2);
    rest /= 100;
  }
  if (rest >= 10) {
    std::memcpy(last - 2, kPairs + 2 * rest, 2);
  } else {
    last[-1] = static_cast<char>('0' + rest);
  }
  return end;
}

// The coordinate in whole mark units; far beyond any page, where rounding
// would overflow, it is held at a large value.
long MarkUnits(double value) {
  constexpr double kFar = 1e12;
  if (!(value > -kFar)) return static_cast<long>(-kFar);
  if (!(value < kFar)) return static_cast<long>(kFar);
  return std::lround(value);
}

void AppendColor(std::string& out, Color color, const char* op) {
  AppendPageNumber(out, color.r / 255.0);
  out += ' ';
  AppendPageNumber(out, color.g / 255.0);
  out += ' ';
  AppendPageNumber(out, color.b / 255.0);
  out += op;
}

// The bytes as a zlib stream (what /FlateDecode reads).
std::string Compressed(std::string_view bytes, int level) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
  if (compressor == nullptr) Fail("out of memory");
  std::string out(libdeflate_zlib_compress_bound(compressor, bytes.size()), '\0');
  const size_t size = libdeflate_zlib_compress(compressor, bytes.data(), bytes.size(), out.data(), out.size());
  libdeflate_free_compressor(compressor);
  if (size == 0) Fail("compression failed");
  out.resize(size);
  return out;
}

// The next character of UTF-8 text at `at`, which moves past it; U+FFFD for
// a byte that starts no valid sequence.
char32_t NextChar(std::string_view text, size_t& at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at++);
  if (lead < 0x80) return lead;
  const size_t extra = (lead >> 5) == 6 ? 1 : (lead >> 4) == 14 ? 2 : (lead >> 3) == 30 ? 3 : 0;
  if (extra == 0 || at + extra > text.size()) return U'\uFFFD';
  char32_t c = lead & (0x3F >> extra);
  for (size_t i = 0; i < extra; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return U'\uFFFD';
    c = c << 6 | (byte(at + i) & 0x3F);
  }
  at += extra;
  return c;
}

// Big-endian numbers of a font file; 0 beyond its end.
uint32_t U16(std::string_view s, size_t at) {
  if (at + 2 > s.size()) return 0;
  return static_cast<uint32_t>(static_cast<unsigned char>(s[at]) << 8 |
                               static_cast<unsigned char>(s[at + 1]));
}
uint32_t U32(std::string_view s, size_t at) { return U16(s, at) << 16 | U16(s, at + 2); }
void Put16(std::string& s, uint32_t v) {
  s += static_cast<char>(v >> 8 & 0xFF);
  s += static_cast<char>(v & 0xFF);
}
void Put32(std::string& s, uint32_t v) {
  Put16(s, v >> 16);
  Put16(s, v & 0xFFFF);
}

uint32_t Tag(const char (&name)[5]) {
  return static_cast<uint32_t>(name[0]) << 24 | static_cast<uint32_t>(name[1]) << 16 |
         static_cast<uint32_t>(name[2]) << 8 | static_cast<uint32_t>(name[3]);
}

// The TrueType font with only the outlines of `used` glyphs (and the parts
// those are made of) kept; every other glyph is empty, so glyph numbers stay
// as they are. Tables a PDF viewer does not read are left out. The font as
// it is when its tables cannot be read.
std::string Subset(const std::string& font, std::set<unsigned> used) {
  struct Table {
    uint32_t offset = 0, length = 0;
  };
  std::map<uint32_t, Table> tables;
  const uint32_t count = U16(font, 4);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t record = 12 + 16 * static_cast<size_t>(i);
    Table table{U32(font, record + 8), U32(font, record + 12)};
    if (record + 16 > font.size() || table.offset > font.size() ||
        table.length > font.size() - table.offset) {
      return font;
    }
    tables[U32(font, record)] = table;
  }
  for (const char* name : {"head", "loca", "glyf", "maxp", "hhea", "hmtx"}) {
    char tag[5] = {name[0], name[1], name[2], name[3], 0};
    if (!tables.count(Tag(tag))) return font;
  }
  const Table head = tables[Tag("head")], loca = tables[Tag("loca")], glyf = tables[Tag("glyf")];
  const bool long_loca = U16(font, head.offset + 50) == 1;
  const uint32_t glyphs = U16(font, tables[Tag("maxp")].offset + 4);
  if (loca.length < (glyphs + 1) * (long_loca ? 4u : 2u)) return font;
  const auto start = [&](uint32_t g) {
    return long_loca ? U32(font, loca.offset + 4 * g) : 2 * U16(font, loca.offset + 2 * g);
  };

  // The parts of composite glyphs.
  used.insert(0);
  std::vector<unsigned> open(used.begin(), used.end());
  while (!open.empty()) {
    const unsigned g = open.back();
    open.pop_back();
    if (g >= glyphs) continue;
    const uint32_t from = start(g), to = start(g + 1);
    if (to < from + 10 || to > glyf.length || static_cast<int16_t>(U16(font, glyf.offset + from)) >= 0) {
      continue;
    }
    size_t at = glyf.offset + from + 10;
    const size_t end = glyf.offset + to;
    for (bool more = true; more && at + 4 <= end;) {
      const uint32_t flags = U16(font, at), part = U16(font, at + 2);
      at += 4 + ((flags & 0x1) ? 4 : 2) + ((flags & 0x8) ? 2 : 0) + ((flags & 0x40) ? 4 : 0) +
            ((flags & 0x80) ? 8 : 0);
      if (used.insert(part).second) open.push_back(part);
      more = (flags & 0x20) != 0;
    }
  }

  std::string new_glyf, new_loca;
  for (uint32_t g = 0; g < glyphs; ++g) {
    Put32(new_loca, static_cast<uint32_t>(new_glyf.size()));
    const uint32_t from = start(g), to = start(g + 1);
    if (used.count(g) && from <= to && to <= glyf.length) {
      new_glyf.append(font, glyf.offset + from, to - from);
      new_glyf.resize((new_glyf.size() + 3) & ~size_t{3});
    }
  }
  Put32(new_loca, static_cast<uint32_t>(new_glyf.size()));
  std::string new_head = font.substr(head.offset, head.length);
  if (new_head.size() < 54) return font;
  new_head.replace(8, 4, std::string(4, '\0'));  // checksum adjustment, not kept
  new_head[50] = 0;
  new_head[51] = 1;  // long offsets

  std::map<uint32_t, std::string> kept;
  for (const char* name : {"cvt ", "fpgm", "prep", "hhea", "hmtx", "maxp", "OS/2", "cmap"}) {
    char tag[5] = {name[0], name[1], name[2], name[3], 0};
    auto it = tables.find(Tag(tag));
    if (it != tables.end()) kept[it->first] = font.substr(it->second.offset, it->second.length);
  }
  kept[Tag("head")] = new_head;
  kept[Tag("loca")] = new_loca;
  kept[Tag("glyf")] = new_glyf;

  std::string out;
  Put32(out, 0x00010000);
  const auto tables_kept = static_cast<uint32_t>(kept.size());
  uint32_t power = 1, log = 0;
  while (power * 2 <= tables_kept) power *= 2, ++log;
  Put16(out, tables_kept);
  Put16(out, power * 16);
  Put16(out, log);
  Put16(out, tables_kept * 16 - power * 16);
  size_t offset = 12 + 16 * kept.size();
  std::string data;
  for (auto& [tag, bytes] : kept) {
    const uint32_t length = static_cast<uint32_t>(bytes.size());
    bytes.resize((bytes.size() + 3) & ~size_t{3});
    uint32_t sum = 0;
    for (size_t i = 0; i < bytes.size(); i += 4) sum += U32(bytes, i);
    Put32(out, tag);
    Put32(out, sum);
    Put32(out, static_cast<uint32_t>(offset + data.size()));
    Put32(out, length);
    data += bytes;
  }
  return out + data;
}

class PdfWriter {
 public:
  std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";

  int Reserve() {
    offsets_.push_back(0);
    return static_cast<int>(offsets_.size()) - 1;
  }
  void Begin(int number) {
    offsets_.at(static_cast<size_t>(number)) = out.size();
    AppendInt(out, number);
    out += " 0 obj\n";
  }
  void Object(int number, std::string_view body) {
    Begin(number);
    out += body;
    out += "\nendobj\n";
  }
  void Stream(int number, std::string_view dict, std::string_view deflated) {
    Begin(number);
    out += "<<";
    out += dict;
    if (!dict.empty()) out += ' ';
    out += "/Filter /FlateDecode /Length ";
    AppendInt(out, static_cast<long>(deflated.size()));
    out += " >>\nstream\n";
    out += deflated;
    out += "\nendstream\nendobj\n";
  }
  void Finish(int root) {
    const size_t xref = out.size();
    out += "xref\n0 ";
    AppendInt(out, static_cast<long>(offsets_.size()));
    out += "\n0000000000 65535 f \n";
    for (size_t i = 1; i < offsets_.size(); ++i) {
      char entry[24];
      std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offsets_[i]);
      out += entry;
    }
    out += "trailer\n<< /Size ";
    AppendInt(out, static_cast<long>(offsets_.size()));
    out += " /Root ";
    AppendInt(out, root);
    out += " 0 R >>\nstartxref\n";
    AppendInt(out, static_cast<long>(xref));
    out += "\n%%EOF\n";
  }

 private:
  std::vector<size_t> offsets_{0};
};

// A text face as the page uses it: the glyphs shown, their advances in
// thousandths of an em and the characters they stand for.
class Face {
 public:
  Face(FT_Library library, bool bold) {
    std::ifstream in(FontFilePath(bold), std::ios::binary | std::ios::ate);
    const std::streamoff size = in.tellg();
    if (!in || size < 0) Fail("the font file cannot be read");
    file_.resize(static_cast<size_t>(size));
    in.seekg(0);
    if (!in.read(file_.data(), size)) Fail("the font file cannot be read");
    if (FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(file_.data()),
                           static_cast<FT_Long>(file_.size()), 0, &face_) != 0) {
      throw RenderError(std::string("the font file of the ") + (bold ? "bold" : "regular") +
                        " text cannot be read");
    }
  }
  ~Face() { FT_Done_Face(face_); }
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;

  // The ascent above the baseline in em.
  double Ascent() const { return static_cast<double>(face_->ascender) / face_->units_per_EM; }

  // The glyphs of the UTF-8 text as the hexadecimal string of a Tj.
  std::string Glyphs(std::string_view text) {
    std::string hex = "<";
    for (size_t at = 0; at < text.size();) {
      const char32_t c = NextChar(text, at);
      const unsigned glyph = FT_Get_Char_Index(face_, c);
      auto [it, added] = glyphs_.try_emplace(glyph, 0.0, c);
      if (added) {
        FT_Fixed advance = 0;
        FT_Get_Advance(face_, glyph, FT_LOAD_NO_SCALE, &advance);
        it->second.first = 1000.0 * static_cast<double>(advance) / face_->units_per_EM;
      }
      char digits[8];
      std::snprintf(digits, sizeof digits, "%04X", glyph & 0xFFFF);
      hex += digits;
    }
    return hex + ">";
  }

  // Writes the face's objects; `number` is the font's and the next four are
  // its parts'.
  void Write(PdfWriter& pdf, int number);

 private:
  FT_Face face_ = nullptr;
  std::string file_;
  std::map<unsigned, std::pair<double, char32_t>> glyphs_;
};

void Face::Write(PdfWriter& pdf, int number) {
  const int cid_font = number + 1, descriptor = number + 2, file = number + 3, cmap = number + 4;
  std::string name = FT_Get_Postscript_Name(face_) ? FT_Get_Postscript_Name(face_) : "Font";
  // A subset is named with a tag of six capitals made from its glyphs.
  uint32_t hash = 2166136261u;
  for (const auto& entry : glyphs_) hash = (hash ^ entry.first) * 16777619u;
  std::string tag;
  for (int i = 0; i < 6; ++i, hash /= 26) tag += static_cast<char>('A' + hash % 26);
  name = tag + "+" + name;

  std::string font = "<< /Type /Font /Subtype /Type0 /BaseFont /" + name +
                     " /Encoding /Identity-H /DescendantFonts [";
  AppendInt(font, cid_font);
  font += " 0 R] /ToUnicode ";
  AppendInt(font, cmap);
  font += " 0 R >>";
  pdf.Object(number, font);

  std::string widths;
  for (const auto& [glyph, entry] : glyphs_) {
    AppendInt(widths, glyph);
    widths += " [";
    AppendPageNumber(widths, entry.first);
    widths += "] ";
  }
  std::string cid = "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /" + name +
                    " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"
                    " /FontDescriptor ";
  AppendInt(cid, descriptor);
  cid += " 0 R /CIDToGIDMap /Identity /DW 0 /W [" + widths + "] >>";
  pdf.Object(cid_font, cid);

  const auto em = [&](long units) { return 1000.0 * static_cast<double>(units) / face_->units_per_EM; };
  std::string desc = "<< /Type /FontDescriptor /FontName /" + name + " /Flags 32 /FontBBox [";
  for (long v : {face_->bbox.xMin, face_->bbox.yMin, face_->bbox.xMax, face_->bbox.yMax}) {
    AppendPageNumber(desc, em(v));
    desc += ' ';
  }
  desc += "] /ItalicAngle 0 /Ascent ";
  AppendPageNumber(desc, em(face_->ascender));
  desc += " /Descent ";
  AppendPageNumber(desc, em(face_->descender));
  desc += " /CapHeight ";
  AppendPageNumber(desc, em(face_->ascender));
  desc += " /StemV 80 /FontFile2 ";
  AppendInt(desc, file);
  desc += " 0 R >>";
  pdf.Object(descriptor, desc);

  std::set<unsigned> used;
  for (const auto& entry : glyphs_) used.insert(entry.first);
  const std::string subset = Subset(file_, used);
  std::string length1 = "/Length1 ";
  AppendInt(length1, static_cast<long>(subset.size()));
  pdf.Stream(file, length1, Compressed(subset, kFontCompression));

  // Which characters the glyphs stand for, so that the text can be found and
  // copied.
  std::string map =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  std::vector<std::pair<unsigned, char32_t>> chars;
  for (const auto& [glyph, entry] : glyphs_) chars.emplace_back(glyph, entry.second);
  for (size_t first = 0; first < chars.size(); first += 100) {
    const size_t last = std::min(chars.size(), first + 100);
    AppendInt(map, static_cast<long>(last - first));
    map += " beginbfchar\n";
    for (size_t i = first; i < last; ++i) {
      char line[40];
      const char32_t c = chars[i].second;
      if (c > 0xFFFF) {
        const char32_t v = c - 0x10000;
        std::snprintf(line, sizeof line, "<%04X> <%04X%04X>\n", chars[i].first & 0xFFFF,
                      static_cast<unsigned>(0xD800 + (v >> 10)), static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
      } else {
        std::snprintf(line, sizeof line, "<%04X> <%04X>\n", chars[i].first & 0xFFFF,
                      static_cast<unsigned>(c));
      }
      map += line;
    }
    map += "endbfchar\n";
  }
  map += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  pdf.Stream(cmap, "", Compressed(map, kFontCompression));
}

class FreeType {
 public:
  FreeType() {
    if (FT_Init_FreeType(&library_) != 0) Fail("the font library cannot start");
  }
  ~FreeType() { FT_Done_FreeType(library_); }
  FreeType(const FreeType&) = delete;
  FreeType& operator=(const FreeType&) = delete;
  FT_Library Get() const { return library_; }

 private:
  FT_Library library_ = nullptr;
};

// The page's content as a series of streams: each piece is compressed on a
// second thread while the next one is written, and is written to the file
// as soon as it is done, so that the whole content is never held at once.
class ContentStreams {
 public:
  explicit ContentStreams(PdfWriter* pdf) : pdf_(pdf) { pending_.reserve(kContentPieceBytes + 4096); }
  ~ContentStreams() {
    if (running_.valid()) running_.wait();
  }
  ContentStreams(const ContentStreams&) = delete;
  ContentStreams& operator=(const ContentStreams&) = delete;

  std::string& Pending() { return pending_; }
  // Starts the compression of the pending content once there is a piece of
  // it.
  void Drain() {
    if (pending_.size() >= kContentPieceBytes) Flush();
  }
  // The object numbers of the streams, in order.
  std::vector<int> Finish() {
    // The last piece is compressed here, while the one before it may still
    // be on the second thread: a thread for it would only be waited for.
    if (!pending_.empty()) {
      const std::string last = Compressed(pending_, kContentCompression);
      Collect();
      numbers_.push_back(pdf_->Reserve());
      pdf_->Stream(numbers_.back(), "", last);
    } else {
      Collect();
    }
    return numbers_;
  }

 private:
  void Flush() {
    if (pending_.empty()) return;
    Collect();
    auto piece = std::make_shared<const std::string>(std::move(pending_));
    const auto compress = [piece] { return Compressed(*piece, kContentCompression); };
    try {
      running_ = std::async(std::launch::async, compress);
    } catch (const std::system_error&) {
      // No thread to be had (a memory limit, say): compressed here instead.
      running_ = std::async(std::launch::deferred, compress);
    }
    pending_ = std::string();
    pending_.reserve(kContentPieceBytes + 4096);
  }
  void Collect() {
    if (!running_.valid()) return;
    const std::string compressed = running_.get();
    numbers_.push_back(pdf_->Reserve());
    pdf_->Stream(numbers_.back(), "", compressed);
  }

  PdfWriter* pdf_;
  std::string pending_;
  std::future<std::string> running_;
  std::vector<int> numbers_;
};

// Writes the operations as content in points from the picture's top left, y
// downwards (the page's matrix puts them on the sheet).
class ContentWriter {
 public:
  ContentWriter(ContentStreams* streams, FT_Library library) : streams_(streams), library_(library) {}
  // The next page's streams; the faces and their glyphs stay shared.
  void SetStreams(ContentStreams* streams) { streams_ = streams; }

  Face* Regular() { return regular_.get(); }
  Face* Bold() { return bold_.get(); }

  void operator()(const LineOp& op) {
    std::string& out = streams_->Pending();
    Pen(out, op.color, op.width_px, 2);
    Coords(out, op.from);
    out += " m ";
    Coords(out, op.to);
    out += " l S\n";
  }

  void operator()(const ArcOp& op) {
    std::string& out = streams_->Pending();
    Pen(out, op.color, op.width_px, 0);
    ArcPath(out, op.centre, op.radius, op.full ? 0 : op.start,
            op.full ? 2 * M_PI : op.end - op.start);
    out += op.full ? "h S\n" : "S\n";
  }

  void operator()(const FillOp& op) {
    std::string& out = streams_->Pending();
    AppendColor(out, op.color, " rg ");
    const double w = op.to.x - op.from.x, h = op.to.y - op.from.y;
    if (op.round) {
      ArcPath(out, {op.from.x + w / 2, op.from.y + h / 2}, w / 2, 0, 2 * M_PI);
      out += "h f\n";
      return;
    }
    Coords(out, op.from);
    out += ' ';
    Coords(out, {w, h});
    out += " re f\n";
  }

  void operator()(const TextOp& op) {
    std::unique_ptr<Face>& face = op.font.bold ? bold_ : regular_;
    if (!face) face = std::make_unique<Face>(library_, op.font.bold);
    std::string& out = streams_->Pending();
    out += "BT ";
    out += op.font.bold ? "/F2 " : "/F1 ";
    AppendPageNumber(out, op.font.size);
    // The cell's top at `at`: the baseline one ascent below it.
    out += " Tf 1 0 0 -1 ";
    Coords(out, {op.at.x, op.at.y + face->Ascent() * op.font.size / kPointsPerMm});
    out += " Tm ";
    AppendColor(out, op.color, " rg ");
    out += face->Glyphs(op.text);
    out += " Tj ET\n";
  }

  // Strokes of some thousand crosses each, in whole hundredths of a point.
  void operator()(const CrossesOp& op) {
    constexpr double kScale = kPointsPerMm * kMarkUnitsPerPoint;
    std::string& out = streams_->Pending();
    out += "q 0.01 0 0 0.01 0 0 cm ";
    AppendColor(out, op.color, " RG ");
    AppendPageNumber(out, op.width_px * kPointsPerPixel * kMarkUnitsPerPoint);
    out += " w 2 J\n";
    const long half = MarkUnits(op.half * kScale);
    size_t in_path = 0;
    char line[160];
    for (const Point& p : op.centres) {
      const long x = MarkUnits(p.x * kScale), y = MarkUnits(p.y * kScale);
      char* at = line;
      const auto put = [&](long value, const char* op_text) {
        at = PutInt(at, value);
        while (*op_text != 0) *at++ = *op_text++;
      };
      put(x - half, " ");
      put(y, " m ");
      put(x + half, " ");
      put(y, " l ");
      put(x, " ");
      put(y - half, " m ");
      put(x, " ");
      put(y + half, " l\n");
      std::string& pending = streams_->Pending();
      pending.append(line, at);
      if (++in_path == kCrossesPerStroke) {
        pending += "S\n";
        in_path = 0;
        // A new piece begins with the pen set again.
        if (pending.size() >= kContentPieceBytes) {
          pending += "Q\n";
          streams_->Drain();
          std::string& next = streams_->Pending();
          next += "q 0.01 0 0 0.01 0 0 cm ";
          AppendColor(next, op.color, " RG ");
          AppendPageNumber(next, op.width_px * kPointsPerPixel * kMarkUnitsPerPoint);
          next += " w 2 J\n";
        }
      }
    }
    std::string& pending = streams_->Pending();
    if (in_path > 0) pending += "S\n";
    pending += "Q\n";
  }

 private:
  // The path of an arc around `centre` from `start` through `sweep`
  // (radians, counter-clockwise on the screen), not yet painted.
  static void ArcPath(std::string& out, Point centre, double radius, double start, double sweep) {
    // Angles run counter-clockwise on the screen, so y goes up with them.
    const auto at = [&](double angle) {
      return Point{centre.x + radius * std::cos(angle), centre.y - radius * std::sin(angle)};
    };
    const auto slope = [&](double angle) {
      return Point{-radius * std::sin(angle), -radius * std::cos(angle)};
    };
    // Bezier curves of a quarter turn at most.
    const int pieces = std::max(1, static_cast<int>(std::ceil(std::fabs(sweep) / (M_PI / 2) - 1e-9)));
    const double step = sweep / pieces;
    const double k = 4.0 / 3.0 * std::tan(step / 4);
    Coords(out, at(start));
    out += " m\n";
    for (int i = 0; i < pieces; ++i) {
      const double a0 = start + i * step, a1 = a0 + step;
      const Point p0 = at(a0), p1 = at(a1), d0 = slope(a0), d1 = slope(a1);
      Coords(out, {p0.x + k * d0.x, p0.y + k * d0.y});
      out += ' ';
      Coords(out, {p1.x - k * d1.x, p1.y - k * d1.y});
      out += ' ';
      Coords(out, p1);
      out += " c\n";
    }
  }

  static void Coords(std::string& out, Point p) {
    AppendPageNumber(out, p.x * kPointsPerMm);
    out += ' ';
    AppendPageNumber(out, p.y * kPointsPerMm);
  }

  static void Pen(std::string& out, Color color, int width_px, int cap) {
    AppendColor(out, color, " RG ");
    AppendPageNumber(out, width_px * kPointsPerPixel);
    out += " w ";
    AppendInt(out, cap);
    out += " J ";
  }

  ContentStreams* streams_;
  FT_Library library_;
  std::unique_ptr<Face> regular_, bold_;
};

}  // namespace

PdfPage PictureSheet(const Canvas& canvas) { return {canvas.Width(), canvas.Height(), {0, 0}}; }

std::string PdfOf(const Canvas& canvas, const PdfPage& page) { return PdfOfPages({&canvas}, page); }

std::string PdfOfPages(const std::vector<const Canvas*>& canvases, const PdfPage& page) {
  FreeType freetype;
  PdfWriter pdf;
  const int catalog = pdf.Reserve(), pages = pdf.Reserve();
  std::vector<int> page_objects;
  for (size_t i = 0; i < canvases.size(); ++i) page_objects.push_back(pdf.Reserve());
  const double width = page.width_mm * kPointsPerMm, height = page.height_mm * kPointsPerMm;

  std::vector<std::vector<int>> contents;
  ContentWriter writer(nullptr, freetype.Get());
  for (const Canvas* canvas : canvases) {
    ContentStreams streams(&pdf);
    writer.SetStreams(&streams);
    {
      std::string& out = streams.Pending();
      out += "1 g 0 0 ";
      AppendPageNumber(out, width);
      out += ' ';
      AppendPageNumber(out, height);
      out += " re f\n1 0 0 -1 ";
      AppendPageNumber(out, page.picture_origin_mm.x * kPointsPerMm);
      out += ' ';
      AppendPageNumber(out, height - page.picture_origin_mm.y * kPointsPerMm);
      out += " cm 0 j 10 M\n";
    }
    for (const DrawOp& op : canvas->Ops()) {
      std::visit(writer, op);
      streams.Drain();
    }
    contents.push_back(streams.Finish());
  }

  std::string body = "<< /Type /Catalog /Pages ";
  AppendInt(body, pages);
  body += " 0 R >>";
  pdf.Object(catalog, body);
  body = "<< /Type /Pages /Kids [";
  for (size_t i = 0; i < page_objects.size(); ++i) {
    if (i > 0) body += ' ';
    AppendInt(body, page_objects[i]);
    body += " 0 R";
  }
  body += "] /Count ";
  AppendInt(body, static_cast<long>(page_objects.size()));
  body += " >>";
  pdf.Object(pages, body);

  std::string fonts;
  for (auto [face, name] : {std::pair{writer.Regular(), "/F1 "}, std::pair{writer.Bold(), "/F2 "}}) {
    if (face == nullptr) continue;
    const int number = pdf.Reserve();
    for (int i = 0; i < 4; ++i) pdf.Reserve();
    face->Write(pdf, number);
    fonts += name;
    AppendInt(fonts, number);
    fonts += " 0 R ";
  }

  for (size_t p = 0; p < page_objects.size(); ++p) {
    body = "<< /Type /Page /Parent ";
    AppendInt(body, pages);
    body += " 0 R /MediaBox [0 0 ";
    AppendPageNumber(body, width);
    body += ' ';
    AppendPageNumber(body, height);
    body += "] /Contents [";
    for (int number : contents[p]) {
      AppendInt(body, number);
      body += " 0 R ";
    }
    body += "] /Resources << /Font << " + fonts + ">> >> >>";
    pdf.Object(page_objects[p], body);
  }

  pdf.Finish(catalog);
  return std::move(pdf.out);
}

}  // namespace ballplate
