/*
 * Writes the trend report as one self-contained HTML page. The page holds a fleet overview that
 * links to each machine, then for each machine its status, summary and baseline, the four chart
 * panels of every figure inlined as SVG, and a table of checks that an embedded script sorts by
 * column. Text is built in a string buffer and handed to the sink in pieces. The buffer is drained
 * before each SVG is streamed straight to the sink, once it passes 64 KiB in the table, and at
 * each machine's end, so the sink receives the page in document order. The content security policy
 * admits only the inline style, the inline script and data: images.
 */
#include "trend_html.h"

#include <cstdio>

#include "svg_file.h"
#include "trend_outputs.h"

namespace ballplate::trend {

namespace {

// A chart never shrinks below the width at which its labels stay readable:
// on a narrow screen its box scrolls sideways instead. The table's long
// texts (signals, folder) wrap, so that it fits a screen of 1200 pixels and
// an A4 page.
constexpr const char* kStyle = R"(
body { font-family: "Liberation Sans", Arial, sans-serif; margin: 1.5em 2em; color: #222; }
h1 { font-size: 1.5em; margin-bottom: 0.2em; }
h2 { font-size: 1.25em; border-bottom: 1px solid #999; margin-top: 2em; }
h3 { font-size: 1em; margin: 1.2em 0 0.3em; }
.heading { color: #555; margin: 0.1em 0; }
.scroll { overflow-x: auto; max-width: 100%; }
.panel svg { height: auto; display: block; }
.panel.individuals svg { width: 100%; min-width: 560px; max-width: 960px; }
.row { display: flex; gap: 1em; flex-wrap: wrap; }
.row .panel svg { width: 470px; min-width: 340px; max-width: 100%; }
table.checks { border-collapse: collapse; margin-top: 1.2em; font-size: 0.85em; }
table.checks th, table.checks td { border: 1px solid #ccc; padding: 0.2em 0.5em; text-align: right; }
table.checks td.text, table.checks th.text { text-align: left; }
table.checks td.nowrap { white-space: nowrap; }
table.checks td.signals { min-width: 10em; }
table.checks td.signals span { white-space: nowrap; }
table.checks td.folder { word-break: break-all; min-width: 8em; max-width: 22em; }
table.checks th { background: #eef1f5; cursor: pointer; user-select: none; max-width: 9em; }
table.overview { border-collapse: collapse; margin: 1em 0; font-size: 0.9em; }
table.overview th, table.overview td { border-bottom: 1px solid #ddd; padding: 0.25em 0.7em; text-align: left; }
table.overview th { background: #eef1f5; }
table.overview td.status { font-weight: bold; }
table.overview a { color: inherit; }
.status-outside-permitted { color: #aa0000; }
.status-signal { color: #c85000; }
.status-overdue { color: #966e00; }
.status-no-data { color: #646464; }
.status-in-control { color: #1a7f37; }
p.status { font-weight: bold; margin: 0.3em 0; }
.baseline { color: #444; }
@media (max-width: 600px) { body { margin: 0.8em 0.6em; } }
@page { size: A4; margin: 12mm; }
@media print {
  body { margin: 0; font-size: 9pt; }
  .scroll { overflow: visible; }
  .panel.individuals svg { min-width: 0; width: 100%; max-width: 100%; }
  /* At the scale of the individuals chart: 130 mm of its 240. */
  .row .panel svg { min-width: 0; width: 54%; }
  .row { display: block; }
  section.machine { break-before: page; }
  .figure, .panel, svg, tr, table.overview { break-inside: avoid; }
  h2, h3 { break-after: avoid; }
  table.checks { width: 100%; font-size: 7pt; }
  table.checks th { max-width: none; }
  table.checks td.nowrap { white-space: normal; }
  table.checks td.signals span { white-space: normal; }
  table.checks td.folder { max-width: 14em; }
}
table.checks th[aria-sort="ascending"]::after { content: " \25B2"; }
table.checks th[aria-sort="descending"]::after { content: " \25BC"; }
tr.signal td { background: #fde2e1; }
tr.signal td.signals { color: #a00; font-weight: bold; }
tr.failure td { background: #eee; color: #777; }
.summary { color: #444; }
)";

// Sorting by a click on a column's header: numbers by their value (empty
// cells last), texts in their order; a second click turns the order round.
constexpr const char* kScript = R"(
document.querySelectorAll('table.checks').forEach(function (table) {
  var heads = table.querySelectorAll('thead th');
  heads.forEach(function (th, column) {
    th.addEventListener('click', function () {
      var ascending = th.getAttribute('aria-sort') !== 'ascending';
      heads.forEach(function (h) { h.removeAttribute('aria-sort'); });
      th.setAttribute('aria-sort', ascending ? 'ascending' : 'descending');
      var numeric = th.dataset.type === 'num';
      var body = table.tBodies[0];
      var rows = Array.prototype.slice.call(body.rows);
      rows.sort(function (a, b) {
        var x = a.cells[column], y = b.cells[column];
        var order;
        if (numeric) {
          var u = x.dataset.v === undefined ? NaN : parseFloat(x.dataset.v);
          var v = y.dataset.v === undefined ? NaN : parseFloat(y.dataset.v);
          if (isNaN(u) || isNaN(v)) return (isNaN(u) ? 1 : 0) - (isNaN(v) ? 1 : 0);
          order = u - v;
        } else {
          order = x.textContent < y.textContent ? -1 : x.textContent > y.textContent ? 1 : 0;
        }
        return ascending ? order : -order;
      });
      rows.forEach(function (row) { body.appendChild(row); });
    });
  });
});
)";

// The canvas as an <svg> element inside the page.
void InlineSvg(const Canvas& canvas, const std::string& css_class, const ByteSink& sink) {
  // Only the first chunk is searched for "<svg ", which becomes "<svg class=…" so the panel's CSS
  // applies. Anything before it in that chunk is dropped and not written into the page. When that
  // chunk holds no "<svg ", the SVG passes through without the class.
  bool first = true;
  WriteSvg(canvas, [&](std::string_view bytes) {
    if (first) {
      first = false;
      const size_t svg = bytes.find("<svg ");
      if (svg != std::string_view::npos) {
        sink("<svg class=\"" + css_class + "\" ");
        bytes.remove_prefix(svg + 5);
      }
    }
    sink(bytes);
  });
}

// The same text goes into data-v for the sort script and into the cell. An empty value gives a
// cell without data-v, which the script sorts last.
std::string Cell(const std::optional<double>& v) {
  if (!v) return "<td></td>";
  const std::string text = ValueText(*v);
  return "<td data-v=\"" + text + "\">" + text + "</td>";
}

}  // namespace

// Escapes the five characters that could end an element or a quoted attribute. A control byte such
// as 0x1B is shown as \x1B, while tab and newline stay. Bytes from 0x80 pass unchanged, so UTF-8
// text stays intact.
std::string HtmlEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default:
        // A control character is no text of a page: shown as \xNN, as the
        // lines on a terminal show it.
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') || c == 0x7f) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
          out += hex;
        } else {
          out += c;
        }
    }
  }
  return out;
}

void WriteTrendHtml(const TrendReport& report, const PageHeading& heading,
                    const ChartSettings& settings, const ByteSink& sink) {
  std::string out;
  // Hands the buffer to the sink and empties it, keeping the pieces in page order.
  auto drain = [&] {
    sink(out);
    out.clear();
  };
  out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  // Nothing but what the page itself holds may load.
  out += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
         "style-src 'unsafe-inline'; script-src 'unsafe-inline'; img-src data:\">\n";
  out += "<title>" + HtmlEscaped(heading.title) + "</title>\n<style>" + kStyle + "</style>\n";
  out += "</head>\n<body>\n<h1>" + HtmlEscaped(heading.title) + "</h1>\n";
  for (const std::string& line : heading.lines) {
    out += "<p class=\"heading\">" + HtmlEscaped(line) + "</p>\n";
  }
  if (report.machines.empty()) out += "<p>No checks in the selection.</p>\n";

  // The fleet overview: worst first, each row leading to its machine.
  if (!report.machines.empty()) {
    out += "<h2>Fleet overview</h2>\n<div class=\"scroll\"><table class=\"overview\">\n<thead><tr>";
    // Column 0 links to the section id machine-<index>, using the same index as the sections
    // below; column 2 takes the status colour.
    for (const char* title : kOverviewHeadings) out += "<th>" + std::string(title) + "</th>";
    out += "</tr></thead>\n<tbody>\n";
    for (const OverviewRow& row : Overview(report)) {
      const std::string status(StatusName(report.machines[row.machine].status.status));
      out += "<tr data-status=\"" + status + "\">";
      const std::vector<std::string> cells = OverviewCells(row);
      for (size_t c = 0; c < cells.size(); ++c) {
        const std::string text = HtmlEscaped(cells[c]);
        if (c == 0) {
          out += "<td><a href=\"#machine-" + std::to_string(row.machine) + "\">" + text + "</a></td>";
        } else if (c == 2) {
          out += "<td class=\"status status-" + status + "\">" + text + "</td>";
        } else {
          out += "<td>" + text + "</td>";
        }
      }
      out += "</tr>\n";
    }
    out += "</tbody>\n</table></div>\n";
  }

  for (size_t index = 0; index < report.machines.size(); ++index) {
    const MachineTrend& m = report.machines[index];
    // Only checks in the shown range are counted and tabulated. Any outcome other than "report"
    // counts as failed.
    const size_t shown = m.shown_end - m.shown_begin;
    size_t failures = 0;
    for (size_t i = m.shown_begin; i < m.shown_end; ++i) failures += m.checks[i].outcome != "report";
    const std::string status(StatusName(m.status.status));
    out += "<section class=\"machine\" id=\"machine-" + std::to_string(index) +
           "\" data-machine=\"" + HtmlEscaped(m.machine) + "\" data-program=\"" +
           HtmlEscaped(m.program) + "\" data-status=\"" + status + "\">\n";
    out += "<h2>Machine " + HtmlEscaped(m.machine) + " · " + HtmlEscaped(m.program) + "</h2>\n";
    out += "<p class=\"status status-" + status + "\">" + HtmlEscaped(m.status.sentence) + "</p>\n";
    out += "<p class=\"summary\">" + std::to_string(shown) + " checks in the window (" +
           std::to_string(failures) + " failed, not charted), " +
           std::to_string(m.signals.size()) + " signals.</p>\n";
    const std::string baseline = BaselineText(m);
    if (!baseline.empty()) out += "<p class=\"baseline\">" + HtmlEscaped(baseline) + "</p>\n";
    // A machine without charts gets its text lines only: no panels and no table.
    if (!HasCharts(m)) {
      out += "</section>\n";
      continue;
    }
    for (const FigureChart& f : m.charts) {
      const size_t points = f.shown_end - f.shown_begin;
      out += "<div class=\"figure\" data-figure=\"" + HtmlEscaped(f.key) + "\" data-points=\"" +
             std::to_string(points) + "\">\n<h3>" + HtmlEscaped(f.title) + " (" +
             HtmlEscaped(f.unit) + ")</h3>\n<div class=\"scroll\"><div class=\"panel individuals\">";
      // InlineSvg writes straight to the sink, so the buffered opening tags must go first or the
      // SVG would land ahead of them.
      drain();
      InlineSvg(PanelCanvas(m, f, Panel::kIndividuals, settings), "individuals", sink);
      out += "</div></div>\n<div class=\"row\">";
      // The three smaller panels share one flex row under the individuals chart.
      for (auto [panel, name] : {std::pair{Panel::kEwma, "ewma"}, {Panel::kCusum, "cusum"},
                                 {Panel::kMovingRange, "moving-range"}}) {
        out += std::string("<div class=\"scroll\"><div class=\"panel ") + name + "\">";
        drain();
        InlineSvg(PanelCanvas(m, f, panel, settings), name, sink);
        out += "</div></div>";
      }
      out += "</div>\n</div>\n";
    }

    // The table of checks.
    out += "<div class=\"scroll\"><table class=\"checks\">\n<thead><tr><th class=\"text\">Measured at</th>"
           "<th class=\"text\">Outcome</th>";
    for (const FigureChart& f : m.charts) {
      out += "<th data-type=\"num\">" + HtmlEscaped(f.title) + " (" + HtmlEscaped(f.unit) + ")</th>";
    }
    out += "<th class=\"text\">Signals</th><th class=\"text\">Folder</th></tr></thead>\n<tbody>\n";
    // Signals and the columns below are indexed by position in m.checks, so row i reads entry i of
    // each.
    const std::vector<std::string> signals = SignalsByCheck(m);
    std::vector<std::vector<std::optional<double>>> columns;
    // Sphere and pair charts take their values from the chart. Other figures are read from each
    // check's stored figures by the chart's key.
    for (const FigureChart& f : m.charts) {
      if (f.key.starts_with("sphere-") || f.key.starts_with("pair-")) {
        columns.push_back(ChartValueByCheck(m, f));
      } else {
        std::vector<std::optional<double>> values;
        for (const history::StoredCheck& c : m.checks) values.push_back(FigureValue(c.figures, f.key));
        columns.push_back(std::move(values));
      }
    }
    for (size_t i = m.shown_begin; i < m.shown_end; ++i) {
      const history::StoredCheck& c = m.checks[i];
      const bool failed = c.outcome != "report";
      // Failed rows are grey, rows with a signal are red, and all others are plain.
      out += failed ? "<tr class=\"failure\">" : signals[i].empty() ? "<tr>" : "<tr class=\"signal\">";
      out += "<td class=\"text nowrap\">" + HtmlEscaped(c.measured_at) + "</td><td class=\"text\">" +
             HtmlEscaped(c.outcome) + "</td>";
      // A failed check shows empty figure cells even where values exist.
      for (const auto& column : columns) out += failed ? "<td></td>" : Cell(column[i]);
      // Each signal whole on its line: "figure:rule" between the breaks.
      // A failed check: its sheet's message and what caused it.
      std::string remark = HtmlEscaped(
          failed ? c.failure_message + (c.failure_cause.empty() ? "" : ": " + c.failure_cause)
                 : signals[i]);
      if (!failed && !remark.empty()) {
        // Each "; " between signals becomes a span boundary. at += 14 steps over the inserted
        // "</span> <span>" (7 + 1 + 6 characters). For example, "a:x; b:y" becomes
        // "<span>a:x</span> <span>b:y</span>".
        for (size_t at = 0; (at = remark.find("; ", at)) != std::string::npos; at += 14) {
          remark.replace(at, 2, "</span> <span>");
        }
        remark = "<span>" + remark + "</span>";
      }
      out += "<td class=\"text signals\">" + remark + "</td><td class=\"text folder\">" +
             HtmlEscaped(c.folder) + "</td></tr>\n";
      // Long tables are passed on in pieces of about 64 KiB rather than held whole.
      if (out.size() > (1 << 16)) drain();
    }
    out += "</tbody>\n</table></div>\n</section>\n";
    drain();
  }
  // The script comes last because it looks up the tables when it runs.
  out += "<script>" + std::string(kScript) + "</script>\n</body>\n</html>\n";
  drain();
}

}  // namespace ballplate::trend
