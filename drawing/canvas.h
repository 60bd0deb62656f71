// The report canvas: drawing in millimetres (origin top left, y downwards),
// recorded as a list of operations that renderers turn into pixels.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ballplate {

struct Color {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Color&) const = default;
};
inline constexpr Color kBlack{0, 0, 0};
inline constexpr Color kWhite{255, 255, 255};

struct Font {
  std::string name = "Arial";
  double size = 8.25;  // points
  bool bold = false;
  bool operator==(const Font&) const = default;
};

struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

struct LineOp {
  Point from, to;
  Color color;
  int width_px = 1;
};

// An outline arc from `start` to `end`, radians counted counter-clockwise on
// the screen from the positive x axis; a full circle when `full` is set.
struct ArcOp {
  Point centre;
  double radius = 0;
  double start = 0, end = 0;
  bool full = false;
  Color color;
  int width_px = 1;
};

// Text on one line, the top of its cell at `at`.
struct TextOp {
  Point at;
  std::string text;  // UTF-8
  Font font;
  Color color;
};

// Many equal crosses, each a horizontal and a vertical stroke of length
// 2 x half through its centre; one operation however many there are.
struct CrossesOp {
  std::vector<Point> centres;
  double half = 0;
  Color color;
  int width_px = 1;
};

// A filled area without an outline: the box from `from` to `to` (its top
// left and bottom right corners), or the ellipse inscribed in it when
// `round`.
struct FillOp {
  Point from, to;
  bool round = false;
  Color color;
};

using DrawOp = std::variant<LineOp, ArcOp, TextOp, CrossesOp, FillOp>;

class Canvas {
 public:
  Canvas(double width_mm, double height_mm) : width_(width_mm), height_(height_mm) {}

  double Width() const { return width_; }
  double Height() const { return height_; }

  // Fills the picture with the background: everything drawn so far is gone.
  void Clear() { ops_.clear(); }

  void Line(double x1, double y1, double x2, double y2) { Line(x1, y1, x2, y2, fore_color_); }
  void Line(double x1, double y1, double x2, double y2, Color color);
  void Arc(double cx, double cy, double radius, Color color, double start, double end);
  void Circle(double cx, double cy, double radius, Color color);
  void Crosses(std::vector<Point> centres, double half, Color color);
  // A filled box, `width` x `height` from its top left corner; a filled disc.
  void FillBox(double x, double y, double width, double height, Color color);
  void FillDisc(double cx, double cy, double radius, Color color);

  const Font& CurrentFont() const { return font_; }
  void SetFont(const Font& font) { font_ = font; }
  void SetFontName(std::string_view name) { font_.name = name; }
  void SetFontSize(double points) { font_.size = points; }
  void SetFontBold(bool bold) { font_.bold = bold; }

  Color ForeColor() const { return fore_color_; }
  void SetForeColor(Color color) { fore_color_ = color; }
  int LineWidth() const { return line_width_px_; }
  void SetLineWidth(int pixels) { line_width_px_ = pixels; }

  double CurrentX() const { return cursor_.x; }
  double CurrentY() const { return cursor_.y; }
  void SetTextCursor(double x, double y) { cursor_ = {x, y}; }
  // Prints UTF-8 text at the cursor in the current font and foreground colour.
  void Print(std::string_view text);
  void PrintAt(double x, double y, std::string_view text) {
    SetTextCursor(x, y);
    Print(text);
  }

  const std::vector<DrawOp>& Ops() const { return ops_; }
  // One line per operation, e.g. "line 12.100 30.000 45.000 30.000 #c80000".
  std::string ToText() const;

 private:
  double width_, height_;
  std::vector<DrawOp> ops_;
  Font font_;
  Color fore_color_ = kBlack;
  int line_width_px_ = 1;
  Point cursor_;
};

// The first operation that reaches beyond the page (a line's end, an arc's
// box, a text's anchor, a mark's centre or a filled area's box outside 0..width x 0..height), as
// OpText writes it; nothing when all lie on the page.
std::optional<std::string> FirstOffPage(const Canvas& canvas);

// "#rrggbb".
std::string ColorText(Color color);
// The operation as ToText writes it.
std::string OpText(const DrawOp& op);

}  // namespace ballplate
