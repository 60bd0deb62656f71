/*
 * Writes the canvas's recorded operations as SVG in millimetre user units, visiting each one with
 * SvgWriter, which appends elements to a single buffer. After each operation, and after each cross
 * inside a crosses operation, the buffer goes to the sink and is cleared once it holds at least 64
 * KiB. The closing tag and whatever remains go out last, and SvgOf gathers every piece into one
 * string.
 */
#include "svg_file.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "page_numbers.h"
#include "text_metrics.h"

namespace ballplate {
namespace {

// At 96 pixels per inch, a stroke 1 px wide becomes about 0.2646 mm.
constexpr double kMmPerPixel = 25.4 / 96.0;
// Height of the font's ascent above the baseline, in em: the text cell's top
// lies this far above the baseline in Arial and Liberation Sans.
constexpr double kAscentEm = 1854.0 / 2048.0;

std::string Num(double value) {
  std::string out;
  AppendPageNumber(out, value);
  return out;
}

// Only the four markup characters are replaced. Bytes below 0x20 other than tab, newline among
// them, are dropped, and bytes from 0x80 up pass unchanged, so UTF-8 stays whole.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        // Control characters are not allowed in XML 1.0.
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') out += c;
    }
  }
  return out;
}

std::string Stroke(Color color, int width_px) {
  return " fill=\"none\" stroke=\"" + ColorText(color) + "\" stroke-width=\"" +
         Num(width_px * kMmPerPixel) + "\"";
}

// It holds pointers, so its const call operators can still append to the caller's buffer and reach
// the sink.
struct SvgWriter {
  std::string* out;
  const std::function<void(std::string_view)>* sink;

  // Hands what is written so far to the sink once it is some 64 KiB.
  void Drain() const {
    // The check runs only between whole elements or crosses, so a piece can run somewhat past
    // 65536 bytes.
    if (out->size() >= (1 << 16)) {
      (*sink)(*out);
      out->clear();
    }
  }

  void operator()(const LineOp& op) const {
    *out += "<line x1=\"" + Num(op.from.x) + "\" y1=\"" + Num(op.from.y) + "\" x2=\"" +
            Num(op.to.x) + "\" y2=\"" + Num(op.to.y) + "\"" + Stroke(op.color, op.width_px) +
            " stroke-linecap=\"square\"/>\n";
  }

  void operator()(const ArcOp& op) const {
    if (op.full) {
      *out += "<circle cx=\"" + Num(op.centre.x) + "\" cy=\"" + Num(op.centre.y) + "\" r=\"" +
              Num(op.radius) + "\"" + Stroke(op.color, op.width_px) + "/>\n";
      return;
    }
    // Angles run counter-clockwise on the screen, so y goes up with them.
    auto at = [&](double angle) {
      return Num(op.centre.x + op.radius * std::cos(angle)) + " " +
             Num(op.centre.y - op.radius * std::sin(angle));
    };
    // The large-arc flag is 1 past half a turn, and the sweep flag is 0 for a positive sweep
    // because y is flipped. For centre (50, 50), radius 10, start 0 and end π/2, the path runs
    // from (60, 50) to (50, 40).
    double sweep = op.end - op.start;
    *out += "<path d=\"M " + at(op.start) + " A " + Num(op.radius) + " " + Num(op.radius) +
            " 0 " + (std::fabs(sweep) > M_PI ? "1" : "0") + " " + (sweep > 0 ? "0" : "1") + " " +
            at(op.end) + "\"" + Stroke(op.color, op.width_px) + "/>\n";
  }

  void operator()(const TextOp& op) const {
    // op.at is the top of the text cell, so the baseline lies one ascent lower: 10 pt is 3.528 mm,
    // and the baseline sits 3.194 mm below the top.
    double size = op.font.size * kMmPerPoint;
    *out += "<text x=\"" + Num(op.at.x) + "\" y=\"" + Num(op.at.y + kAscentEm * size) +
            "\" font-family=\"" + Escaped(op.font.name) + ", Liberation Sans, sans-serif\"" +
            " font-size=\"" + Num(size) + "\"" + (op.font.bold ? " font-weight=\"bold\"" : "") +
            " fill=\"" + ColorText(op.color) + "\" xml:space=\"preserve\">" + Escaped(op.text) +
            "</text>\n";
  }

  void operator()(const FillOp& op) const {
    const double w = op.to.x - op.from.x, h = op.to.y - op.from.y;
    // A round fill is the ellipse inscribed in the box from `from` to `to`; otherwise the box
    // itself is filled.
    if (op.round) {
      *out += "<ellipse cx=\"" + Num(op.from.x + w / 2) + "\" cy=\"" + Num(op.from.y + h / 2) +
              "\" rx=\"" + Num(w / 2) + "\" ry=\"" + Num(h / 2) + "\" fill=\"" +
              ColorText(op.color) + "\"/>\n";
    } else {
      *out += "<rect x=\"" + Num(op.from.x) + "\" y=\"" + Num(op.from.y) + "\" width=\"" + Num(w) +
              "\" height=\"" + Num(h) + "\" fill=\"" + ColorText(op.color) + "\"/>\n";
    }
  }

  // One path for all crosses, each "M x y h 2a M x y v 2a", written as it
  // goes.
  void operator()(const CrossesOp& op) const {
    // Each cross is two strokes of length 2 × half through its centre. With half 1.5 at (10, 20),
    // they start at (8.5, 20) and (10, 18.5).
    const std::string length = Num(2 * op.half);
    *out += "<path d=\"";
    for (const Point& p : op.centres) {
      *out += 'M';
      AppendPageNumber(*out, p.x - op.half);
      *out += ' ';
      AppendPageNumber(*out, p.y);
      *out += 'h';
      *out += length;
      *out += 'M';
      AppendPageNumber(*out, p.x);
      *out += ' ';
      AppendPageNumber(*out, p.y - op.half);
      *out += 'v';
      *out += length;
      Drain();
    }
    *out += "\"" + Stroke(op.color, op.width_px) + "/>\n";
  }
};

}  // namespace

void WriteSvg(const Canvas& canvas, const std::function<void(std::string_view)>& sink) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Num(canvas.Width()) + "mm\" height=\"" +
      Num(canvas.Height()) + "mm\" viewBox=\"0 0 " + Num(canvas.Width()) + " " +
      Num(canvas.Height()) + "\">\n"
      "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
  SvgWriter writer{&out, &sink};
  for (const DrawOp& op : canvas.Ops()) {
    std::visit(writer, op);
    writer.Drain();
  }
  out += "</svg>\n";
  // The last piece always reaches the sink, even when it is small or the page has no operations.
  sink(out);
}

std::string SvgOf(const Canvas& canvas) {
  std::string out;
  WriteSvg(canvas, [&](std::string_view bytes) { out += bytes; });
  return out;
}

}  // namespace ballplate
