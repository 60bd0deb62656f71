/*
 * Canvas records drawing calls as a list of operations, and nothing is drawn here. Each call takes
 * the current line width, font, cursor and colour at the moment of the call. ToText prints one
 * line per operation through OpText, with coordinates to three decimals and colours as #rrggbb.
 * FirstOffPage checks each operation's points against the page and returns the text of the first
 * one found outside.
 */
#include "canvas.h"

#include <cstdio>

namespace ballplate {

void Canvas::Line(double x1, double y1, double x2, double y2, Color color) {
  // The pen width is taken when the call is made; changing it later leaves lines already recorded
  // as they are.
  ops_.push_back(LineOp{{x1, y1}, {x2, y2}, color, line_width_px_});
}

void Canvas::Arc(double cx, double cy, double radius, Color color, double start, double end) {
  ops_.push_back(ArcOp{{cx, cy}, radius, start, end, false, color, line_width_px_});
}

void Canvas::Circle(double cx, double cy, double radius, Color color) {
  // A full circle is an ArcOp with full set; its start and end are zero and go unused when it is
  // printed.
  ops_.push_back(ArcOp{{cx, cy}, radius, 0, 0, true, color, line_width_px_});
}

void Canvas::Crosses(std::vector<Point> centres, double half, Color color) {
  ops_.push_back(CrossesOp{std::move(centres), half, color, line_width_px_});
}

void Canvas::FillBox(double x, double y, double width, double height, Color color) {
  // Stored as two corners: x 5, width 10 gives from.x 5 and to.x 15.
  ops_.push_back(FillOp{{x, y}, {x + width, y + height}, false, color});
}

void Canvas::FillDisc(double cx, double cy, double radius, Color color) {
  // Stored as its bounding box with round set: centre 10, radius 3 gives 7 to 13, and OpPrinter
  // recovers r = (13 - 7) / 2 = 3 and centre 7 + 3 = 10.
  ops_.push_back(FillOp{{cx - radius, cy - radius}, {cx + radius, cy + radius}, true, color});
}

void Canvas::Print(std::string_view text) {
  // The text sits at the current cursor, in the current font and foreground colour.
  ops_.push_back(TextOp{cursor_, std::string(text), font_, fore_color_});
}

std::string ColorText(Color color) {
  char text[8];
  // Two hex digits per component: (255, 0, 128) gives "#ff0080", which fits the 8-byte buffer with
  // its terminator.
  std::snprintf(text, sizeof text, "#%02x%02x%02x", color.r, color.g, color.b);
  return text;
}

namespace {

// Rounds to three decimals: 1.23456 gives "1.235".
std::string Fixed(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

struct OpPrinter {
  std::string operator()(const LineOp& op) const {
    return "line " + Fixed(op.from.x) + " " + Fixed(op.from.y) + " " + Fixed(op.to.x) + " " +
           Fixed(op.to.y) + " " + ColorText(op.color);
  }
  std::string operator()(const ArcOp& op) const {
    std::string head = op.full ? "circle " : "arc ";
    std::string text = head + Fixed(op.centre.x) + " " + Fixed(op.centre.y) + " r " + Fixed(op.radius);
    if (!op.full) text += " from " + Fixed(op.start) + " to " + Fixed(op.end);
    return text + " " + ColorText(op.color);
  }
  std::string operator()(const TextOp& op) const {
    char size[32];
    // %g drops trailing zeros: 8.25 prints as "8.25", 10 as "10".
    std::snprintf(size, sizeof size, "%g", op.font.size);
    return "text " + Fixed(op.at.x) + " " + Fixed(op.at.y) + " \"" + op.font.name + "\" " + size +
           (op.font.bold ? " bold " : " ") + ColorText(op.color) + " \"" + op.text + "\"";
  }
  // Only the number of marks is printed, not where they are.
  std::string operator()(const CrossesOp& op) const {
    return "crosses " + std::to_string(op.centres.size()) + " half " + Fixed(op.half) + " " +
           ColorText(op.color);
  }
  std::string operator()(const FillOp& op) const {
    if (op.round) {
      const double r = (op.to.x - op.from.x) / 2;
      return "disc " + Fixed(op.from.x + r) + " " + Fixed(op.from.y + r) + " r " + Fixed(r) + " " +
             ColorText(op.color);
    }
    return "fill " + Fixed(op.from.x) + " " + Fixed(op.from.y) + " " + Fixed(op.to.x) + " " +
           Fixed(op.to.y) + " " + ColorText(op.color);
  }
};

}  // namespace

std::string OpText(const DrawOp& op) { return std::visit(OpPrinter{}, op); }

std::string Canvas::ToText() const {
  std::string out;
  for (const DrawOp& op : ops_) {
    out += OpText(op);
    out += '\n';
  }
  return out;
}

// The checks differ by kind. An arc is checked by the bounding box of its full circle, even when
// only part is drawn. Text is checked at its anchor point only, and crosses at their centres, not
// their arm ends. The result is empty when every operation passes, including on an empty canvas.
std::optional<std::string> FirstOffPage(const Canvas& canvas) {
  // Coordinates are single precision: a hair beyond the edge is on it.
  constexpr double kSlack = 1e-3;
  auto on = [&](double x, double y) {
    return x >= -kSlack && y >= -kSlack && x <= canvas.Width() + kSlack &&
           y <= canvas.Height() + kSlack;
  };
  for (const DrawOp& op : canvas.Ops()) {
    bool inside = true;
    if (const auto* line = std::get_if<LineOp>(&op)) {
      inside = on(line->from.x, line->from.y) && on(line->to.x, line->to.y);
    } else if (const auto* arc = std::get_if<ArcOp>(&op)) {
      inside = on(arc->centre.x - arc->radius, arc->centre.y - arc->radius) &&
               on(arc->centre.x + arc->radius, arc->centre.y + arc->radius);
    } else if (const auto* text = std::get_if<TextOp>(&op)) {
      inside = on(text->at.x, text->at.y);
    } else if (const auto* marks = std::get_if<CrossesOp>(&op)) {
      // An empty mark set counts as inside.
      for (const Point& p : marks->centres) inside = inside && on(p.x, p.y);
    } else if (const auto* fill = std::get_if<FillOp>(&op)) {
      inside = on(fill->from.x, fill->from.y) && on(fill->to.x, fill->to.y);
    }
    if (!inside) return OpText(op);
  }
  return std::nullopt;
}

}  // namespace ballplate
